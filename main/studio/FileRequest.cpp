#include "studio/FileRequest.h"

#include "import/ModelImport.h"

#include <string_view>

namespace kestrava {

FileRequest FileRequest::products() {
    QStringList extensions{QStringLiteral("glb")};
    for (std::string_view extension : ModelImport::extensions)
        extensions.append(QString::fromUtf8(extension.data(), qsizetype(extension.size())));
    return {extensions, {}, true, true};
}

FileRequest FileRequest::texture(bool normal) {
    return {{QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("webp"),
             QStringLiteral("ktx2")},
            normal ? QStringLiteral("Choose a normal (bump) map") : QStringLiteral("Choose a colour texture"),
            false};
}

FileRequest FileRequest::sky() {
    return {{QStringLiteral("hdr")}, QStringLiteral("Choose an HDR sky (equirectangular .hdr)"), false};
}

} // namespace kestrava
