// The sentence shown while files or material links are dragged over the live view, for each kind
// of drop and each thing that can lie under the pointer.
#include "viewport/DropPreview.h"
#include "studio/StudioModel.h"

#include <gtest/gtest.h>

using namespace kestrava;

namespace {

// These tests never create the files, so the kind of a drop has to be told from its name alone.
QUrl file(const char* name) { return QUrl::fromLocalFile(QStringLiteral("/tmp/drops/") + name); }

} // namespace

TEST(DropPreview, SentenceForEveryKindAndPlace) {
    // A site holds the name of the part under the pointer, if there is one, and whether the
    // pointer is over the floor. The sky is neither.
    const DropSite body{QStringLiteral("Body"), false};
    const DropSite floor{std::nullopt, true};
    const DropSite sky{std::nullopt, false};
    const QUrl preset = StudioModel::materialLinkForPreset(QStringLiteral("Brass"));
    const QUrl polyHaven = StudioModel::materialLinkForPolyHaven(QStringLiteral("wood_floor"));
    struct Case {
        const char* name;
        QList<QUrl> urls;
        DropSite site;
        // Empty means no sentence is shown, because the drop has nothing usable in it.
        std::optional<QString> text;
    };
    // In a mixed drop a scene wins over models, and a model wins over a sky image. Those three
    // kinds ignore the place, while pictures and material links need a part or the floor and
    // otherwise ask for one.
    const Case cases[] = {
        {"one product", {file("chair.glb")}, sky, "Add the product here"},
        {"three models", {file("a.glb"), file("b.obj"), file("c.stl")}, body, "Add 3 products here"},
        {"a scene with models", {file("a.glb"), file("room.kestrava")}, sky, "Open the scene"},
        {"a sky", {file("dusk.hdr")}, body, "Use as the sky"},
        {"a sky with a model", {file("dusk.hdr"), file("a.glb")}, sky, "Add the product here"},
        {"a picture over a part", {file("wood.png")}, body, "Put wood.png on Body"},
        {"a picture over the floor", {file("wood.png")}, floor, "Put wood.png on the floor"},
        {"a picture over the sky", {file("wood.png")}, sky, "Drop on a part or the floor"},
        {"a preset over a part", {preset}, body, "Make Body Brass"},
        {"a Poly Haven set over a part", {polyHaven}, body, "Put the Poly Haven texture on Body"},
        {"a link over the floor", {preset}, floor, "Use it for the floor"},
        {"a link over the sky", {polyHaven}, sky, "Drop on a part or the floor"},
        {"something else", {file("notes.txt")}, body, std::nullopt},
        {"nothing", {}, body, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(dropPreview(c.urls, c.site), c.text) << c.name;
}

TEST(DropPreview, OnlyFilesAndMaterialLinksAreKept) {
    const QUrl link = StudioModel::materialLinkForPreset(QStringLiteral("Brass"));
    // The web address is dropped even though it ends in .glb, and what remains keeps its order.
    const QList<QUrl> kept = acceptedURLs({QUrl(QStringLiteral("https://example.com/a.glb")), file("a.glb"), link});
    EXPECT_EQ(kept, (QList<QUrl>{file("a.glb"), link}));
    // Filtering leaves an empty list here, which gives no sentence, just like the "nothing" case
    // above.
    EXPECT_EQ(dropPreview(acceptedURLs({QUrl(QStringLiteral("https://example.com/page"))}), {}), std::nullopt)
        << "a web address that is not a material link is refused";
}
