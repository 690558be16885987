#include "ImportWriter.h"

#include "GLBBuffer.h"

namespace kestrava::ModelImport {

std::vector<uint8_t> writeGLB(const std::vector<Part>& parts, const std::vector<Mat>& materials,
                              const std::vector<Image>& images) {
    GLBBuffer buffer;
    GLBJson primitives = GLBJson::array();
    for (const Part& part : parts) {
        const GLBBuffer::PartAccessors a = buffer.addPart(part.positions, part.normals, part.uvs, part.indices);
        primitives.push_back(
            {{"attributes", {{"POSITION", a.position}, {"NORMAL", a.normal}, {"TEXCOORD_0", a.texcoord}}},
             {"indices", a.indices},
             {"material", part.material}});
    }

    GLBJson imageList = GLBJson::array(), textures = GLBJson::array();
    for (size_t i = 0; i < images.size(); ++i) {
        const int view = buffer.add(images[i].bytes, std::nullopt);
        imageList.push_back({{"bufferView", view}, {"mimeType", images[i].mimeType}});
        textures.push_back({{"source", i}, {"sampler", 0}});
    }

    GLBJson materialList = GLBJson::array();
    for (const Mat& m : materials) {
        GLBJson pbr = {{"baseColorFactor", {m.color.x, m.color.y, m.color.z, m.color.w}},
                       {"roughnessFactor", m.roughness},
                       {"metallicFactor", m.metallic}};
        if (m.colorImage) pbr["baseColorTexture"] = {{"index", *m.colorImage}};
        GLBJson material = {{"name", m.name}, {"doubleSided", true}, {"pbrMetallicRoughness", std::move(pbr)}};
        if (m.normalImage) material["normalTexture"] = {{"index", *m.normalImage}};
        materialList.push_back(std::move(material));
    }

    GLBJson document = {{"asset", {{"version", "2.0"}, {"generator", "Kestrava Studio ModelImport"}}},
                        {"scene", 0},
                        {"scenes", GLBJson::array({GLBJson{{"nodes", {0}}}})},
                        {"nodes", GLBJson::array({GLBJson{{"mesh", 0}, {"name", "Model"}}})},
                        {"meshes", GLBJson::array({GLBJson{{"primitives", std::move(primitives)}}})},
                        {"materials", std::move(materialList)}};
    if (!images.empty()) {
        document["images"] = std::move(imageList);
        document["textures"] = std::move(textures);
        document["samplers"] =
            GLBJson::array({GLBJson{{"magFilter", 9729}, {"minFilter", 9987}, {"wrapS", 10497}, {"wrapT", 10497}}});
    }
    return buffer.finish(std::move(document));
}

} // namespace kestrava::ModelImport
