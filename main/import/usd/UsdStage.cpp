#include "usd/UsdStage.h"

#include "kestrava/core/LibraryError.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

namespace kestrava::usd {

namespace {

constexpr size_t kMaxOpinions = 4096;
constexpr int kMaxPrimDepth = 256;
// Instancing multiplies prims; past this many the model is more than a product shot holds.
constexpr size_t kMaxPrims = 1'000'000;
// Each prim and each prim's opinions have a limit of their own, but arcs that bring in prims whose
// arcs bring in more multiply them: a file of 150 KB can ask for 100,000 prims of 4,000 opinions
// each, 70 GB and many minutes of work. So the whole stage's work is counted against one budget, in
// opinions looked at: each one a prim takes, each spec looked for in a layer of an arc's layer
// stack, each variant, child and selection looked through. The sample stages look at 4,315 at most
// (597 prims, about 7 a prim), so a model of a million prims of twice that many still composes;
// the budget is spent in about 4 s of processor time and at most a few hundred MB.
constexpr uint64_t kMaxOpinionsLookedAt = 16'000'000;

// The opinion's path mapped into the stage: a path under `from` moves under `to`.
std::string mapPath(const Opinion& o, const std::string& path) {
    if (o.from == o.to || path.compare(0, o.from.size(), o.from) != 0) return path;
    if (path.size() > o.from.size()) {
        const char next = path[o.from.size()];
        if (next != '/' && next != '.' && next != '{' && o.from != "/") return path;
    }
    return o.to + path.substr(o.from.size());
}

} // namespace

Prim::Found Prim::property(const std::string& name) const {
    Found declared;
    for (const Opinion& o : opinions) {
        const auto found = o.spec->properties.find(name);
        if (found == o.spec->properties.end()) continue;
        if (found->second.hasValue || !found->second.targets.empty()) return {&found->second, &o};
        if (!declared.property) declared = {&found->second, &o};
    }
    return declared;
}

std::vector<std::string> Prim::targets(const std::string& name) const {
    const Found f = property(name);
    std::vector<std::string> out;
    if (f.property)
        for (const std::string& t : f.property->targets) out.push_back(mapPath(*f.opinion, t));
    return out;
}

const Value* Prim::metadata(const std::string& name) const {
    for (const Opinion& o : opinions)
        if (const auto found = o.spec->metadata.find(name); found != o.spec->metadata.end()) return &found->second;
    return nullptr;
}

namespace {

class Composer {
public:
    explicit Composer(AssetStore& store) : m_store(store) {}

    Stage run() {
        Stage stage;
        const Layer& root = m_store.layer(m_store.rootLayer());
        for (const auto& [key, value] : root.metadata) stage.layerMetadata[key] = &value;
        std::vector<Opinion> top;
        for (const Layer* l : stack(root)) top.push_back({&l->root, l, "/", "/"});
        for (const std::string& name : childNames(top)) {
            std::optional<Prim> p = prim(name, "/" + name, childOpinions(top, name), 0);
            if (p) (p->defined ? stage.roots : stage.undefinedRoots).push_back(std::move(*p));
        }
        for (std::vector<Prim>* list : {&stage.roots, &stage.undefinedRoots})
            for (Prim& p : *list) index(p, nullptr, stage);
        stage.notes = std::move(m_notes);
        stage.firstFault = std::move(m_firstFault);
        return stage;
    }

private:
    // A layer and its sublayers, depth first and strongest first; found once per layer. However
    // deep the sublayers nest, every one is read (the asset store bounds how many), and without
    // a call per level, so a long chain cannot exhaust the stack.
    const std::vector<const Layer*>& stack(const Layer& layer) {
        if (const auto found = m_stacks.find(&layer); found != m_stacks.end()) return found->second;
        std::vector<const Layer*> out;
        std::set<std::string> seen;
        // Each layer entered and the step that sublayered it: the way down to any layer.
        struct Step {
            const Layer* layer;
            size_t up;
        };
        constexpr size_t kTop = SIZE_MAX;
        std::vector<Step> steps;
        std::vector<std::pair<size_t, std::string>> pending; // step and asset; the last is next
        auto enter = [&](const Layer& l, size_t up) {
            if (!seen.insert(l.identifier).second) return;
            out.push_back(&l);
            steps.push_back({&l, up});
            const auto sub = l.metadata.find("subLayers");
            if (sub == l.metadata.end()) return;
            std::vector<std::string> assets;
            for (const Reference& r : sub->second.references) assets.push_back(r.asset);
            for (const std::string& t : sub->second.texts) assets.push_back(t);
            for (auto a = assets.rbegin(); a != assets.rend(); ++a) pending.emplace_back(steps.size() - 1, *a);
        };
        enter(layer, kTop);
        while (!pending.empty()) {
            const auto [step, asset] = std::move(pending.back());
            pending.pop_back();
            const Layer& anchor = *steps[step].layer;
            const Layer* sublayer = load(anchor, asset);
            if (!sublayer) continue;
            // A layer that sublayers one on its own way down (itself included) closes a cycle.
            bool cycle = false;
            for (size_t k = step; k != kTop && !cycle; k = steps[k].up) cycle = steps[k].layer == sublayer;
            if (cycle) {
                note(m_store.fileName() + ": " + m_store.shown(anchor.identifier) + " sublayers " + asset +
                     ", which leads back to it, a cycle; that sublayer was left out.");
                continue;
            }
            enter(*sublayer, step);
        }
        return m_stacks[&layer] = std::move(out);
    }

    // The layer an arc names, or none when there is nothing to read there: the arc is then left
    // out with a note, as USD tools compose what they can.
    const Layer* load(const Layer& anchor, const std::string& asset) {
        const auto key = std::pair(anchor.identifier, asset);
        if (const auto found = m_loaded.find(key); found != m_loaded.end()) return found->second;
        return m_loaded[key] = resolveAndRead(anchor, asset);
    }

    const Layer* resolveAndRead(const Layer& anchor, const std::string& asset) {
        using Status = AssetStore::Resolved::Status;
        const AssetStore::Resolved r = m_store.resolve(anchor.identifier, asset);
        const std::string fault = m_store.fileName() + " refers to " + asset + ", which " + r.fault();
        if (r.status == Status::outside) throw LibraryError(fault + ".");
        if (r.status != Status::found) {
            leftOut(fault + ".", fault + "; it was left out.");
            return nullptr;
        }
        try {
            return &m_store.layer(r.identifier);
        } catch (const UnreadableLayer& e) {
            leftOut(e.message(), e.message() + " It was left out.");
            return nullptr;
        }
    }

    // A layer that is not there: a note, and the refusal should nothing else be found.
    void leftOut(const std::string& fault, const std::string& text) {
        if (!m_firstFault) m_firstFault = fault;
        note(text);
    }

    // Counts `opinions` more looked at against the stage's budget, before they are.
    void look(uint64_t opinions) {
        m_looked += opinions;
        if (m_looked > kMaxOpinionsLookedAt)
            throw LibraryError(m_store.fileName() + " composes more than " + std::to_string(kMaxOpinionsLookedAt) +
                               " opinions in all, more than this reader follows.");
    }

    void note(const std::string& text) {
        if (std::find(m_notes.begin(), m_notes.end(), text) == m_notes.end()) m_notes.push_back(text);
    }

    // The path, in its own layer, of the prim that holds an opinion for the stage's prim at `stagePath`.
    static std::string specPath(const Opinion& o, const std::string& stagePath) {
        if (o.from == o.to || stagePath.compare(0, o.to.size(), o.to) != 0) return stagePath;
        return o.from + stagePath.substr(o.to.size());
    }

    std::vector<std::string> childNames(const std::vector<Opinion>& opinions) {
        std::vector<std::string> names;
        std::unordered_set<std::string> seen;
        for (const Opinion& o : opinions) {
            look(o.spec->children.size());
            for (const Spec& c : o.spec->children)
                if (seen.insert(c.name).second) names.push_back(c.name);
        }
        return names;
    }

    std::vector<Opinion> childOpinions(const std::vector<Opinion>& opinions, const std::string& name) {
        look(opinions.size());
        std::vector<Opinion> out;
        for (const Opinion& o : opinions)
            if (const Spec* c = o.spec->child(name)) out.push_back({c, o.layer, o.from, o.to});
        return out;
    }

    std::optional<std::string> selection(const std::vector<Opinion>& opinions, const std::string& set) {
        for (const Opinion& o : opinions) {
            look(1);
            const auto found = o.spec->metadata.find("variants");
            if (found == o.spec->metadata.end()) continue;
            const auto chosen = found->second.dictionary.find(set);
            if (chosen != found->second.dictionary.end()) return chosen->second;
        }
        return std::nullopt;
    }

    // The prim's own opinions, then (breadth first) what their arcs bring, each weaker.
    std::vector<Opinion> expand(std::vector<Opinion> opinions, const std::string& stagePath) {
        std::set<std::pair<const Spec*, std::string>> seen;
        for (const Opinion& o : opinions) seen.insert({o.spec, o.to});
        // For each opinion, the one whose arc brought it in (none for the prim's own).
        constexpr size_t kOwn = SIZE_MAX;
        std::vector<size_t> via(opinions.size(), kOwn);
        size_t current = 0;
        auto add = [&](Opinion o) {
            look(1);
            if (!seen.insert({o.spec, o.to}).second) return;
            if (opinions.size() >= kMaxOpinions)
                throw LibraryError(m_store.fileName() + " composes more opinions than this reader follows.");
            opinions.push_back(std::move(o));
            via.push_back(current);
        };
        // An arc back to a spec on the way that led to it, or to one that holds such a spec, would
        // bring the prim into itself without end: the arc is left out with a note.
        auto closesCycle = [&](const Layer& layer, const std::string& target) {
            for (size_t k = current; k != kOwn; k = via[k]) {
                look(1);
                if (opinions[k].layer != &layer) continue;
                const std::string path = specPath(opinions[k], stagePath);
                if (path == target || target == "/" || path.compare(0, target.size() + 1, target + "/") == 0)
                    return true;
            }
            return false;
        };
        auto addTarget = [&](const Layer& layer, const std::string& target) {
            if (closesCycle(layer, target)) {
                const bool here = &layer == opinions[current].layer;
                note(m_store.fileName() + ": " + stagePath + " refers to " + target +
                     (here ? "" : " in " + m_store.shown(layer.identifier)) +
                     ", which leads back to it, a cycle; that reference was left out.");
                return;
            }
            const std::vector<const Layer*>& layers = stack(layer);
            look(layers.size());
            for (const Layer* l : layers)
                if (const Spec* s = l->spec(target)) add({s, l, target, stagePath});
        };
        for (size_t i = 0; i < opinions.size(); ++i) {
            current = i;
            const Opinion o = opinions[i];
            const auto meta = [&](const char* key) -> const Value* {
                const auto found = o.spec->metadata.find(key);
                return found == o.spec->metadata.end() ? nullptr : &found->second;
            };
            if (const Value* v = meta("inherits"))
                for (const Reference& r : v->references) addTarget(*o.layer, r.primPath);
            for (const Spec& v : o.spec->variants) {
                look(1);
                const std::string set = v.name.substr(0, v.name.find('='));
                const std::optional<std::string> chosen = selection(opinions, set);
                if (chosen && v.name == set + "=" + *chosen) add({&v, o.layer, o.from, o.to});
            }
            for (const char* arc : {"references", "payload"}) {
                const Value* v = meta(arc);
                if (!v) continue;
                for (const Reference& r : v->references) {
                    look(1);
                    const Layer* layer = r.asset.empty() ? o.layer : load(*o.layer, r.asset);
                    if (!layer) continue;
                    std::string target = r.primPath;
                    if (target.empty()) target = defaultPrim(*layer);
                    if (!target.empty()) addTarget(*layer, target);
                }
            }
            if (const Value* v = meta("specializes"))
                for (const Reference& r : v->references) addTarget(*o.layer, r.primPath);
        }
        return opinions;
    }

    static std::string defaultPrim(const Layer& layer) {
        const auto found = layer.metadata.find("defaultPrim");
        if (found != layer.metadata.end() && !found->second.text.empty()) return "/" + found->second.text;
        return layer.root.children.empty() ? std::string() : "/" + layer.root.children.front().name;
    }

    std::optional<Prim> prim(const std::string& name, const std::string& path, std::vector<Opinion> direct, int depth) {
        if (depth > kMaxPrimDepth) throw LibraryError(m_store.fileName() + " nests its prims too deeply.");
        if (++m_prims > kMaxPrims)
            throw LibraryError(m_store.fileName() + " composes more than " + std::to_string(kMaxPrims) +
                               " prims, more than this reader follows.");
        Prim p;
        p.name = name;
        p.path = path;
        p.opinions = expand(std::move(direct), path);
        // Only a prim that something defines is drawn; classes are templates, not geometry.
        std::optional<Spec::Specifier> specifier;
        for (const Opinion& o : p.opinions) {
            if (o.spec->specifier != Spec::Specifier::over) {
                specifier = o.spec->specifier;
                break;
            }
        }
        p.defined = specifier == Spec::Specifier::def;
        if (const Value* active = p.metadata("active"); active && active->number(1) == 0) return std::nullopt;
        for (const Opinion& o : p.opinions)
            if (!o.spec->typeName.empty()) {
                p.typeName = o.spec->typeName;
                break;
            }
        for (const std::string& child : childNames(p.opinions)) {
            std::optional<Prim> c = prim(child, path + "/" + child, childOpinions(p.opinions, child), depth + 1);
            if (c) (c->defined ? p.children : p.undefinedChildren).push_back(std::move(*c));
        }
        return p;
    }

    static void index(Prim& p, const Prim* parent, Stage& stage) {
        p.parent = parent;
        stage.byPath[p.path] = &p;
        for (std::vector<Prim>* list : {&p.children, &p.undefinedChildren})
            for (Prim& c : *list) index(c, &p, stage);
    }

    AssetStore& m_store;
    std::map<const Layer*, std::vector<const Layer*>> m_stacks;
    std::map<std::pair<std::string, std::string>, const Layer*> m_loaded; // by anchor and asset
    std::vector<std::string> m_notes;
    std::optional<std::string> m_firstFault;
    size_t m_prims = 0;
    uint64_t m_looked = 0;
};

} // namespace

Stage compose(AssetStore& store) { return Composer(store).run(); }

} // namespace kestrava::usd
