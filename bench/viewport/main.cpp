// The live view as the user feels it: the real widget, offscreen at 960 × 540, driven at 60 Hz
// with synthetic pointer input on the sample scenes. For an orbit gesture and a product drag it
// reports the time between pictures reaching the screen (median, 95th percentile, worst), the
// main thread's busy time per display tick (pointer handling, frame encoding, pictures arriving,
// painting), and the time from a pointer event to the first
// picture that shows its effect.
//
//   bench_viewport [ticks per gesture] [glb ...]
#include "../Median.h"
#include "studio/StudioModel.h"
#include "viewport/ViewportView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

using namespace kestrava;

namespace {

constexpr int kWidth = 960, kHeight = 540;
constexpr double kTick = 1.0 / 60;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

struct Figures {
    std::vector<double> frameMs, busyMs, latencyMs;
};

// One gesture: a press at `from`, then one pointer move per display tick along `step`, each tick
// running the frame loop and the events that arrived, then a release.
Figures gesture(ViewportView& view, QPointF from, QPointF step, int ticks) {
    Figures f;
    std::vector<double> shownAt;
    struct Pending {
        double at;
        quint64 encoded;
    };
    std::deque<Pending> pending;
    const auto connection = QObject::connect(&view, &ViewportView::pictureShown, [&] {
        const double t = now();
        shownAt.push_back(t);
        while (!pending.empty() && pending.front().encoded < view.picturesShown()) {
            f.latencyMs.push_back((t - pending.front().at) * 1000);
            pending.pop_front();
        }
    });
    send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    QPointF at = from;
    double next = now();
    for (int i = 0; i < ticks; ++i) {
        const double start = now();
        at += step;
        send(view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        // The first frame encoded after the event shows it.
        pending.push_back({start, view.framesEncoded()});
        double busy = now() - start;
        // The view's own display timer runs the frame loop; pictures arrive as events. Everything
        // the main thread does until the next tick is counted.
        next += kTick;
        while (now() < next) {
            const double before = now();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            busy += now() - before;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        f.busyMs.push_back(busy * 1000);
    }
    send(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    QObject::disconnect(connection);
    for (size_t i = 1; i < shownAt.size(); ++i) f.frameMs.push_back((shownAt[i] - shownAt[i - 1]) * 1000);
    return f;
}

void report(const char* scene, const char* what, const Figures& f) {
    std::printf("%-30s %-8s %6zu %8.1f %8.1f %8.1f %10.2f %10.2f %10.1f\n", scene, what, f.frameMs.size() + 1,
                median(f.frameMs), percentile(f.frameMs, 0.95),
                f.frameMs.empty() ? 0.0 : *std::max_element(f.frameMs.begin(), f.frameMs.end()), median(f.busyMs),
                percentile(f.busyMs, 0.95), median(f.latencyMs));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(10, std::atoi(argv[1])) : 120;
    std::vector<std::string> scenes;
    for (int i = 2; i < argc; ++i) scenes.emplace_back(argv[i]);
    if (scenes.empty())
        scenes = {KESTRAVA_ASSETS_DIR "/models/GlamVelvetSofa.glb",
                  KESTRAVA_ASSETS_DIR "/models/WaterBottle-Draco-WebP.glb",
                  KESTRAVA_ASSETS_DIR "/models/MetalRoughSpheresNoTextures.glb"};

    std::printf("%dx%d view, 60 Hz ticks, %d ticks per gesture, full preview quality, sky backdrop\n", kWidth, kHeight,
                ticks);
    std::printf("%-30s %-8s %6s %8s %8s %8s %10s %10s %10s\n", "scene", "gesture", "frames", "med ms", "p95 ms",
                "worst ms", "main med", "main p95", "event>pic");
    for (const std::string& path : scenes) {
        StudioModel model(StudioResources::bundled());
        ViewportView view(model);
        view.resize(kWidth, kHeight);
        view.show();
        model.add(QUrl::fromLocalFile(QString::fromStdString(path)), false);
        if (!QTest::qWaitFor([&] { return model.renderer() && !model.loading(); }, 300000) || model.error()) {
            std::fprintf(stderr, "could not load %s\n", path.c_str());
            return 1;
        }
        // Warm up: the first frames build the live-view objects.
        const quint64 warm = view.picturesShown();
        if (!QTest::qWaitFor([&] { return view.picturesShown() > warm + 5; }, 60000)) {
            std::fprintf(stderr, "no pictures from %s\n", path.c_str());
            return 1;
        }
        const std::string name = path.substr(path.find_last_of('/') + 1);
        // Orbit: a press on empty space (the top-left corner shows sky) and a sideways drag.
        model.setSelection(std::nullopt);
        report(name.c_str(), "orbit", gesture(view, {20, 20}, {3, 0}, ticks));
        // Product drag: a press on the product in the middle of the view slides it on the floor.
        model.renderer()->camera() =
            OrbitCamera::fitting(model.renderer()->worldBounds(0).first, model.renderer()->worldBounds(0).second);
        report(name.c_str(), "drag", gesture(view, {kWidth / 2.0, kHeight / 2.0}, {1, 0}, ticks));
    }
    std::printf("load: ");
    std::fflush(stdout);
    return std::system("cat /proc/loadavg") == 0 ? 0 : 1;
}
