// Decoding a large scene file: SceneFile::decode (well-formed JSON with no key given twice, then
// every record read) against its peer, the JSON library parsing the same bytes into its document
// and nothing more. Two files, written as the program writes them (indented by two): 4000 products
// with four material edits each, where keys make the bulk (the most work for the check of keys
// given twice), and 20 configured products whose configurator documents, kept as text, make the
// bulk. Medians in milliseconds over alternating runs.
//
// Usage: bench_scene_decode [runs]   (default 7)
#include "../Load.h"
#include "../Median.h"
#include "documents/SceneFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace kestrava;
using json = nlohmann::json;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// "<prefix><n>", appended to: GCC 12 warns falsely on a literal plus a string.
std::string numbered(const char* prefix, int n) {
    std::string text = prefix;
    text += std::to_string(n);
    return text;
}

std::string id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

json look() {
    return {{"selections", json::object()}, {"backdrop", 0},     {"skyBehind", false},  {"backgroundColor", {1, 1, 1}},
            {"skyIntensity", 1},           {"skyRotation", 0},   {"sunAzimuth", 135},   {"sunElevation", 40},
            {"sunIntensity", 2.5},         {"sunColor", {1, 1, 1}}, {"sunSoftness", 1.5}, {"exposure", 1}};
}

json product(int n, json extra) {
    json item = {{"id", id(n)},        {"name", numbered("Product ", n)}, {"position", {0.25 * n, 0, -1.5}},
                 {"rotation", 12.5},   {"scale", 1},                              {"materials", json::array()}};
    item.update(extra);
    return item;
}

QByteArray sceneText(json items) {
    const json scene = {{"format", 1}, {"items", std::move(items)}, {"lights", json::array()}, {"look", look()},
                        {"shots", json::array()}};
    const std::string text = scene.dump(2);
    return QByteArray(text.data(), qsizetype(text.size()));
}

QByteArray manyMaterials() {
    json items = json::array();
    for (int n = 0; n < 4000; ++n) {
        json materials = json::array();
        for (int m = 0; m < 4; ++m)
            materials.push_back({{"index", m},
                                 {"color", {0.8, 0.25, 0.1}},
                                 {"useTexture", true},
                                 {"metallic", 0.0},
                                 {"roughness", 0.45},
                                 {"tiling", 2},
                                 {"baseTexture", {{"file", numbered("files/oak ", m) + ".png"}}},
                                 {"normalTexture", {{"file", "files/oak normal.png"}}}});
        items.push_back(product(n, {{"kind", "file"}, {"file", {{"file", "files/chair.glb"}}}, {"materials", materials}}));
    }
    return sceneText(std::move(items));
}

QByteArray configuredProducts() {
    json configurator = {{"productTitle", "Sofa"}, {"configuratorId", "sofa-7"}, {"configs", json::array()}};
    for (int c = 0; c < 40; ++c) {
        json variants = json::array();
        for (int v = 0; v < 60; ++v)
            variants.push_back({{"id", numbered("v", v)},
                                {"title", numbered("Variant ", v)},
                                {"model_changes", {{"physical_size", {{"width", 2.1}, {"depth", 0.95}}}}}});
        configurator["configs"].push_back({{"id", numbered("c", c)}, {"title", "Option"}, {"variants", variants}});
    }
    const std::string config = configurator.dump();
    json items = json::array();
    for (int n = 0; n < 20; ++n)
        items.push_back(product(n, {{"kind", "configured"}, {"config", config}, {"selections", json::object()}}));
    return sceneText(std::move(items));
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::printf("load average: %s\n", loadAverage().c_str());
    for (const auto& [what, bytes] : {std::pair{"4000 products, 4 material edits each", manyMaterials()},
                                      std::pair{"20 configured products", configuredProducts()}}) {
        std::vector<double> decode, peer;
        for (int run = 0; run < runs; ++run) {
            double t0 = now();
            if (SceneFile::decode(bytes).items.isEmpty()) return 1;
            decode.push_back((now() - t0) * 1000);
            t0 = now();
            if (json::parse(bytes.constBegin(), bytes.constEnd()).empty()) return 1;
            peer.push_back((now() - t0) * 1000);
        }
        std::printf("%-38s %5.1f MB: decode %7.1f ms, the library's parse alone %7.1f ms, ratio %.2f\n", what,
                    double(bytes.size()) / 1e6, median(decode), median(peer), median(decode) / median(peer));
    }
    return 0;
}
