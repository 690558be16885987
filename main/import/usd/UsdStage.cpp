#include "usd/UsdStage.h"

#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"
#include "usd/UsdaParser.h"
#include "usd/UsdcReader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

namespace kestrava::usd {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t(2) << 30;
constexpr size_t kMaxLayers = 512;
constexpr size_t kMaxOpinions = 4096;
constexpr int kMaxPrimDepth = 256;

std::string lowerExtension(const std::string& name) {
    std::string e = fs::path(name).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e;
}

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

std::shared_ptr<AssetStore> AssetStore::open(const fs::path& file) {
    auto store = std::make_shared<AssetStore>();
    store->m_fileName = file.filename().string();
    std::vector<uint8_t> bytes = readRegularFile(file, kMaxFileBytes);
    if (lowerExtension(file.string()) == ".usdz") {
        store->m_package.emplace(std::move(bytes), store->m_fileName);
        store->m_rootLayer = store->m_package->rootLayer();
    } else {
        store->m_folder = file.parent_path();
        store->m_rootLayer = store->m_fileName;
    }
    return store;
}

std::optional<std::string> AssetStore::resolve(const std::string& anchor, const std::string& asset) const {
    if (asset.empty() || asset.find('[') != std::string::npos || asset.find(':') != std::string::npos)
        return std::nullopt;
    const fs::path joined = (fs::path(anchor).parent_path() / asset).lexically_normal();
    if (joined.empty() || joined.is_absolute() || *joined.begin() == "..") return std::nullopt;
    const std::string name = joined.generic_string();
    if (m_package) return m_package->entry(name) ? std::optional(name) : std::nullopt;
    const std::optional<fs::path> inside = resolveInside(m_folder, joined);
    std::error_code ec;
    if (!inside || !fs::is_regular_file(*inside, ec)) return std::nullopt;
    return name;
}

std::optional<std::vector<uint8_t>> AssetStore::read(const std::string& name) const {
    if (m_package) {
        const std::optional<std::span<const uint8_t>> entry = m_package->entry(name);
        if (!entry) return std::nullopt;
        return std::vector<uint8_t>(entry->begin(), entry->end());
    }
    const std::optional<fs::path> inside = resolveInside(m_folder, name);
    if (!inside) return std::nullopt;
    return readRegularFile(*inside, kMaxFileBytes);
}

const Layer& AssetStore::layer(const std::string& name) {
    if (const auto found = m_layers.find(name); found != m_layers.end()) return *found->second;
    if (m_layers.size() >= kMaxLayers) throw LibraryError(m_fileName + " has more layers than this reader opens.");
    const std::optional<std::vector<uint8_t>> bytes = read(name);
    if (!bytes) throw LibraryError(m_fileName + " refers to " + name + ", which it does not hold.");
    const std::string shown = name == m_fileName ? name : m_fileName + " (" + name + ")";
    std::unique_ptr<Layer> layer;
    if (bytes->size() >= 8 && std::memcmp(bytes->data(), "PXR-USDC", 8) == 0)
        layer = std::make_unique<Layer>(readUsdc(*bytes, shown));
    else if (bytes->size() >= 5 && std::memcmp(bytes->data(), "#usda", 5) == 0)
        layer =
            std::make_unique<Layer>(parseUsda({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, shown));
    else
        throw LibraryError(shown + " is neither a USDA nor a USDC layer.");
    layer->identifier = name;
    return *(m_layers[name] = std::move(layer));
}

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
            if (p) stage.roots.push_back(std::move(*p));
        }
        for (Prim& p : stage.roots) index(p, nullptr, stage);
        return stage;
    }

private:
    // A layer and its sublayers, strongest first.
    std::vector<const Layer*> stack(const Layer& layer) {
        std::vector<const Layer*> out;
        std::set<std::string> seen;
        addToStack(layer, out, seen, 0);
        return out;
    }

    void addToStack(const Layer& layer, std::vector<const Layer*>& out, std::set<std::string>& seen, int depth) {
        if (!seen.insert(layer.identifier).second || depth > 32) return;
        out.push_back(&layer);
        const auto sub = layer.metadata.find("subLayers");
        if (sub == layer.metadata.end()) return;
        std::vector<std::string> assets;
        for (const Reference& r : sub->second.references) assets.push_back(r.asset);
        for (const std::string& t : sub->second.texts) assets.push_back(t);
        for (const std::string& asset : assets) addToStack(load(layer, asset), out, seen, depth + 1);
    }

    const Layer& load(const Layer& anchor, const std::string& asset) {
        const std::optional<std::string> name = m_store.resolve(anchor.identifier, asset);
        if (!name)
            throw LibraryError(m_store.fileName() + " refers to " + asset +
                               ", which is missing or lies outside its folder or package.");
        return m_store.layer(*name);
    }

    static std::vector<std::string> childNames(const std::vector<Opinion>& opinions) {
        std::vector<std::string> names;
        std::unordered_set<std::string> seen;
        for (const Opinion& o : opinions)
            for (const Spec& c : o.spec->children)
                if (seen.insert(c.name).second) names.push_back(c.name);
        return names;
    }

    static std::vector<Opinion> childOpinions(const std::vector<Opinion>& opinions, const std::string& name) {
        std::vector<Opinion> out;
        for (const Opinion& o : opinions)
            if (const Spec* c = o.spec->child(name)) out.push_back({c, o.layer, o.from, o.to});
        return out;
    }

    std::optional<std::string> selection(const std::vector<Opinion>& opinions, const std::string& set) const {
        for (const Opinion& o : opinions) {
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
        auto add = [&](Opinion o) {
            if (!seen.insert({o.spec, o.to}).second) return;
            if (opinions.size() >= kMaxOpinions)
                throw LibraryError(m_store.fileName() + " composes more opinions than this reader follows.");
            opinions.push_back(std::move(o));
        };
        auto addTarget = [&](const Layer& layer, const std::string& target) {
            for (const Layer* l : stack(layer))
                if (const Spec* s = l->spec(target)) add({s, l, target, stagePath});
        };
        for (size_t i = 0; i < opinions.size(); ++i) {
            const Opinion o = opinions[i];
            const auto meta = [&](const char* key) -> const Value* {
                const auto found = o.spec->metadata.find(key);
                return found == o.spec->metadata.end() ? nullptr : &found->second;
            };
            if (const Value* v = meta("inherits"))
                for (const Reference& r : v->references) addTarget(*o.layer, r.primPath);
            for (const Spec& v : o.spec->variants) {
                const std::string set = v.name.substr(0, v.name.find('='));
                const std::optional<std::string> chosen = selection(opinions, set);
                if (chosen && v.name == set + "=" + *chosen) add({&v, o.layer, o.from, o.to});
            }
            for (const char* arc : {"references", "payload"}) {
                const Value* v = meta(arc);
                if (!v) continue;
                for (const Reference& r : v->references) {
                    const Layer& layer = r.asset.empty() ? *o.layer : load(*o.layer, r.asset);
                    std::string target = r.primPath;
                    if (target.empty()) target = defaultPrim(layer);
                    if (!target.empty()) addTarget(layer, target);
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
        Prim p;
        p.name = name;
        p.path = path;
        p.opinions = expand(std::move(direct), path);
        // Only a prim that something defines exists; classes are templates, not geometry.
        std::optional<Spec::Specifier> specifier;
        for (const Opinion& o : p.opinions) {
            if (o.spec->specifier != Spec::Specifier::over) {
                specifier = o.spec->specifier;
                break;
            }
        }
        if (specifier != Spec::Specifier::def) return std::nullopt;
        if (const Value* active = p.metadata("active"); active && active->number(1) == 0) return std::nullopt;
        for (const Opinion& o : p.opinions)
            if (!o.spec->typeName.empty()) {
                p.typeName = o.spec->typeName;
                break;
            }
        for (const std::string& child : childNames(p.opinions)) {
            std::optional<Prim> c = prim(child, path + "/" + child, childOpinions(p.opinions, child), depth + 1);
            if (c) p.children.push_back(std::move(*c));
        }
        return p;
    }

    static void index(Prim& p, const Prim* parent, Stage& stage) {
        p.parent = parent;
        stage.byPath[p.path] = &p;
        for (Prim& c : p.children) index(c, &p, stage);
    }

    AssetStore& m_store;
};

} // namespace

Stage compose(AssetStore& store) { return Composer(store).run(); }

} // namespace kestrava::usd
