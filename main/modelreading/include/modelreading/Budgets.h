// What one file and one scene may cost before they are refused, so that a hostile or careless
// file ends with a clear error instead of exhausting the computer's memory. Every budget is
// checked before the memory it guards is allocated.
//
// The defaults suit a computer with 24 GB of memory, leaving room for the program around the
// renderer:
//
// | budget       | default            | what it bounds                                           |
// |--------------|--------------------|----------------------------------------------------------|
// | fileBytes    | 2 GiB              | any one file read: model, level file, image, sky         |
// | jsonBytes    | 512 MiB            | the glTF JSON of one GLB file                            |
// | jsonValues   | 16 million         | values and member names in the glTF JSON of one GLB file |
// | nodes        | 4 million          | a GLB file's nodes, and the nodes of the flattened       |
// |              |                    | scene, every instance counted                            |
// | materials    | 1 million          | a GLB file's materials, the flattened scene's (each part |
// |              |                    | copy counted) and a rendered scene's (each product)      |
// | triangles    | 20 million         | triangles of the flattened scene, every instance counted |
// |              |                    | as it is placed, also one dropped as not drawable        |
// | vertices     | 20 million         | vertices of the flattened scene, counted the same way    |
// | textureBytes | 6 GiB              | decoded texels (4 bytes each) of all of a scene's images |
// |              |                    | and, while a file loads, its image files                 |
// | skyPixels    | 64 Mi (e.g. 8k×8k) | width × height of the sky                                |
//
// A flattened vertex costs about 370 bytes from loading to the finished acceleration structure,
// so 20 million vertices stay near 7.5 GB; a sky pixel costs about 40 bytes (floats, halves and
// sampling tables), so 64 Mi pixels stay near 2.7 GB. A JSON value costs about 50 bytes once
// parsed (a short text about 100), so 16 million stay under 1.6 GB; the largest sample model has
// 4,000, and a product of 100,000 parts, each a node, a mesh, four accessors and four buffer
// views, about 12 million. A node costs about 200 bytes while its file loads, a material about a
// kilobyte.
#pragma once

#include <cstdint>

namespace kestrava {

struct Budgets {
    uint64_t fileBytes = uint64_t(2) << 30;
    uint64_t jsonBytes = uint64_t(512) << 20;
    uint64_t jsonValues = 16'000'000;
    uint64_t nodes = 4'000'000;
    uint64_t materials = 1'000'000;
    uint64_t triangles = 20'000'000;
    uint64_t vertices = 20'000'000;
    uint64_t textureBytes = uint64_t(6) << 30;
    uint64_t skyPixels = uint64_t(64) << 20;
};

} // namespace kestrava
