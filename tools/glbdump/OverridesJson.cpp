#include "OverridesJson.h"

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrava {

using nlohmann::json;

namespace {

std::optional<float3> float3Of(const json& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    const auto v = o.at(key).get<std::vector<float>>();
    if (v.size() != 3) throw std::invalid_argument(std::string(key) + " needs 3 numbers");
    return float3(v[0], v[1], v[2]);
}

template <typename T>
std::optional<T> optionalOf(const json& o, const char* key) {
    if (!o.contains(key)) return std::nullopt;
    return o.at(key).get<T>();
}

NodeTRS nodeTRSOf(const json& o) { return {float3Of(o, "position"), float3Of(o, "rotationDeg"), float3Of(o, "scale")}; }

} // namespace

GLBOverrides overridesOf(const nlohmann::json& o) {
    GLBOverrides out;
    if (!o.is_object()) throw std::invalid_argument("overrides must be a JSON object");
    for (auto it = o.begin(); it != o.end(); ++it) {
        const json& v = it.value();
        if (it.key() == "hiddenNodes")
            out.hiddenNodes = v.get<std::set<std::string>>();
        else if (it.key() == "nodeTransforms")
            for (auto n = v.begin(); n != v.end(); ++n) out.nodeTransforms[n.key()] = nodeTRSOf(n.value());
        else if (it.key() == "rootTransform")
            out.rootTransform = nodeTRSOf(v);
        else if (it.key() == "fabrics")
            for (const json& f : v) {
                FabricAction a;
                a.materialNames = f.value("materialNames", std::vector<std::string>{});
                a.nodeNames = f.value("nodeNames", std::vector<std::string>{});
                a.texture = optionalOf<std::string>(f, "texture");
                a.normal = optionalOf<std::string>(f, "normal");
                a.color = float3Of(f, "color");
                if (auto t = optionalOf<std::vector<float>>(f, "uvTiling")) {
                    if (t->size() != 2) throw std::invalid_argument("uvTiling needs 2 numbers");
                    a.uvTiling = float2((*t)[0], (*t)[1]);
                }
                a.roughness = optionalOf<float>(f, "roughness");
                a.metalness = optionalOf<float>(f, "metalness");
                a.normalScale = optionalOf<float>(f, "normalScale");
                a.sheenColor = float3Of(f, "sheenColor");
                a.sheenRoughness = optionalOf<float>(f, "sheenRoughness");
                out.fabrics.push_back(a);
            }
        else if (it.key() == "partCopies")
            for (const json& p : v) {
                PartCopy copy;
                copy.file = p.at("file").get<std::string>();
                if (p.contains("transform")) {
                    const auto m = p.at("transform").get<std::vector<float>>();
                    if (m.size() != 16) throw std::invalid_argument("transform needs 16 numbers");
                    for (int c = 0; c < 4; ++c)
                        for (int r = 0; r < 4; ++r) copy.transform[c][r] = m[size_t(c * 4 + r)];
                }
                copy.hidden = p.value("hidden", std::set<std::string>{});
                out.partCopies.push_back(copy);
            }
        else
            throw std::invalid_argument("unknown overrides key '" + it.key() + "'");
    }
    return out;
}

} // namespace kestrava
