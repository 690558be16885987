// The controls around the live view: the viewport area's states and hint, the pause button, the
// bottom bar's room for the status, the gizmo bar, the shot badge's texts (its place in the window
// is the editor's wiring test's), and the shots strip's actions.
#include "ViewportTestSupport.h"

#include "uikit/Points.h"
#include "viewport/GizmoBar.h"
#include "viewport/ShotBadge.h"
#include "viewport/ShotsStrip.h"
#include "viewport/ViewportArea.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Builds the widgets around the live view on the fixture's model and editor, finds their parts by
// object name and clicks or triggers them as a user would. The outcome is then read back from the
// model, the editor, or the widgets' own text and geometry, so both directions of the wiring are
// covered. Tests that measure the layout let pending events run first, since a new text or size
// takes effect only then. The shots strip's menus are built for one shot at a time, and the tests
// own each menu they ask for.
QStringList actionTexts(const QMenu* menu) {
    QStringList texts;
    for (const QAction* action : menu->actions()) texts.append(action->text());
    return texts;
}

// Finds the first item whose text matches exactly, ellipsis and middle dot included, and gives
// null if there is none. The menu keeps ownership of the item.
QAction* action(const QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

} // namespace

TEST_F(ViewportTest, AreaShowsTheInvitationThenTheControls) {
    ViewportArea area(*model, editor);
    area.resize(640, 400);
    // A child counts as visible only when all its parents are shown, so without this every
    // visibility check below would read false.
    area.show();
    QWidget* empty = area.findChild<QWidget*>("viewport-empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(area.findChild<QWidget*>("gizmo-bar")->isVisible());
    addAndWait(box("a.glb"));
    EXPECT_FALSE(empty->isVisible());
    EXPECT_FALSE(area.findChild<QWidget*>("viewport-loading")->isVisible());
    EXPECT_TRUE(area.findChild<QWidget*>("gizmo-bar")->isVisible());
    EXPECT_TRUE(area.findChild<QWidget*>("shot-badge")->isVisible());

    auto* pause = area.findChild<QToolButton*>("viewport-pause");
    EXPECT_EQ(pause->toolTip(), "Pause the live view (P)");
    // The click has to reach the model, and the button's tooltip then follows the model's state,
    // naming what the next click will do.
    pause->click();
    EXPECT_TRUE(model->paused());
    EXPECT_EQ(pause->toolTip(), "Resume the live view (P)");
    EXPECT_EQ(area.findChild<QLabel*>("viewport-status")->text(), "Paused");
    pause->click();
    EXPECT_FALSE(model->paused());
}

TEST_F(ViewportTest, TheBottomBarMakesRoomForALongerStatus) {
    ViewportArea area(*model, editor);
    area.resize(640, 400);
    area.show();
    addAndWait(box("a.glb"));
    model->setPaused(true); // the status stays as set
    auto* quality = area.findChild<QWidget*>("preview-quality");
    auto* pause = area.findChild<QToolButton*>("viewport-pause");
    auto* status = area.findChild<QLabel*>("viewport-status");
    // The short status comes first, so the bar has to grow for the long one after it has already
    // been laid out.
    for (const QString& text : {QStringLiteral("Live"), QStringLiteral("Sharp \u00B7 96 samples, denoised")}) {
        SCOPED_TRACE(text.toStdString());
        model->setViewportStatus(text);
        // Lets the layout take up the new text's size hint; the geometry read before this would
        // belong to the previous status.
        QCoreApplication::processEvents();
        EXPECT_GE(status->width(), status->sizeHint().width()) << "the status is clipped";
        // geometry() is relative to a widget's parent, so it serves for comparing neighbours in
        // the bar. The status's right edge is mapped to the area before it is held against the
        // area's width.
        EXPECT_LE(quality->geometry().right(), pause->geometry().left());
        EXPECT_LE(pause->geometry().right(), status->geometry().left());
        EXPECT_LE(status->mapTo(&area, QPoint(status->width(), 0)).x(), area.width());
    }
    // The hint gives way: it wraps onto more lines, whole, beside the switches and inside the view.
    auto* hint = area.findChild<QLabel*>("viewport-hint");
    EXPECT_LE(hint->geometry().right(), area.findChild<QWidget*>("preview-quality")->mapTo(&area, QPoint()).x());
    // In whole pixels, more than 2h − 1 means at least 2h, that is, two full lines: with a line
    // height of 16 the hint must be 32 or taller.
    EXPECT_GT(hint->height(), 2 * hint->fontMetrics().height() - 1) << "a long hint takes more lines";
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint's last line is cut off";
    EXPECT_LE(hint->geometry().bottom(), area.height());
}

// However narrow the view (the smallest window leaves it 328 points wide), the bottom bar's hint,
// preview quality, pause button and status stay whole inside it and clear of one another, with
// the longest status too.
TEST_F(ViewportTest, TheBottomBarStaysWholeInANarrowView) {
    ViewportArea area(*model, editor);
    area.show();
    addAndWait(box("a.glb"));
    model->setPaused(true); // the status stays as set
    // The order matches the names below, and the hint has to stay first: the checks treat index 0
    // as the one part that may become narrower than it would like.
    QWidget* parts[] = {area.findChild<QLabel*>("viewport-hint"), area.findChild<QWidget*>("preview-quality"),
                        area.findChild<QToolButton*>("viewport-pause"), area.findChild<QLabel*>("viewport-status")};
    const char* names[] = {"hint", "quality", "pause", "status"};
    // Each width is tried with each status, nine layouts in all, on one area that is resized in
    // place, so it must also recover when it goes from narrow to wide and from a long text to a
    // short one.
    for (const int width : {points(328), points(420), points(640)})
        for (const QString& text : {QStringLiteral("Live"), QStringLiteral("Sharpening \u00B7 94 of 96 samples"),
                                    QStringLiteral("Sharp \u00B7 96 samples, denoised")}) {
            SCOPED_TRACE(testing::Message() << width << " wide, " << text.toStdString());
            area.resize(width, points(400));
            model->setViewportStatus(text);
            QCoreApplication::processEvents();
            QRect placed[4];
            for (int i = 0; i < 4; ++i) {
                // The parts need not share a parent, so their rectangles are brought into the
                // area's coordinates before they are compared.
                placed[i] = QRect(parts[i]->mapTo(&area, QPoint()), parts[i]->size());
                EXPECT_TRUE(area.rect().contains(placed[i])) << names[i] << " is cut";
                // The hint can wrap, so its width only has to be above zero and its height is
                // checked separately below. The others hold to their size hint.
                EXPECT_GE(parts[i]->width(), i == 0 ? 1 : parts[i]->sizeHint().width()) << names[i] << " is squeezed";
                // Looks back only at parts already placed, which takes in each of the six pairs
                // once.
                for (int j = 0; j < i; ++j)
                    EXPECT_FALSE(placed[i].intersects(placed[j])) << names[i] << " lies over the " << names[j];
            }
            auto* hint = static_cast<QLabel*>(parts[0]);
            EXPECT_GE(hint->height(), hint->heightForWidth(hint->width())) << "the hint's last line is cut off";
        }
}

TEST_F(ViewportTest, HintFollowsTheSelectionAndTheTool) {
    addAndWait(box("a.glb"));
    addAndWait(box("b.glb"), float3{2, 0, 0});
    addAndWait(box("c.glb"), float3{4, 0, 0});
    ViewportArea area(*model, editor);
    const QUuid a = model->items()[0].id;
    struct Case {
        const char* name;
        std::function<void()> select;
        GizmoMode gizmo;
        QString hint;
    };
    // The rows run in order on one model, each starting from the selection the last one left. The
    // light's row comes last because it adds to the scene, and it keeps the scale tool to show
    // that the hint follows the light instead.
    const Case cases[] = {
        {"nothing selected", [&] { model->setSelection(std::nullopt); }, GizmoMode::move,
         "Click a product to select it (Shift-click for more, Ctrl-drag a box) \u00B7 drag to orbit \u00B7 Shift-drag "
         "to pan \u00B7 scroll to zoom"},
        {"one product, rotate", [&] { model->setSelection(a); }, GizmoMode::rotate,
         "Drag the ring to turn the product (Shift snaps to 15\u00B0) \u00B7 F frames it"},
        {"one product, scale", [&] { model->setSelection(a); }, GizmoMode::scale,
         "Drag a handle to scale the product (Shift snaps to 0.05) \u00B7 F frames it"},
        {"three products, rotate", [&] { model->selectAll(); }, GizmoMode::rotate,
         "3 products \u00B7 drag the ring to turn them about their middle (Shift snaps to 15\u00B0)"},
        {"a light, whatever the tool", [&] { model->addLight(StudioLight::Kind::spot); }, GizmoMode::scale,
         "Drag an arrow to move the light along it (Shift snaps to 5 cm) \u00B7 drag the dot to slide it"},
    };
    for (const Case& c : cases) {
        c.select();
        editor.setGizmo(c.gizmo);
        // Checks both the text worked out and the text on the label, so a hint that is right but
        // was never put on screen fails too.
        EXPECT_EQ(area.hint(), c.hint) << c.name;
        EXPECT_EQ(area.findChild<QLabel*>("viewport-hint")->text(), c.hint) << c.name;
    }
}

TEST_F(ViewportTest, GizmoBarPicksTheToolAndOnlyMoveWithALight) {
    GizmoBar bar(*model, editor);
    auto* move = bar.findChild<QToolButton*>("gizmo-move");
    auto* rotate = bar.findChild<QToolButton*>("gizmo-rotate");
    auto* scale = bar.findChild<QToolButton*>("gizmo-scale");
    ASSERT_TRUE(move && rotate && scale);
    EXPECT_EQ(move->toolTip(), "Move (W)");
    EXPECT_EQ(scale->toolTip(), "Scale (R)");
    rotate->click();
    EXPECT_EQ(editor.gizmo(), GizmoMode::rotate);
    EXPECT_TRUE(rotate->property("active").toBool());
    EXPECT_FALSE(move->property("active").toBool());
    scale->click();
    // Adding a light also selects it. A light can only be moved, so the bar marks Move as active
    // while the editor still holds Scale; the two differ on purpose until the light is deselected.
    model->addLight(StudioLight::Kind::area);
    ASSERT_TRUE(model->selectedLight());
    EXPECT_TRUE(move->property("active").toBool());
    EXPECT_FALSE(scale->property("active").toBool());
    EXPECT_FALSE(rotate->isEnabled());
    EXPECT_FALSE(scale->isEnabled());
    EXPECT_EQ(editor.gizmo(), GizmoMode::scale) << "a selected light leaves the chosen tool alone";
    // With the light deselected, the bar goes back to the tool the editor kept, with no click
    // needed.
    model->setSelectedLight(std::nullopt);
    EXPECT_TRUE(scale->property("active").toBool());
}

TEST_F(ViewportTest, ShotBadgeTexts) {
    makeView({160, 100});
    addAndWait(box("a.glb"));
    ShotBadge badge(*model);
    auto* update = badge.findChild<QPushButton*>("update-shot");
    model->setFocal(35);
    EXPECT_EQ(badge.text(), "35 mm");
    model->addShot();
    EXPECT_EQ(badge.text(), "35 mm \u00B7 1 \u00B7 Shot");
    // The badge is never shown in this test, so isVisible() would be false throughout. isHidden()
    // tells whether the button itself was hidden.
    EXPECT_TRUE(update->isHidden());
    // Writes straight to the renderer's camera, so the model has to be asked to compare the view
    // with the shot again before the badge can say it changed.
    model->renderer()->camera().azimuthDeg += 20;
    model->refreshShotStatus();
    EXPECT_EQ(badge.text(), "35 mm \u00B7 1 \u00B7 Shot \u00B7 changed");
    EXPECT_FALSE(update->isHidden());
    // Stores the present view in the current shot, which makes the two equal again: the mark goes
    // and the button hides itself.
    update->click();
    EXPECT_EQ(badge.text(), "35 mm \u00B7 1 \u00B7 Shot");
    EXPECT_TRUE(update->isHidden());
}

TEST_F(ViewportTest, ShotsStripActions) {
    ShotsStrip strip(*model);
    // Looks the button up afresh on each use, so the test holds no pointer to a child that the
    // strip might replace when the shots change.
    const auto addButton = [&] { return strip.findChild<QAbstractButton*>("add-shot"); };
    EXPECT_FALSE(addButton()->isEnabled()) << "no renderer";
    makeView({160, 100});
    addAndWait(box("a.glb"));
    QCoreApplication::processEvents();
    ASSERT_TRUE(addButton()->isEnabled());
    addButton()->click();
    addButton()->click();
    ASSERT_EQ(model->shotList().shots().size(), 2);
    // Copies, not references: the ids and names must outlast the changes made to the list further
    // down.
    const Shot first = model->shotList().shots()[0], second = model->shotList().shots()[1];
    EXPECT_EQ(second.name, "2 \u00B7 Shot");
    // A newly added shot becomes the current one, which is why only the second shot's menu offers
    // to update from the view.
    EXPECT_EQ(model->shotList().currentShot(), second.id);
    EXPECT_FALSE(second.thumbnail.isNull()) << "the view's snapshot";
    QCoreApplication::processEvents();
    EXPECT_EQ(strip.findChildren<QAbstractButton*>("shot-card").size(), 2);

    // Only the current shot can be updated from the view; no lifestyle picture, no lifestyle items.
    std::unique_ptr<QMenu> firstMenu(strip.menuFor(first.id));
    EXPECT_EQ(actionTexts(firstMenu.get()), (QStringList{"Rename\u2026", "Size", "Delete"}));
    std::unique_ptr<QMenu> secondMenu(strip.menuFor(second.id));
    EXPECT_EQ(actionTexts(secondMenu.get()), (QStringList{"Rename\u2026", "Size", "Update from View", "Delete"}));

    // Sizes, with the shot's own one marked.
    QMenu* sizes = action(secondMenu.get(), "Size")->menu();
    ASSERT_EQ(sizes->actions().size(), 6);
    // A shot without a size of its own follows the render window, and the first entry stands for
    // that.
    EXPECT_TRUE(sizes->actions()[0]->isChecked()) << "the render window's size is the shot's";
    action(sizes, "4:5 \u00B7 2400 \u00D7 3000")->trigger();
    EXPECT_EQ(model->shotList().shots()[1].look.size, QSize(2400, 3000));
    // The marks are set when a menu is built, so a new menu is needed to see the size just chosen;
    // the 4:5 entry is the one at index 2.
    std::unique_ptr<QMenu> again(strip.menuFor(second.id));
    QMenu* sizesAgain = action(again.get(), "Size")->menu();
    EXPECT_FALSE(sizesAgain->actions()[0]->isChecked());
    EXPECT_TRUE(sizesAgain->actions()[2]->isChecked());
    action(sizesAgain, "Render window's size")->trigger();
    // Picking the render window's size clears the shot's own value and does not store a copy of
    // the window's size.
    EXPECT_FALSE(model->shotList().shots()[1].look.size);

    // Clicking a card goes to its shot.
    strip.findChildren<QAbstractButton*>("shot-card")[0]->click();
    EXPECT_EQ(model->shotList().currentShot(), first.id);

    // Rename, to an empty name too; a shot deleted meanwhile is left alone.
    QDialog* dialog = strip.rename(first.id);
    dialog->findChild<QLineEdit*>("rename-field")->setText("Hero");
    dialog->findChild<QPushButton*>("rename-confirm")->click();
    EXPECT_EQ(model->shotList().shots()[0].name, "Hero");
    dialog = strip.rename(first.id);
    dialog->findChild<QLineEdit*>("rename-field")->clear();
    dialog->findChild<QPushButton*>("rename-confirm")->click();
    EXPECT_EQ(model->shotList().shots()[0].name, "");
    dialog = strip.rename(second.id);
    // The shot goes while its rename dialog is still open. Confirming must neither bring it back
    // nor rename another, and the remaining count of one shows that nothing was added.
    model->shotList().remove(model->shotList().shots()[1].id);
    dialog->findChild<QPushButton*>("rename-confirm")->click();
    ASSERT_EQ(model->shotList().shots().size(), 1);

    std::unique_ptr<QMenu> last(strip.menuFor(first.id));
    action(last.get(), "Delete")->trigger();
    EXPECT_TRUE(model->shotList().shots().isEmpty());
}

// A card's name reads over any thumbnail, a white one (a shot on the white backdrop) too: its
// brightest text stands out from what lies around it at least as far as ordinary text must
// (a contrast of 4.5). The text is found as what the name changes in the card.
TEST_F(ViewportTest, AShotCardsNameReadsOverAnyThumbnail) {
    // Relative luminance as WCAG defines it: each sRGB channel is made linear, then weighted by
    // how bright the eye finds it. White gives 1 and black 0.
    const auto luminance = [](QRgb c) {
        const auto linear = [](int v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(qRed(c)) + 0.7152 * linear(qGreen(c)) + 0.0722 * linear(qBlue(c));
    };
    // From white to black, since a name that reads on one end could vanish on the other.
    const QColor thumbnails[] = {Qt::white, QColor(200, 200, 200), QColor(128, 128, 128), Qt::black};
    for (const QColor& colour : thumbnails) {
        SCOPED_TRACE(colour.name().toStdString());
        QImage thumbnail(320, 200, QImage::Format_RGB32);
        thumbnail.fill(colour);
        // The two shots differ only in id and name, so any pixel that differs between their cards
        // belongs to the name or to whatever is drawn along with it.
        Shot named, unnamed;
        named.id = QUuid::createUuid();
        named.name = QStringLiteral("1 \u00B7 Shot");
        named.thumbnail = thumbnail;
        unnamed.id = QUuid::createUuid();
        unnamed.thumbnail = thumbnail;
        model->shotList().setShots({named, unnamed});
        ShotsStrip strip(*model);
        const QList<QWidget*> cards = strip.findChildren<QWidget*>(QStringLiteral("shot-card"));
        ASSERT_EQ(cards.size(), 2);
        // grab() renders a widget into a pixmap even though the strip is never shown.
        const QImage text = cards[0]->grab().toImage(), plain = cards[1]->grab().toImage();
        ASSERT_EQ(text.size(), plain.size());
        QRect changed;
        double brightest = 0;
        for (int y = 0; y < text.height(); ++y)
            for (int x = 0; x < text.width(); ++x)
                if (text.pixel(x, y) != plain.pixel(x, y)) {
                    // Grows the box around every pixel the name changed. The brightest of those
                    // pixels is taken as the text's colour, since the edges of the letters are
                    // blended with what lies behind them.
                    changed |= QRect(x, y, 1, 1);
                    brightest = std::max(brightest, luminance(text.pixel(x, y)));
                }
        ASSERT_FALSE(changed.isEmpty()) << "no name drawn";
        std::vector<double> around;
        for (int y = changed.top(); y <= changed.bottom(); ++y)
            for (int x = changed.left(); x <= changed.right(); ++x) around.push_back(luminance(text.pixel(x, y)));
        // Partial sorting is enough to put the median in its place. The median stands for the
        // background as long as the letters' strokes fill less than half of the box.
        std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
        // The WCAG contrast ratio, with 0.05 added to both sides. For pure white text it means
        // 1.05 / (L + 0.05) ≥ 4.5, so the background's luminance L may be at most about 0.183, far
        // darker than a white thumbnail left as it is.
        EXPECT_GE((brightest + 0.05) / (around[around.size() / 2] + 0.05), 4.5);
    }
}

TEST_F(ViewportTest, LifestyleItemsAndExport) {
    makeView({160, 100});
    addAndWait(box("a.glb"));
    ShotsStrip strip(*model);
    model->addShot();
    const QUuid id = model->shotList().shots()[0].id;
    const std::filesystem::path picture = writeCheckerPNG(dir() / "lifestyle.png");
    model->shotList().setLifestyle(id, fileURL(picture));
    std::unique_ptr<QMenu> menu(strip.menuFor(id));
    // Having a picture adds three items, placed between updating the shot and deleting it.
    EXPECT_EQ(actionTexts(menu.get()),
              (QStringList{"Rename\u2026", "Size", "Update from View", "Show Lifestyle Picture",
                           "Export Lifestyle Picture\u2026", "Remove Lifestyle Picture", "Delete"}));
    // Exporting over an existing file replaces it.
    const QString destination = QString::fromStdString((dir() / "out.png").string());
    // The old file holds three bytes, so if the export left it in place the size compared below
    // would be 3 and not the picture's.
    GlbBuilder::writeBytes(dir() / "out.png", {'o', 'l', 'd'});
    exportLifestyle(QString::fromStdString(picture.string()), destination);
    QFile copied(destination);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll().size(), qint64(std::filesystem::file_size(picture)));
    // The menu was built before the export and still acts on its shot; removing the picture
    // empties the shot's lifestyle entry.
    action(menu.get(), "Remove Lifestyle Picture")->trigger();
    EXPECT_FALSE(model->shotList().shots()[0].lifestyle);
}
