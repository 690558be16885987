// libFuzzer harness for the Draco bridge (DracoBridge.cpp) and our reader of a stream's header
// (DracoHeader.cpp): any bytes either give no mesh or a mesh whose counts, indices and attributes
// can all be read through the bridge, and whose header our reader reads with counts no smaller
// than the decoded ones (the loader bounds a decode by them); a crash, a sanitizer report, a leak
// or a timeout is a fault. The bridge is called in this process, as the
// helper program kestrava-draco-decode calls it; the helper's record (written there, read by
// DracoDecode.cpp) is not part of it.
//
// The coverage libFuzzer steers by is the bridge's alone: the system's Draco library carries no
// fuzzer instrumentation, so the decoder's branches are invisible to it (a run levels off at a few
// hundred edges: the bridge's, this harness's and the standard containers they use). The decoder
// still runs on every input: its crashes, its leaks and the memory errors AddressSanitizer sees in
// the calls it intercepts (the allocator, memcpy, memset) are found, but mutations are not led
// into its deeper paths. The seeds draco-slow-* keep the decoder busy for seconds here (the loader
// stops them in its helper).
//
// Seeds are in tests/fuzz/seeds/draco. Keep the growing corpus outside the repository:
//
//   draco_fuzz -max_len=65536 -rss_limit_mb=4096 CORPUS_DIR tests/fuzz/seeds/draco
#include "DracoBridge.h"
#include "DracoHeader.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<kestrava::DracoStreamSize> stated = kestrava::dracoStreamSize({data, size});
    DracoMesh* mesh = draco_decode(data, size);
    if (!mesh) return 0;
    const uint32_t points = draco_point_count(mesh);
    if (!stated || points > stated->vertices || draco_face_count(mesh) > stated->triangles) std::abort();
    std::vector<uint32_t> indices(size_t(draco_face_count(mesh)) * 3);
    draco_indices(mesh, indices.data());
    for (uint32_t i : indices)
        if (i >= points) std::abort(); // the loader relies on indices naming existing points
    // Unique ids are small in practice; probe a few beyond the ones present, and a negative one.
    for (int32_t id = -1; id < 8; ++id) {
        const int32_t components = draco_attribute_components(mesh, id);
        if (components <= 0) continue;
        std::vector<float> values(size_t(points) * size_t(components));
        draco_attribute_floats(mesh, id, values.data());
    }
    draco_free(mesh);
    return 0;
}
