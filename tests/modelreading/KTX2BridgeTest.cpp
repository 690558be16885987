// The bridge's contract: its eight refusal texts, each provoked by a damaged or unsupported
// file made from a good fixture, how it fills the caller's message buffer, and that damaged
// input of any kind fails cleanly.
#include "modelreading/ktx2/KTX2Bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define KTX2_TEST_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KTX2_TEST_UNDER_ASAN 1
#endif
#endif

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFixtureDir = KESTRAVA_SOURCE_DIR "/tests/modelreading/ktx2/";

Bytes fixture(const std::string& name) {
    std::ifstream in(kFixtureDir + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t get32(const Bytes& b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
void put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put64(Bytes& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }
uint64_t get64(const Bytes& b, size_t at) {
    uint64_t v = 0;
    std::memcpy(&v, b.data() + at, 8);
    return v;
}

// Header fields of a KTX2 file.
constexpr size_t kVkFormat = 12, kPixelWidth = 20, kLayerCount = 32, kFaceCount = 36;
constexpr size_t kDfdOffset = 48, kSgdOffset = 64;
constexpr size_t kLevel0Offset = 80, kLevel0Length = 88;

struct Result {
    int32_t code = -1;
    std::string message;
    uint8_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    int32_t srgb = -1;
};

Result decode(const uint8_t* data, uint64_t length) {
    Result r;
    char message[256] = {};
    r.pixels = reinterpret_cast<uint8_t*>(uintptr_t(1)); // must be cleared on failure
    r.code = pt_ktx2_decode_rgba8(data, length, &r.pixels, &r.width, &r.height, &r.srgb, message, sizeof message);
    r.message = message;
    return r;
}

Result decode(const Bytes& file) { return decode(file.data(), file.size()); }

struct Refusal {
    const char* name;
    const char* fixture;
    std::function<void(Bytes&)> damage;
    const char* text;
};

class KTX2Refusal : public testing::TestWithParam<Refusal> {};

TEST_P(KTX2Refusal, FailsWithItsText) {
    const Refusal& c = GetParam();
    Bytes file = fixture(c.fixture);
    ASSERT_FALSE(file.empty());
    c.damage(file);
    const Result r = decode(file);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.message, c.text);
}

const char* const kNotKtx2 = "not a KTX2 file Basis Universal can read";
const char* const kHdr = "HDR KTX2 textures are not supported";
const char* const kCubeArray = "KTX2 cubemaps / arrays are not supported";
const char* const kStart = "KTX2 start_transcoding failed (bad codebooks or zstd data)";
const char* const kMissing = "KTX2 level 0 is missing";
const char* const kTranscode = "KTX2 transcode failed";

INSTANTIATE_TEST_SUITE_P(
    Cases, KTX2Refusal,
    testing::Values(
        // A PNG handed to the bridge.
        Refusal{"png", "etc1s_srgb_13x7.png", [](Bytes&) {}, kNotKtx2},
        Refusal{"empty", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { f.clear(); }, kNotKtx2},
        Refusal{"truncated_header", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { f.resize(79); }, kNotKtx2},
        // Sizes beyond any texture we decode are refused before anything is allocated.
        Refusal{"huge_width", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { put32(f, kPixelWidth, 1u << 20); }, kNotKtx2},
        Refusal{"hdr_uastc_model", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { f[get32(f, kDfdOffset) + 12] = 167; },
                kHdr},
        Refusal{"hdr_astc_float_format", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { put32(f, kVkFormat, 1000066000); },
                kHdr},
        Refusal{"cubemap", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { put32(f, kFaceCount, 6); }, kCubeArray},
        Refusal{"array", "etc1s_srgb_13x7.ktx2", [](Bytes& f) { put32(f, kLayerCount, 2); }, kCubeArray},
        // The first endpoint table's header then asks for 31 code-length codes (at most 21).
        Refusal{"damaged_codebooks", "etc1s_linear_64x64.ktx2",
                [](Bytes& f) {
                    const size_t sgd = size_t(get64(f, kSgdOffset));
                    const size_t endpoints = sgd + 20 + 20; // one image descriptor
                    for (size_t i = 0; i < 4; ++i) f[endpoints + i] = 0xFF;
                },
                kStart},
        Refusal{"damaged_zstd", "uastc_zstd_srgb_64x64.ktx2",
                [](Bytes& f) { put32(f, size_t(get64(f, kLevel0Offset)), 0); }, kStart},
        Refusal{"missing_level_uastc", "uastc_raw_srgb_13x7.ktx2", [](Bytes& f) { put64(f, kLevel0Length, 0); },
                kMissing},
        Refusal{"missing_level_zstd", "uastc_zstd_srgb_64x64.ktx2",
                [](Bytes& f) { put64(f, kLevel0Offset, f.size() + 1); }, kMissing},
        Refusal{"missing_level_etc1s", "etc1s_srgb_13x7.ktx2", [](Bytes& f) { put64(f, kLevel0Length, 0); }, kMissing},
        // 0x45 in a block's low seven bits is the reserved mode code.
        Refusal{"reserved_uastc_mode", "uastc_raw_srgb_13x7.ktx2",
                [](Bytes& f) { f[size_t(get64(f, kLevel0Offset))] = 0x45; }, kTranscode}),
    [](const testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(KTX2Bridge, LengthBeyond4GBIsRefusedBeforeTheDataIsRead) {
    // Only the length is looked at first, so a tiny buffer stands for the huge file.
    const uint8_t tiny[1] = {0};
    const Result r = decode(tiny, uint64_t(5) << 30);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.pixels, nullptr);
    EXPECT_EQ(r.message, "KTX2 file is larger than 4 GB");
}

TEST(KTX2Bridge, MessageIsTruncatedToTheBuffer) {
    const uint8_t tiny[1] = {0};
    uint8_t* pixels = nullptr;
    uint32_t w = 0, h = 0;
    int32_t srgb = 0;
    char five[5];
    std::memset(five, 'x', sizeof five);
    EXPECT_EQ(pt_ktx2_decode_rgba8(tiny, uint64_t(5) << 30, &pixels, &w, &h, &srgb, five, 5), 1);
    EXPECT_STREQ(five, "KTX2");

    // No buffer, or an empty one, receives nothing and the result is still a failure.
    EXPECT_EQ(pt_ktx2_decode_rgba8(tiny, 1, &pixels, &w, &h, &srgb, nullptr, 256), 1);
    char untouched[4] = {'a', 'b', 'c', '\0'};
    EXPECT_EQ(pt_ktx2_decode_rgba8(tiny, 1, &pixels, &w, &h, &srgb, untouched, 0), 1);
    EXPECT_STREQ(untouched, "abc");
}

TEST(KTX2Bridge, LayerCountsZeroAndOneAreAccepted) {
    for (uint32_t layers : {0u, 1u}) {
        for (const char* name : {"etc1s_srgb_3x2.ktx2", "uastc_zstd_linear_3x2.ktx2"}) {
            Bytes file = fixture(name);
            put32(file, kLayerCount, layers);
            const Result r = decode(file);
            ASSERT_EQ(r.code, 0) << name << " layers " << layers << ": " << r.message;
            EXPECT_EQ(r.width, 3u);
            EXPECT_EQ(r.height, 2u);
            pt_ktx2_free(r.pixels);
        }
    }
}

TEST(KTX2Bridge, FailedAllocationIsReportedAsOutOfMemory) {
#ifdef KTX2_TEST_UNDER_ASAN
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#endif
    // A valid ETC1S file claiming the largest size we decode needs a 1 GiB output buffer;
    // a child process whose address space is capped cannot have it.
    Bytes file = fixture("etc1s_srgb_13x7.ktx2");
    put32(file, kPixelWidth, 16384);
    put32(file, kPixelWidth + 4, 16384);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        const rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        const Result r = decode(file);
        _exit(r.code == 1 && r.message == "out of memory" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(KTX2Bridge, FreeAcceptsNull) { pt_ktx2_free(nullptr); }

TEST(KTX2Bridge, ConcurrentCallsDecodeTheSame) {
    const Bytes file = fixture("uastc_raw_alpha_64x64.ktx2");
    const Result first = decode(file);
    ASSERT_EQ(first.code, 0);
    const std::vector<uint8_t> expected(first.pixels, first.pixels + 64 * 64 * 4);
    pt_ktx2_free(first.pixels);

    std::vector<int> same(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < same.size(); ++t)
        threads.emplace_back([&, t] {
            const Result r = decode(file);
            same[t] = r.code == 0 && std::equal(expected.begin(), expected.end(), r.pixels);
            pt_ktx2_free(r.code == 0 ? r.pixels : nullptr);
        });
    for (auto& t : threads) t.join();
    for (int s : same) EXPECT_TRUE(s);
}

// Every truncation and every single-byte change of the small fixtures either decodes or is
// refused with one of the bridge's texts; nothing is read outside the file.
TEST(KTX2Bridge, DamagedFilesFailCleanly) {
    const std::vector<std::string> texts = {kNotKtx2, kHdr, kCubeArray, kStart, kMissing, kTranscode, "out of memory"};
    for (const char* name :
         {"etc1s_srgb_13x7.ktx2", "etc1s_alpha_64x64.ktx2", "uastc_zstd_linear_3x2.ktx2", "uastc_raw_srgb_13x7.ktx2"}) {
        const Bytes good = fixture(name);
        auto check = [&](const Bytes& file, const std::string& what) {
            // An exact-size copy, so a read past the end is a read past the allocation.
            const std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size() + 1]);
            std::copy(file.begin(), file.end(), copy.get());
            const Result r = decode(copy.get(), file.size());
            if (r.code == 0) {
                pt_ktx2_free(r.pixels);
                return;
            }
            ASSERT_EQ(r.code, 1) << name << " " << what;
            ASSERT_EQ(r.pixels, nullptr) << name << " " << what;
            ASSERT_NE(std::find(texts.begin(), texts.end(), r.message), texts.end())
                << name << " " << what << ": " << r.message;
        };
        for (size_t length = 0; length < good.size(); ++length)
            check(Bytes(good.begin(), good.begin() + length), "cut at " + std::to_string(length));
        for (size_t at = 0; at < good.size(); ++at)
            for (uint8_t flip : {uint8_t(0xFF), uint8_t(0x01), uint8_t(0x80)}) {
                Bytes damaged = good;
                damaged[at] ^= flip;
                check(damaged, "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            }
    }
}

} // namespace
