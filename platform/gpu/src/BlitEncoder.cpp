/*
 * Records copies between buffers and textures into the open blit pass of a command buffer; no
 * bytes move until the pass runs. Each copy is checked against both resources first, then stored
 * as plain source and destination pointers with their row strides. Because such pointers own
 * nothing, the resources' states are added to the command buffer's retained list. Ending the
 * encoder clears the command buffer's open flag, after which further calls on it throw.
 */
#include "kestrava/gpu/BlitEncoder.h"

#include "State.h"

namespace kestrava::gpu {

namespace {

// Goes through openPass on each call, so a null, ended or already committed encoder throws before
// anything is recorded.
detail::BlitPass& pass(const std::shared_ptr<detail::CommandBufferState>& state, size_t index) {
    if (!state) throw Error("null blit encoder");
    return std::get<detail::BlitPass>(state->openPass(index));
}

// Checks a texture region and the buffer rows that mirror it; returns the bytes of one row.
size_t checkCopy(const Texture& texture, Origin origin, Size size, const Buffer& buffer, size_t offset,
                 size_t bytesPerRow) {
    if (!texture) throw Error("blit with a null texture");
    if (!buffer) throw Error("blit with a null buffer");
    // The sums are made in 64 bits: in 32 bits, x = 4294967295 with a width of 2 would wrap to 1
    // and pass.
    if (uint64_t(origin.x) + size.width > texture.width() || uint64_t(origin.y) + size.height > texture.height())
        throw Error("blit region leaves the " + std::to_string(texture.width()) + " × " +
                    std::to_string(texture.height()) + " texture");
    const size_t rowBytes = size_t(size.width) * bytesPerPixel(texture.format());
    if (bytesPerRow < rowBytes) throw Error("blit bytes per row smaller than a row of the region");
    // An empty region leaves before the buffer range is checked, and before the division below,
    // where bytesPerRow may be 0 when the width is 0.
    if (size.height == 0 || size.width == 0) return rowBytes;
    // The last row ends at offset + (height − 1) × bytesPerRow + rowBytes, checked without overflow.
    const size_t length = buffer.length();
    const size_t available = offset <= length ? length - offset : 0;
    // For 3 rows of 64 bytes, 256 apart, the range needs 2 × 256 + 64 = 576 bytes. With 576
    // available, (576 − 64) / 256 = 2 rows may follow the first and the copy passes; with 575 the
    // quotient is 1 and it throws.
    if (offset > length || rowBytes > available || size_t(size.height - 1) > (available - rowBytes) / bytesPerRow)
        throw Error("blit range leaves the " + std::to_string(length) + "-byte buffer");
    return rowBytes;
}

} // namespace

void BlitEncoder::copyFromBuffer(const Buffer& source, size_t sourceOffset, size_t sourceBytesPerRow, Size size,
                                 const Texture& destination, Origin destinationOrigin) {
    auto& p = pass(m_state, m_pass);
    const size_t rowBytes = checkCopy(destination, destinationOrigin, size, source, sourceOffset, sourceBytesPerRow);
    // Both tests are needed: a region of height 0 still has a nonzero row size.
    if (rowBytes == 0 || size.height == 0) return;
    const TextureRef t = destination.ref();
    p.copies.push_back({static_cast<std::byte*>(source.contents()) + sourceOffset, sourceBytesPerRow,
                        t.address(destinationOrigin.x, destinationOrigin.y), t.bytesPerRow, rowBytes, size.height});
    // Keeps both resources alive until the command buffer has run, even if the caller drops its
    // handles right after encoding.
    m_state->retained.push_back(source.state());
    m_state->retained.push_back(destination.state());
}

void BlitEncoder::copyFromTexture(const Texture& source, Origin sourceOrigin, Size size, const Buffer& destination,
                                  size_t destinationOffset, size_t destinationBytesPerRow) {
    auto& p = pass(m_state, m_pass);
    const size_t rowBytes =
        checkCopy(source, sourceOrigin, size, destination, destinationOffset, destinationBytesPerRow);
    if (rowBytes == 0 || size.height == 0) return;
    const TextureRef t = source.ref();
    p.copies.push_back({t.address(sourceOrigin.x, sourceOrigin.y), t.bytesPerRow,
                        static_cast<std::byte*>(destination.contents()) + destinationOffset, destinationBytesPerRow,
                        rowBytes, size.height});
    m_state->retained.push_back(source.state());
    m_state->retained.push_back(destination.state());
}

void BlitEncoder::endEncoding() {
    // Called only for its checks, so ending an encoder twice throws.
    pass(m_state, m_pass);
    m_state->encoderOpen = false;
}

} // namespace kestrava::gpu
