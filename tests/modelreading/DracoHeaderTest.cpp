// Our reader of a Draco stream's header against the encoder's own streams (both connectivity codings,
// metadata, seams that add points) and hand-made headers of older versions; a header stating more
// than its stream's length can hold is refused before any decode.
#include "DracoBridge.h"
#include "DracoDecode.h"
#include "DracoHeader.h"

#include "modelreading/LoadedScene.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <gtest/gtest.h>

#include <array>

using namespace kestrava;

namespace {

// Checks dracoStreamSize, which reads vertex and triangle counts from a Draco stream without
// decoding it, in three ways. encodedGrid builds a small mesh and encodes it with the real
// library, and the first test compares the stated counts with those of the decoded mesh. The
// second test feeds hand-made bytes, so that each header layout has a known answer or a known
// refusal. The last goes through DracoAllowance and expects the refusal to come as a GLBError with
// exact wording. Extra picks what encodedGrid adds to the plain grid.
enum class Extra { none, seams, metadata };

// A 6 × 6 grid of quads; with seams, every triangle has texture coordinates of its own.
std::vector<uint8_t> encodedGrid(int method, Extra extra) {
    constexpr int kN = 6;
    draco::TriangleSoupMeshBuilder builder;
    // The builder is told its face count up front: 2 × 6 × 6 = 72, which f must reach by the end
    // of the loops.
    builder.Start(2 * kN * kN);
    const int pos = builder.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int tex = builder.AddAttribute(draco::GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32);
    int f = 0;
    for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i)
            for (const auto& t : {std::array<int, 6>{i, j, i + 1, j, i, j + 1}, {i + 1, j, i + 1, j + 1, i, j + 1}}) {
                std::array<float, 3> p[3];
                std::array<float, 2> uv[3];
                for (int k = 0; k < 3; ++k) {
                    // t holds three (x, y) pairs, so corner k is at t[2k] and t[2k + 1]; corner 1
                    // of the first triangle is (1, 0).
                    p[k] = {float(t[2 * k]), float(t[2 * k + 1]), 0};
                    // With seams, the pair (f, k) occurs once in the whole mesh, so no two corners
                    // can share a point: 72 triangles give 216 points. Otherwise the coordinates
                    // follow the position and the corners merge into the grid's 7 × 7 = 49 points.
                    uv[k] = extra == Extra::seams ? std::array<float, 2>{float(f), float(k)}
                                                  : std::array<float, 2>{p[k][0], p[k][1]};
                }
                builder.SetAttributeValuesForFace(pos, draco::FaceIndex(f), p[0].data(), p[1].data(), p[2].data());
                builder.SetAttributeValuesForFace(tex, draco::FaceIndex(f), uv[0].data(), uv[1].data(),
                                                  uv[2].data());
                ++f;
            }
    std::unique_ptr<draco::Mesh> mesh = builder.Finalize();
    if (extra == Extra::metadata) {
        // Metadata is written between the fixed header and the counts, so a reader has to walk
        // past it to find them. Nested levels and entries of different types make that walk more
        // than one skip of a fixed length.
        auto file = std::make_unique<draco::GeometryMetadata>();
        file->AddEntryString("name", "grid");
        auto sub = std::make_unique<draco::Metadata>();
        sub->AddEntryInt("level", 3);
        sub->AddSubMetadata("deeper", std::make_unique<draco::Metadata>());
        file->AddSubMetadata("detail", std::move(sub));
        // This replaces the mesh's whole metadata, so it has to come before the attribute's
        // metadata is added, or that would be lost.
        mesh->AddMetadata(std::move(file));
        auto attribute = std::make_unique<draco::AttributeMetadata>();
        attribute->AddEntryDouble("scale", 0.5);
        mesh->AddAttributeMetadata(pos, std::move(attribute));
    }
    draco::Encoder encoder;
    encoder.SetEncodingMethod(method);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 14);
    encoder.SetAttributeQuantization(draco::GeometryAttribute::TEX_COORD, 12);
    draco::EncoderBuffer buffer;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(*mesh, &buffer).ok());
    return {buffer.data(), buffer.data() + buffer.size()};
}

TEST(DracoHeader, StatesWhatTheEncodersStreamsDecodeTo) {
    const struct {
        const char* name;
        int method;
        Extra extra;
    } cases[] = {
        {"edgebreaker", draco::MESH_EDGEBREAKER_ENCODING, Extra::none},
        {"edgebreaker with seams", draco::MESH_EDGEBREAKER_ENCODING, Extra::seams},
        {"edgebreaker with metadata", draco::MESH_EDGEBREAKER_ENCODING, Extra::metadata},
        {"sequential", draco::MESH_SEQUENTIAL_ENCODING, Extra::none},
        {"sequential with metadata", draco::MESH_SEQUENTIAL_ENCODING, Extra::metadata},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> stream = encodedGrid(c.method, c.extra);
        // Keeps the read of byte 10 and the 12-byte cut below within the stream.
        ASSERT_GT(stream.size(), 11u) << c.name;
        EXPECT_EQ((stream[10] & 0x80) != 0, c.extra == Extra::metadata) << c.name; // the metadata flag
        DracoMesh* mesh = draco_decode(stream.data(), stream.size());
        ASSERT_TRUE(mesh) << c.name;
        // The counts are taken and the mesh freed before the next assertion, which may leave the
        // test early.
        const uint32_t points = draco_point_count(mesh), faces = draco_face_count(mesh);
        draco_free(mesh);
        const auto stated = dracoStreamSize(stream);
        ASSERT_TRUE(stated) << c.name;
        EXPECT_EQ(stated->triangles, faces) << c.name;
        // For edgebreaker the reader states an upper bound of three vertices a triangle, 216 here,
        // because seams can add points that the header does not count. Sequential streams state
        // their points exactly, hence the stricter check that follows.
        EXPECT_GE(stated->vertices, points) << c.name;
        if (c.method == draco::MESH_SEQUENTIAL_ENCODING) {
            EXPECT_EQ(stated->vertices, points) << c.name;
        }
        // Cut anywhere inside its header, the stream states nothing.
        for (size_t length : {size_t(0), size_t(4), size_t(11), size_t(12)})
            EXPECT_FALSE(dracoStreamSize(std::span(stream).first(length))) << c.name << " cut at " << length;
    }
}

// Older versions write fixed 32-bit counts (before 2.0 for edgebreaker, 2.2 for sequential) and, for
// edgebreaker before 2.2, the split vertices first.
TEST(DracoHeader, ReadsOlderVersionsAndRefusesWhatTheDecoderRefuses) {
    using Bytes = std::vector<uint8_t>;
    // The fixed part is 11 bytes and the last two, the flags, are zero: no metadata, so rest
    // begins right where the method's own fields do.
    auto header = [](uint8_t major, uint8_t minor, uint8_t type, uint8_t method, Bytes rest) {
        Bytes b = {'D', 'R', 'A', 'C', 'O', major, minor, type, method, 0, 0};
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    const Bytes u32Faces = {0x10, 0x27, 0, 0}, u32Points = {0x40, 0x1f, 0, 0}; // 10,000 and 8,000
    // Varints carry seven bits a byte, lowest first, with the top bit set on all but the last:
    // 0x10 + (0x4e << 7) = 16 + 9,984 = 10,000.
    const Bytes varFaces = {0x90, 0x4e};                                      // 10,000
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // The edgebreaker rows expect 30,000 vertices, three for each of 10,000 triangles, although
    // their headers give 8,000 or 4,096. Several refused rows reuse the bytes of the accepted 2.2
    // row with only the version or method changed, so the refusal must come from that field. A
    // 32-bit varint needs at most five bytes, so one of six is refused.
    const struct {
        const char* name;
        Bytes stream;
        std::optional<DracoStreamSize> stated;
    } cases[] = {
        {"sequential 2.1", header(2, 1, 1, 0, join({u32Faces, u32Points})), DracoStreamSize{8000, 10000}},
        {"sequential 2.2", header(2, 2, 1, 0, join({varFaces, {0xc0, 0x3e}})), DracoStreamSize{8000, 10000}},
        {"edgebreaker 1.3", header(1, 3, 1, 1, join({{2}, u32Points, u32Points, u32Faces})),
         DracoStreamSize{30000, 10000}},
        {"edgebreaker 2.1", header(2, 1, 1, 1, join({{2, 5, 0x80, 0x20}, varFaces})), DracoStreamSize{30000, 10000}},
        {"edgebreaker 2.2", header(2, 2, 1, 1, join({{2, 0x80, 0x20}, varFaces})), DracoStreamSize{30000, 10000}},
        {"point cloud", header(2, 3, 0, 0, join({u32Faces})), std::nullopt},
        {"version 2.3", header(2, 3, 1, 1, join({{2, 0x80, 0x20}, varFaces})), std::nullopt},
        {"version 3.0", header(3, 0, 1, 1, join({{2, 0x80, 0x20}, varFaces})), std::nullopt},
        {"version 0.9", header(0, 9, 1, 1, join({{2}, u32Points, u32Points, u32Faces})), std::nullopt},
        {"method 2", header(2, 2, 1, 2, join({{2, 0x80, 0x20}, varFaces})), std::nullopt},
        {"a varint of six bytes", header(2, 2, 1, 0, {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 1}), std::nullopt},
        {"not Draco", Bytes{'d', 'r', 'a', 'c', 'o', 2, 2, 1, 1, 0, 0, 2, 1, 1}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto stated = dracoStreamSize(c.stream);
        ASSERT_EQ(stated.has_value(), c.stated.has_value()) << c.name;
        // Both sides are empty here, so there are no counts to compare.
        if (!stated) continue;
        EXPECT_EQ(stated->vertices, c.stated->vertices) << c.name;
        EXPECT_EQ(stated->triangles, c.stated->triangles) << c.name;
    }
}

TEST(DracoHeader, AStreamStatingMoreThanItsBytesHoldIsRefusedBeforeDecoding) {
    // An edgebreaker header of one vertex and 100 million faces, in 17 bytes.
    const std::vector<uint8_t> stream = {'D', 'R', 'A', 'C', 'O', 2, 2, 1, 1, 0, 0, 2, 1, 0x80, 0xc2, 0xd7, 0x2f};
    try {
        // The counts passed in agree with the header, at three vertices a triangle, so a mismatch
        // between the two cannot be what is refused; the expected message weighs them against the
        // 17 bytes instead.
        DracoAllowance(Budgets{}).decode(stream, {0}, 1, {300'000'000, 100'000'000});
        ADD_FAILURE() << "decoded";
    } catch (const GLBError& e) {
        EXPECT_EQ(std::string(e.what()), "a Draco-compressed mesh could not be decoded: its stream of 17 bytes states "
                                         "300000000 vertices and 100000000 triangles, more than so few bytes hold");
    }
}

} // namespace
