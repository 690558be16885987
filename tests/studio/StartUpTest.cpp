// A new model: its defaults, the skies it finds, the recent products it keeps, and its status
// feeds, all before any renderer exists.
#include "StudioTestSupport.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Checks models straight after the fixture's makeModel() returns, before a product is added, so no
// test here has to wait for a renderer. Control runs one way: a test prepares the sky folder or
// the stored settings, makes a model, then reads back what it picked up. QSettings is the state
// shared between models, so stored entries are written before the model that should show them is
// made, and the recent products test needs that list to be empty when it starts.
class StartUpTest : public StudioTest {};

// Keeps the list's own order and any repeats, so one comparison checks which skies are there,
// their order and that none is listed twice.
QStringList skyNames(const StudioModel& m) {
    QStringList names;
    for (const Sky& sky : m.look().skies()) names.append(sky.name);
    return names;
}

} // namespace

TEST_F(StartUpTest, DefaultsBeforeAnyRenderer) {
    StudioModel& m = makeModel();
    EXPECT_EQ(m.renderer(), nullptr);
    EXPECT_TRUE(m.items().isEmpty() && m.lights().isEmpty() && m.shotList().shots().isEmpty());
    EXPECT_EQ(m.look().value().sunAzimuth, 135);
    EXPECT_EQ(m.look().value().sunElevation, 40);
    EXPECT_EQ(m.look().value().sunIntensity, 2.5f);
    EXPECT_EQ(m.look().value().sunSoftness, 1.5f);
    EXPECT_EQ(m.look().value().sunColor, float3(1, 1, 1));
    EXPECT_EQ(m.look().value().skyIntensity, 1);
    EXPECT_EQ(m.look().value().exposure, 1);
    EXPECT_EQ(m.look().value().backdrop, Backdrop::sky);
    EXPECT_FALSE(m.look().value().skyBehind);
    EXPECT_EQ(m.look().value().backgroundColor, float3(0.93f, 0.93f, 0.94f));
    // 1.055 × 0.8^(1/2.4) − 0.055 is about 0.9063. The conversion yields no round number, hence a
    // tolerance here and exact comparison for the plain defaults.
    EXPECT_NEAR(m.look().floor().color.x, 0.906f, 0.001f); // sRGB of the linear grey 0.8
    EXPECT_EQ(m.look().floor().color, StudioLook::defaultFloorColor());
    EXPECT_EQ(m.look().floor().roughness, 0.9f);
    EXPECT_EQ(m.look().floor().tile, 1);
    EXPECT_FALSE(m.look().floor().texture || m.look().floor().normalTexture || m.look().floor().roughTexture);
    EXPECT_EQ(m.previewQuality(), PreviewQuality::full);
    EXPECT_EQ(m.focal(), 35);
    const EditorState editor; // the editor window's own state
    EXPECT_EQ(editor.page(), ScenePage::environment);
    EXPECT_EQ(editor.gizmo(), GizmoMode::move);
    EXPECT_EQ(m.groupFactor(), 1);
    EXPECT_EQ(StudioModel::fullBounces, 8u);
    EXPECT_EQ(m.rendererHost().viewportPixels(), QSize(32, 24)); // the fixture's; a new model starts at 1600 × 1000
    // Made without the fixture, which sets its own viewport size, so this temporary shows the
    // untouched default.
    EXPECT_EQ(StudioModel().rendererHost().viewportPixels(), QSize(1600, 1000));
    EXPECT_EQ(m.rendererHost().imageVersion(), 0);
    EXPECT_EQ(m.rendererHost().rendererVersion(), 0);
    EXPECT_EQ(m.rendererHost().previewVersion(), 0);
    EXPECT_FALSE(m.rendererHost().loading() || m.undoHistory().canUndo() || m.undoHistory().canRedo() ||
                 m.document().isDirty() || m.error());
    EXPECT_FALSE(m.renderJobs().stillRendering() || m.renderJobs().stillProgress());
    EXPECT_FALSE(m.shotStatus()->modified());
    EXPECT_EQ(m.look().sky()->name, "Venice sunset");
    EXPECT_FALSE(m.rendererHost().shaderSource().empty());
}

TEST_F(StartUpTest, SkiesInTheirOrderAndOnlyThoseWhoseFileExists) {
    StudioModel& all = makeModel();
    EXPECT_EQ(skyNames(all), (QStringList{"Venice sunset", "Small studio", "Partly cloudy sky", "Brown photo studio"}));
    // An empty sky() would compare unequal, so this also proves that a sky is chosen from the
    // start.
    EXPECT_EQ(all.look().sky(), all.look().skies().first());
    EXPECT_EQ(all.look().hdrPath(), all.look().skies().first().path);

    // A folder with one optional sky lists the default sky (even without its file) and that one.
    const QString folder = QString::fromStdString((dir() / "skies").string());
    // QFile::copy creates no folders; without this the copy would fail and the second name would
    // be missing below.
    QDir().mkpath(folder);
    QFile::copy(QString::fromStdString(asset("skies/brown_photostudio_02.hdr")), folder + "/brown_photostudio_02.hdr");
    StudioModel& some = makeModel({folder, QString::fromStdString(Renderer::defaultShaderSource())});
    EXPECT_EQ(skyNames(some), (QStringList{"Venice sunset", "Brown photo studio"}));
    EXPECT_EQ(some.look().skies().first().path, folder + "/venice_sunset_1k.hdr");

    // This folder is never created, and the empty second value becomes the shader source checked
    // at the end.
    StudioModel& none = makeModel({QString::fromStdString((dir() / "nothing").string()), {}});
    EXPECT_EQ(skyNames(none), QStringList{"Venice sunset"});
    EXPECT_EQ(none.look().sky()->name, "Venice sunset");
    // A missing kernel module shows only when a renderer is built.
    EXPECT_TRUE(none.rendererHost().shaderSource().empty());
}

TEST_F(StartUpTest, RecentProductsKeepOnlyExistingFilesInOrder) {
    EXPECT_TRUE(makeModel().document().recent().isEmpty());
    const QString a = box("a.glb").toLocalFile(), b = box("b.glb").toLocalFile();
    const QString gone = QString::fromStdString((dir() / "gone.glb").string());
    // The missing file sits between the two real ones, and b comes before a: {b, gone, a} must
    // give {b, a}, which neither sorting nor stopping at the gap would.
    QSettings().setValue("recentProducts", QStringList{b, gone, a});
    EXPECT_EQ(makeModel().document().recent(), (QList<QUrl>{QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)}));
    EXPECT_EQ(QSettings().value("recentProducts").toStringList().size(), 3); // the stored list stays
}

TEST_F(StartUpTest, RememberingMovesToTheFrontAndKeepsTwelve) {
    StudioModel& m = makeModel();
    QList<QUrl> files;
    // One file more than the list keeps. After p0 to p12 are remembered in turn it runs from p12
    // down to p1, and p0 has dropped off the end.
    for (int i = 0; i < 13; ++i) files.append(box("p" + std::to_string(i) + ".glb"));
    for (const QUrl& f : files) m.document().rememberRecent(f);
    EXPECT_EQ(m.document().recent().size(), 12);
    EXPECT_EQ(m.document().recent().first(), files[12]);
    EXPECT_FALSE(m.document().recent().contains(files[0]));
    // p5 is already in the list, at index 7, so it must move to the front instead of being entered
    // a second time.
    m.document().rememberRecent(files[5]);
    EXPECT_EQ(m.document().recent().first(), files[5]);
    EXPECT_EQ(m.document().recent().count(files[5]), 1);
    // The settings hold local paths, while recent() gives URLs.
    EXPECT_EQ(QSettings().value("recentProducts").toStringList().first(), files[5].toLocalFile());
}

TEST_F(StartUpTest, StatusTextAnnouncesOnlyChanges) {
    StudioModel& m = makeModel();
    // A spy counts only what is emitted after it is made, so it has to exist before the first text
    // is set. The first call changes the text and the repeat does not, which leaves a count of 1.
    QSignalSpy changes(m.status(), &ViewportStatus::textChanged);
    m.setViewportStatus("Sharpening");
    m.setViewportStatus("Sharpening");
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(m.viewportStatus(), "Sharpening");
    QSignalSpy modified(m.shotStatus(), &ShotStatus::modifiedChanged);
    m.refreshShotStatus(); // no current shot: stays false, unannounced
    EXPECT_EQ(modified.count(), 0);
}
