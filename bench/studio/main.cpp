// Studio edits on the sample product, timed from the model call to the moment the change is in
// the live renderer: a sun change (the look re-applied), a material colour (one material record
// patched), a product move (a live transform, and the acceleration rebuild that ends the drag)
// and a structural reload (adding a second product, read from the cache, until the new renderer
// is installed). The reload's peer is the renderer built straight from the same settings,
// measured alternately in the same run. Prints medians in milliseconds.
#include "../Load.h"
#include "../Median.h"
#include "studio/StudioModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using namespace kestrava;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 300000) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

template <typename Edit>
double medianMs(int runs, Edit&& edit) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const double t0 = now();
        edit(i);
        ms.push_back((now() - t0) * 1000);
    }
    return median(ms);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QUrl sofa =
        QUrl::fromLocalFile(argc > 1 ? QString::fromLocal8Bit(argv[1])
                                     : QStringLiteral(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb"));
    const int reloads = argc > 2 ? std::atoi(argv[2]) : 5;
    std::printf("load average at start: %s\n", loadAverage().c_str());

    StudioModel model;
    const QSize pixels = model.rendererHost().viewportPixels();
    std::printf("viewport %d × %d, product %s\n", pixels.width(), pixels.height(),
                sofa.toLocalFile().toUtf8().constData());
    model.add(sofa, false);
    if (!waitFor([&] { return model.renderer() && !model.rendererHost().loading(); }) || model.error()) {
        std::fprintf(stderr, "the product did not load: %s\n",
                     model.error().value_or("timed out").toUtf8().constData());
        return 1;
    }
    const QUuid id = model.items().first().id;

    const double sun = medianMs(200, [&](int i) { model.look().set(&ShotLook::sunAzimuth, float(i % 360)); });
    model.setSelection(id);
    model.setSelectedMaterial(0);
    const double colour = medianMs(200, [&](int i) {
        model.editMaterial([&](MaterialEdit& e) { e.color = float3(float(i % 100) / 100, 0.2f, 0.3f); });
    });
    model.endEdit();
    const double move =
        medianMs(200, [&](int i) { model.edit(id, [&](SceneItem& s) { s.position.x = float(i % 50) * 0.01f; }); });
    std::vector<double> ends;
    for (int i = 0; i < 20; ++i) {
        model.edit(id, [&](SceneItem& s) { s.position.z = float(i) * 0.01f; });
        const double t0 = now();
        model.endEdit();
        ends.push_back((now() - t0) * 1000);
    }

    std::vector<double> adds, peers;
    for (int i = 0; i < reloads; ++i) {
        const qint64 versions = model.rendererHost().rendererVersion();
        const double t0 = now();
        model.add(sofa, false);
        const auto built = [&] {
            return model.rendererHost().rendererVersion() > versions && !model.rendererHost().loading();
        };
        if (!waitFor(built) || model.error()) {
            std::fprintf(stderr, "the reload failed: %s\n", model.error().value_or("timed out").toUtf8().constData());
            return 1;
        }
        adds.push_back((now() - t0) * 1000);

        const Settings settings = model.makeSettings(model.rendererHost().viewportPixels());
        const double p0 = now();
        { Renderer peer(settings, model.rendererHost().shaderSource()); }
        peers.push_back((now() - p0) * 1000);

        model.setSelection(model.items().last().id);
        model.removeSelected();
        if (!waitFor([&] { return !model.rendererHost().loading() && model.rendererHost().itemIDs().size() == 1; }))
            return 1;
    }

    std::printf("sun change (look re-applied)        median %8.1f µs\n", sun * 1000);
    std::printf("material colour (record patched)    median %8.1f µs\n", colour * 1000);
    std::printf("product move (live transform)       median %8.1f µs\n", move * 1000);
    std::printf("end of the move (accel rebuilt)     median %8.1f µs\n", median(ends) * 1000);
    std::printf("add a product (reload installed)    median %8.1f ms over %d\n", median(adds), reloads);
    std::printf("  peer: renderer built directly     median %8.1f ms (studio / peer %.2f)\n", median(peers),
                median(adds) / median(peers));
    std::printf("load average at end: %s\n", loadAverage().c_str());
    return 0;
}
