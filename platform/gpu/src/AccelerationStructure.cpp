// Acceleration structures over Embree: one triangle geometry per primitive, attached under the
// primitive's index, with vertices and indices shared with the device buffers.
#include "kestrava/gpu/AccelerationStructure.h"
#include "kestrava/gpu/Device.h"

#include "State.h"

#include <algorithm>
#include <numeric>

namespace kestrava::gpu {

namespace detail {

namespace {

Error geometryError(size_t i, const std::string& why) {
    return Error("acceleration structure geometry " + std::to_string(i) + ": " + why);
}

// Checks geometry i against its buffers and returns how many vertices its indices reach, so
// Embree never reads outside a buffer.
uint32_t checkedVertexCount(const TriangleGeometryDescriptor& g, size_t i) {
    // An empty geometry returns before its buffers are looked at, so they may be null. Callers
    // take 0 to mean that there is nothing to attach or update.
    if (g.triangleCount == 0) return 0;
    if (!g.vertexBuffer || !g.indexBuffer) throw geometryError(i, "missing vertex or index buffer");
    if (g.vertexStride < 12 || g.vertexStride % 4 != 0 || g.vertexBufferOffset % 4 != 0 || g.indexBufferOffset % 4 != 0)
        throw geometryError(i, "offsets and stride must be multiples of 4 bytes, the stride at least 12");
    const size_t indexLength = g.indexBuffer.length();
    // A triangle takes three 4-byte indices. The product is made in 64 bits so that a large count
    // cannot wrap, and the test below compares the offset first so that its subtraction cannot go
    // below zero.
    const uint64_t indexBytes = uint64_t(g.triangleCount) * 12;
    if (g.indexBufferOffset > indexLength || indexBytes > indexLength - g.indexBufferOffset)
        throw geometryError(i, "indices run past the end of the index buffer");
    const auto* indices = reinterpret_cast<const uint32_t*>(static_cast<const std::byte*>(g.indexBuffer.contents()) +
                                                            g.indexBufferOffset);
    uint32_t maxIndex = 0;
    // This reads the whole index buffer range, so the cost of a check grows with the triangle
    // count, and it is paid again at each build and refit.
    for (uint64_t k = 0; k < uint64_t(g.triangleCount) * 3; ++k) maxIndex = std::max(maxIndex, indices[k]);
    const size_t vertexLength = g.vertexBuffer.length();
    const size_t available = g.vertexBufferOffset <= vertexLength ? vertexLength - g.vertexBufferOffset : 0;
    // Solves maxIndex × stride + 12 <= available without a product that could overflow. The last
    // vertex needs only its 12 bytes of position, not a full stride: with 48 bytes available and a
    // stride of 16, (48 − 12) / 16 = 2, so index 2 passes (it ends at byte 44) and index 3 fails.
    if (g.vertexBufferOffset > vertexLength || available < 12 || maxIndex > (available - 12) / g.vertexStride)
        throw geometryError(i, "index " + std::to_string(maxIndex) + " points past the end of the vertex buffer");
    return maxIndex + 1;
}

// Embree keeps pointers into the buffers instead of copying them, so their memory must stay in
// place for as long as the scene uses the geometry.
void shareBuffers(RTCGeometry geometry, const TriangleGeometryDescriptor& g, uint32_t vertexCount) {
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, g.vertexBuffer.contents(),
                               g.vertexBufferOffset, g.vertexStride, vertexCount);
    rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, g.indexBuffer.contents(),
                               g.indexBufferOffset, 12, g.triangleCount);
}

} // namespace

// Builds into a local scene and moves it into place only at the end, so a throw on the way leaves
// the previous scene and its id table as they were.
void AccelState::build() {
    RTCDevice rtc = device->embree.get();
    EmbreeScene fresh(rtcNewScene(rtc));
    checkEmbree(rtc, "making a scene");
    const std::atomic<bool>* const cancelled = descriptor.cancelled.get();
    if (cancelled)
        rtcSetSceneProgressMonitorFunction(
            fresh.get(),
            [](void* flag, double) {
                // Embree goes on while the monitor returns true, hence the negation.
                return !static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
            },
            const_cast<std::atomic<bool>*>(cancelled));
    for (size_t i = 0; i < descriptor.geometries.size(); ++i) {
        // The progress monitor covers only the scene commit, so this loop polls the flag itself,
        // at geometries 0, 4096, 8192 and so on.
        if (cancelled && (i & 0xFFF) == 0 && cancelled->load(std::memory_order_relaxed))
            throw Error("the acceleration structure's build was cancelled");
        const TriangleGeometryDescriptor& g = descriptor.geometries[i];
        // Checked again although makeAccelerationStructure did so, because the buffers' contents
        // may have changed before the build runs.
        const uint32_t vertexCount = checkedVertexCount(g, i);
        if (vertexCount == 0) continue; // no triangles: nothing to hit, the id stays unused
        EmbreeGeometry geometry(rtcNewGeometry(rtc, RTC_GEOMETRY_TYPE_TRIANGLE));
        checkEmbree(rtc, "making a triangle geometry");
        shareBuffers(geometry.get(), g, vertexCount);
        // Set before the commit, this lets later scene commits update the existing hierarchy
        // instead of building a new one.
        if (descriptor.allowRefit) rtcSetGeometryBuildQuality(geometry.get(), RTC_BUILD_QUALITY_REFIT);
        rtcCommitGeometry(geometry.get());
        // The id is the index in the descriptor, even after skipped geometries, and refit looks
        // geometries up by it. The scene takes its own reference, so the local handle may go at
        // the end of the iteration.
        rtcAttachGeometryByID(fresh.get(), geometry.get(), unsigned(i));
        checkEmbree(rtc, "attaching a triangle geometry");
    }
    rtcCommitScene(fresh.get());
    checkEmbree(rtc, "building the acceleration structure");
    // Only a build under way can be stopped: the refits of a structure in use are its owner's.
    if (cancelled) rtcSetSceneProgressMonitorFunction(fresh.get(), nullptr, nullptr);
    // Dropped only after the monitor is unhooked, since the monitor holds a bare pointer to the
    // flag.
    descriptor.cancelled.reset();
    scene = std::move(fresh);
    primitiveOfGeometry.resize(descriptor.geometries.size());
    // Ids equal descriptor indices, so the table is the identity: three geometries give 0, 1, 2,
    // with empty ones included.
    std::iota(primitiveOfGeometry.begin(), primitiveOfGeometry.end(), 0u);
}

void AccelState::refit(size_t first, size_t count) {
    if (!scene.get()) throw Error("refit of an acceleration structure that was never built");
    RTCDevice rtc = device->embree.get();
    // Clamps the range without overflow, so a count of SIZE_MAX means all the rest. With 10
    // geometries, first 8 and count 5 give 8 + min(5, 2) = 10; first 12 gives 12 + 0, and the loop
    // does not run.
    const size_t end =
        first + std::min(count, descriptor.geometries.size() - std::min(first, descriptor.geometries.size()));
    for (size_t i = first; i < end; ++i) {
        const TriangleGeometryDescriptor& g = descriptor.geometries[i];
        // Embree reads vertices through the indices: check them again in case they were rewritten.
        if (checkedVertexCount(g, i) == 0) continue;
        RTCGeometry geometry = rtcGetGeometry(scene.get(), unsigned(i));
        // Embree does not notice writes to shared memory: the vertex buffer must be marked as
        // changed, then the geometry committed, then the scene, which is done once after the loop
        // for the whole range.
        rtcUpdateGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0);
        rtcCommitGeometry(geometry);
        checkEmbree(rtc, "updating a triangle geometry");
    }
    rtcCommitScene(scene.get());
    checkEmbree(rtc, "refitting the acceleration structure");
}

} // namespace detail

// Checks the geometries on the calling thread, so that bad input throws here and not later in a
// queued pass. Nothing is built yet: the scene stays null until a build pass runs.
AccelerationStructure Device::makeAccelerationStructure(AccelerationStructureDescriptor descriptor) const {
    if (!m_state) throw Error("null device");
    for (size_t i = 0; i < descriptor.geometries.size(); ++i) detail::checkedVertexCount(descriptor.geometries[i], i);
    auto state = std::make_shared<detail::AccelState>();
    state->device = m_state;
    state->descriptor = std::move(descriptor);
    return AccelerationStructure(std::move(state));
}

const AccelerationStructureDescriptor& AccelerationStructure::descriptor() const {
    if (!m_state) throw Error("null acceleration structure");
    return m_state->descriptor;
}

// The result holds bare pointers into the state. A later build replaces the scene, so take a new
// ref after it; before the first build the scene is null and the count 0.
AccelerationStructureRef AccelerationStructure::ref() const {
    if (!m_state) throw Error("null acceleration structure");
    return {m_state->scene.get(), m_state->primitiveOfGeometry.data(), uint32_t(m_state->primitiveOfGeometry.size())};
}

} // namespace kestrava::gpu
