/*
 * Checks how GLBDoc reads GLB files: the container and its header, accessor values, image bytes,
 * progressive levels and the lists of meshes and images. Most tests fill a GlbBuilder, write it
 * into the test folder, open it with the local open helper and compare what the document returns,
 * throws or warns about. Files that must be broken at the byte level come from header, or from
 * patching the bytes of a finished build. errorOf turns a refused open into its message, so
 * refusals are compared as exact text.
 */
#include "GLBDoc.h"
#include "GlbBuilder.h"
#include "kestrava/core/FileError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace kestrava;
using namespace kestrava::test;

namespace {

struct Opened {
    std::unique_ptr<GLBDoc> doc;
    std::vector<std::string> warnings;
};

// The callback keeps the caller's pointer, so the vector must outlive the document: warnings also
// arrive during later reads, not just while opening. With a null pointer they are dropped.
std::unique_ptr<GLBDoc> open(const std::filesystem::path& path, std::vector<std::string>* warnings = nullptr) {
    return std::make_unique<GLBDoc>(path, [warnings](const std::string& w) {
        if (warnings) warnings->push_back(w);
    });
}

// The name matters because some messages quote it, such as "cut.glb is cut short". Only GLBError
// becomes text here; a parser or file error passes through and fails the calling test. "(opened)"
// stands for a file that was accepted, so an expected message cannot match by accident.
std::string errorOf(const std::vector<uint8_t>& bytes, const std::string& name = "x.glb") {
    const auto path = testFolder() / name;
    GlbBuilder::writeBytes(path, bytes);
    try {
        open(path);
    } catch (const GLBError& e) {
        return e.what();
    }
    return "(opened)";
}

// Lays out the 12-byte GLB header and the 8-byte header of the first chunk, then the text from
// byte 20 on. Bytes 4 to 11 stay zero. jsonLength is written as given and not taken from json,
// which lets a test state a length that the text does not have.
std::vector<uint8_t> header(uint32_t jsonLength, uint32_t chunkType, const std::string& json, size_t padTo = 0) {
    std::vector<uint8_t> b(20);
    const uint32_t magic = 0x46546C67;
    std::memcpy(b.data(), &magic, 4);
    std::memcpy(b.data() + 12, &jsonLength, 4);
    std::memcpy(b.data() + 16, &chunkType, 4);
    for (char c : json) b.push_back(uint8_t(c));
    if (b.size() < padTo) b.resize(padTo, ' ');
    return b;
}

} // namespace

TEST(GLBDoc, RefusesBadContainers) {
    // With no text the file is exactly 20 bytes long, headers and nothing else. It is refused as
    // no .glb at all, although its magic is right; one byte more, as in cut.glb below, gets the
    // message about a cut chunk.
    std::vector<uint8_t> tooShort = header(1, 0x4E4F534A, "");
    EXPECT_EQ(errorOf(tooShort, "short.glb"), "short.glb is not a .glb file");
    std::vector<uint8_t> badMagic = header(2, 0x4E4F534A, "{}");
    badMagic[0] = 'x';
    EXPECT_EQ(errorOf(badMagic, "magic.glb"), "magic.glb is not a .glb file");
    // The file holds 21 bytes, so 1 is left after the 20 header bytes while the header promises
    // 100. Both numbers appear in the message.
    EXPECT_EQ(errorOf(header(100, 0x4E4F534A, "{"), "cut.glb"),
              "cut.glb is cut short: its JSON chunk states 100 bytes, and the file holds 1 after the header");
    // Length and text are valid here, so the chunk type alone causes the refusal.
    EXPECT_EQ(errorOf(header(2, 0x004E4942, "{}")), "first chunk is not JSON");
    EXPECT_EQ(errorOf(header(2, 0x4E4F534A, "[]")), "glTF JSON is not an object");

    GlbBuilder meshopt;
    // KHR comes first in this list and yet the message names EXT, so the first entry does not
    // decide which extension is reported.
    meshopt.gltf["extensionsRequired"] = {"KHR_meshopt_compression", "EXT_meshopt_compression"};
    EXPECT_EQ(
        errorOf(meshopt.build()),
        "EXT_meshopt_compression (compressed geometry) is not supported; export the GLB uncompressed or with Draco");
    // Draco is a supported compression, so the message must name the meshopt entry behind it.
    meshopt.gltf["extensionsRequired"] = {"KHR_draco_mesh_compression", "KHR_meshopt_compression"};
    EXPECT_EQ(
        errorOf(meshopt.build()),
        "KHR_meshopt_compression (compressed geometry) is not supported; export the GLB uncompressed or with Draco");
}

TEST(GLBDoc, PassesOnParserAndFileSystemErrors) {
    const auto dir = testFolder();
    // The stated length matches the text, so the container checks pass and the error comes from
    // parsing.
    GlbBuilder::writeBytes(dir / "bad.glb", header(3, 0x4E4F534A, "{x}"));
    EXPECT_THROW(open(dir / "bad.glb"), nlohmann::json::parse_error);
    // A bare number ends as a parse_error, unlike the empty array above, which parses and is then
    // refused with a GLBError.
    GlbBuilder::writeBytes(dir / "number.glb", header(2, 0x4E4F534A, "42"));
    EXPECT_THROW(open(dir / "number.glb"), nlohmann::json::parse_error);
    EXPECT_THROW(open(dir / "missing.glb"), FileError);
    // The text is 12 bytes long and well formed, but 1e999 lies far beyond the largest double,
    // about 1.8e308. Callers get the same exception type as for broken syntax.
    GlbBuilder::writeBytes(dir / "huge.glb", header(12, 0x4E4F534A, "{\"a\": 1e999}"));
    EXPECT_THROW(open(dir / "huge.glb"), nlohmann::json::parse_error) << "a number no double holds";
}

TEST(GLBDoc, BinChunkIsOptionalAndCutAtTheEndOfTheFile) {
    const auto dir = testFolder();
    GlbBuilder none;
    // The view promises 4 bytes that no BIN chunk supplies. Opening still succeeds; viewBytes then
    // returns nothing and read throws, rather than making up zeros as it does for an accessor that
    // names no view.
    none.gltf["bufferViews"] = {{{"buffer", 0}, {"byteLength", 4}}};
    none.gltf["accessors"] = {{{"bufferView", 0}, {"count", 1}, {"type", "SCALAR"}, {"componentType", 5126}}};
    auto doc = open(none.write(dir / "none.glb"));
    EXPECT_TRUE(doc->bin.empty());
    EXPECT_FALSE(doc->viewBytes(0));
    EXPECT_THROW(doc->read(0), GLBError);

    GlbBuilder cut;
    const uint32_t word = 7;
    cut.addView(&word, 4);
    std::vector<uint8_t> bytes = cut.build();
    const uint32_t declared = 1000;
    // The BIN chunk header follows the JSON chunk, so its length field sits at 20 plus the JSON
    // length stored at byte 12.
    const uint32_t jsonLength = *reinterpret_cast<uint32_t*>(&bytes[12]);
    // The chunk now claims 1000 bytes where 4 are left. A JSON chunk cut like this is refused, but
    // a BIN chunk is shortened to what the file holds.
    std::memcpy(&bytes[20 + jsonLength], &declared, 4);
    GlbBuilder::writeBytes(dir / "cut.glb", bytes);
    doc = open(dir / "cut.glb");
    EXPECT_EQ(doc->bin.size(), 4u);
}

// One row of the table: the raw little-endian bytes of a SCALAR accessor and the doubles that
// reading them must give.
struct NormalisationCase {
    int componentType;
    std::vector<uint8_t> bytes;
    bool normalized;
    std::vector<double> expected;
};

class AccessorNormalisation : public testing::TestWithParam<NormalisationCase> {};

TEST_P(AccessorNormalisation, ConvertsByComponentType) {
    const NormalisationCase& c = GetParam();
    GlbBuilder b;
    // Bytes per value, needed to turn the byte count into an element count: 6 bytes of type 5122
    // make 3 elements. Unknown types fall through to 1, which the 9999 row relies on.
    const int size = c.componentType == 5122 || c.componentType == 5123   ? 2
                     : c.componentType == 5125 || c.componentType == 5126 ? 4
                                                                          : 1;
    const int view = b.addView(c.bytes.data(), c.bytes.size());
    b.addAccessor(view, c.bytes.size() / size_t(size), "SCALAR", c.componentType, {{"normalized", c.normalized}});
    auto doc = open(b.write(testFolder() / "a.glb"));
    const AccessorValues v = doc->read(0);
    // A fatal check, because the loop below indexes v.values by the expected size.
    ASSERT_EQ(v.values.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_DOUBLE_EQ(v.values[i], c.expected[i]) << i;
}

namespace {
// Masking an int lets one helper write signed and unsigned values alike: -16384 becomes 00 C0, and
// 65535 becomes FF FF.
std::vector<uint8_t> le16(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t((v >> 8) & 0xFF));
    }
    return out;
}
// Lowest byte first. Floats are passed as their bit pattern, so 0x3F000000 stands for 0.5.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out;
    for (uint32_t v : values)
        for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
    return out;
}
} // namespace

// Signed types divide by their largest value and clamp at -1: byte 0x80 is -128, and -128/127
// would fall just below -1, while 0xC1 is -63 and gives -63/127. Unsigned types divide by 255 or
// 65535, so 51 gives 0.2. The normalized flag leaves 5125 and 5126 unscaled. The unknown type 9999
// is read like a signed byte: 0xFF is -1 and gives -1/127.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessorNormalisation,
    testing::Values(NormalisationCase{5120, {0x80, 0x7F, 0x00, 0xC1}, true, {-1, 1, 0, -63.0 / 127}},
                    NormalisationCase{5120, {0x80, 0x7F}, false, {-128, 127}},
                    NormalisationCase{5121, {0, 255, 51}, true, {0, 1, 0.2}},
                    NormalisationCase{5121, {0, 255}, false, {0, 255}},
                    NormalisationCase{5122, le16({-32768, 32767, -16384}), true, {-1, 1, -16384.0 / 32767}},
                    NormalisationCase{5123, le16({0, 65535}), true, {0, 1}},
                    NormalisationCase{5123, le16({65535}), false, {65535}},
                    NormalisationCase{5125, le32({4000000000u}), true, {4000000000.0}},
                    NormalisationCase{5126, le32({0x3F000000u}), true, {0.5}},
                    NormalisationCase{9999, {0xFF}, true, {-1.0 / 127}}));

TEST(GLBDoc, AccessorStrideOffsetsAndMissingViews) {
    GlbBuilder b;
    // Two VEC3 floats with a 16-byte stride: four bytes of padding after each element.
    const std::vector<float> strided = {1, 2, 3, 99, 4, 5, 6, 99};
    // The 99s sit in the padding, so a reader that ignored the stride would return them.
    const int view = b.addView(strided.data(), strided.size() * 4, 16);
    b.addAccessor(view, 2, "VEC3", 5126);
    const std::vector<float> packed = {1, 2, 3, 4, 5, 6};
    b.addFloats(packed, "VEC3", 3);
    // Accessor 2 names no bufferView. It reads as zeros, 2 elements of 2 components, and gives no
    // warning.
    b.gltf["accessors"].push_back({{"count", 2}, {"type", "VEC2"}, {"componentType", 5126}});
    // The offset of 4 bytes skips the first float, so the pair starts at 2.
    b.addAccessor(view, 1, "VEC2", 5126, {{"byteOffset", 4}});
    std::vector<std::string> warnings;
    auto doc = open(b.write(testFolder() / "s.glb"), &warnings);

    EXPECT_EQ(doc->read(0).values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(doc->read(0).comps, 3);
    EXPECT_EQ(doc->read(1).values, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(doc->read(2).values, std::vector<double>(4, 0.0));
    EXPECT_EQ(doc->read(3).values, (std::vector<double>{2, 3}));
    EXPECT_TRUE(warnings.empty());
}

TEST(GLBDoc, SparseAndExternalBuffersWarnEachRead) {
    GlbBuilder b;
    const std::vector<float> v = {1, 2};
    const int view = b.addView(v.data(), 8);
    b.addAccessor(view, 2, "SCALAR", 5126, {{"sparse", {{"count", 1}}}});
    // The view now points at a second buffer, yet the values still come from the BIN chunk; the
    // warning is the only sign of the difference.
    b.gltf["bufferViews"][0]["buffer"] = 1;
    std::vector<std::string> warnings;
    auto doc = open(b.write(testFolder() / "s.glb"), &warnings);
    EXPECT_EQ(doc->read(0).values, (std::vector<double>{1, 2}));
    doc->read(0);
    // Two warnings for each of the two reads and none from opening. Within a read the sparse
    // warning comes first.
    EXPECT_EQ(warnings, (std::vector<std::string>{"sparse accessors are not supported; base values are used",
                                                  "external .bin buffers are not supported",
                                                  "sparse accessors are not supported; base values are used",
                                                  "external .bin buffers are not supported"}));
}

TEST(GLBDoc, MalformedAccessorsFailInsteadOfReadingOutsideTheChunk) {
    GlbBuilder b;
    const std::vector<float> v = {1, 2, 3, 4};
    const int view = b.addView(v.data(), 16);
    // The view holds 16 bytes, four floats, so count 5 would need 20. The largest 64-bit offset
    // would overflow as soon as anything is added to it. Four billion MAT4 elements are 64 billion
    // values; without a view there is no chunk size to compare that with, so the count itself must
    // be refused before memory is taken for it.
    const json cases[] = {
        {{"bufferView", view}, {"count", 5}, {"type", "SCALAR"}, {"componentType", 5126}},  // past the end
        {{"bufferView", view}, {"count", -1}, {"type", "SCALAR"}, {"componentType", 5126}}, // negative count
        {{"bufferView", view}, {"count", 1}, {"componentType", 5126}},                      // no type
        {{"bufferView", view}, {"count", 1}, {"type", "SCALAR"}},                           // no component type
        {{"bufferView", 7}, {"count", 1}, {"type", "SCALAR"}, {"componentType", 5126}},     // no such view
        {{"bufferView", view},
         {"count", 2},
         {"type", "SCALAR"},
         {"componentType", 5126},
         {"byteOffset", 9223372036854775807LL}}, // overflowing offset
        {{"bufferView", view}, {"count", 4000000000LL}, {"type", "MAT4"}, {"componentType", 5126}}, // huge count
        {{"count", 4000000000LL}, {"type", "MAT4"}, {"componentType", 5126}},                       // huge, no view
    };
    for (const json& c : cases) b.gltf["accessors"].push_back(c);
    // Opening succeeds with all these accessors in place: they are checked when read, so one bad
    // accessor does not block the rest of the document.
    auto doc = open(b.write(testFolder() / "m.glb"));
    for (int i = 0; i < int(std::size(cases)); ++i) EXPECT_THROW(doc->read(i), GLBError) << cases[i].dump();
    // An index one past the last accessor and a negative one fail in the same way as a malformed
    // entry.
    EXPECT_THROW(doc->read(int(std::size(cases))), GLBError);
    EXPECT_THROW(doc->read(-1), GLBError);
}

TEST(GLBDoc, ImageBytesFromViewsDataUrisAndFilesBesideTheGlb) {
    const auto dir = testFolder();
    std::filesystem::create_directories(dir / "sub");
    GlbBuilder::writeBytes(dir / "sub" / "my tex.png", {1, 2, 3});
    // This file exists, so the refusals below come from where it lies and not from its absence.
    GlbBuilder::writeBytes(dir / "outside.png", {6, 6});
    GlbBuilder::writeBytes(dir / "sub" / "data:nocomma", {8});
    // Links inside the folder: one to a file beside it, one leading out of it; and a FIFO,
    // which would block a reader that waited for a writer.
    std::filesystem::create_symlink("my tex.png", dir / "sub" / "inner.png");
    std::filesystem::create_symlink("../outside.png", dir / "sub" / "escape.png");
    ASSERT_EQ(::mkfifo((dir / "sub" / "pipe.png").c_str(), 0600), 0);

    GlbBuilder b;
    const std::vector<uint8_t> inBin = {4, 5};
    const int view = b.addView(inBin.data(), 2);
    // The position in this list is the index passed to imageBytes below, so new cases belong at
    // the end.
    b.gltf["images"] = {
        {{"bufferView", view}},
        {{"uri", "data:image/png;base64,AQID"}},
        {{"uri", "data:application/octet-stream;base64,AQI="}},
        {{"uri", "data:;base64,AQ I="}}, // whitespace is not strict Base64
        {{"uri", "data:;base64,AQID="}}, // wrong length
        {{"uri", "my%20tex.png"}},
        {{"uri", "../outside.png"}},
        {{"uri", (dir / "outside.png").string()}},
        {{"uri", "data:nocomma"}},
        {{"bufferView", 5}},
        {{"mimeType", "image/png"}},
        {{"uri", "%2e%2e/outside.png"}},
        {{"uri", "inner.png"}},
        {{"uri", "escape.png"}},
        {{"uri", "pipe.png"}},
    };
    // The GLB goes into sub, which makes sub the folder that image files may not leave.
    auto doc = open(b.write(dir / "sub" / "m.glb"));
    EXPECT_EQ(doc->imageBytes(0), (Bytes{4, 5}));
    EXPECT_EQ(doc->imageBytes(1), (Bytes{1, 2, 3}));
    EXPECT_EQ(doc->imageBytes(2), (Bytes{1, 2}));
    EXPECT_FALSE(doc->imageBytes(3));
    EXPECT_FALSE(doc->imageBytes(4));
    // The %20 is decoded to a space before the file is looked up.
    EXPECT_EQ(doc->imageBytes(5), (Bytes{1, 2, 3}));
    EXPECT_FALSE(doc->imageBytes(6)) << "a relative path may not leave the GLB's folder";
    EXPECT_FALSE(doc->imageBytes(7)) << "an absolute path is refused";
    EXPECT_EQ(doc->imageBytes(8), (Bytes{8})) << "a data: URI without a comma is a file name";
    EXPECT_FALSE(doc->imageBytes(9));
    EXPECT_FALSE(doc->imageBytes(10));
    // Decoding happens before the folder check, so %2e%2e counts as the parent folder.
    EXPECT_FALSE(doc->imageBytes(11));
    EXPECT_EQ(doc->imageBytes(12), (Bytes{1, 2, 3})) << "a link that stays inside the folder is followed";
    EXPECT_FALSE(doc->imageBytes(13)) << "a link that leads out of the folder is refused";
    EXPECT_FALSE(doc->imageBytes(14)) << "only regular files are read";
    // One past the last of the 15 images; like the negative index, it gives no bytes and does not
    // throw.
    EXPECT_FALSE(doc->imageBytes(15));
    EXPECT_FALSE(doc->imageBytes(-1));
}

// An image that gives no bytes says why, file by file: a name outside the folder, a file that is
// missing or not regular, an address, data outside the GLB. Damaged embedded data say enough by
// themselves.
TEST(GLBDoc, ImageBytesSayWhyAFileIsNotRead) {
    const auto dir = testFolder();
    std::filesystem::create_directories(dir / "sub");
    GlbBuilder::writeBytes(dir / "outside.png", {6, 6});
    std::filesystem::create_symlink("../outside.png", dir / "sub" / "escape.png");
    ASSERT_EQ(::mkfifo((dir / "sub" / "pipe.png").c_str(), 0600), 0);

    GlbBuilder b;
    // Buffer 1 carries a uri, and the reason given for the image in its view names that file.
    b.gltf["buffers"] = {{{"byteLength", 0}}, {{"uri", "textures.bin"}, {"byteLength", 64}}};
    b.gltf["bufferViews"] = {{{"buffer", 1}, {"byteOffset", 32}, {"byteLength", 32}}};
    const struct {
        json image;
        std::string whyNot;
    } cases[] = {
        {{{"uri", "../outside.png"}}, "../outside.png is not inside the model's folder"},
        {{{"uri", "%2e%2e/outside.png"}}, "../outside.png is not inside the model's folder"},
        {{{"uri", "escape.png"}}, "escape.png is not inside the model's folder"},
        {{{"uri", "pipe.png"}}, "pipe.png is not a file"},
        {{{"bufferView", 0}}, "it lies in textures.bin, outside the GLB"},
        {{{"uri", "missing.png"}}, "missing.png is missing"},
        {{{"uri", "file:///etc/hostname"}}, "file:///etc/hostname is an address, not a file beside the model"},
        {{{"uri", "https://example.com/x.png"}},
         "https://example.com/x.png is an address, not a file beside the model"},
        {{{"uri", "data:;base64,AQ I="}}, ""},
    };
    for (const auto& c : cases) b.gltf["images"].push_back(c.image);
    auto doc = open(b.write(dir / "sub" / "m.glb"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // A marker that no expected text equals. For the damaged data URI the expected reason is
        // empty, so this shows that imageBytes clears the text instead of leaving it alone.
        std::string whyNot = "(unchanged)";
        EXPECT_FALSE(doc->imageBytes(int64_t(i), &whyNot)) << cases[i].image;
        EXPECT_EQ(whyNot, cases[i].whyNot) << cases[i].image;
    }
}

TEST(GLBDoc, ProgressiveLevelsStayBesideTheFile) {
    const json mesh = {{"extensions",
                        {{"NEEDLE_progressive",
                          {{"lods",
                            {{{"path", "a.glb"}},
                             {{"path", "sub/b.glb"}},
                             {{"path", "../c.glb"}},
                             {{"path", 7}},
                             {{"path", "d.glb"}}}}}}}}};
    // Only plain file names pass, in their listed order. sub/b.glb is dropped although it stays
    // below the folder, and a path that is a number is skipped without losing the entries after
    // it.
    EXPECT_EQ(GLBDoc::progressiveLevels(mesh), (std::vector<std::string>{"a.glb", "d.glb"}));
    EXPECT_TRUE(GLBDoc::progressiveLevels(json::object()).empty());
    // lods that are not an array count as no levels, not as an error.
    EXPECT_TRUE(GLBDoc::progressiveLevels({{"extensions", {{"NEEDLE_progressive", {{"lods", 3}}}}}}).empty());
}

TEST(GLBDoc, ListsOnlyArraysOfObjects) {
    GlbBuilder b;
    // The stray 3 empties the whole list: the valid mesh beside it is not returned either.
    b.gltf["meshes"] = {{{"primitives", json::array()}}, 3};
    b.gltf["images"] = {{{"uri", "x"}}};
    auto doc = open(b.write(testFolder() / "l.glb"));
    EXPECT_TRUE(doc->meshes().empty());
    EXPECT_EQ(doc->images.size(), 1u);
}
