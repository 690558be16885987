// What the document timer costs the main thread while the editor sits idle with a large scene:
// 1,000, 20,000 and 50,000 lights, and 10,000 products, each once as just opened (nothing unsaved)
// and once with unsaved changes (the recovery file is due). The real one-second timer runs with
// the event loop for the whole window; nothing is edited meanwhile. Per case: the main thread's
// processor time over the window as a share of it (its busy share), and the longest the event
// loop went without answering (a 10 ms timer's longest lateness), and for an opened scene what
// marking it clean took, as opening or saving it does. No renderer is built: the cost
// measured is the documents' alone. The peer, in the same run and alternating with the cases, is
// the same window with no scene at all.
//
// Usage: bench_document_timer [seconds]   (default 20)
#include "../Load.h"
#include "documents/SceneDocuments.h"
#include "studio/StudioModel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

using namespace kestrava;

namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Case {
    const char* name;
    int lights;
    int products;
    bool unsaved;
};

struct Figures {
    double busy = 0;      // share of the window
    double longest = 0;   // milliseconds
    double markClean = 0; // milliseconds on the main thread, as an open or a save takes them
};

void withoutRenderer(StudioModel& model) {
    model.rendererHost().setRendererBuilder([](const Settings&, const std::string&) -> std::shared_ptr<Renderer> {
        throw std::runtime_error("no renderer in the benchmark");
    });
}

void fill(StudioModel& model, const Case& c) {
    QList<StudioLight> lights;
    for (int i = 0; i < c.lights; ++i)
        lights.append(StudioLight::make(StudioLight::Kind(i % 3), {float(i % 100), 2, float(i / 100)}, 0.5f));
    QList<SceneItem> items;
    for (int i = 0; i < c.products; ++i) {
        SceneItem item;
        item.url = QUrl::fromLocalFile(QStringLiteral("/products/product %1.glb").arg(i));
        item.position = {float(i % 100) * 2, 0, float(i / 100) * 2};
        item.info.boundsMin = {-0.5f, 0, -0.5f};
        item.info.boundsMax = {0.5f, 1, 0.5f};
        items.append(item);
    }
    model.restore(items, lights, model.currentLook(), std::nullopt, 35.0f, {}, std::nullopt);
}

Figures idle(const Case& c, int seconds) {
    StudioModel model;
    withoutRenderer(model);
    SceneDocuments documents(model, {}, SceneDocuments::Clock::system);
    fill(model, c);
    QElapsedTimer marking;
    marking.start();
    if (!c.unsaved) model.markClean();
    const double markClean = double(marking.nsecsElapsed()) / 1e6;
    // Whatever the restore started settles first.
    QEventLoop settle;
    QTimer::singleShot(2000, &settle, &QEventLoop::quit);
    settle.exec();

    QElapsedTimer wall;
    double longest = 0;
    QElapsedTimer sinceLast;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        longest = std::max(longest, double(sinceLast.nsecsElapsed()) / 1e6 - 10);
        sinceLast.restart();
    });
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpu0 = threadSeconds();
    wall.start();
    sinceLast.start();
    probe.start();
    loop.exec();
    const double busy = (threadSeconds() - cpu0) / (double(wall.nsecsElapsed()) / 1e9);
    return {busy, std::max(longest, 0.0), markClean};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // the recovery file written is the test one
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
    const Case cases[] = {
        {"1,000 lights", 1000, 0, false},      {"1,000 lights", 1000, 0, true},
        {"20,000 lights", 20000, 0, false},    {"20,000 lights", 20000, 0, true},
        {"50,000 lights", 50000, 0, false},    {"50,000 lights", 50000, 0, true},
        {"10,000 products", 0, 10000, false},  {"10,000 products", 0, 10000, true},
    };
    const Case empty{"no scene", 0, 0, false};
    std::printf("load average: %s\n", loadAverage().c_str());
    std::printf("idle for %d s per case, the real one-second document timer running\n", seconds);
    std::printf("%-16s %-8s %10s %14s %16s %18s\n", "scene", "state", "busy", "longest (ms)", "peer busy",
                "mark clean (ms)");
    for (const Case& c : cases) {
        const Figures peer = idle(empty, seconds);
        const Figures figures = idle(c, seconds);
        std::printf("%-16s %-8s %9.1f%% %14.1f %15.1f%% %18.1f\n", c.name, c.unsaved ? "unsaved" : "opened",
                    figures.busy * 100, figures.longest, peer.busy * 100, c.unsaved ? 0.0 : figures.markClean);
        std::fflush(stdout);
    }
    return 0;
}
