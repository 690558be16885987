// USDA, the text form of a USD layer: layer metadata, def/over/class prims with their metadata,
// attributes (default values, the earliest time sample, connections), relationships and variant
// sets. Throws LibraryError naming the file and the line of the first thing it cannot read.
#pragma once

#include "usd/UsdLayer.h"

#include <string>
#include <string_view>

namespace kestrava::usd {

Layer parseUsda(std::string_view text, const std::string& fileName);

} // namespace kestrava::usd
