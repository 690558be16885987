// Decoding a Draco stream costs what the stream asks for, and the decoder cannot be stopped: a
// hostile stream of a few kilobytes, for a primitive of a few thousand vertices, can keep it busy
// for half a minute. Streams are therefore decoded by the helper program kestrava-draco-decode
// (in lib/kestrava-studio), several side by side, and all the streams of a file share one
// allowance of processor time: each adds what decoding its size and attributes takes, with a
// margin, the size counted from what its primitives' accessors declare and never more than the
// stream's own header states (a header that states more than a stream of its length can hold is
// refused without decoding). A stream that decodes to far less than was stated for it has bought
// time it was not owed, and is refused. A decode's memory is bounded by its stream's size and
// attributes alike.
#pragma once

#include "modelreading/Budgets.h"

#include "kestrava/core/BoundedChild.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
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
    // By unique id, each id asked for whose attribute the mesh has and whose values read as floats.
    std::map<int32_t, DracoAttribute> attributes;
};

// One stream to decode: its bytes, the attribute ids to read from it, how many attributes its
// primitives name in all, and what their accessors declare.
struct DracoJob {
    std::span<const uint8_t> stream;
    std::vector<int32_t> ids;
    size_t attributes = 1;
    DeclaredSize declared;
};

// What became of a stream decoded side by side: its mesh, or the error that refused it (a GLBError
// as DracoAllowance::decode throws, or a failed allocation), or neither when it was not started.
struct DracoOutcome {
    std::optional<DracoDecoded> decoded;
    std::exception_ptr error;
};

// For a stream allowed this size, whose primitives name this many attributes: the processor time
// it adds to its file's allowance, and the memory its decode may take.
ChildLimits dracoLimits(DeclaredSize allowed, size_t attributes);

// The size a decode of `stream` is allowed for: the accessors' counts, but no more vertices and
// triangles than the stream's header states. Throws GLBError (as DracoAllowance::decode) when the
// header cannot be read or states more than the stream's length can hold.
DeclaredSize dracoAllowedSize(std::span<const uint8_t> stream, DeclaredSize declared);

// The processor time one file's Draco streams may take together: a quarter second for the file and
// what dracoLimits gives each stream started, sizes counted up to the scene's budgets. The helpers
// running side by side draw on it together, and each may use what was left of it when it started.
class DracoAllowance {
public:
    // Once `cancelled` (when given) is set, a decode under way ends, its helper killed, with
    // LoadCancelled.
    DracoAllowance(const Budgets& budgets, const std::atomic<bool>* cancelled = nullptr)
        : m_budgets(budgets), m_cancelled(cancelled) {}

    // Decodes `stream` for the attribute ids `ids`, its primitives naming `attributes` attributes in
    // all and their accessors declaring `declared`. Throws GLBError: "a Draco-compressed mesh could
    // not be decoded: " and the reason (the header, the limit the decoder reached, the decoder's
    // refusal, or a mesh far smaller than stated), or "a Draco-compressed mesh decodes to more than
    // the scene's budget".
    DracoDecoded decode(std::span<const uint8_t> stream, const std::vector<int32_t>& ids, size_t attributes,
                        DeclaredSize declared);

    // Decodes the streams side by side, started in order: one helper first, twice as many after each
    // stream that decoded as stated, up to as many at once, with those of every other file that
    // loads, as this process has processors, while the memory they may take together stays within
    // 4 GB (one alone may take more). After a stream is refused no other is started; those running
    // finish.
    std::vector<DracoOutcome> decodeSideBySide(std::span<const DracoJob> jobs);

private:
    struct Started;
    Started start(DeclaredSize allowed, size_t attributes);
    DracoDecoded read(const ChildOutcome& outcome, const DracoJob& job, const Started& started) const;
    // Runs the helper for `job` within what it was given.
    DracoOutcome run(const DracoJob& job, const Started& started);

    Budgets m_budgets;
    const std::atomic<bool>* m_cancelled;
    // Changed as streams start and read by their helpers' threads, under the lock that starts them.
    size_t m_streams = 0;       // streams started
    DeclaredSize m_counted;     // their sizes, up to the budgets
    double m_seconds = 0;       // processor time allowed for them
    SharedProcessorTime m_time; // the same, drawn on by their helpers
};

} // namespace kestrava
