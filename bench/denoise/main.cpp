// How close a short denoised render comes to a long one: every sample model rendered at 64
// samples per pixel and denoised with OpenImageDenoise and with our own filter, and rendered raw at
// 512 samples, each against a 4096-sample reference of the same view. The error is the RMSE of the
// finished 8-bit pictures (what the user sees), over the whole frame and over the pixels where the
// camera sees the product. Long renders are cached beside the build, keyed by model, size, samples,
// sky, backdrop and the kernel module's time.
#include "../Load.h"
#include "../Median.h"
#include "BackdropChecks.h"
#include "image/ImageDecode.h"
#include "renderer/Denoiser.h"
#include "renderer/FinalRender.h"
#include "renderer/Renderer.h"
#include "renderer/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

struct Options {
    int width = 512, height = 384;
    uint32_t spp = 64, rawSpp = 512, referenceSpp = 4096;
    std::string sky = "venice_sunset_1k";
    Backdrop backdrop = Backdrop::sky;
    fs::path models = KESTRAVA_ASSETS_DIR "/models";
    fs::path cache = "bench-denoise-cache";
    fs::path pictures; // when set: noisy, denoised and reference PNGs of every model
    std::string only;  // a part of the model file names to keep
    // Take cached references made by other kernels: for trying denoiser settings when the kernels
    // changed nothing that shows.
    bool anyKernels = false;
};

const char* const kUsage =
    "usage: bench_denoise [--size WxH] [--spp N] [--raw N] [--reference N] [--sky NAME]\n"
    "                     [--backdrop sky|white|transparent]\n"
    "                     [--models DIR] [--cache DIR] [--pictures DIR] [--only TEXT] [--any-kernels]\n";

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        if (flag == "--any-kernels") {
            o.anyKernels = true;
            continue;
        }
        if (i + 1 >= argc) throw std::invalid_argument(flag + " needs a value");
        const std::string v = argv[++i];
        if (flag == "--size") {
            if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2 || o.width <= 0 || o.height <= 0)
                throw std::invalid_argument("--size: expected WxH");
        } else if (flag == "--spp") {
            o.spp = uint32_t(std::stoul(v));
        } else if (flag == "--raw") {
            o.rawSpp = uint32_t(std::stoul(v));
        } else if (flag == "--reference") {
            o.referenceSpp = uint32_t(std::stoul(v));
        } else if (flag == "--sky") {
            o.sky = v;
        } else if (flag == "--backdrop") {
            if (v == "sky")
                o.backdrop = Backdrop::sky;
            else if (v == "white")
                o.backdrop = Backdrop::white;
            else if (v == "transparent")
                o.backdrop = Backdrop::transparent;
            else
                throw std::invalid_argument("--backdrop: sky, white or transparent");
        } else if (flag == "--models") {
            o.models = v;
        } else if (flag == "--cache") {
            o.cache = v;
        } else if (flag == "--pictures") {
            o.pictures = v;
        } else if (flag == "--only") {
            o.only = v;
        } else {
            throw std::invalid_argument("unknown argument " + flag);
        }
    }
    return o;
}

FinalPicture render(Renderer& r, uint32_t samples, Backdrop backdrop, std::optional<DenoiseFilter> filter) {
    FinalRender job(r);
    FinalRenderRequest request;
    request.samples = samples;
    request.backdrop = backdrop;
    request.denoise = filter.has_value();
    if (filter) request.filter = *filter;
    return *job.render(request);
}

// The cached render for `key` made by the most recent kernels (by the module's time in its name),
// or nothing.
fs::path newestReference(const fs::path& cache, const std::string& key) {
    fs::path newest;
    long long newestStamp = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(cache, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(key + "-") || entry.path().extension() != ".png") continue;
        // A signed count: the file clock's epoch may lie in the future.
        const std::string stamp = entry.path().stem().string().substr(key.size() + 1);
        const size_t digits = stamp.starts_with('-') ? 1 : 0;
        if (stamp.size() == digits ||
            !std::all_of(stamp.begin() + long(digits), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        const long long value = std::stoll(stamp);
        if (newest.empty() || value > newestStamp) {
            newest = entry.path();
            newestStamp = value;
        }
    }
    return newest;
}

// A long raw render, from the cache when an earlier run made it with the same kernels.
std::vector<uint8_t> longRender(Renderer& r, const Options& o, const fs::path& model, uint32_t samples) {
    const fs::path module = Renderer::defaultShaderSource();
    const auto stamp = fs::last_write_time(module).time_since_epoch().count();
    const std::string key = model.stem().string() + "-" + std::to_string(o.width) + "x" + std::to_string(o.height) +
                            "-" + std::to_string(samples) + "-" + o.sky + "-" + std::string(title(o.backdrop));
    fs::path file = o.cache / (key + "-" + std::to_string(stamp) + ".png");
    if (o.anyKernels) {
        const fs::path newest = newestReference(o.cache, key);
        if (!newest.empty()) file = newest;
    }
    if (fs::exists(file)) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        DecodedImage image = decodeImage(bytes);
        if (image.width == o.width && image.height == o.height) return image.rgba;
    }
    FinalPicture picture = render(r, samples, o.backdrop, std::nullopt);
    picture.alpha = true; // keep every byte as rendered
    fs::create_directories(o.cache);
    writePicture(picture, file.string());
    return picture.rgba;
}

// RMSE in 8-bit levels over the colour of the pixels the mask keeps (all when it is empty).
double rmse(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const std::vector<bool>& mask) {
    double sum = 0;
    size_t n = 0;
    for (size_t p = 0; p * 4 < a.size(); ++p) {
        if (!mask.empty() && !mask[p]) continue;
        for (int k = 0; k < 4; ++k) {
            const double d = double(a[p * 4 + k]) - double(b[p * 4 + k]);
            sum += d * d;
        }
        n += 4;
    }
    return n ? std::sqrt(sum / double(n)) : 0;
}

struct Errors {
    double frame, product;
};

Errors errors(const std::vector<uint8_t>& rgba, const std::vector<uint8_t>& ref, const std::vector<bool>& product) {
    return {rmse(rgba, ref, {}), rmse(rgba, ref, product)};
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_denoise: %s\n%s", e.what(), kUsage);
        return 2;
    }
    std::vector<fs::path> models;
    for (const auto& entry : fs::directory_iterator(o.models))
        if (entry.path().extension() == ".glb" && entry.path().filename().string().find(o.only) != std::string::npos)
            models.push_back(entry.path());
    std::sort(models.begin(), models.end());
    if (!o.pictures.empty()) fs::create_directories(o.pictures);
    const bool library = OIDN(8, 8).usesLibrary();

    std::printf("%dx%d, sky %s, backdrop %s; RMSE in 8-bit levels against %u spp; load %s\n", o.width, o.height,
                o.sky.c_str(), std::string(title(o.backdrop)).c_str(), o.referenceSpp, loadAverage().c_str());
    if (!library) std::printf("OpenImageDenoise is not installed: its columns show our own filter\n");
    std::printf("%-28s %7s %7s %7s %7s | %7s %7s %7s | %6s %6s\n", "", "raw", "own", "OIDN", "raw", "product",
                "", "", "own", "OIDN");
    std::printf("%-28s %7u %7u %7u %7u | %7s %7s %7s | %6s %6s\n", "model", o.spp, o.spp, o.spp, o.rawSpp, "own",
                "OIDN", "raw", "s", "s");
    std::vector<double> oidnFrame, rawFrame, ownFrame;
    int noWorse = 0, scored = 0;
    for (const fs::path& model : models) {
        Settings s;
        // Placed as an object, so picking knows the product.
        s.objects.push_back(SceneObject{model.string(), std::nullopt, float4x4(), {}, {}});
        s.hdr = KESTRAVA_SOURCE_DIR "/resources/skies/" + o.sky + ".hdr";
        s.width = o.width;
        s.height = o.height;
        applyBackdrop(s, o.backdrop);
        try {
            Renderer r(s);
            const std::vector<uint8_t> ref = longRender(r, o, model, o.referenceSpp);
            const std::vector<uint8_t> raw = longRender(r, o, model, o.rawSpp);
            const FinalPicture noisy = render(r, o.spp, o.backdrop, std::nullopt);
            const FinalPicture own = render(r, o.spp, o.backdrop, DenoiseFilter::own);
            const FinalPicture oidn = render(r, o.spp, o.backdrop, DenoiseFilter::best);
            const std::vector<bool> product = backdropchecks::productMask(r);
            const Errors en = errors(noisy.rgba, ref, product), eo = errors(own.rgba, ref, product),
                         el = errors(oidn.rgba, ref, product), er = errors(raw, ref, product);
            ++scored;
            if (el.frame <= er.frame) ++noWorse;
            oidnFrame.push_back(el.frame);
            ownFrame.push_back(eo.frame);
            rawFrame.push_back(er.frame);
            std::printf("%-28s %7.2f %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f | %6.2f %6.2f %s\n",
                        model.stem().c_str(), en.frame, eo.frame, el.frame, er.frame, eo.product, el.product,
                        er.product, own.denoiseSeconds, oidn.denoiseSeconds,
                        el.frame <= er.frame ? "" : "(OIDN worse than raw)");
            if (!o.pictures.empty()) {
                const std::string base = (o.pictures / model.stem()).string();
                writePicture(noisy, base + "-noisy.png");
                writePicture(own, base + "-own.png");
                writePicture(oidn, base + "-oidn.png");
                FinalPicture long_ = noisy;
                long_.rgba = ref;
                writePicture(long_, base + "-reference.png");
            }
        } catch (const std::exception& e) {
            std::printf("%-28s failed: %s\n", model.stem().c_str(), e.what());
        }
        std::fflush(stdout);
    }
    if (scored > 0)
        std::printf("medians: own %u spp %.2f, OIDN %u spp %.2f, raw %u spp %.2f; OIDN at %u spp no worse than raw "
                    "%u spp on %d of %d models; load %s\n",
                    o.spp, median(ownFrame), o.spp, median(oidnFrame), o.rawSpp, median(rawFrame), o.spp, o.rawSpp,
                    noWorse, scored, loadAverage().c_str());
    return 0;
}
