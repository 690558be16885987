// Drops on the live view through real drag events: the sentence each shows over a product, the
// floor and the sky, what each drop does, and drops of files that cannot be read.
#include "ViewportTestSupport.h"

#include <QDragEnterEvent>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// What one drag left behind: whether the view accepted the move event, and the sentence it showed
// afterwards. Holding both lets a case check that a refused drag shows no sentence.
struct DragResult {
    bool accepted = false;
    QString text;
};

// Drags `urls` over the widget point `at`, as the platform's drag and drop would.
DragResult dragOver(ViewportView& view, const QList<QUrl>& urls, QPoint at) {
    QMimeData mime;
    mime.setUrls(urls);
    // Qt hands moves to the widget that accepted the enter, so a move without one would not reach
    // the view.
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    return {move.isAccepted(), view.dropText()};
}

// No enter or move comes first, so the view has to work out what lies under `at` from the drop
// event itself. The cast is needed because QWidget makes event() protected while QObject has it
// public; the call is virtual and still runs the view's handler.
bool dropOn(ViewportView& view, const QList<QUrl>& urls, QPoint at) {
    QMimeData mime;
    mime.setUrls(urls);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the view: the application hands a drop only to the target of a real drag.
    static_cast<QObject&>(view).event(&drop);
    return drop.isAccepted();
}

OrbitCamera lookingDown() {
    OrbitCamera c;
    // box() spans y from 0 to 1 by default, so this is the middle of the product, and the same
    // point that SetUp projects for `product`.
    c.target = {0, 0.5f, 0};
    c.distance = 6;
    c.azimuthDeg = 0;
    c.elevationDeg = 5; // the top of the view shows sky
    return c;
}

} // namespace

// Each test starts with one unselected box in view. The three points hold only for the camera and
// view size set here: a test that changes either must compute them again.
class ViewportDropTest : public ViewportTest {
protected:
    void SetUp() override {
        makeView({320, 200});
        addAndWait(box("box.glb"));
        model->renderer()->camera() = lookingDown();
        // Cleared so that a selection found after a drop can only come from that drop.
        model->setSelection(std::nullopt);
        product = widgetPoint({0, 0.5f, 0});
        // On the ground at y = 0 and clear of the box, whose sides reach only 0.5 in x and z.
        floor = widgetPoint({1.6f, 0, 1.5f});
        sky = QPoint(4, 4);
        picture = fileURL(writeCheckerPNG(dir() / "wood.png"));
    }
    QPoint product, floor, sky;
    QUrl picture;
};

TEST_F(ViewportDropTest, PreviewsOverAProductTheFloorAndTheSky) {
    const QUrl preset = StudioModel::materialLinkForPreset(QStringLiteral("Brass"));
    const QUrl web(QStringLiteral("https://example.com/page.html"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        QPoint at;
        // No value means the drag must be refused and the sentence be empty.
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"a picture over the product's unnamed material", {picture}, product, "Put wood.png on this material"},
        {"a picture over the floor", {picture}, floor, "Put wood.png on the floor"},
        {"a picture over the sky", {picture}, sky, "Drop on a part or the floor"},
        {"a preset over the product", {preset}, product, "Make this material Brass"},
        {"a preset over the floor", {preset}, floor, "Use it for the floor"},
        {"a model anywhere", {box("other.glb")}, sky, "Add the product here"},
        {"a web page", {web}, product, std::nullopt},
    };
    // No leave is sent between cases, so each sentence has to replace the one before it.
    for (const Case& c : cases) {
        const DragResult r = dragOver(*view, c.urls, c.at);
        EXPECT_EQ(r.accepted, c.text.has_value()) << c.name;
        EXPECT_EQ(r.text, c.text.value_or(QString())) << c.name;
    }
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_TRUE(view->dropText().isEmpty());
}

TEST_F(ViewportDropTest, APictureDroppedOnTheFloorBecomesItsColourMap) {
    EXPECT_TRUE(dropOn(*view, {picture}, floor));
    // Read without waiting: the floor must have its texture by the time the drop returns, unlike a
    // model, which loads on the event loop.
    EXPECT_EQ(model->look().floor().texture, picture.toLocalFile());
    EXPECT_TRUE(view->dropText().isEmpty()) << "the outline and sentence are hidden on a drop";
}

TEST_F(ViewportDropTest, APictureAndAModelDroppedTogetherAddTheModelAndLeaveTheFloor) {
    EXPECT_TRUE(dropOn(*view, {picture, box("second.glb")}, floor));
    // The floor is checked only after loading ends, so a texture set along the way would be
    // noticed too.
    ASSERT_TRUE(waitUntil([&] { return model->items().size() == 2 && !model->rendererHost().loading(); }));
    EXPECT_FALSE(model->look().floor().texture);
}

TEST_F(ViewportDropTest, APictureDroppedOnTheProductGoesOnItsMaterial) {
    EXPECT_TRUE(dropOn(*view, {picture}, product));
    EXPECT_EQ(model->selection(), model->items()[0].id);
    EXPECT_TRUE(model->selectedMaterial());
    EXPECT_FALSE(model->error());
}

TEST_F(ViewportDropTest, ALinkDroppedOnTheSkyDoesNothing) {
    const QList<SceneItem> before = model->items();
    EXPECT_FALSE(dropOn(*view, {StudioModel::materialLinkForPreset(QStringLiteral("Brass"))}, sky));
    EXPECT_EQ(model->items(), before);
    EXPECT_FALSE(model->error());
}

TEST_F(ViewportDropTest, UnreadableFilesShowTheirMessageAndChangeNothing) {
    // A picture that has gone by the time it is dropped.
    const QUrl gone = fileURL(dir() / "gone.png");
    EXPECT_FALSE(dropOn(*view, {gone}, floor));
    // Stops the test here if there is no message, since the next line dereferences it.
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->startsWith("Could not open gone.png: ")) << model->error()->toStdString();
    EXPECT_FALSE(model->look().floor().texture);

    // A model file that is not a model.
    model->setError(std::nullopt);
    const std::filesystem::path broken = dir() / "broken.glb";
    // Nine bytes, fewer than the 12 of a GLB header, and not starting with its glTF magic.
    GlbBuilder::writeBytes(broken, {'n', 'o', 't', ' ', 'a', ' ', 'g', 'l', 'b'});
    const QList<SceneItem> before = model->items();
    dropOn(*view, {fileURL(broken)}, floor);
    // The picture's error had to be cleared first, or this wait could end on that old message.
    ASSERT_TRUE(waitUntil([&] { return model->error().has_value() && !model->rendererHost().loading(); }));
    EXPECT_TRUE(model->error()->startsWith("Could not open broken.glb")) << model->error()->toStdString();
    EXPECT_EQ(model->items(), before);
}
