// USDC, the binary "crate" form of a USD layer (versions 0.4.0 and later): the table of contents,
// tokens, strings, fields, field sets, paths and specs, with their LZ4 and integer compression,
// turned into the same layer the text reader makes. Every count and offset is checked against
// the bytes that hold it before anything is reserved. Throws LibraryError naming the file.
#pragma once

#include "usd/UsdLayer.h"

#include <cstdint>
#include <span>
#include <string>

namespace kestrava::usd {

Layer readUsdc(std::span<const uint8_t> bytes, const std::string& fileName);

} // namespace kestrava::usd
