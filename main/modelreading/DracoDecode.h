// Decoding a Draco stream costs what the stream asks for, and the decoder cannot be stopped: a
// hostile stream of a few kilobytes, for a primitive of a few thousand vertices, can keep it busy
// for half a minute. The stream is therefore decoded by the helper program kestrava-draco-decode
// (in lib/kestrava-studio), whose processor time and memory are bounded by the size the
// primitive's accessors declare, and never by more than the stream's own header states; a header
// that states more than a stream of its length can hold is refused without decoding.
#pragma once

#include "modelreading/Budgets.h"

#include "kestrava/core/BoundedChild.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestrava {

// What a primitive's accessors say its decoded mesh holds.
struct DeclaredSize {
    uint64_t vertices = 0;
    uint64_t triangles = 0;
};

struct DracoAttribute {
    std::vector<float> values; // point count × comps
    int comps = 0;
};

struct DracoDecoded {
    std::vector<uint32_t> indices;
    // One per id asked for, in the same order; nothing where the mesh lacks the attribute (or a
    // negative id was asked for) or its values cannot be read as floats.
    std::vector<std::optional<DracoAttribute>> attributes;
};

// The processor time and memory a stream declaring this size may take to decode.
ChildLimits dracoLimits(DeclaredSize declared);

// The size a decode of `stream` is allowed for: the accessors' counts, but no more vertices and
// triangles than the stream's header states. Throws GLBError (as decodeDraco) when the header
// cannot be read or states more than the stream's length can hold.
DeclaredSize dracoAllowedSize(std::span<const uint8_t> stream, DeclaredSize declared);

// Throws GLBError: "a Draco-compressed mesh could not be decoded: " and the reason (the header,
// the limit the decoder reached, or the decoder's refusal), or "a Draco-compressed mesh decodes to
// more than the scene's budget".
DracoDecoded decodeDraco(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, DeclaredSize declared,
                         const Budgets& budgets);

} // namespace kestrava
