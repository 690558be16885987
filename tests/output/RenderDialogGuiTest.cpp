// The render dialog on a real studio model, drawn offscreen: what it shows from the stored choices
// and the scene, the job it starts and the faces it takes while the job runs and after.
#include "output/RenderDialog.h"

#include "../studio/StudioTestSupport.h"
#include "../support/GuiTestApplication.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "output/FinalRenders.h"
#include "uikit/ElidedLabel.h"
#include "uikit/SegmentedControl.h"

using namespace kestrava;
using namespace kestrava::test;

namespace {

class RenderDialogTest : public StudioTest {
protected:
    void SetUp() override {
        makeModel();
        addAndWait(box("Chair.glb"));
    }

    template <class T>
    T* find(const char* name) const {
        T* child = dialog->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(child) << name;
        return child;
    }
    // The child of that name on the form that shows.
    template <class T>
    T* shown(const char* name) const {
        for (T* child : dialog->findChildren<T*>(QString::fromLatin1(name)))
            if (child->isVisibleTo(dialog.get())) return child;
        ADD_FAILURE() << "no visible " << name;
        return nullptr;
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }

    void open() {
        dialog = std::make_unique<RenderDialog>(*model, nullptr);
        dialog->show();
    }

    std::unique_ptr<RenderDialog> dialog;
};

TEST_F(RenderDialogTest, FirstOpeningShowsTheDefaults) {
    open();
    EXPECT_EQ(find<SegmentedControl>("renderKind")->current(), 0);
    EXPECT_EQ(text("imageCount"), "1 image");
    EXPECT_EQ(text("estimate"), "Free \u00B7 about 2 s");
    EXPECT_EQ(find<QComboBox>("shots")->currentText(), "Current view");
    EXPECT_EQ(find<QComboBox>("shots")->itemText(1), "All shots (0)");
    EXPECT_EQ(find<QComboBox>("stillSize")->currentText(), "3:2 \u00B7 3000 \u00D7 2000");
    EXPECT_EQ(find<QComboBox>("quality")->currentText(), "High \u00B7 256 samples");
    EXPECT_FALSE(find<QCheckBox>("idMasks")->isChecked());
    EXPECT_FALSE(find<QCheckBox>("lightLayers")->isChecked());
    EXPECT_TRUE(shown<ElidedLabel>("folder")->text().endsWith("/Kestrava Studio"));
    EXPECT_TRUE(find<QPushButton>("render")->isVisible());
    EXPECT_EQ(find<QPushButton>("render")->text(), "Render");
    EXPECT_FALSE(find<QPushButton>("cancel")->isVisible());
    EXPECT_FALSE(find<QProgressBar>("progressBar")->isVisible());
}

// All shots are estimated each at its own size, those without one at the dialog's size.
TEST_F(RenderDialogTest, TheEstimateCountsEachShotAtItsOwnSize) {
    QSettings().setValue("renderQuality", 1024);
    for (int i = 0; i < 3; ++i) model->addShot();
    const QList<Shot> shots = model->shotList().shots();
    model->shotList().setSize(shots[0].id, QSize(3840, 2160));
    model->shotList().setSize(shots[1].id, QSize(2400, 3000));
    open();
    EXPECT_EQ(text("estimate"), "Free \u00B7 about 6 s") << "the current view at 3000 × 2000";
    QComboBox* which = find<QComboBox>("shots");
    which->setCurrentIndex(1);
    Q_EMIT which->activated(1);
    // 7.68 s at 3840 × 2160, 6.74 s at 2400 × 3000 and 5.72 s at the dialog's 3000 × 2000.
    EXPECT_EQ(text("estimate"), "Free \u00B7 about 20 s");
    model->shotList().setSize(shots[2].id, QSize(3840, 2160));
    EXPECT_EQ(text("estimate"), "Free \u00B7 about 22 s");
}

TEST_F(RenderDialogTest, ChoicesAreKeptForTheNextOpening) {
    open();
    QComboBox* size = find<QComboBox>("stillSize");
    size->setCurrentIndex(2);
    Q_EMIT size->activated(2); // "4:5 · 2400 × 3000"
    QTest::mouseClick(find<QCheckBox>("lightLayers"), Qt::LeftButton, {}, QPoint(4, 4));
    // Sun and sky shine and nothing else is added: two layers, three times the time.
    EXPECT_TRUE(text("lightLayersDetail").endsWith("as long as the render itself: 3\u00D7 the time here."));
    EXPECT_EQ(QSettings().value("renderWidth").toInt(), 2400);
    EXPECT_EQ(QSettings().value("renderHeight").toInt(), 3000);

    dialog.reset();
    open();
    EXPECT_EQ(find<QComboBox>("stillSize")->currentText(), "4:5 \u00B7 2400 \u00D7 3000");
    EXPECT_TRUE(find<QCheckBox>("lightLayers")->isChecked());
}

TEST_F(RenderDialogTest, VideoFormShowsItsLineAndTheTransparencyNote) {
    open();
    QTest::mouseClick(find<SegmentedControl>("renderKind")->findChild<QWidget*>("segment1"), Qt::LeftButton);
    EXPECT_EQ(QSettings().value("renderKind").toString(), "video");
    EXPECT_EQ(text("videoLine"), "180 frames \u00B7 about 3 min on this computer");
    EXPECT_EQ(find<QPushButton>("render")->text(), "Render Video");
    EXPECT_FALSE(find<QLabel>("transparencyNote")->isVisible());
    QComboBox* background = shown<QComboBox>("background");
    background->setCurrentIndex(2);
    Q_EMIT background->activated(2);
    EXPECT_EQ(model->look().value().backdrop, Backdrop::transparent);
    EXPECT_TRUE(find<QLabel>("transparencyNote")->isVisible());
}

TEST_F(RenderDialogTest, RenderStartsAJobThatWritesItsFiles) {
    // Small numbers stored by hand: the job uses them even though no size entry matches.
    const QString folder = QString::fromStdString((dir() / "renders" / "new").string());
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    settings.setValue("renderQuality", 4);
    settings.setValue("renderIDMasks", true);
    settings.setValue("renderFolder", folder);
    settings.sync();
    open();
    EXPECT_EQ(find<QComboBox>("stillSize")->currentIndex(), -1);
    EXPECT_EQ(shown<ElidedLabel>("folder")->text(), folder);

    QTest::mouseClick(find<QPushButton>("render"), Qt::LeftButton);
    ASSERT_TRUE(model->renderJobs().stillProgress()) << "the job runs";
    EXPECT_EQ(text("progressLine"), "Rendering 1 of 1");
    EXPECT_TRUE(find<QPushButton>("cancel")->isVisible());
    EXPECT_FALSE(find<QPushButton>("render")->isVisible());
    EXPECT_FALSE(find<QPushButton>("close")->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !model->renderJobs().stillProgress(); }));
    EXPECT_FALSE(model->error());
    EXPECT_EQ(text("savedLine"), "Saved 1 image");
    EXPECT_TRUE(find<QPushButton>("render")->isVisible());
    const QImage image(folder + "/Chair \u2013 View.png");
    EXPECT_EQ(image.size(), QSize(48, 32));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Chair \u2013 View \u2013 Objects.png"));
}

// An image that takes minutes stops at Cancel, within its chunk of samples: the button says so at
// once and cannot be pressed again, nothing is saved and the dialog does not say that anything was.
TEST_F(RenderDialogTest, CancelAsksTheRunningJobToStop) {
    const QString folder = QString::fromStdString((dir() / "renders").string());
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    // More samples than the test could wait for: only the cancel ends the job.
    settings.setValue("renderQuality", 1 << 30);
    settings.setValue("renderFolder", folder);
    open();
    QTest::mouseClick(find<QPushButton>("render"), Qt::LeftButton);
    ASSERT_TRUE(model->renderJobs().stillProgress()) << "the job runs";
    ASSERT_TRUE(waitUntil([&] {
        return model->renderJobs().stillProgress() && model->renderJobs().stillProgress()->within > 0;
    })) << "the first chunk of samples is in";
    auto* cancel = find<QPushButton>("cancel");
    EXPECT_EQ(cancel->text(), "Cancel");
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(model->renderJobs().cancelStills());
    EXPECT_EQ(cancel->text(), "Stopping\u2026");
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(cancel->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !model->renderJobs().stillProgress(); }));
    EXPECT_FALSE(model->error());
    EXPECT_FALSE(find<QWidget>("savedRow")->isVisible()) << text("savedLine").toStdString();
    EXPECT_TRUE(find<QPushButton>("render")->isVisible());
    EXPECT_FALSE(find<QPushButton>("cancel")->isVisible());
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        << "no image, whole or partial";
}

// A job renders the scene as it was when it started, on a renderer of its own: the Background
// menu, a move and closing the dialog while it runs leave its images as they would have been,
// and the live view keeps its renderer, camera and size and takes the edits. The dialog opened
// next shows the job's progress.
TEST_F(RenderDialogTest, EditsWhileAJobRunsDoNotReachItsImages) {
    const QString folder = QString::fromStdString((dir() / "renders").string());
    QSettings settings;
    // Enough samples that the job is still running while the edits are made.
    settings.setValue("renderWidth", 96);
    settings.setValue("renderHeight", 64);
    settings.setValue("renderQuality", 256);
    settings.setValue("renderFolder", folder);
    settings.sync();
    model->look().set(&ShotLook::backdrop, Backdrop::white);
    waitForRenderer();
    const QString file = folder + "/Chair \u2013 View.png";

    // The picture as it comes out without edits.
    open();
    QTest::mouseClick(find<QPushButton>("render"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model->renderJobs().stillProgress(); }));
    const QImage untouched(file);
    ASSERT_FALSE(untouched.isNull());
    ASSERT_TRUE(QFile::remove(file));

    const Renderer* live = model->renderer();
    const OrbitCamera camera = live->camera();
    const float x = live->worldBounds(0).first.x;
    QTest::mouseClick(find<QPushButton>("render"), Qt::LeftButton);
    ASSERT_TRUE(model->renderJobs().stillProgress()) << "the job runs";
    QComboBox* background = shown<QComboBox>("background");
    background->setCurrentIndex(int(Backdrop::transparent));
    Q_EMIT background->activated(int(Backdrop::transparent));
    ASSERT_EQ(model->look().value().backdrop, Backdrop::transparent);
    model->setSelection(model->items()[0].id);
    model->placeGroup(model->selectedPlacements(), {}, {0.4f, 0, 0});
    model->endEdit();
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible()) << "the dialog closes while the job runs";
    ASSERT_TRUE(model->renderJobs().stillProgress()) << "the job ended before the edits: they tell nothing";
    open();
    EXPECT_TRUE(find<QProgressBar>("progressBar")->isVisible()) << "the dialog opened next shows the job";
    ASSERT_TRUE(waitUntil([&] { return !model->renderJobs().stillProgress(); }));
    EXPECT_FALSE(model->error());

    const QImage edited(file);
    ASSERT_EQ(edited.size(), untouched.size());
    EXPECT_FALSE(edited.hasAlphaChannel()) << "made for the white backdrop it started with";
    int differing = 0;
    for (int y = 0; y < edited.height(); ++y)
        for (int x = 0; x < edited.width(); ++x) {
            const QRgb a = edited.pixel(x, y), b = untouched.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 1 || std::abs(qGreen(a) - qGreen(b)) > 1 ||
                std::abs(qBlue(a) - qBlue(b)) > 1)
                ++differing;
        }
    EXPECT_EQ(differing, 0) << "an edit made while the job ran reached its image";

    EXPECT_EQ(model->renderer(), live) << "the live view keeps its renderer";
    EXPECT_EQ(live->camera(), camera);
    EXPECT_EQ(QSize(live->width(), live->height()), model->rendererHost().viewportPixels());
    EXPECT_NEAR(live->worldBounds(0).first.x, x + 0.4f, 1e-4f) << "the live view takes the move";
}

} // namespace
