// The live view as the user feels it: the real widget, offscreen at 1280 × 800, on the sample sofa,
// replaying one scripted editing session with pointer input at 60 Hz: an orbit drag, a drag of the
// gizmo's X arrow, a colour change and a backdrop change. Each run prints
//   - pictures a second during each drag,
//   - edit-to-screen latency over every edit of the session (pointer moves included): from the
//     edit to the first picture that shows it, median, 95th percentile and the worst edit,
//   - where the time of the slowest twentieth of the edits went, step by step (see Step below),
//   - the age of the picture shown after an edit: how many edits behind it was (must be 0),
//   - the time from the last edit to the sharp picture (96 samples, denoised) on screen, and where
//     that went: the calm before sharpening, tracing the samples, denoising, showing it,
// then, over the runs, the spread of each figure and one line per goal: whether it held in every
// run. The processors it may use and the machine's load come first and last.
//
//   bench_viewport [--runs N] [--trace] [seconds per drag] [glb]
//
// --trace prints every edit's steps, in the order they were made. The goals are an 8-core
// computer's; keep other timed work away while it runs:
//   build/bin/bench_viewport --runs 5
#include "../Load.h"
#include "../Median.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "viewport/Gizmo.h"
#include "viewport/ViewGeometry.h"
#include "viewport/ViewportView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <sched.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace kestrava;

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr double kTick = 1.0 / 60;

// The goals the live view is held to.
constexpr double kLatencyGoalMs = 80;   // 95th percentile of edit to screen, at most
constexpr double kOrbitGoal = 24;       // pictures a second while orbiting, at least
constexpr double kSharpGoalSeconds = 8; // last edit to the sharp picture, at most

double now() { return steadySeconds(); }

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

int usableProcessors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : int(std::thread::hardware_concurrency());
}

void send(QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, w.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &event);
}

// The steps of an edit's way to the screen, each from the end of the one before.
enum Step { waiting, applying, encoding, queued, tracing, upscaling, picturing, readingBack, handingOver, stepCount };
constexpr std::array<const char*, stepCount> kStepNames = {
    "waiting",   // for the live frame being drawn (held input), the display tick, a setter's own work
    "applying",  // the edit, on the main thread: model, renderer, restart
    "encoding",  // until the frame that shows it is encoded and committed
    "queued",    // behind work committed before it (a sharpening pass being stopped)
    "tracing",   // its samples
    "upscaling", // the temporal upscaler
    "picture",   // tonemap and backdrop
    "read back", // the picture copied back from the device
    "hand-over", // until the main thread took it on screen
};

struct Edit {
    const char* kind = "";
    double sentAt = 0; // seconds on the steady clock
    double latencyMs = 0;
    std::array<double, stepCount> stepsMs{};
};

std::array<double, stepCount> stepsOf(double sent, const LiveFrames::FrameTrace& t) {
    const double marks[stepCount + 1] = {sent,     t.applying, t.changed,  t.encoded,  t.started,
                                         t.traced, t.upscaled, t.finished, t.returned, t.shown};
    std::array<double, stepCount> ms{};
    // When the picture's change began to be applied before the edit was sent (the edit came
    // meanwhile), its steps start at the edit.
    double from = sent;
    for (int s = 0; s < stepCount; ++s) {
        const double to = std::max(marks[s + 1], from);
        ms[size_t(s)] = (to - from) * 1000;
        from = to;
    }
    return ms;
}

// Every picture that reaches the screen, and every edit waiting for the first picture that shows it.
class Watch {
public:
    explicit Watch(const LiveFrames& frames) : m_frames(frames) {
        QObject::connect(&frames, &LiveFrames::pictureShown, [this] { shown(); });
    }

    // An edit of `kind` is about to be made (a pointer event sent, a model setter called): the first
    // picture encoded after the view has followed it shows it.
    void editing(const char* kind) { m_waiting.push_back({now(), m_frames.changesFollowed(), kind}); }

    std::vector<Edit> edits;
    uint64_t worstAge = 0;
    std::vector<double> shownAt;

private:
    void shown() {
        const double t = now();
        shownAt.push_back(t);
        worstAge = std::max(worstAge, m_frames.changesFollowed() - m_frames.shownChange());
        std::erase_if(m_waiting, [&](const Waiting& w) {
            if (m_frames.shownChange() <= w.changesBefore) return false;
            edits.push_back({w.kind, w.at, (t - w.at) * 1000, stepsOf(w.at, m_frames.shownTrace())});
            return true;
        });
    }

    struct Waiting {
        double at;
        uint64_t changesBefore;
        const char* kind;
    };
    const LiveFrames& m_frames;
    std::vector<Waiting> m_waiting;
};

// Runs the event loop (the view's display timer, pictures arriving, painting) until `until`.
void runUntil(double until) {
    while (now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// A press at `from`, one pointer move a display tick along `step` for `seconds`, then a release.
// Returns pictures a second during the drag.
double drag(ViewportView& view, Watch& watch, const char* kind, QPointF from, QPointF step, double seconds) {
    send(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    const size_t before = watch.shownAt.size();
    const double start = now();
    QPointF at = from;
    for (double next = start; next < start + seconds;) {
        at += step;
        watch.editing(kind);
        send(view, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
        next += kTick;
        runUntil(next);
    }
    const double pictures = double(watch.shownAt.size() - before);
    const double rate = pictures / (now() - start);
    send(view, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    return rate;
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const double until = now() + seconds;
    while (!done()) {
        if (now() > until) return false;
        runUntil(now() + 0.005);
    }
    return true;
}

struct Run {
    double orbitRate = 0, gizmoRate = 0;
    std::vector<Edit> edits;
    uint64_t worstAge = 0;
    double sharpSeconds = 0;
    // Last edit to sharpening, sharpening to its samples traced, to denoised, to on screen.
    double calm = 0, sampling = 0, denoising = 0, showing = 0;

    double latencyP95() const {
        std::vector<double> v;
        for (const Edit& e : edits) v.push_back(e.latencyMs);
        return percentile(v, 0.95);
    }
};

std::optional<Run> session(const std::string& path, double seconds) {
    StudioModel model(StudioResources::bundled());
    EditorState editor;
    ViewportView view(model, editor);
    view.resize(kWidth, kHeight);
    view.show();
    model.add(QUrl::fromLocalFile(QString::fromStdString(path)), false);
    if (!waitFor([&] { return model.renderer() && !model.rendererHost().loading(); }, 300) || model.error()) {
        std::fprintf(stderr, "could not load %s\n", path.c_str());
        return std::nullopt;
    }
    // Warm up: the first frames build the live-view objects; then the view settles to sharp.
    if (!waitFor([&] { return view.frames().shownPhase() == Phase::sharp; }, 300)) {
        std::fprintf(stderr, "the view never became sharp\n");
        return std::nullopt;
    }

    Run run;
    Watch watch(view.frames());
    // Orbit: a press on the sky in the top-left corner and a sideways drag.
    model.setSelection(std::nullopt);
    run.orbitRate = drag(view, watch, "orbit", {20, 20}, {4, 0}, seconds);
    runUntil(now() + 0.2);

    // The gizmo: the sofa selected with the move tool, its X arrow grabbed and pulled along.
    model.setSelection(model.items().front().id);
    editor.setGizmo(GizmoMode::move);
    const ViewGeometry geometry(model.renderer()->camera(), kWidth, kHeight);
    const Gizmo gizmo = *gizmoFor(model, editor.gizmo());
    const float3 grabbed = gizmo.origin + float3{geometry.handleLength(gizmo.origin) * 0.7f, 0, 0};
    const std::optional<QPointF> handle = geometry.project(grabbed);
    if (!handle) {
        std::fprintf(stderr, "the X arrow is off screen\n");
        return std::nullopt;
    }
    run.gizmoRate = drag(view, watch, "gizmo", {handle->x(), kHeight - handle->y()}, {1, 0}, seconds);
    runUntil(now() + 0.2);

    // A colour from the inspector, then the Background menu.
    model.setSelectedMaterial(0);
    watch.editing("colour");
    model.editMaterial([](MaterialEdit& e) { e.color = float3{0.6f, 0.1f, 0.1f}; });
    runUntil(now() + 0.5);
    watch.editing("backdrop");
    const double lastEdit = now();
    model.look().set(&ShotLook::backdrop, Backdrop::white);
    if (!waitFor([&] { return view.frames().shownPhase() == Phase::sharp; }, 300)) {
        std::fprintf(stderr, "the view never became sharp after the session\n");
        return std::nullopt;
    }
    const LiveFrames::SharpeningTrace& s = view.frames().sharpeningTrace();
    const double shown = view.frames().shownTrace().shown;
    run.sharpSeconds = shown - lastEdit;
    run.calm = s.began - lastEdit;
    run.sampling = s.sampled - s.began;
    run.denoising = s.denoised - s.sampled;
    run.showing = shown - s.denoised;
    run.edits = std::move(watch.edits);
    run.worstAge = watch.worstAge;
    return run;
}

void printEdit(const Edit& e, double start) {
    std::printf("    %7.3f s %-8s %6.1f ms:", e.sentAt - start, e.kind, e.latencyMs);
    for (int s = 0; s < stepCount; ++s) std::printf(" %s %.1f", kStepNames[size_t(s)], e.stepsMs[size_t(s)]);
    std::printf("\n");
}

void printRun(int index, const Run& r, bool trace) {
    std::vector<double> latency;
    for (const Edit& e : r.edits) latency.push_back(e.latencyMs);
    const auto worst = std::max_element(r.edits.begin(), r.edits.end(),
                                        [](const Edit& a, const Edit& b) { return a.latencyMs < b.latencyMs; });
    std::printf("run %d\n", index);
    std::printf("  pictures a second: orbit drag %.1f, gizmo drag %.1f\n", r.orbitRate, r.gizmoRate);
    std::printf("  edit to screen over %zu edits: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms (%s)\n",
                latency.size(), median(latency), r.latencyP95(), worst == r.edits.end() ? 0.0 : worst->latencyMs,
                worst == r.edits.end() ? "-" : worst->kind);
    // The tail: the edits at or above the 95th percentile, their steps on average.
    const double p95 = r.latencyP95();
    std::array<double, stepCount> tail{};
    int tailEdits = 0;
    for (const Edit& e : r.edits)
        if (e.latencyMs >= p95) {
            ++tailEdits;
            for (int s = 0; s < stepCount; ++s) tail[size_t(s)] += e.stepsMs[size_t(s)];
        }
    std::printf("  where the slowest %d edits' time went (mean ms):", tailEdits);
    for (int s = 0; s < stepCount; ++s)
        std::printf(" %s %.1f", kStepNames[size_t(s)], tailEdits ? tail[size_t(s)] / tailEdits : 0.0);
    std::printf("\n");
    // Sent when, after the session's first edit.
    std::vector<Edit> listed = r.edits;
    const double start =
        listed.empty() ? 0 : std::min_element(listed.begin(), listed.end(), [](const Edit& a, const Edit& b) {
                                 return a.sentAt < b.sentAt;
                             })->sentAt;
    if (trace) {
        std::sort(listed.begin(), listed.end(), [](const Edit& a, const Edit& b) { return a.sentAt < b.sentAt; });
    } else {
        std::sort(listed.begin(), listed.end(), [](const Edit& a, const Edit& b) { return a.latencyMs > b.latencyMs; });
        listed.resize(std::min<size_t>(listed.size(), 5));
    }
    std::printf("  %s (sent at, after the first):\n", trace ? "every edit" : "the five slowest edits");
    for (const Edit& e : listed) printEdit(e, start);
    std::printf("  age of the picture shown after an edit: %llu edits at worst\n",
                static_cast<unsigned long long>(r.worstAge));
    std::printf("  last edit to the sharp picture (96 samples, denoised): %.2f s (calm %.2f, samples %.2f, "
                "denoise %.2f, to screen %.2f)\n",
                r.sharpSeconds, r.calm, r.sampling, r.denoising, r.showing);
}

// One line of a figure's spread over the runs and, for a goal, whether it held in each.
void printSpread(const char* name, const std::vector<double>& values, const char* unit) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-42s min %7.2f  median %7.2f  max %7.2f %s  (max − min %.2f)\n", name, *lo, median(values), *hi,
                unit, *hi - *lo);
}

bool printGoal(const char* name, const std::vector<double>& values, const std::function<bool(double)>& holds) {
    const size_t held = size_t(std::count_if(values.begin(), values.end(), holds));
    std::printf("goal %-44s %s: held in %zu of %zu runs (", name, held == values.size() ? "PASS" : "FAIL", held,
                values.size());
    for (size_t i = 0; i < values.size(); ++i) std::printf("%s%.1f", i ? ", " : "", values[i]);
    std::printf(")\n");
    return held == values.size();
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 1;
    bool trace = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--trace") == 0)
            trace = true;
        else
            positional.push_back(argv[i]);
    }
    const double seconds = !positional.empty() ? std::max(1.0, std::atof(positional[0].c_str())) : 3;
    const std::string path = positional.size() > 1 ? positional[1] : KESTRAVA_ASSETS_DIR "/models/GlamVelvetSofa.glb";
    std::printf("%dx%d view, 60 Hz pointer, %.0f s per drag, full preview quality, %d processors, %d run%s, load %s\n",
                kWidth, kHeight, seconds, usableProcessors(), runs, runs == 1 ? "" : "s", loadAverage().c_str());
    std::printf("scene %s\n", path.substr(path.find_last_of('/') + 1).c_str());

    std::vector<Run> done;
    for (int i = 1; i <= runs; ++i) {
        std::optional<Run> run = session(path, seconds);
        if (!run) return 1;
        printRun(i, *run, trace);
        std::fflush(stdout);
        done.push_back(std::move(*run));
    }

    std::vector<double> p95, orbit, gizmo, sharp;
    for (const Run& r : done) {
        p95.push_back(r.latencyP95());
        orbit.push_back(r.orbitRate);
        gizmo.push_back(r.gizmoRate);
        sharp.push_back(r.sharpSeconds);
    }
    std::printf("spread over %d run%s:\n", runs, runs == 1 ? "" : "s");
    printSpread("edit to screen, 95th percentile", p95, "ms");
    printSpread("pictures a second, orbit drag", orbit, "");
    printSpread("pictures a second, gizmo drag", gizmo, "");
    printSpread("last edit to the sharp picture", sharp, "s");
    const std::string latencyGoal = "edit to screen, 95th percentile <= " + std::to_string(int(kLatencyGoalMs)) + " ms",
                      orbitGoal = "pictures a second while orbiting >= " + std::to_string(int(kOrbitGoal)),
                      sharpGoal = "last edit to the sharp picture <= " + std::to_string(int(kSharpGoalSeconds)) + " s";
    bool all = printGoal(latencyGoal.c_str(), p95, [](double v) { return v <= kLatencyGoalMs; });
    all = printGoal(orbitGoal.c_str(), orbit, [](double v) { return v >= kOrbitGoal; }) && all;
    all = printGoal(sharpGoal.c_str(), sharp, [](double v) { return v <= kSharpGoalSeconds; }) && all;
    std::printf("all goals in every run: %s\n", all ? "PASS" : "FAIL");
    std::printf("load after: %s\n", loadAverage().c_str());
    return 0;
}
