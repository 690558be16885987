// UASTC LDR 4×4: each 16-byte block is a compact encoding of a 4×4 ASTC block; it decodes to
// the same texels an ASTC decoder gives for that block.
#pragma once

#include <cstdint>

namespace kestrava::ktx2 {

void initialiseUastcTables();

// Decodes one block to 16 RGBA texels in row order; false for a block no encoder writes.
bool decodeUastcBlock(const uint8_t block[16], uint8_t texels[16][4]);

} // namespace kestrava::ktx2
