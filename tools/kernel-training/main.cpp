// Renders a few small scenes with a kernel module built to count where its branches go (clang's
// -fprofile-generate), so that the module the program loads can be compiled for the paths the
// renderer really takes. Run by the kernels' build (main/renderer/kernels/module); each scene is
// rendered over the sky and as a product on white, whose floor takes the shadow-catcher's path.
// A processor that cannot run the module leaves no counts, and the module is compiled without
// them.
//
//   kernel_training MODULE SKY GLB...
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"

#include <tbb/global_control.h>

#include <cstdio>
#include <exception>

using namespace kestrava;

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: kernel_training MODULE SKY GLB...\n");
        return 2;
    }
    if (!__builtin_cpu_supports("x86-64-v3")) {
        std::printf("kernel_training: this processor cannot run the module; it is built without counts\n");
        return 0;
    }
    // One thread: the counts, and the module compiled from them, come out the same on every build.
    const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);
    try {
        for (int i = 3; i < argc; ++i)
            for (const Backdrop backdrop : {Backdrop::sky, Backdrop::white}) {
                Settings s;
                s.glb = argv[i];
                s.hdr = argv[2];
                s.width = 128;
                s.height = 96;
                applyBackdrop(s, backdrop);
                Renderer renderer(s, argv[1]);
                renderer.renderBlocking(8);
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kernel_training: %s\n", e.what());
        return 1;
    }
    return 0;
}
