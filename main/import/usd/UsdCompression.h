// The two compressions of the binary crate format. Blocks are LZ4 in chunks: a first byte of 0
// and one LZ4 block, or a chunk count and that many (32-bit size, LZ4 block) pairs. Integer arrays
// are, before LZ4, delta-coded: a common delta, two bits per value (0: the common delta; 1, 2, 3:
// a delta of 1, 2 or 4 bytes for 32-bit values, 2, 4 or 8 bytes for 64-bit ones), then the deltas
// that are not the common one, each at its width. Both check every length against the bytes that
// hold it, and throw std::runtime_error on damage.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrava::usd {

// The most a chunked LZ4 stream of `compressedSize` bytes can decompress to.
uint64_t maxDecompressedSize(uint64_t compressedSize);

// Exactly `size` bytes from a chunked LZ4 stream; fewer or more is damage.
std::vector<uint8_t> decompressExactly(std::span<const uint8_t> compressed, uint64_t size);

// At most `maxSize` bytes from a chunked LZ4 stream.
std::vector<uint8_t> decompressAtMost(std::span<const uint8_t> compressed, uint64_t maxSize);

// The largest buffer `count` delta-coded integers of `width` bytes can need.
uint64_t encodedIntegersSize(uint64_t count, int width);

// `count` integers of `width` (4 or 8) bytes from their delta-coded form.
std::vector<int64_t> decodeIntegers(std::span<const uint8_t> encoded, uint64_t count, int width);

} // namespace kestrava::usd
