// Conversion speed of model import: small files of every format, a generated model of about a
// million triangles as OBJ, binary STL, binary PLY and USDC, 125,000 faces sharing three points
// as OBJ and STL, and USD files written by other tools from the samples (the car kit's
// assets, whose layers refer to each other across folders, and the teapot with its payload,
// variants and materials layer). Each file is converted end to end (read, flatten, write the GLB
// into an emptied cache) several times, the samples three times; the median is printed per file
// and per million triangles, with the machine's load.
//
//   build/bin/bench_import [runs]

#include "ImportTestSupport.h"
#include "Load.h"
#include "Median.h"
#include "UsdcWriter.h"
#include "image/PNGEncode.h"
#include "import/ModelImport.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrava;

namespace {

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight afterwards. Binary mode keeps the bytes as given, which the STL, PLY and USDC data
// need.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    write(path, std::string(bytes.begin(), bytes.end()));
}

// A sphere of `rings` × `segments` quads: points, and each quad as two triangles.
struct Grid {
    // Three floats per point, x, y, z; the indices below count whole points from zero, three to a
    // triangle.
    std::vector<float> points;
    std::vector<uint32_t> triangles;
    // Only usdc() reads these, to rebuild the quads; they are 0 for a mesh that is not a grid.
    int rings, segments;
};

// Each ring has segments + 1 points: the last repeats the first one's position to close the seam,
// and the pole rings repeat a single position. The result has 2 × rings × segments triangles,
// counting those with no area at the poles. The sphere has radius 0.5 and rests on y = 0.
Grid sphere(int rings, int segments) {
    Grid g{{}, {}, rings, segments};
    for (int i = 0; i <= rings; ++i)
        for (int j = 0; j <= segments; ++j) {
            const double t = M_PI * i / rings, p = 2 * M_PI * j / segments;
            g.points.insert(g.points.end(), {float(0.5 * std::sin(t) * std::cos(p)), float(0.5 * std::cos(t) + 0.5),
                                             float(0.5 * std::sin(t) * std::sin(p))});
        }
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < segments; ++j) {
            // a and b are the same column on neighbouring rings. With 32 segments a ring has 33
            // points, so quad (1, 0) has a = 33 and b = 66.
            const uint32_t a = uint32_t(i * (segments + 1) + j), b = a + uint32_t(segments) + 1;
            g.triangles.insert(g.triangles.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    return g;
}

// Each line is appended by the length snprintf returns, which is right only while the text fits in
// the 96 bytes. The coordinates here lie between -0.5 and 1, and a face line with three ten-digit
// indices needs 35 characters, so both fit.
std::string obj(const Grid& g) {
    std::string out;
    char line[96];
    for (size_t i = 0; i < g.points.size(); i += 3) {
        out.append(line, size_t(std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n", g.points[i], g.points[i + 1],
                                              g.points[i + 2])));
    }
    // OBJ numbers its vertices from 1, hence the + 1 on each index.
    for (size_t i = 0; i < g.triangles.size(); i += 3)
        out.append(line, size_t(std::snprintf(line, sizeof line, "f %u %u %u\n", g.triangles[i] + 1,
                                              g.triangles[i + 1] + 1, g.triangles[i + 2] + 1)));
    return out;
}

// Binary STL: an 80-byte header, a 32-bit triangle count, then 50 bytes per triangle. The header
// is all spaces, so it cannot be taken for the word "solid" that opens a text STL. Numbers are
// copied in the host's byte order, which must be little-endian to suit the format.
std::string stl(const Grid& g) {
    std::string out(80, ' ');
    const uint32_t count = uint32_t(g.triangles.size() / 3);
    out.append(reinterpret_cast<const char*>(&count), 4);
    for (size_t i = 0; i < g.triangles.size(); i += 3) {
        // The first three floats are the normal, left at zero; corner v starts at float 3 + 3 * v.
        // The points are written out in full for each triangle, so sharing between triangles is
        // lost.
        float record[12] = {};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c) record[3 + 3 * v + c] = g.points[3 * g.triangles[i + size_t(v)] + size_t(c)];
        out.append(reinterpret_cast<const char*>(record), 48);
        out.append(2, '\0');
    }
    return out;
}

std::string ply(const Grid& g) {
    std::string out = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(g.points.size() / 3) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(g.triangles.size() / 3) + "\nproperty list uchar int vertex_indices\nend_header\n";
    out.append(reinterpret_cast<const char*>(g.points.data()), g.points.size() * 4);
    // A face takes 13 bytes: the corner count 3 in one byte, then three indices copied together,
    // which works because they lie next to each other in the array.
    for (size_t i = 0; i < g.triangles.size(); i += 3) {
        out.push_back(3);
        out.append(reinterpret_cast<const char*>(&g.triangles[i]), 12);
    }
    return out;
}

// Writes the sphere as quads, built from rings and segments and not from the triangle list, so a
// mesh with both at 0 would come out without faces. Corners run around the quad (a, b, b + 1, a +
// 1), the same winding as the two triangles sphere() makes of it.
std::vector<uint8_t> usdc(const Grid& g) {
    importtest::UsdcWriter w;
    using F = importtest::UsdcWriter::Fields;
    std::vector<int32_t> counts, corners;
    for (int i = 0; i < g.rings; ++i)
        for (int j = 0; j < g.segments; ++j) {
            const int a = i * (g.segments + 1) + j, b = a + g.segments + 1;
            counts.push_back(4);
            corners.insert(corners.end(), {a, b, b + 1, a + 1});
        }
    w.spec("/", importtest::UsdcWriter::pseudoRoot, F{{"defaultPrim", w.tokenValue("Ball")}});
    w.spec("/Ball", importtest::UsdcWriter::prim, F{{"specifier", w.specifier(0)}, {"typeName", w.tokenValue("Mesh")}});
    w.spec("/Ball.points", importtest::UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("point3f[]")}, {"default", w.array(importtest::UsdcWriter::tVec3f, g.points)}});
    w.spec("/Ball.faceVertexCounts", importtest::UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.compressedInts(counts)}});
    w.spec("/Ball.faceVertexIndices", importtest::UsdcWriter::attribute,
           F{{"typeName", w.tokenValue("int[]")}, {"default", w.compressedInts(corners)}});
    return w.bytes();
}

// Six quads, so 12 triangles, the figure given for the box entries in main. The image is named by
// a bare relative path, so paint.png has to lie beside the layer, both on disk and inside the
// package.
const char* kUsda = R"(#usda 1.0
(
    upAxis = "Y"
)
def Mesh "Box" (
    prepend apiSchemas = ["MaterialBindingAPI"]
)
{
    int[] faceVertexCounts = [4, 4, 4, 4, 4, 4]
    int[] faceVertexIndices = [0, 1, 3, 2, 2, 3, 7, 6, 6, 7, 5, 4, 4, 5, 1, 0, 2, 6, 4, 0, 7, 3, 1, 5]
    point3f[] points = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 1), (1, 0, 1), (0, 1, 1), (1, 1, 1)]
    texCoord2f[] primvars:st = [(0, 0), (1, 0), (1, 1), (0, 1)] (
        interpolation = "faceVarying"
    )
    int[] primvars:st:indices = [0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3]
    rel material:binding = </Look>
}
def Material "Look"
{
    token outputs:surface.connect = </Look/Surface.outputs:surface>
    def Shader "Surface"
    {
        uniform token info:id = "UsdPreviewSurface"
        color3f inputs:diffuseColor.connect = </Look/Image.outputs:rgb>
        token outputs:surface
    }
    def Shader "Image"
    {
        uniform token info:id = "UsdUVTexture"
        asset inputs:file = @paint.png@
        float3 outputs:rgb
    }
}
)";

struct Entry {
    fs::path file;
    uint64_t triangles; // 0: counted in the converted file
    int runs = 0;       // 0: the runs asked for
};

// The triangles of a converted file: its index accessors' counts over three.
uint64_t trianglesIn(const fs::path& glb) {
    const importtest::GLBParts g = importtest::splitGLB(importtest::readBytes(glb));
    uint64_t indices = 0;
    for (const auto& p : g.document["meshes"][0]["primitives"])
        indices += g.document["accessors"][p["indices"].get<size_t>()]["count"].get<uint64_t>();
    return indices / 3;
}

} // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 in atoi and is raised to one run, so there is a time to
    // take the median of.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir home;
    // HOME and test mode are set before the first import, so that Qt's standard paths lead into
    // the temporary folder and the user's own cache is left alone. The folder is deleted when home
    // goes out of scope at the end of main.
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    const fs::path dir = fs::path(home.path().toStdString()) / "models";

    // Small files of every format.
    const std::vector<uint8_t> paint = encodePNG(std::vector<uint8_t>(256 * 256 * 4, 150), 256, 256, false);
    // ball.mtl and box.usda, written below into the same folder, both refer to this image by its
    // bare name.
    write(dir / "small" / "paint.png", paint);
    const Grid small = sphere(16, 32);
    // The material lines come before the faces, since usemtl applies to the faces that follow it.
    write(dir / "small" / "ball.obj", "mtllib ball.mtl\nusemtl Paint\n" + obj(small));
    write(dir / "small" / "ball.mtl", std::string("newmtl Paint\nKd 0.8 0.2 0.2\nNs 50\nmap_Kd paint.png\n"));
    write(dir / "small" / "ball.stl", stl(small));
    write(dir / "small" / "ball.ply", ply(small));
    write(dir / "small" / "box.usda", std::string(kUsda));
    write(dir / "small" / "ball.usdc", usdc(small));
    const std::string usda(kUsda);
    // The layer goes first because a USDZ reader opens the package's first file as its root layer.
    write(dir / "small" / "box.usdz",
          importtest::usdzPackage({{"box.usda", {usda.begin(), usda.end()}}, {"paint.png", paint}}));

    // About a million triangles.
    const Grid large = sphere(500, 1000);
    // 500 × 1000 quads make exactly 1,000,000 triangles. These files carry no material, so their
    // times are about geometry alone.
    write(dir / "large" / "ball.obj", obj(large));
    write(dir / "large" / "ball.stl", stl(large));
    write(dir / "large" / "ball.ply", ply(large));
    write(dir / "large" / "ball.usdc", usdc(large));

    // 125,000 faces over one triangle's three points (about 1 MB): every corner of a position
    // shares it with 124,999 others.
    Grid coincident{{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, 0, 0};
    for (int i = 0; i < 125000; ++i) coincident.triangles.insert(coincident.triangles.end(), {0, 1, 2});
    write(dir / "coincident" / "same.obj", obj(coincident));
    // OBJ spends 8 bytes on each of these faces, while STL repeats the coordinates and takes 50,
    // about 6.25 MB in all.
    write(dir / "coincident" / "same.stl", stl(coincident));

    const uint64_t smallTriangles = small.triangles.size() / 3, largeTriangles = large.triangles.size() / 3;
    const fs::path samples = fs::path(KESTRAVA_ASSETS_DIR) / "usd";
    const fs::path kit = samples / "Vehicles/USD_Mini_Car_Kit/assets";
    std::vector<Entry> entries = {
        {dir / "small" / "ball.obj", smallTriangles},  {dir / "small" / "ball.stl", smallTriangles},
        {dir / "small" / "ball.ply", smallTriangles},  {dir / "small" / "box.usda", 12},
        {dir / "small" / "ball.usdc", smallTriangles}, {dir / "small" / "box.usdz", 12},
        {dir / "large" / "ball.obj", largeTriangles},  {dir / "large" / "ball.stl", largeTriangles},
        {dir / "large" / "ball.ply", largeTriangles},  {dir / "large" / "ball.usdc", largeTriangles},
        {dir / "coincident" / "same.obj", 125000},     {dir / "coincident" / "same.stl", 125000},
        {kit / "vehicles/vehicleVariants.usda", 0, 3}, {kit / "vehicles/van/asset/vanFullAsset.usda", 0, 3},
        {kit / "wheels/wheelVariants.usda", 0, 3},     {samples / "Teapot/Teapot.usd", 0, 3},
        {samples / "Teapot/DrawModes.usd", 0, 3},
    };

    std::printf("load before: %s\nruns per file: %d (samples: 3)\n\n%-34s %10s %12s %14s %16s\n", loadAverage().c_str(), runs,
                "file", "MB", "triangles", "median s", "s per M tris");
    // This path has to match the folder the importer caches in: remove_all reports no error when
    // nothing is there, so with a wrong path the later runs could time a cache hit.
    const fs::path imports =
        fs::path(home.path().toStdString()) / ".qttest" / "cache" / "app.kestrava.studio" / "imports";
    // Entries are taken by reference because a triangle count of 0 is filled in during the loop
    // and used in the printed line.
    for (Entry& e : entries) {
        std::vector<double> times;
        for (int r = 0; r < (e.runs ? e.runs : runs); ++r) {
            fs::remove_all(imports); // convert every time
            // The clock covers the import call alone; emptying the cache comes before it and
            // counting triangles after it.
            const auto start = std::chrono::steady_clock::now();
            const ModelImport::Result result = ModelImport::glb(e.file);
            times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (!e.triangles) e.triangles = trianglesIn(result.glb);
        }
        const double m = median(times);
        // The parent folder is part of the name, since small and large hold files with the same
        // names.
        const std::string name = e.file.parent_path().filename().string() + "/" + e.file.filename().string();
        // The size is that of the named file only, without the layers or images it refers to. The
        // last column scales the median: 0.01 s for 1,024 triangles prints as 9.766, so fixed
        // costs weigh heavily on the small files.
        std::printf("%-34s %10.1f %12llu %14.4f %16.3f\n", name.c_str(), double(fs::file_size(e.file)) / 1e6,
                    static_cast<unsigned long long>(e.triangles), m, m / (double(e.triangles) / 1e6));
    }
    std::printf("\nload after: %s\n", loadAverage().c_str());
    return 0;
}
