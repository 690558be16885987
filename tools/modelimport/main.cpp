// modelimport FILE OUT.glb
// Converts one OBJ, USD (usd, usda, usdc, usdz), STL or PLY file the way the program does when it
// is added as a product, without the cache, and writes the GLB to OUT.glb. The note the program
// would show goes to standard output. A refused file exits with status 1 and the message on
// standard error.
#include "import/ModelImport.h"
#include "kestrava/core/AtomicFile.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: modelimport FILE OUT.glb\n");
        return 2;
    }
    try {
        const kestrava::ModelImport::Converted converted = kestrava::ModelImport::convert(argv[1]);
        kestrava::writeFileAtomically(argv[2], converted.glb);
        if (converted.note) std::printf("%s\n", converted.note->c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
