// Every KTX2 image carried by the sample models decodes through the bridge to a plausible
// picture: the size the file declares and more than one colour.
#include "GLBDoc.h"
#include "modelreading/ktx2/KTX2Bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The length test comes first, so memcmp never reads past a shorter image; such an image just
// counts as not KTX2.
bool isKtx2(const kestrava::Bytes& bytes) {
    static const uint8_t kSignature[7] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30};
    return bytes.size() >= 7 && std::memcmp(bytes.data(), kSignature, 7) == 0;
}

// Reads four bytes in the host's byte order through memcpy, since the offset need not be aligned
// for a uint32_t. The caller must pass an offset with four bytes after it.
uint32_t declared(const kestrava::Bytes& ktx2, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, ktx2.data() + at, 4);
    return v;
}

class KTX2Models : public testing::TestWithParam<const char*> {};

TEST_P(KTX2Models, EveryKtx2ImageDecodes) {
    const kestrava::GLBDoc doc(std::string(KESTRAVA_ASSETS_DIR "/models/") + GetParam(), [](const std::string&) {});
    // Counts decoded images so that a model without a single KTX2 image fails at the end instead
    // of passing with nothing tested.
    size_t decoded = 0;
    for (size_t i = 0; i < doc.images.size(); ++i) {
        const auto bytes = doc.imageBytes(int64_t(i));
        ASSERT_TRUE(bytes) << "image " << i;
        if (!isKtx2(*bytes)) continue;
        uint8_t* pixels = nullptr;
        uint32_t width = 0, height = 0;
        // Starts outside the accepted values 0 and 1, so the check below also proves that the
        // decoder wrote it.
        int32_t srgb = -1;
        char message[256] = {};
        ASSERT_EQ(pt_ktx2_decode_rgba8(bytes->data(), bytes->size(), &pixels, &width, &height, &srgb, message,
                                       sizeof message),
                  0)
            << "image " << i << ": " << message;
        EXPECT_EQ(width, declared(*bytes, 20)) << "image " << i;
        EXPECT_EQ(height, declared(*bytes, 24)) << "image " << i;
        EXPECT_TRUE(srgb == 0 || srgb == 1);
        std::set<uint32_t> colours;
        // Widening width first keeps the product from overflowing 32 bits, and the loop stops at
        // the second distinct colour.
        for (size_t p = 0; p < size_t(width) * height && colours.size() < 2; ++p) {
            uint32_t c = 0;
            std::memcpy(&c, pixels + p * 4, 4);
            colours.insert(c);
        }
        EXPECT_GE(colours.size(), 2u) << "image " << i << " is a single colour";
        // The checks since the decode are EXPECTs, which do not return, so the buffer is released
        // even after a failure.
        pt_ktx2_free(pixels);
        ++decoded;
    }
    EXPECT_GT(decoded, 0u);
}

INSTANTIATE_TEST_SUITE_P(SampleModels, KTX2Models,
                         testing::Values("CesiumBalloonKTX2.glb", "StainedGlassLamp-KTX2.glb"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "StainedGlassLamp-KTX2.glb" becomes "StainedGlassLamp_KTX2_glb".
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
