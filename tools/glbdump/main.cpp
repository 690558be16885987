// glbdump FILE [--variant NAME] [--overrides JSON]
// Loads a GLB as the renderer would and prints the resulting scene as canonical JSON (sorted
// keys, floats in their shortest form), so tests and tools can compare loads as text. The dump is
// written as it goes: beside the loaded scene it takes the memory of one of its records.
#include "JsonWriter.h"
#include "OverridesJson.h"
#include "modelreading/LoadGLB.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace kestrava;
using nlohmann::json;

namespace {

const char* const kSlotNames[kTexSlots] = {"baseColor",     "metallicRoughness",   "normal",
                                           "emissive",      "transmission",        "specular",
                                           "specularColor", "sheenColor",          "sheenRoughness",
                                           "clearcoat",     "clearcoatRoughness",  "clearcoatNormal",
                                           "thickness",     "iridescence",         "iridescenceThickness",
                                           "anisotropy",    "diffuseTransmission", "diffuseTransmissionColor"};

// The names of a record's members, each with its index, in the order of the names.
template <size_t N>
std::vector<std::pair<std::string, size_t>> sortedNames(const char* const (&names)[N]) {
    std::vector<std::pair<std::string, size_t>> sorted;
    for (size_t i = 0; i < N; ++i) sorted.emplace_back(names[i], i);
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

template <typename V>
void vec(JsonWriter& w, const V& v, int n) {
    w.beginArray();
    for (int i = 0; i < n; ++i) w.number(v[i]);
    w.endArray();
}

void dumpMaterial(JsonWriter& w, const LoadedScene& s, size_t m) {
    static const char* const kLaneNames[] = {"baseColor", "emissive",    "p2",          "p3", "specular", "sheen",
                                             "clearcoat", "attenuation", "iridescence", "p9", "dtColor",  "envGain"};
    static const auto lanes = sortedNames(kLaneNames);
    static const auto slots = sortedNames(kSlotNames);
    const GPUMaterial& g = s.materials[m];
    const float4* const values[] = {&g.baseColor, &g.emissive,    &g.p2,          &g.p3, &g.specular, &g.sheen,
                                    &g.clearcoat, &g.attenuation, &g.iridescence, &g.p9, &g.dtColor,  &g.envGain};
    w.beginObject();
    w.key("lanes");
    w.beginObject();
    for (const auto& [name, lane] : lanes) {
        w.key(name);
        vec(w, *values[lane], 4);
    }
    w.endObject();
    w.key("name");
    w.string(m < s.materialNames.size() ? s.materialNames[m] : "");
    w.key("texRefs");
    w.beginObject();
    for (const auto& [name, slot] : slots) {
        const GPUTexRef& r = s.texRefs[m * kTexSlots + slot];
        w.key(name);
        w.beginObject();
        w.key("info");
        w.beginArray();
        for (int i = 0; i < 4; ++i) w.integer(int64_t(r.info[i]));
        w.endArray();
        w.key("row0");
        vec(w, r.row0, 4);
        w.key("row1");
        vec(w, r.row1, 4);
        w.endObject();
    }
    w.endObject();
    w.endObject();
}

void dumpNode(JsonWriter& w, const GLBNodeInfo& n) {
    w.beginObject();
    if (n.hasBounds()) {
        w.key("boundsMax");
        vec(w, n.boundsMax, 3);
        w.key("boundsMin");
        vec(w, n.boundsMin, 3);
    }
    w.key("children");
    w.beginArray();
    for (int c : n.children) w.integer(int64_t(c));
    w.endArray();
    w.key("hasBounds");
    w.boolean(n.hasBounds());
    w.key("hasMesh");
    w.boolean(n.hasMesh);
    w.key("hidden");
    w.boolean(n.hidden);
    w.key("isCopy");
    w.boolean(n.isCopy);
    w.key("name");
    w.string(n.name);
    w.endObject();
}

void strings(JsonWriter& w, const std::vector<std::string>& texts) {
    w.beginArray();
    for (const std::string& t : texts) w.string(t);
    w.endArray();
}

// Writes the scene, its members in the order of their names; false once the output fails, which
// ends the dump there.
bool dumpScene(std::ostream& out, const LoadedScene& s) {
    JsonWriter w(out);
    uint64_t triangles = 0;
    for (const GPUPrim& p : s.prims) triangles += p.triangleCount;
    w.beginObject();
    w.key("boundsMax");
    vec(w, s.boundsMax, 3);
    w.key("boundsMin");
    vec(w, s.boundsMin, 3);
    w.key("counts");
    w.beginObject();
    const std::pair<const char*, uint64_t> counts[] = {
        {"indices", s.indices.size()}, {"materials", s.materials.size()}, {"nodes", s.nodes.size()},
        {"prims", s.prims.size()},     {"textures", s.textures.size()},   {"triangles", triangles},
        {"vertices", s.vertexCount()}};
    for (const auto& [name, count] : counts) {
        w.key(name);
        w.integer(count);
    }
    w.endObject();
    w.key("materials");
    w.beginArray();
    for (size_t m = 0; m < s.materials.size() && out; ++m) dumpMaterial(w, s, m);
    w.endArray();
    w.key("nodes");
    w.beginArray();
    for (size_t n = 0; n < s.nodes.size() && out; ++n) dumpNode(w, s.nodes[n]);
    w.endArray();
    w.key("prims");
    w.beginArray();
    for (size_t i = 0; i < s.prims.size() && out; ++i) {
        const GPUPrim& p = s.prims[i];
        w.beginObject();
        w.key("indexOffset");
        w.integer(uint64_t(p.indexOffset));
        w.key("material");
        w.integer(uint64_t(p.material));
        w.key("triangleCount");
        w.integer(uint64_t(p.triangleCount));
        w.key("vertexOffset");
        w.integer(uint64_t(p.vertexOffset));
        w.endObject();
    }
    w.endArray();
    w.key("rootNodes");
    w.beginArray();
    for (int r : s.rootNodes) w.integer(int64_t(r));
    w.endArray();
    w.key("textures");
    w.beginArray();
    for (const auto& [bytes, srgb] : s.textures) {
        w.beginObject();
        w.key("bytes");
        w.integer(uint64_t(bytes.size()));
        w.key("srgb");
        w.boolean(srgb);
        w.endObject();
    }
    w.endArray();
    w.key("variants");
    strings(w, s.variants);
    w.key("warnings");
    strings(w, s.warnings);
    w.endObject();
    w.flush();
    out << '\n' << std::flush;
    return bool(out);
}

int usage() {
    std::cerr << "usage: glbdump FILE [--variant NAME] [--overrides JSON]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false); // the dump goes through the stream's own buffer
    std::optional<std::string> file, variant;
    GLBOverrides overrides;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--variant" && i + 1 < argc)
                variant = argv[++i];
            else if (arg == "--overrides" && i + 1 < argc)
                overrides = overridesOf(json::parse(argv[++i]));
            else if (!arg.starts_with("--") && !file)
                file = arg;
            else
                return usage();
        }
    } catch (const std::exception& e) {
        std::cerr << "glbdump: bad overrides: " << e.what() << "\n";
        return 2;
    }
    if (!file) return usage();
    try {
        const LoadedScene scene = loadGLB(*file, variant, overrides);
        for (const std::string& w : scene.warnings) std::cerr << "PT warning: " << w << "\n";
        // A full disk or a closed pipe must not pass for a dump.
        if (!dumpScene(std::cout, scene)) {
            std::cerr << "glbdump: could not write the output: " << std::strerror(errno) << "\n";
            return 1;
        }
        return 0;
    } catch (const GLBError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "glbdump: the computer ran out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
