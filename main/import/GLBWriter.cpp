#include "import/GLBWriter.h"

#include "GLBBuffer.h"

#include <span>

namespace kestrava {

namespace {

GLBJson lookMaterial(GLBWriter::Look look) {
    if (look == GLBWriter::Look::stage)
        return {{"name", "KestravaStage"},
                {"doubleSided", true},
                {"pbrMetallicRoughness",
                 {{"baseColorFactor", {0.8148f, 0.8148f, 0.8148f, 1.0f}},
                  {"metallicFactor", 0},
                  {"roughnessFactor", 0.92f}}}};
    return {{"name", "Primitive"},
            {"pbrMetallicRoughness",
             {{"baseColorFactor", {0.2462f, 0.2462f, 0.2462f, 1.0f}},
              {"metallicFactor", 0.1f},
              {"roughnessFactor", 0.5f}}}};
}

template <typename Vector>
std::span<const float> flat(const std::vector<Vector>& values) {
    return {reinterpret_cast<const float*>(values.data()), values.size() * sizeof(Vector) / sizeof(float)};
}

} // namespace

std::vector<uint8_t> GLBWriter::data() const {
    static_assert(sizeof(float3) == 12 && sizeof(float2) == 8);
    GLBBuffer buffer;
    GLBJson nodes = GLBJson::array(), meshes = GLBJson::array(), sceneNodes = GLBJson::array();
    for (size_t i = 0; i < parts.size(); ++i) {
        const MeshPart& part = parts[i];
        const GLBBuffer::PartAccessors a =
            buffer.addPart(flat(part.positions), flat(part.normals), flat(part.uvs), part.indices);
        sceneNodes.push_back(i);
        nodes.push_back({{"name", part.name}, {"mesh", i}});
        meshes.push_back(
            {{"name", part.name},
             {"primitives",
              GLBJson::array(
                  {GLBJson{{"attributes", {{"POSITION", a.position}, {"NORMAL", a.normal}, {"TEXCOORD_0", a.texcoord}}},
                           {"indices", a.indices},
                           {"material", 0}}})}});
    }
    GLBJson document = {{"asset", {{"version", "2.0"}, {"generator", "Kestrava Studio"}}},
                        {"scene", 0},
                        {"scenes", GLBJson::array({GLBJson{{"nodes", std::move(sceneNodes)}}})},
                        {"nodes", std::move(nodes)},
                        {"meshes", std::move(meshes)},
                        {"materials", GLBJson::array({lookMaterial(material)})}};
    return buffer.finish(std::move(document));
}

} // namespace kestrava
