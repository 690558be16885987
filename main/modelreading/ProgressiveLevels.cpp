/*
 * Collects the first progressive level named by each entry of a GLB's meshes and then its
 * textures, keeping each name once in order of first appearance; the document's warnings go to an
 * empty handler.
 */
#include "modelreading/ProgressiveLevels.h"

#include "GLBDoc.h"

#include <algorithm>

namespace kestrava {

std::vector<std::string> firstProgressiveLevels(const std::filesystem::path& glb) {
    const GLBDoc doc(glb, [](const std::string&) {});
    std::vector<std::string> names;
    for (const char* array : {"meshes", "textures"}) {
        for (const nlohmann::json& entry : objectArray(member(doc.j, array))) {
            const std::vector<std::string> levels = GLBDoc::progressiveLevels(entry);
            if (!levels.empty() && std::find(names.begin(), names.end(), levels.front()) == names.end())
                names.push_back(levels.front());
        }
    }
    return names;
}

} // namespace kestrava
