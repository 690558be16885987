// The GLB container and the primitive writer's document, byte for byte where the layout is fixed.
#include "import/GLBWriter.h"
#include "ImportTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

using namespace kestrava;
using kestrava::importtest::u32At;
using nlohmann::json;

namespace {

// Both chunks keep their padding, jsonText its spaces and bin its zeros, so a test can look at the
// raw bytes as well as the parsed document.
struct Chunks {
    json document;
    std::string jsonText;
    std::vector<uint8_t> bin;
};

// Checks the header and chunk headers against the file's length and returns the chunks.
Chunks split(const std::vector<uint8_t>& file) {
    // The checks here are EXPECT, since ASSERT needs a function that returns void: a mismatch is
    // recorded and the reading goes on.
    Chunks c;
    // u32At reads little-endian, so the bytes 'g', 'l', 'T', 'F' (67 6C 54 46 in hexadecimal) come
    // out as 0x46546C67. The chunk types below are read the same way.
    EXPECT_EQ(u32At(file, 0), 0x46546C67u);
    EXPECT_EQ(u32At(file, 4), 2u);
    EXPECT_EQ(u32At(file, 8), file.size());
    const uint32_t jsonLength = u32At(file, 12);
    EXPECT_EQ(jsonLength % 4, 0u);
    EXPECT_EQ(u32At(file, 16), 0x4E4F534Au);
    c.jsonText.assign(file.begin() + 20, file.begin() + 20 + jsonLength);
    // The JSON starts at 20, after 12 bytes of file header and 8 of chunk header. Its stored
    // length counts the padding, so adding it lands on the next chunk header.
    const size_t binAt = 20 + jsonLength;
    EXPECT_EQ(u32At(file, binAt + 4), 0x004E4942u);
    const uint32_t binLength = u32At(file, binAt);
    EXPECT_EQ(binLength % 4, 0u);
    // The binary chunk has to end the file, so a container without one does not pass here.
    EXPECT_EQ(binAt + 8 + binLength, file.size());
    c.bin.assign(file.begin() + binAt + 8, file.end());
    c.document = json::parse(c.jsonText);
    return c;
}

} // namespace

TEST(GLBContainer, EmptyBaseModelIsEightyFourBytes) {
    const std::string text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[]}]})";
    // The sizes in the expected bytes rest on this length: 61 is padded to 64, and 12 + 8 + 64
    // makes 84.
    ASSERT_EQ(text.size(), 61u);
    // With nullopt there is no binary chunk, not even its header. An empty span differs: the case
    // of 42 and 0 in the next test still gets the 8 header bytes, 28 + 44 + 0 = 72 in all.
    const std::vector<uint8_t> file = glbContainer(text, std::nullopt);

    std::vector<uint8_t> expected = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 84, 0, 0, 0, 64, 0, 0, 0, 'J', 'S', 'O', 'N'};
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {' ', ' ', ' '});
    EXPECT_EQ(file, expected);
}

TEST(GLBContainer, PadsTheJSONWithSpacesAndTheBinaryWithZeros) {
    struct Case {
        size_t jsonLength, binLength, paddedJSON, paddedBin;
    };
    // 41 and 5 need three bytes of padding each, for a file of 28 + 44 + 8 = 80 bytes; 40 and 8
    // are multiples of four already and get none.
    for (const Case c : {Case{41, 5, 44, 8}, Case{40, 8, 40, 8}, Case{42, 0, 44, 0}, Case{43, 7, 44, 8}}) {
        const std::string text(c.jsonLength, 'x');
        const std::vector<uint8_t> bin(c.binLength, 0xAB);
        const std::vector<uint8_t> file = glbContainer(text, std::span<const uint8_t>(bin));
        SCOPED_TRACE(c.jsonLength);
        // The 28 is the file header and two chunk headers, 12 + 8 + 8. This is an ASSERT because
        // the loops below index the file by these sizes.
        ASSERT_EQ(file.size(), 28 + c.paddedJSON + c.paddedBin);
        EXPECT_EQ(u32At(file, 8), file.size());
        EXPECT_EQ(u32At(file, 12), c.paddedJSON);
        for (size_t i = c.jsonLength; i < c.paddedJSON; ++i) EXPECT_EQ(file[20 + i], ' ');
        EXPECT_EQ(u32At(file, 20 + c.paddedJSON), c.paddedBin);
        for (size_t i = c.binLength; i < c.paddedBin; ++i) EXPECT_EQ(file[28 + c.paddedJSON + i], 0);
    }
}

TEST(GLBWriter, BoxFileLayout) {
    const MeshPart box = MeshPart::box("Box", {1, 1, 1});
    const std::vector<uint8_t> file = GLBWriter{{box}, GLBWriter::Look::primitive}.data();
    const Chunks c = split(file);

    // The binary buffer is the part's four blocks, back to back.
    ASSERT_EQ(c.bin.size(), 912u);
    // The box has 24 vertices and 36 indices: 24 * 12 = 288 bytes each for positions and normals,
    // 24 * 8 = 192 for uvs and 36 * 4 = 144 for indices, 912 together.
    EXPECT_EQ(std::memcmp(c.bin.data(), box.positions.data(), 288), 0);
    EXPECT_EQ(std::memcmp(c.bin.data() + 288, box.normals.data(), 288), 0);
    EXPECT_EQ(std::memcmp(c.bin.data() + 576, box.uvs.data(), 192), 0);
    EXPECT_EQ(std::memcmp(c.bin.data() + 768, box.indices.data(), 144), 0);

    const json& d = c.document;
    EXPECT_EQ(d["buffers"], json::parse(R"([{"byteLength":912}])"));
    EXPECT_EQ(d["bufferViews"], json::parse(R"([
        {"buffer":0,"byteOffset":0,"byteLength":288,"target":34962},
        {"buffer":0,"byteOffset":288,"byteLength":288,"target":34962},
        {"buffer":0,"byteOffset":576,"byteLength":192,"target":34962},
        {"buffer":0,"byteOffset":768,"byteLength":144,"target":34963}])"));
    EXPECT_EQ(d["accessors"], json::parse(R"([
        {"bufferView":0,"componentType":5126,"count":24,"type":"VEC3","min":[-0.5,-0.5,-0.5],"max":[0.5,0.5,0.5]},
        {"bufferView":1,"componentType":5126,"count":24,"type":"VEC3"},
        {"bufferView":2,"componentType":5126,"count":24,"type":"VEC2"},
        {"bufferView":3,"componentType":5125,"count":36,"type":"SCALAR"}])"));
    EXPECT_EQ(d["asset"], json::parse(R"({"version":"2.0","generator":"Kestrava Studio"})"));
    EXPECT_EQ(d["scene"], 0);
    EXPECT_EQ(d["scenes"], json::parse(R"([{"nodes":[0]}])"));
    EXPECT_EQ(d["nodes"], json::parse(R"([{"name":"Box","mesh":0}])"));
    EXPECT_EQ(d["meshes"], json::parse(R"([{"name":"Box","primitives":[
        {"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3,"material":0}]}])"));
    // Compact JSON: nothing but the padding is whitespace outside strings.
    EXPECT_EQ(c.jsonText.find('\n'), std::string::npos);
    // No name in this document holds a colon and a space, so a match could only come from
    // formatting.
    EXPECT_EQ(c.jsonText.find(": "), std::string::npos);
}

TEST(GLBWriter, LooksAndNumbering) {
    const MeshPart floor = MeshPart::quad("Floor", {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {10, 10});
    const MeshPart wall = MeshPart::quad("Back Wall", {0, 3, -5}, {1, 0, 0}, {0, 1, 0}, {10, 6});
    const Chunks stage = split(GLBWriter{{floor, wall}, GLBWriter::Look::stage}.data());
    const json& m = stage.document["materials"];
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["name"], "KestravaStage");
    EXPECT_EQ(m[0]["doubleSided"], true);
    // nlohmann compares 0 and 0.0 as equal, so the next line alone could not tell that the factor
    // is written as an integer.
    EXPECT_TRUE(m[0]["pbrMetallicRoughness"]["metallicFactor"].is_number_integer());
    EXPECT_EQ(m[0]["pbrMetallicRoughness"]["metallicFactor"], 0);
    EXPECT_FLOAT_EQ(m[0]["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.92f);
    EXPECT_FLOAT_EQ(m[0]["pbrMetallicRoughness"]["baseColorFactor"][0].get<float>(), 0.8148f);

    // The second part's views start where the first part's end, and its accessors count on.
    EXPECT_EQ(stage.document["bufferViews"][4]["byteOffset"], 4 * 12 + 4 * 12 + 4 * 8 + 6 * 4);
    // Each part has four accessors, its indices last: 3 for the first part, 7 for the second.
    EXPECT_EQ(stage.document["meshes"][1]["primitives"][0]["indices"], 7);
    EXPECT_EQ(stage.document["nodes"][1], json::parse(R"({"name":"Back Wall","mesh":1})"));
    EXPECT_EQ(stage.document["scenes"][0]["nodes"], json::parse("[0,1]"));

    const Chunks shape = split(GLBWriter{{floor}, GLBWriter::Look::primitive}.data());
    const json& p = shape.document["materials"][0];
    EXPECT_EQ(p["name"], "Primitive");
    EXPECT_FALSE(p.contains("doubleSided"));
    EXPECT_FLOAT_EQ(p["pbrMetallicRoughness"]["metallicFactor"].get<float>(), 0.1f);
    EXPECT_FLOAT_EQ(p["pbrMetallicRoughness"]["roughnessFactor"].get<float>(), 0.5f);
    EXPECT_FLOAT_EQ(p["pbrMetallicRoughness"]["baseColorFactor"][1].get<float>(), 0.2462f);
}
