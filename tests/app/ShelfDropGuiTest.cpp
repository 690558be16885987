// A material shelf tile dragged onto a product in the live view: the drop applies the tile's
// material to the part under the pointer, through the viewport's real drag events.
#include "LeftColumnTestSupport.h"

#include "app/MaterialShelf.h"
#include "studio/MaterialEdit.h"
#include "viewport/ViewportArea.h"
#include "viewport/ViewportView.h"

#include <QDragEnterEvent>
#include <QMimeData>

using namespace kestrava;
using namespace kestrava::test;

namespace {

class ShelfDropTest : public LeftColumnTest {};

} // namespace

TEST_F(ShelfDropTest, ATileDroppedOnAPartInTheViewportAppliesItsMaterial) {
    ViewportArea area(*model, editor);
    area.resize(320, 240);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    addAndWait("BoxTextured.glb");
    model->setSelection(std::nullopt);
    ViewportView& view = *area.view();

    // What the tile's drag carries.
    MaterialShelf shelf(*model);
    shelf.setQuery(QStringLiteral("brass"));
    const QAbstractItemModel* tiles = shelf.presetGrid()->model();
    ASSERT_EQ(tiles->rowCount(), 1);
    std::unique_ptr<QMimeData> data(tiles->mimeData({tiles->index(0, 0)}));

    // Dragged over the view until the pointer is on a part of the product.
    std::optional<QPoint> onProduct;
    for (int y = 5; y < view.height() && !onProduct; y += 8)
        for (int x = 5; x < view.width() && !onProduct; x += 8) {
            QDragEnterEvent enter(QPoint(x, y), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &enter);
            QDragMoveEvent move(QPoint(x, y), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&view, &move);
            if (move.isAccepted() && view.dropText().startsWith(QStringLiteral("Make ")) &&
                view.dropText().endsWith(QStringLiteral(" Brass")))
                onProduct = QPoint(x, y);
        }
    ASSERT_TRUE(onProduct) << "the pointer never found the product";
    QDropEvent drop(*onProduct, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // Straight to the view: the application hands a drop only to the target of a real drag.
    static_cast<QObject&>(view).event(&drop);
    EXPECT_TRUE(drop.isAccepted());

    EXPECT_EQ(model->error(), std::nullopt);
    const auto brass = std::find_if(MaterialEdit::presets().begin(), MaterialEdit::presets().end(),
                                    [](const MaterialPreset& p) { return p.name == QStringLiteral("Brass"); });
    EXPECT_EQ(model->items()[0].materials.value(0), brass->edit);
}
