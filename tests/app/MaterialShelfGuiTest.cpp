// The material shelf's presets: filtered by the search text, applied to the picked material on a
// click (refused without one), and dragged as material links that a drop on a part applies.
#include "LeftColumnTestSupport.h"

#include "app/MaterialShelf.h"
#include "studio/MaterialEdit.h"

#include <QMimeData>

using namespace kestrava;
using namespace kestrava::test;

namespace {

// Names come in row order, so a comparison with this list checks the order as well as which
// presets are there.
QStringList shown(const PresetList& list) {
    QStringList names;
    for (int row = 0; row < list.rowCount(); ++row) names.append(list.name(row));
    return names;
}

// Finds the tile by its display text and scrolls to it first, because a tile outside the viewport
// has no point there to click. A missing name records a failure but lets the test go on.
void clickTile(MaterialShelf& shelf, const QString& name) {
    TileGrid* grid = shelf.presetGrid();
    for (int row = 0; row < grid->model()->rowCount(); ++row) {
        const QModelIndex index = grid->model()->index(row, 0);
        if (index.data().toString() != name) continue;
        grid->scrollTo(index);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
        return;
    }
    ADD_FAILURE() << "no tile " << name.toStdString();
}

// The loop variable must stay a reference: the returned edit lives in the list that presets()
// hands out, and a copy would be gone on return. An unknown name throws, which ends the test.
const MaterialEdit& preset(const QString& name) {
    for (const MaterialPreset& p : MaterialEdit::presets())
        if (p.name == name) return p.edit;
    throw std::invalid_argument("no preset");
}

class MaterialShelfTest : public LeftColumnTest {};

} // namespace

TEST_F(MaterialShelfTest, QueryFiltersPresetsIgnoringCase) {
    MaterialShelf shelf(*model);
    struct Case {
        const char* query;
        QStringList names;
    };
    // One shelf takes the queries in turn, so each must replace the one before: after "zzz" has
    // emptied the list, the empty query has to bring every preset back. "BLACK" also shows that a
    // match may start inside a name.
    for (const Case& c :
         {Case{"bra", {"Brass"}}, Case{"BLACK", {"Matte black"}}, Case{"zzz", {}}, Case{"", shown(PresetList())}}) {
        shelf.setQuery(QString::fromUtf8(c.query));
        EXPECT_EQ(shown(shelf.presets()), c.names) << c.query;
    }
    // The empty query is compared with another PresetList, so this count catches a preset missing
    // from both.
    EXPECT_EQ(shown(PresetList()).size(), MaterialEdit::presets().size());
}

TEST_F(MaterialShelfTest, ClickAppliesThePresetToThePickedMaterialAsOneUndoStep) {
    MaterialShelf shelf(*model);
    shelf.resize(260, 400);
    shelf.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shelf));

    // Nothing picked: the refusal becomes the model's error and nothing changes.
    clickTile(shelf, QStringLiteral("Brass"));
    EXPECT_EQ(model->error(),
              QStringLiteral("Drop the material on a part of a product, or pick a material in the inspector first."));
    // Cleared so that the next check of the error speaks for the second click alone.
    model->setError(std::nullopt);

    addAndWait("BoxTextured.glb");
    model->setSelectedMaterial(0);
    clickTile(shelf, QStringLiteral("Brass"));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->items()[0].materials.value(0), preset(QStringLiteral("Brass")));
    model->undo();
    // value() gives a default edit when there is no entry, so this holds whether undo removes the
    // entry or empties it.
    EXPECT_TRUE(model->items()[0].materials.value(0).isEmpty());
}

TEST_F(MaterialShelfTest, DragCarriesALinkThatADropOnAPartApplies) {
    MaterialShelf shelf(*model);
    shelf.setQuery(QStringLiteral("satin"));
    const QAbstractItemModel* tiles = shelf.presetGrid()->model();
    ASSERT_EQ(tiles->rowCount(), 1);
    // mimeData() leaves the object to its caller, hence the unique_ptr.
    std::unique_ptr<QMimeData> data(tiles->mimeData({tiles->index(0, 0)}));
    ASSERT_TRUE(data);
    ASSERT_EQ(data->urls().size(), 1);
    const QUrl link = data->urls().first();
    // The blank travels percent-encoded and reads back as the name.
    EXPECT_EQ(link.toString(QUrl::FullyEncoded), QStringLiteral("kestrava-material://preset/Satin%20white"));
    EXPECT_EQ(StudioModel::shelfMaterial(link), (StudioModel::ShelfMaterial{"preset", "Satin white"}));

    // The drag image is a circle of the tile's colour.
    const QImage image = shelf.presetGrid()->dragImage(tiles->index(0, 0)).toImage();
    const QColor centre = image.pixelColor(image.width() / 2, image.height() / 2);
    const QColor tile = tiles->index(0, 0).data(Qt::DecorationRole).value<QColor>();
    // The three channel differences are added up: one step off in each of red, green and blue
    // still passes.
    EXPECT_LE(std::abs(centre.red() - tile.red()) + std::abs(centre.green() - tile.green()) +
                  std::abs(centre.blue() - tile.blue()),
              3);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

    // Dropped on the product's first material, as the viewport hands it over.
    addAndWait("BoxTextured.glb");
    // With nothing selected, the drop can find its target only through the hit.
    model->setSelection(std::nullopt);
    // The hit carries the renderer's material index, which starts at materialStart for this
    // object, while the edit is then looked up under the product's own index 0.
    const int firstMaterial = int(model->renderer()->objects()[0].materialStart);
    EXPECT_EQ(model->applyShelf(link, StudioModel::Hit{0, firstMaterial}), std::nullopt);
    EXPECT_EQ(model->items()[0].materials.value(0), preset(QStringLiteral("Satin white")));
}
