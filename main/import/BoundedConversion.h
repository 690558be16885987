// Model files are read and converted by the helper program kestrava-model-convert, in a process of
// its own with a processor time and a memory it may not pass: what no budget of the readers
// foresaw (a file whose reading costs far more than its size says) ends there with a sentence,
// never in the program's own memory. ModelImport::convert is convertBounded with conversionLimits.
#pragma once

#include "import/ModelImport.h"

#include "kestrava/core/BoundedChild.h"

#include <atomic>
#include <filesystem>

namespace kestrava::importing {

// The processor time and memory one conversion may take (ModelImport.cpp says why).
ChildLimits conversionLimits();

// Throws as ModelImport::glb, and LibraryError when the helper passes its limits ("Converting
// chair.obj took more than the 300 s of processor time a conversion may take.") or stops without
// an answer. Once `cancelled` is set, the helper is ended at once.
ModelImport::Converted convertBounded(const std::filesystem::path& url, const std::atomic<bool>* cancelled,
                                       const ChildLimits& limits);

} // namespace kestrava::importing
