// Buffer, texture, library and pipeline accessors.
#include "kestrava/gpu/Buffer.h"
#include "kestrava/gpu/ComputePipeline.h"
#include "kestrava/gpu/Library.h"
#include "kestrava/gpu/Texture.h"

#include "State.h"

#include <dlfcn.h>

#include <cstring>

namespace kestrava::gpu {

namespace {

// Returns a reference into the shared state, valid only while some handle still holds that state.
template <class T>
const T& checked(const std::shared_ptr<T>& state, const char* what) {
    if (!state) throw Error(std::string("null ") + what);
    return *state;
}

// The region must lie inside the texture and the rows must hold it.
void checkRegion(const detail::TextureState& t, Origin origin, Size size, const void* bytes, size_t bytesPerRow) {
    const auto& d = t.descriptor;
    // Added in 64 bits, since in 32 bits an origin of 4294967295 plus a width of 2 would wrap to 1
    // and pass.
    if (uint64_t(origin.x) + size.width > d.width || uint64_t(origin.y) + size.height > d.height)
        throw Error("texture region leaves the " + std::to_string(d.width) + " × " + std::to_string(d.height) +
                    " texture");
    if (bytesPerRow < size_t(size.width) * bytesPerPixel(d.format))
        throw Error("bytes per row too small for the texture region");
    // A null pointer is accepted for an empty region, for which no row bytes are copied.
    if (bytes == nullptr && size.width != 0 && size.height != 0) throw Error("texture region without bytes");
}

} // namespace

void* Buffer::contents() const { return checked(m_state, "buffer").data.get(); }
size_t Buffer::length() const { return checked(m_state, "buffer").length; }
StorageMode Buffer::storageMode() const { return checked(m_state, "buffer").storageMode; }

uint32_t Texture::width() const { return checked(m_state, "texture").descriptor.width; }
uint32_t Texture::height() const { return checked(m_state, "texture").descriptor.height; }
PixelFormat Texture::format() const { return checked(m_state, "texture").descriptor.format; }
size_t Texture::bytesPerRow() const { return checked(m_state, "texture").ref.bytesPerRow; }
StorageMode Texture::storageMode() const { return checked(m_state, "texture").descriptor.storageMode; }
// The returned view carries a plain pointer and no ownership, so the caller has to keep the
// texture alive while using it.
TextureRef Texture::ref() const { return checked(m_state, "texture").ref; }

// Const applies to the handle only: the texels belong to the shared state, so every copy of this
// handle sees the new contents.
void Texture::replaceRegion(Origin origin, Size size, const void* bytes, size_t bytesPerRow) const {
    const auto& t = checked(m_state, "texture");
    checkRegion(t, origin, size, bytes, bytesPerRow);
    const size_t rowBytes = size_t(size.width) * bytesPerPixel(t.descriptor.format);
    // Copied row by row because the two strides may differ. For 3 texels of 4 bytes with 16 bytes
    // per row, 12 bytes are copied and the 4 of padding are skipped.
    for (uint32_t y = 0; y < size.height; ++y)
        std::memcpy(t.ref.address(origin.x, origin.y + y), static_cast<const std::byte*>(bytes) + y * bytesPerRow,
                    rowBytes);
}

// The reverse of replaceRegion, with the same region check; padding between the destination's rows
// is left untouched.
void Texture::getBytes(void* bytes, size_t bytesPerRow, Origin origin, Size size) const {
    const auto& t = checked(m_state, "texture");
    checkRegion(t, origin, size, bytes, bytesPerRow);
    const size_t rowBytes = size_t(size.width) * bytesPerPixel(t.descriptor.format);
    for (uint32_t y = 0; y < size.height; ++y)
        std::memcpy(static_cast<std::byte*>(bytes) + y * bytesPerRow, t.ref.address(origin.x, origin.y + y), rowBytes);
}

namespace detail {
LibraryState::~LibraryState() {
    // Unloading invalidates every kernel address taken from the module. Functions and pipelines
    // share ownership of this state, so this runs only after the last of them is gone.
    if (handle) dlclose(handle);
}
} // namespace detail

Function Library::function(std::string_view name) const {
    const auto& library = checked(m_state, "library");
    // dlsym needs a terminated string, which a string_view does not promise.
    const std::string symbol(name);
    dlerror();
    // The name has to match the exported symbol exactly, and the symbol has to be a
    // KernelFunction, since dlsym returns an address without a type.
    void* address = dlsym(library.handle, symbol.c_str());
    if (address == nullptr) throw Error("kernel \"" + symbol + "\" not found in " + library.path);
    // The function keeps the module loaded through the library's shared state.
    return Function(symbol, reinterpret_cast<KernelFunction>(address),
                    std::shared_ptr<const void>(m_state, m_state.get()));
}

const std::string& Library::path() const { return checked(m_state, "library").path; }

const std::string& ComputePipeline::name() const { return checked(m_state, "compute pipeline").name; }

} // namespace kestrava::gpu
