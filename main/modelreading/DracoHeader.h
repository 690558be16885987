// What a Draco mesh stream says it holds, read from the start of its bytes by our own reader of
// the documented bitstream (the header, any metadata, and the first fields of the connectivity),
// so that the loader can bound a decode before it starts one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kestrava {

struct DracoStreamSize {
    uint64_t vertices = 0; // at most this many points come out
    uint64_t triangles = 0;
};

// The most points and the faces the stream decodes to: a sequentially coded mesh states both; an
// edgebreaker coded mesh states its faces and gives at most three points a face. Nothing when the
// bytes do not start like a Draco mesh the decoder reads (versions 1.0 to 2.2).
std::optional<DracoStreamSize> dracoStreamSize(std::span<const uint8_t> stream);

} // namespace kestrava
