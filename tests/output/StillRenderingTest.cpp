#include "output/ImagePlan.h"

#include "JobScene.h"
#include "TestFolder.h"
#include "image/ImageDecode.h"
#include "kestrava/core/ReadFile.h"
#include "output/OutputNames.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

DecodedImage readImage(const fs::path& png) { return decodeImage(readRegularFile(png, 1 << 24)); }

// PNG colour type, from the header: 2 RGB, 6 RGBA.
int colourType(const fs::path& png) { return readRegularFile(png, 1 << 24).at(25); }

// Two cameras of the scene "Chair + 1", each a still on the studio's scene at 48 × 32 and 4
// samples, named as still batches name them; `change` adjusts every plan.
std::vector<ImagePlan> batch(const fs::path& folder, Backdrop backdrop,
                             const std::function<void(StillPlan&)>& change = {}) {
    OrbitCamera front = OrbitCamera::fitting({-0.8f, 0, -0.5f}, {0.9f, 1, 0.5f});
    OrbitCamera side = front;
    side.azimuthDeg += 60;
    std::vector<ImagePlan> plans;
    for (const auto& [name, camera] : {std::pair{"Front/Left", front}, std::pair{"Side", side}}) {
        StillPlan plan;
        plan.file = folder / (outputName({"Chair + 1", name}) + ".png");
        plan.camera = camera;
        plan.width = 48;
        plan.height = 32;
        plan.image.samples = 4;
        plan.image.backdrop = backdrop;
        if (change) change(plan);
        plans.push_back(plan);
    }
    return plans;
}

JobOutcome renderOn(Renderer& renderer, const std::vector<ImagePlan>& plans, const JobHooks& hooks) {
    return renderPlans(plans, {&renderer, {}}, hooks);
}

// Every image is named after the scene and its camera, and the progress moves within each image
// as its samples come in, not only from one image to the next.
TEST(DirectStills, NamesEveryImageAndReportsProgressWithinIt) {
    const TestFolder dir("direct-stills");
    const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30, Backdrop::white);
    std::vector<int64_t> progress;
    std::vector<double> within;
    // Two chunks of four samples.
    const std::vector<ImagePlan> b = batch(dir / "out", Backdrop::white, [](StillPlan& p) { p.image.samples = 8; });
    const JobOutcome outcome = renderOn(*renderer, b,
                                                  {{},
                                                   [&](int64_t done) { progress.push_back(done); },
                                                   [&](double share) { within.push_back(share); }});

    EXPECT_EQ(outcome.end, JobOutcome::End::completed) << outcome.failure;
    const fs::path first = dir / "out" / "Chair + 1 \u2013 Front-Left.png",
                   second = dir / "out" / "Chair + 1 \u2013 Side.png";
    EXPECT_EQ(outcome.outputs, (std::vector<fs::path>{first, second}));
    EXPECT_EQ(progress, (std::vector<int64_t>{1, 2}));
    for (const fs::path& png : {first, second}) {
        EXPECT_EQ(colourType(png), 2) << "over white: no alpha";
        const DecodedImage image = readImage(png);
        EXPECT_EQ(image.width, 48);
        EXPECT_EQ(image.height, 32);
        EXPECT_EQ(image.rgba[0], 255) << "the top-left corner shows the white backdrop";
    }
    // Within each image the share grows as the samples come in, within a chunk too, through each
    // chunk's end.
    std::vector<std::vector<double>> images;
    for (size_t i = 0; i < within.size(); ++i) {
        if (i == 0 || within[i] < within[i - 1]) images.emplace_back();
        images.back().push_back(within[i]);
    }
    ASSERT_EQ(images.size(), 2u);
    for (const std::vector<double>& shares : images) {
        EXPECT_NE(std::find(shares.begin(), shares.end(), 0.5), shares.end()) << "the first chunk's end";
        EXPECT_EQ(shares.back(), 1.0);
    }
}

TEST(DirectStills, TransparentBackdropKeepsStraightAlpha) {
    const TestFolder dir("direct-alpha");
    const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30, Backdrop::transparent);
    std::vector<ImagePlan> b = batch(dir.path(), Backdrop::transparent, [](StillPlan& p) {
        p.width = 96;
        p.height = 64;
        p.image.samples = 16;
    });
    b.resize(1);
    const JobOutcome outcome = renderOn(*renderer, b, {});
    ASSERT_EQ(outcome.end, JobOutcome::End::completed) << outcome.failure;
    ASSERT_EQ(colourType(outcome.outputs.at(0)), 6);
    const DecodedImage image = readImage(outcome.outputs.at(0));
    // The white sphere's rim against nothing: part-covered pixels keep the sphere's own colour
    // (straight alpha), not a colour darkened by their coverage (premultiplied).
    int rim = 0, opaqueWhite = 0;
    for (size_t k = 0; k < image.rgba.size(); k += 4) {
        const int a = image.rgba[k + 3], r = image.rgba[k], g = image.rgba[k + 1], b2 = image.rgba[k + 2];
        if (a == 255 && std::min({r, g, b2}) > 200) ++opaqueWhite;
        if (a > 20 && a < 160 && std::min({r, g, b2}) > 200) ++rim;
    }
    EXPECT_GT(opaqueWhite, 0);
    EXPECT_GT(rim, 0) << "no bright part-covered pixel: colours look premultiplied";
    EXPECT_EQ(image.rgba[3], 0) << "nothing behind the top-left corner";
}

TEST(DirectStills, CancelStopsBeforeTheNextImage) {
    const TestFolder dir("direct-cancel");
    const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30);
    int64_t done = 0;
    const JobOutcome outcome = renderOn(*renderer, batch(dir.path(), Backdrop::sky),
                                        {[&] { return done >= 1; }, [&](int64_t d) { done = d; }});
    EXPECT_EQ(outcome.end, JobOutcome::End::cancelled);
    EXPECT_EQ(outcome.outputs.size(), 1u);
    EXPECT_EQ(filesIn(dir.path()).size(), 4u) << "two models, the sky and one image";
}

// A cancel reaches an image between its chunks of samples, in the image itself or in one of its
// light layers (each a render as long as the image): the job ends cancelled and nothing of that
// image is written, neither its PNG nor its masks nor a layer.
TEST(DirectStills, CancelBetweenChunksWritesNothingOfTheImage) {
    struct Case {
        const char* name;
        int cancelAfter; // progress reports, over the image and its layers
    };
    // Progress also comes within a chunk, so how many reports arrive between the cancel and the
    // render's stop depends on timing; what must hold is that the job ends cancelled with nothing
    // of the image written.
    // 16 samples: four chunks of four for the image, four for each layer.
    for (const Case& c : {Case{"image", 1}, Case{"light layer", 5}}) {
        const TestFolder dir("direct-cancel-within");
        const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30);
        std::vector<ImagePlan> b = batch(dir / "out", Backdrop::sky, [](StillPlan& p) {
            p.image.samples = 16;
            p.image.idMasks = true;
            p.image.lightLayers = true;
        });
        int chunks = 0;
        int64_t imagesDone = 0;
        const JobOutcome outcome = renderOn(*renderer, b,
                                            {[&] { return chunks >= c.cancelAfter; },
                                             [&](int64_t done) { imagesDone = done; }, [&](double) { ++chunks; }});
        EXPECT_EQ(outcome.end, JobOutcome::End::cancelled) << c.name << ": " << outcome.failure;
        EXPECT_TRUE(outcome.outputs.empty()) << c.name;
        EXPECT_EQ(imagesDone, 0) << c.name;
        EXPECT_FALSE(fs::exists(dir / "out") && !fs::is_empty(dir / "out")) << c.name << ": a file was written";
        EXPECT_EQ(renderer->lightGroup(), std::nullopt) << c.name << ": every source's light again";
    }
}

TEST(DirectStills, UnwritableFolderFailsWithTheReason) {
    const TestFolder dir("direct-unwritable");
    const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30);
    std::ofstream(dir / "taken") << "a file, not a folder";
    const JobOutcome outcome = renderOn(*renderer, batch(dir / "taken", Backdrop::sky), {});
    EXPECT_EQ(outcome.end, JobOutcome::End::failed);
    EXPECT_TRUE(outcome.outputs.empty());
    EXPECT_EQ(outcome.failure, "could not create folder " + (dir / "taken").string() + ": Not a directory");
}

TEST(DirectStills, FullDiskEndsTheBatchAndKeepsWhatWasWritten) {
    const TestFolder dir("direct-full");
    const auto renderer = testscenes::twoSpheres(dir.path(), 40, 30);
    const std::vector<ImagePlan> b = batch(dir / "out", Backdrop::sky, [](StillPlan& p) {
        p.image.lightLayers = true;
        p.image.idMasks = true;
        p.width = 128;
        p.height = 96;
    });
    // A file size limit stands in for a full disk: the small PNG and masks fit, the first float
    // EXR layer does not.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = 12 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const JobOutcome outcome = renderOn(*renderer, b, {});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(outcome.end, JobOutcome::End::failed);
    EXPECT_EQ(outcome.failure,
              "could not write Chair + 1 \u2013 Front-Left \u2013 Light \u2013 Sun.exr: File too large");
    EXPECT_TRUE(outcome.outputs.empty()) << "the image under way is not listed";
    EXPECT_EQ(filesIn(dir / "out"), (std::vector<std::string>{"Chair + 1 \u2013 Front-Left \u2013 Masks.txt",
                                                              "Chair + 1 \u2013 Front-Left \u2013 Materials.png",
                                                              "Chair + 1 \u2013 Front-Left \u2013 Objects.png",
                                                              "Chair + 1 \u2013 Front-Left.png"}))
        << "what was written stays, and no temporary is left";
    EXPECT_EQ(renderer->lightGroup(), std::nullopt);
}

} // namespace
