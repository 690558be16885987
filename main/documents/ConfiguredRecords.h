// A configured product's configurator as the scene file keeps it.
#pragma once

#include "studio/ConfiguredState.h"

#include <QString>

namespace kestrava::SceneDocument {

// The configurator document as compact JSON text with sorted keys or, with `compact`, only its
// identifier (the fingerprint's form). Throws SceneFileError when the document cannot be written.
QString configuratorText(const ConfiguredState& state, bool compact);

} // namespace kestrava::SceneDocument
