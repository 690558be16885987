// Plain-C bridge from KTX2 (Basis Universal) texture files to 8-bit RGBA pixels.
// Only level 0, layer 0, face 0 of a two-dimensional texture is decoded.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Decodes `data` (`length` bytes). On success returns 0 and writes the pixels (width × height × 4
// bytes, top row first, straight alpha; release with pt_ktx2_free), the unpadded size and whether
// the file declares the sRGB transfer function. On failure returns 1, sets *out_pixels to null and
// copies a short English reason into `message` (truncated to message_size - 1 characters plus a
// terminating zero; nothing is written when message is null or message_size is 0).
int32_t pt_ktx2_decode_rgba8(const uint8_t* data, uint64_t length, uint8_t** out_pixels, uint32_t* out_width,
                             uint32_t* out_height, int32_t* out_srgb, char* message, size_t message_size);

// Gives a buffer from pt_ktx2_decode_rgba8 back to the C heap; null is allowed.
void pt_ktx2_free(void* pixels);

#ifdef __cplusplus
}
#endif
