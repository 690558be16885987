// glbinfo FILE.glb: what our loader makes of a product, for checking that another renderer was
// given the same scene. Prints one line: "triangles N bounds minX minY minZ maxX maxY maxZ".
#include "modelreading/LoadGLB.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glbinfo FILE.glb\n");
        return 2;
    }
    try {
        const kestrava::LoadedScene scene = kestrava::loadGLB(argv[1]);
        const kestrava::float3 lo = scene.boundsMin, hi = scene.boundsMax;
        std::printf("triangles %zu bounds %.6g %.6g %.6g %.6g %.6g %.6g\n", scene.indices.size() / 3, lo.x, lo.y, lo.z,
                    hi.x, hi.y, hi.z);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "glbinfo: %s: %s\n", argv[1], e.what());
        return 1;
    }
}
