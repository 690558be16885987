// The second process of the document tests, which the tests start and watch from outside:
//
//   scene_process save <package> <user folder> a|b   saves one of two small scenes once
//   scene_process loop <package> <user folder>       prints "ready", then saves the two scenes
//                                                    in turn into the package, printing "saved"
//                                                    after each, until it is killed
//   scene_process render <package> <png> <w> <h>     opens the package and renders it (16 samples
//                                                    with a fresh renderer) into a PNG
//   scene_process unsaved <user folder>              makes scene "a" as unsaved changes, lets the
//                                                    document timer write the recovery file, prints
//                                                    "ready" and waits to be killed
//
// The two saved scenes use files of the user folder ("a.glb", "b.glb", "oak.png", "walnut.png",
// "floor.png") that the test wrote.
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"
#include "image/PNGEncode.h"
#include "studio/StudioModel.h"
#include "testsupport/RunTask.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

using namespace kestrava;

namespace {

QUuid fixedId(int n) {
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0')));
}

SceneItem product(int id, const QString& file) {
    SceneItem item;
    item.id = fixedId(id);
    item.url = QUrl::fromLocalFile(file);
    item.info.boundsMin = {-0.5f, 0, -0.5f};
    item.info.boundsMax = {0.5f, 1, 0.5f};
    return item;
}

// Scene "b" differs from "a" in its look, a product's texture, a thumbnail's picture and one
// file of the package that only it uses.
void restore(StudioModel& model, const QString& user, bool b) {
    SceneItem first = product(1, user + "/a.glb");
    MaterialEdit oak;
    oak.baseTexture = user + "/oak.png";
    first.materials.insert(0, oak);
    SceneItem second = product(2, user + "/b.glb");
    second.position = {2, 0, 0};
    if (b) {
        MaterialEdit walnut;
        walnut.baseTexture = user + "/walnut.png";
        walnut.roughness = 0.25f;
        second.materials.insert(0, walnut);
    }
    Shot shot;
    shot.id = fixedId(30);
    shot.name = QStringLiteral("Hero");
    shot.camera = OrbitCamera{{0, 0.5f, 0}, 3, -20, 10, 30};
    ShotLook look = model.currentLook(); // only the exposure differs between the two scenes
    look.exposure = b ? 2.0f : 1.0f;
    shot.look = look;
    shot.thumbnail = QImage(64, 48, QImage::Format_RGBA8888);
    shot.thumbnail.fill(b ? Qt::blue : Qt::red);
    model.restore({first, second}, {}, look, std::nullopt, 35.0f, {shot}, shot.id);
    model.look().setFloorMaps(user + "/floor.png", std::nullopt, std::nullopt);
}

// Saving needs no picture; without a renderer to build, the process starts and saves quickly.
void withoutRenderer(StudioModel& model) {
    model.rendererHost().setRendererBuilder([](const Settings&, const std::string&) -> std::shared_ptr<Renderer> {
        throw std::runtime_error("this process renders nothing");
    });
}

int render(const QString& package, const QString& png, QSize size) {
    StudioModel model;
    model.rendererHost().setViewportPixels(size);
    kestrava::testing::runTask(SceneDocument::open(QUrl::fromLocalFile(package), &model, false, {}));
    if (!kestrava::testing::runUntil([&] { return !model.rendererHost().loading() && model.renderer(); },
                                     std::chrono::minutes(2)) ||
        model.error()) {
        std::fprintf(stderr, "the scene did not open: %s\n", qPrintable(model.error().value_or("timed out")));
        return 1;
    }
    Renderer renderer(model.makeSettings(size), model.rendererHost().shaderSource());
    renderer.camera() = model.renderer()->camera();
    renderer.renderBlocking(16);
    writePNG(renderer.tonemappedBytes(nullptr, nullptr, false), size.width(), size.height(), false, png.toStdString());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        if (args.size() == 6 && args[1] == "render")
            return render(args[2], args[3], QSize(args[4].toInt(), args[5].toInt()));
        if (args.size() == 5 && args[1] == "save") {
            StudioModel model;
            withoutRenderer(model);
            restore(model, args[3], args[4] == "b");
            SceneDocument::SavedCopies copies;
            SceneDocument::save(model, QUrl::fromLocalFile(args[2]), copies);
            return 0;
        }
        if (args.size() == 4 && args[1] == "loop") {
            StudioModel model;
            withoutRenderer(model);
            SceneDocument::SavedCopies copies;
            std::puts("ready");
            std::fflush(stdout);
            for (bool b = true;; b = !b) {
                restore(model, args[3], b);
                SceneDocument::save(model, QUrl::fromLocalFile(args[2]), copies);
                std::puts("saved");
                std::fflush(stdout);
            }
        }
        if (args.size() == 3 && args[1] == "unsaved") {
            StudioModel model;
            withoutRenderer(model);
            SceneDocuments documents(model, {}, SceneDocuments::Clock::manual);
            restore(model, args[2], false);
            // A second apart, each tick's work lands before the next.
            for (int tick = 0; tick < 15; ++tick) {
                documents.tick();
                kestrava::testing::runUntil([&] { return !documents.working(); });
            }
            if (!SceneDocument::Recovery::exists()) throw std::runtime_error("no recovery file was written");
            std::puts("ready");
            std::fflush(stdout);
            for (;;) ::pause();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: scene_process save|loop|render|unsaved …\n");
    return 2;
}
