#include "ModelReaders.h"

#include "kestrava/core/LibraryError.h"

namespace kestrava::importing {

SourceModel readUSDFile(const std::filesystem::path& path) {
    throw LibraryError("This computer cannot read " + path.extension().string() + " files.");
}

} // namespace kestrava::importing
