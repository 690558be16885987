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
        dialog = std::make_unique<RenderDialog>(*model);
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
    EXPECT_EQ(model->backdrop(), Backdrop::transparent);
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
    ASSERT_TRUE(model->stillProgress()) << "the job runs";
    EXPECT_EQ(text("progressLine"), "Rendering 1 of 1");
    EXPECT_TRUE(find<QPushButton>("cancel")->isVisible());
    EXPECT_FALSE(find<QPushButton>("render")->isVisible());
    EXPECT_FALSE(find<QPushButton>("close")->isVisible());

    ASSERT_TRUE(waitUntil([&] { return !model->stillProgress(); }));
    EXPECT_FALSE(model->error());
    EXPECT_EQ(text("savedLine"), "Saved 1 image");
    EXPECT_TRUE(find<QPushButton>("render")->isVisible());
    const QImage image(folder + "/Chair \u2013 View.png");
    EXPECT_EQ(image.size(), QSize(48, 32));
    EXPECT_TRUE(QFileInfo::exists(folder + "/Chair \u2013 View \u2013 Objects.png"));
}

TEST_F(RenderDialogTest, CancelAsksTheRunningJobToStop) {
    QSettings settings;
    settings.setValue("renderWidth", 48);
    settings.setValue("renderHeight", 32);
    settings.setValue("renderQuality", 4);
    settings.setValue("renderFolder", QString::fromStdString(dir().string()));
    open();
    QTest::mouseClick(find<QPushButton>("render"), Qt::LeftButton);
    ASSERT_TRUE(model->stillProgress()) << "the job runs";
    // While it runs, neither Escape nor the window's close button takes the dialog away.
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->close());
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(find<QPushButton>("cancel"), Qt::LeftButton);
    EXPECT_TRUE(model->cancelStills());
    ASSERT_TRUE(waitUntil([&] { return !model->stillProgress(); }));
    EXPECT_FALSE(model->error());
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible()) << "Escape closes it once the job has ended";
}

} // namespace
