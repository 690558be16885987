/*
 * Allocates the zeroed blocks behind buffers and textures and pairs them with the deleter that
 * frees them.
 */
#include "Memory.h"

#include "kestrava/gpu/Error.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace kestrava::gpu::detail {

namespace {
constexpr size_t kAlignment = 64;
constexpr size_t kSlack = 16;
} // namespace

void FreeBlock::operator()(std::byte* p) const { std::free(p); }

Block allocateBlock(size_t length, const char* what) {
    // Keeps the rounding sum below from wrapping to a small size.
    if (length > std::numeric_limits<size_t>::max() - kSlack - kAlignment)
        throw Error(std::string("cannot allocate a ") + what + " of " + std::to_string(length) + " bytes");
    // aligned_alloc wants a multiple of the alignment: 100 bytes become (100 + 16 + 63) / 64 * 64
    // = 128.
    const size_t rounded = (length + kSlack + kAlignment - 1) / kAlignment * kAlignment;
    auto* p = static_cast<std::byte*>(std::aligned_alloc(kAlignment, rounded));
    if (p == nullptr)
        throw Error(std::string("cannot allocate a ") + what + " of " + std::to_string(length) + " bytes");
    std::memset(p, 0, rounded);
    return Block(p);
}

} // namespace kestrava::gpu::detail
