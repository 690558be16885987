#include "usd/UsdMaterials.h"

#include "image/TGADecode.h"
#include "modelreading/TextureFile.h"
#include "usd/UsdGeometry.h"

#include <algorithm>
#include <cstdio>
#include <numbers>

namespace kestrava::usd {

namespace {

using importing::SourceMaterial;
using importing::SourceProperty;
using importing::SourceTexture;
using Kind = SourceProperty::Kind;

constexpr int kMaxHops = 16;

std::string shaderId(const Prim& p) {
    if (p.typeName != "Shader") return {};
    const Prim::Found f = p.property("info:id");
    return f.property && f.property->hasValue ? f.property->value.text : std::string();
}

// Whether a file's first bytes are those of an image the texture decoders read.
bool looksLikeImage(std::span<const uint8_t> start) { return isTextureFile(start) || isTGAHeader(start); }

// The channel an output names: "outputs:r" is 0 … "outputs:a" 3; "outputs:rgb" all (-1).
int channelOf(const std::string& output) {
    static const char* const names[] = {"outputs:r", "outputs:g", "outputs:b", "outputs:a"};
    for (int c = 0; c < 4; ++c)
        if (output == names[c]) return c;
    return -1;
}

// How many components a primvar reader gives: UsdPrimvarReader_float3 gives 3.
int readerComponents(const std::string& id) {
    if (id.ends_with("float2")) return 2;
    if (id.ends_with("float3") || id.ends_with("normal") || id.ends_with("point") || id.ends_with("vector")) return 3;
    if (id.ends_with("float4")) return 4;
    return 1;
}

float4 float4Of(const Prim::Found& f, float4 fallback) {
    if (!f.property || !f.property->value.isNumber()) return fallback;
    const std::vector<double>& n = f.property->value.numbers;
    float4 v = fallback;
    for (size_t c = 0; c < std::min<size_t>(4, n.size()); ++c) v[int(c)] = float(n[c]);
    if (n.size() == 1) v = {float(n[0]), float(n[0]), float(n[0]), float(n[0])};
    return v;
}

SourceTexture::Wrap wrapOf(const Prim::Found& f) {
    const std::string mode = f.property ? f.property->value.text : "";
    // "black" shows nothing outside the image; clamping is the nearest a glTF sampler has.
    if (mode == "clamp" || mode == "black") return SourceTexture::Wrap::clamp;
    if (mode == "mirror") return SourceTexture::Wrap::mirror;
    return SourceTexture::Wrap::repeat;
}

std::string numbersText(const std::vector<double>& numbers) {
    std::string out;
    char text[32];
    for (const double d : numbers) out.append(text, size_t(std::snprintf(text, sizeof text, "%.9g,", d)));
    return out;
}

SourceProperty constant(const std::vector<double>& v) {
    SourceProperty p;
    if (v.size() >= 3) {
        p.kind = Kind::color;
        p.components = 3;
        p.value = {float(v[0]), float(v[1]), float(v[2]), 1};
    } else if (!v.empty()) {
        p.kind = Kind::scalar;
        p.value = {float(v[0]), 0, 0, 0};
    }
    return p;
}

} // namespace

struct MaterialReader::TextureUse {
    int texture = 0;
    int channel = -1;
    float4 scale{1, 1, 1, 1}, bias{0, 0, 0, 0};
    std::optional<importing::UVTransform> uvTransform;
};

// An input as the shader sees it: a constant (its value, a primvar of the mesh, a fallback) or a
// texture.
struct MaterialReader::Input {
    std::optional<std::vector<double>> value;
    std::optional<TextureUse> texture;

    SourceProperty property() const {
        if (!texture) return value ? constant(*value) : SourceProperty{};
        SourceProperty p;
        p.kind = Kind::texture;
        p.texture = texture->texture;
        p.channel = texture->channel;
        p.scale = texture->scale;
        p.bias = texture->bias;
        p.uvTransform = texture->uvTransform;
        return p;
    }
};

MaterialReader::MaterialReader(std::shared_ptr<AssetStore> store, const Stage& stage, importing::SourceModel& model)
    : m_store(std::move(store)), m_stage(stage), m_model(model) {}

void MaterialReader::note(const std::string& text) {
    if (std::find(m_model.notes.begin(), m_model.notes.end(), text) == m_model.notes.end())
        m_model.notes.push_back(text);
}

const Prim* MaterialReader::primOf(const std::string& target) const {
    const auto found = m_stage.byPath.find(target.substr(0, target.find('.')));
    return found == m_stage.byPath.end() ? nullptr : found->second;
}

// The nearest binding: the subset's or mesh's own, else an ancestor's; the preview purpose first.
// A binding to something that is not a material binds nothing.
const Prim* MaterialReader::boundMaterial(const Prim& p) const {
    for (const Prim* at = &p; at; at = at->parent)
        for (const char* name : {"material:binding:preview", "material:binding"}) {
            const std::vector<std::string> targets = at->targets(name);
            if (targets.empty()) continue;
            const Prim* m = primOf(targets.front());
            return m && m->typeName == "Material" ? m : nullptr;
        }
    return nullptr;
}

const Prim* MaterialReader::surfaceShader(const Prim& material) const {
    std::vector<std::string> targets = material.targets("outputs:surface");
    // Follow a node graph's outputs a few steps to the shader behind them.
    for (int hop = 0; hop < kMaxHops && !targets.empty(); ++hop) {
        const Prim* p = primOf(targets.front());
        if (!p) break;
        if (shaderId(*p) == "UsdPreviewSurface") return p;
        const size_t dot = targets.front().find('.');
        targets = dot == std::string::npos ? std::vector<std::string>() : p->targets(targets.front().substr(dot + 1));
    }
    for (const Prim& c : material.children)
        if (shaderId(c) == "UsdPreviewSurface") return &c;
    return nullptr;
}

// A value, following connections through node graphs and the material's own inputs; a
// connection to a shader's output is not a value.
Prim::Found MaterialReader::valueOf(const Prim& start, const std::string& startName) const {
    const Prim* at = &start;
    std::string name = startName;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        const Prim::Found f = at->property(name);
        if (!f.property) return {};
        if (f.property->targets.empty()) return f.property->hasValue ? f : Prim::Found{};
        const std::string target = at->targets(name).front();
        const Prim* source = primOf(target);
        const size_t dot = target.find('.');
        if (!source || dot == std::string::npos || source->typeName == "Shader") return {};
        at = source;
        name = target.substr(dot + 1);
    }
    return {};
}

MaterialReader::Input MaterialReader::input(const Prim& shader, const std::string& name, const Prim& mesh,
                                            std::string& key) {
    const Prim* at = &shader;
    std::string property = name;
    for (int hop = 0; hop < kMaxHops; ++hop) {
        const Prim::Found f = at->property(property);
        if (!f.property) return {};
        Input authored;
        if (f.property->hasValue && f.property->value.isNumber()) authored.value = f.property->value.numbers;
        if (f.property->targets.empty()) return authored;
        const std::string target = at->targets(property).front();
        const Prim* source = primOf(target);
        const size_t dot = target.find('.');
        // A connection to nothing leaves the authored value.
        if (!source || dot == std::string::npos) return authored;
        const std::string output = target.substr(dot + 1), id = shaderId(*source);
        if (id == "UsdUVTexture") {
            Input in;
            in.texture = texture(*source, channelOf(output));
            if (!in.texture) {
                // The texture's fallback stands in for a file that is missing.
                const Prim::Found fallback = valueOf(*source, "inputs:fallback");
                if (fallback.property) in.value = fallback.property->value.numbers;
            }
            return in;
        }
        if (id.rfind("UsdPrimvarReader", 0) == 0) {
            const Prim::Found varname = valueOf(*source, "inputs:varname");
            const std::string primvarName = varname.property ? varname.property->value.text : "";
            const int components = readerComponents(id);
            Input in;
            if (const Primvar v = primvar(mesh, "primvars:" + primvarName, components, "constant"))
                in.value = v.mean();
            if (!in.value) {
                const Prim::Found fallback = valueOf(*source, "inputs:fallback");
                in.value = fallback.property && fallback.property->value.isNumber()
                               ? fallback.property->value.numbers
                               : std::vector<double>(size_t(components), 0.0);
            }
            key += "|" + primvarName + "=" + numbersText(*in.value);
            return in;
        }
        if (source->typeName == "Shader") return {}; // a shader this reader does not evaluate
        at = source;
        property = output;
    }
    return {};
}

std::optional<MaterialReader::TextureUse> MaterialReader::texture(const Prim& reader, int channel) {
    const Prim::Found file = valueOf(reader, "inputs:file");
    if (!file.property || file.property->value.text.empty()) return std::nullopt;
    const std::string& asset = file.property->value.text;
    const AssetStore::Resolved r = m_store->resolve(file.opinion->layer->identifier, asset);
    using Status = AssetStore::Resolved::Status;
    if (r.status != Status::found) {
        note(m_store->fileName() + " refers to the texture " + asset + ", which " + r.fault() + "; the material " +
             m_reading + " is shown without it.");
        return std::nullopt;
    }
    // Files from other tools point at textures beside their folder ("../textures/…"), so those are
    // read when they are images; the note tells the user what went into the model from outside, or
    // that a file there that is no image (the system's password file, say) was left out.
    if (const std::optional<std::string> outside = m_store->outsideOpened(r.identifier)) {
        const std::string where = m_store->openedPackage() ? "package" : "folder";
        bool image = false;
        try {
            image = m_store->startsRight(r.identifier, looksLikeImage);
        } catch (const std::exception&) {}
        if (!image) {
            note(m_store->fileName() + " refers to the texture " + asset + ", which lies outside its " + where +
                 " and is not an image; the material " + m_reading + " is shown without it.");
            return std::nullopt;
        }
        note(m_store->fileName() + " takes the texture " + asset + " from " + *outside + ", outside its " + where +
             ".");
    }
    SourceTexture t;
    t.name = asset;
    t.wrapS = wrapOf(valueOf(reader, "inputs:wrapS"));
    t.wrapT = wrapOf(valueOf(reader, "inputs:wrapT"));
    const Prim::Found space = valueOf(reader, "inputs:sourceColorSpace");
    const std::string spaceName = space.property ? space.property->value.text : "";
    t.encoding = spaceName == "raw"    ? SourceTexture::Encoding::linear
                 : spaceName == "sRGB" ? SourceTexture::Encoding::sRGB
                                       : SourceTexture::Encoding::byUse;
    const std::string key = r.identifier + "|" + std::to_string(int(t.wrapS)) + std::to_string(int(t.wrapT)) +
                            std::to_string(int(t.encoding));
    auto [found, added] = m_textures.try_emplace(key, int(m_model.textures.size()));
    if (added) {
        t.read = [store = m_store, id = r.identifier] { return store->readImage(id, looksLikeImage); };
        m_model.textures.push_back(std::move(t));
    }
    return TextureUse{found->second, channel, float4Of(valueOf(reader, "inputs:scale"), {1, 1, 1, 1}),
                      float4Of(valueOf(reader, "inputs:bias"), {0, 0, 0, 0}), uvTransform(reader)};
}

// The UsdTransform2d between a texture and the primvar it reads, if its coordinates pass one.
std::optional<importing::UVTransform> MaterialReader::uvTransform(const Prim& textureShader) const {
    const std::vector<std::string> targets = textureShader.targets("inputs:st");
    const Prim* source = targets.empty() ? nullptr : primOf(targets.front());
    if (!source || shaderId(*source) != "UsdTransform2d") return std::nullopt;
    importing::UVTransform t;
    const float4 scale = float4Of(valueOf(*source, "inputs:scale"), {1, 1, 0, 0});
    const float4 translation = float4Of(valueOf(*source, "inputs:translation"), {0, 0, 0, 0});
    t.scale = {scale.x, scale.y};
    t.translation = {translation.x, translation.y};
    t.rotation = float4Of(valueOf(*source, "inputs:rotation"), {0, 0, 0, 0}).x * std::numbers::pi_v<float> / 180;
    return t;
}

// The primvar a texture reads its coordinates from, through a 2D transform if there is one.
std::string MaterialReader::stReader(const Prim& textureShader) const {
    const Prim* at = &textureShader;
    std::string property = "inputs:st";
    for (int hop = 0; hop < kMaxHops; ++hop) {
        const Prim::Found f = at->property(property);
        if (!f.property || f.property->targets.empty()) return {};
        const std::string target = at->targets(property).front();
        const Prim* source = primOf(target);
        const size_t dot = target.find('.');
        if (!source || dot == std::string::npos) return {};
        const std::string id = shaderId(*source);
        if (id.rfind("UsdPrimvarReader", 0) == 0) {
            const Prim::Found varname = valueOf(*source, "inputs:varname");
            return varname.property ? varname.property->value.text : std::string();
        }
        at = source;
        property = id == "UsdTransform2d" ? "inputs:in" : target.substr(dot + 1);
    }
    return {};
}

std::string MaterialReader::uvSet(const Prim& bound) {
    const Prim* m = boundMaterial(bound);
    if (!m) return {};
    std::vector<const Prim*> pending{m};
    while (!pending.empty()) {
        const Prim* p = pending.back();
        pending.pop_back();
        if (shaderId(*p) == "UsdUVTexture")
            if (std::string set = stReader(*p); !set.empty()) return set;
        for (const Prim& c : p->children) pending.push_back(&c);
    }
    return {};
}

// What a material prim is made of: the specs of it and everything below it. Instanced copies of
// one material share it, wherever they are placed.
std::string MaterialReader::signature(const Prim& p) const {
    std::string out;
    std::vector<const Prim*> pending{&p};
    while (!pending.empty()) {
        const Prim* at = pending.back();
        pending.pop_back();
        for (const Opinion& o : at->opinions) out += std::to_string(reinterpret_cast<uintptr_t>(o.spec)) + ",";
        out += ";";
        for (const Prim& c : at->children) pending.push_back(&c);
    }
    return out;
}

std::optional<int> MaterialReader::material(const Prim& bound, const Prim& mesh) {
    SourceMaterial out;
    std::string key;
    if (const Prim* m = boundMaterial(bound)) {
        out.name = m_reading = m->name;
        key = "material|" + signature(*m);
        if (const Prim* shader = surfaceShader(*m)) {
            // UsdPreviewSurface's own defaults stand where the file states nothing.
            auto read = [&](const char* name, std::vector<double> fallback) {
                Input in = input(*shader, name, mesh, key);
                if (!in.value && !in.texture && !fallback.empty()) in.value = std::move(fallback);
                return in.property();
            };
            out.baseColor = read("inputs:diffuseColor", {0.18, 0.18, 0.18});
            out.roughness = read("inputs:roughness", {0.5});
            out.metallic = read("inputs:metallic", {0.0});
            out.opacity = read("inputs:opacity", {1.0});
            out.occlusion = read("inputs:occlusion", {});
            out.emissive = read("inputs:emissiveColor", {});
            out.normal = read("inputs:normal", {});
            if (out.normal.kind != Kind::texture) out.normal = {};
            if (out.occlusion.kind != Kind::texture) out.occlusion = {};
            const Prim::Found threshold = valueOf(*shader, "inputs:opacityThreshold");
            if (threshold.property) out.opacityThreshold = float(threshold.property->value.number(0));
        }
    } else {
        // Without a material a mesh shows its display colour and opacity.
        const Primvar color = primvar(mesh, "primvars:displayColor", 3, "constant");
        const Primvar opacity = primvar(mesh, "primvars:displayOpacity", 1, "constant");
        if (!color && !opacity) return std::nullopt;
        key = "display|";
        if (color) {
            const std::vector<double> c = color.mean().value_or(std::vector<double>{0.8, 0.8, 0.8});
            out.baseColor = constant(c);
            key += numbersText(c);
        }
        if (opacity) {
            const std::vector<double> a = opacity.mean().value_or(std::vector<double>{1});
            out.opacity = constant(a);
            key += '|';
            key += numbersText(a);
        }
    }
    const auto [found, added] = m_materials.try_emplace(key, int(m_model.materials.size()));
    if (added) m_model.materials.push_back(std::move(out));
    return found->second;
}

} // namespace kestrava::usd
