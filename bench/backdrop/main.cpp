// The white and transparent backdrops against the sky backdrop at 64 samples, denoised, on the
// sample sofa, a textured sample model, a dark box and a glossy sphere: the shadow zone's noise
// and depth in display levels, the frame's border where the sky render shows no shadow, and the
// product's own pixels. The measures are the backdrop tests' (BackdropChecks.h).
#include "../Load.h"
#include "BackdropChecks.h"
#include "RendererTestScenes.h"
#include "renderer/Denoiser.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// Renders each chosen scene against the backdrops and prints one table row of measures for it. The
// flags fill the options, two simple models are written to a temporary folder, and the loop then
// hands each scene to the shared checks, whose one set of renders feeds every column. A scene that
// throws gets a failure line and the loop goes on to the next. The temporary folder has to outlive
// the loop, since two of the scenes are files inside it.
struct Options {
    int width = 512, height = 384;
    uint32_t spp = 64;
    std::string sky = "venice_sunset_1k";
    DenoiseFilter filter = DenoiseFilter::best;
    fs::path pictures; // when set: every scene's pictures (open: the sky render's bare floor)
    std::string scene; // when set: that scene alone
    std::optional<float3> sun; // the renderer's default sun when absent
};

const char* const kUsage = "usage: bench_backdrop [--size WxH] [--spp N] [--sky NAME] [--filter best|own] [--pictures DIR]\n                      [--scene NAME] [--sun X,Y,Z]\n";

// Takes the arguments in pairs, a flag and then its value, so a flag at the very end is refused
// before its name is even looked at. Errors leave as exceptions, which main turns into the usage
// text and exit code 2.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        const std::string v = argv[++i];
        if (flag == "--size") {
            // Both numbers must be read: "512x384" gives 2 and passes, while "512x" gives 1 and is
            // refused.
            if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
                throw std::invalid_argument("--size: expected WxH");
        } else if (flag == "--spp") {
            // Text without a leading number makes stoul throw, which main's catch reports like the
            // other argument errors.
            o.spp = uint32_t(std::stoul(v));
        } else if (flag == "--sky") {
            o.sky = v;
        } else if (flag == "--filter") {
            // Only the two names get past this check, so the next line can take whatever is not
            // "own" as best.
            if (v != "best" && v != "own") throw std::invalid_argument("--filter: best or own");
            o.filter = v == "own" ? DenoiseFilter::own : DenoiseFilter::best;
        } else if (flag == "--pictures") {
            o.pictures = v;
        } else if (flag == "--scene") {
            o.scene = v;
        } else if (flag == "--sun") {
            float3 d;
            if (std::sscanf(v.c_str(), "%f,%f,%f", &d.x, &d.y, &d.z) != 3) throw std::invalid_argument("--sun: expected X,Y,Z");
            o.sun = d;
        } else {
            throw std::invalid_argument("unknown argument " + flag);
        }
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_backdrop: %s\n%s", e.what(), kUsage);
        return 2;
    }
    // The process id keeps runs at the same time apart: each writes its own fixtures and deletes
    // only those at the end.
    const fs::path fixtures = fs::temp_directory_path() / ("bench-backdrop-" + std::to_string(::getpid()));
    fs::create_directories(fixtures);
    testscenes::writeBoxGLB(fixtures / "dark-box.glb", {{0.04f, 0.04f, 0.04f}, 0, 0.8f}, 0.6f, 0.6f, 0.6f);
    testscenes::writeSphereGLB(fixtures / "glossy-sphere.glb", {{0.9f, 0.9f, 0.9f}, 1, 0.15f});
    // The name is the row's label, the exact text --scene must match and the start of the picture
    // file names, so changing one changes all three.
    const std::pair<const char*, fs::path> scenes[] = {
        {"sofa", KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"},
        {"milk truck (textured)", KESTRAVA_ASSETS_DIR "/models/CesiumMilkTruck-Draco.glb"},
        {"dark box", fixtures / "dark-box.glb"},
        {"glossy sphere", fixtures / "glossy-sphere.glb"},
    };
    if (!o.pictures.empty()) fs::create_directories(o.pictures);

    // This small denoiser is built only to ask which filter the choice leads to, so the heading
    // names the one really in use.
    const bool library = OIDN(8, 8, o.filter).usesLibrary();
    std::printf("%dx%d, %u spp denoised by %s, sky %s; display levels; load %s\n", o.width, o.height, o.spp,
                library ? "OpenImageDenoise" : "our own filter", o.sky.c_str(), loadAverage().c_str());
    std::printf("%-22s | %6s %5s %5s %5s | %5s %5s %5s | %6s %5s %5s | %5s %5s\n", "", "shadow", "noise", "", "",
                "drop", "", "", "border", "not", "alpha", "prod", "uct");
    // The column widths here repeat those of the row format in the loop; change them together or
    // the table loses its alignment.
    std::printf("%-22s | %6s %5s %5s %5s | %5s %5s %5s | %6s %5s %5s | %5s %5s\n", "scene", "pixels", "sky", "white",
                "trans", "sky", "white", "|err|", "pixels", "white", "not 0", "mean", "p95");
    for (const auto& [name, glb] : scenes) {
        // Compares the text, as o.scene is a std::string. A name that matches no scene leaves the
        // table with headings alone.
        if (!o.scene.empty() && o.scene != name) continue;
        backdropchecks::Scene s;
        s.glb = glb.string();
        s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/" + o.sky + ".hdr";
        s.width = o.width;
        s.height = o.height;
        s.samples = o.spp;
        s.denoise = o.filter;
        s.sunDirection = o.sun;
        try {
            const backdropchecks::Renders r = backdropchecks::render(s);
            const backdropchecks::Shadow sh = backdropchecks::shadow(r);
            const backdropchecks::Border b = backdropchecks::border(r);
            const backdropchecks::ProductMatch m = backdropchecks::product(r);
            std::printf("%-22s | %6zu %5.2f %5.2f %5.2f | %5.1f %5.1f %5.2f | %6zu %5zu %5zu | %5.2f %5.1f\n", name,
                        sh.pixels, sh.skyNoise, sh.whiteNoise, sh.transparentNoise, sh.skyDrop, sh.whiteDrop,
                        sh.dropError, b.pixels, b.notWhite, b.notClear, m.mean, m.p95);
            // Runs after the row is printed, so a picture that cannot be written adds a failure
            // line below figures that still stand. Only the first pair spells out its type; the
            // braced ones after it take the same. The sofa's first file is sofa-sky.png.
            if (!o.pictures.empty())
                for (const auto& [picture, kind] : {std::pair{&r.sky, "sky"}, {&r.open, "open"}, {&r.white, "white"},
                                                    {&r.transparent, "transparent"}})
                    writePicture(*picture, (o.pictures / (std::string(name) + "-" + kind + ".png")).string());
        } catch (const std::exception& e) {
            std::printf("%-22s failed: %s\n", name, e.what());
        }
        // Shows each row as soon as its scene is done, even when the output goes to a pipe or file
        // and would otherwise be held in a buffer.
        std::fflush(stdout);
    }
    fs::remove_all(fixtures);
    std::printf("load %s\n", loadAverage().c_str());
    return 0;
}
