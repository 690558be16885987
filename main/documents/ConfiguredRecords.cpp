#include "ConfiguredRecords.h"

#include "documents/SceneFileError.h"

namespace kestrava::SceneDocument {

QString configuratorText(const ConfiguredState&, bool) {
    throw SceneFileError(QStringLiteral("configured products cannot be saved yet."));
}

} // namespace kestrava::SceneDocument
