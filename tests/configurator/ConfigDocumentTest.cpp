// Reading configurator documents: the value rules for ids, titles, defaults and URLs, the default
// variant, which options change the model, and the documents that are refused.
#include "ConfigTestSupport.h"

#include "kestrava/core/LibraryError.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrava;
using kestrava::testing::parse;
using kestrava::testing::withOptions;

namespace {

// Feeds small JSON documents to the configurator's reader and checks what comes out of odd values.
// A value of the wrong type turns into an empty id, a default title or a missing URL while the
// rest of the document stays readable; a bad option list or a circle of sub-configurations makes
// reading throw instead. Many cases are JSON fragments pasted into a surrounding document, so they
// carry their own quotes where they need them. Ids keep a number's value, not its spelling: 1e3
// reads as 1000.
TEST(ConfigDocument, IdsReadStringsAndNumbersAndNothingElse) {
    const struct {
        const char* json;
        const char* id;
    } cases[] = {
        {R"("abc")", "abc"}, {"12", "12"}, {"12.5", "12.5"}, {"-3", "-3"}, {"1e3", "1000"},
        {"{}", ""},          {"[1]", ""},  {"null", ""},     {"true", ""}, {R"("")", ""},
    };
    for (const auto& c : cases) {
        const ConfigRef config = withOptions(QByteArray(R"([{"id": )") + c.json + "}]");
        EXPECT_EQ(config->options()[0].id, QString::fromUtf8(c.id)) << c.json;
    }
    // A missing id reads like one of the wrong type: it is empty, and the option is kept.
    const ConfigRef missing = withOptions(R"([{}])");
    EXPECT_EQ(missing->options()[0].id, QString());
}

TEST(ConfigDocument, DocumentKeysOfTheWrongTypeTakeTheirDefaults) {
    const ConfigRef config = parse(R"({"configuratorId": 7, "productTitle": ["Sofa"], "modelUrl": 3,
        "configs": [{"id": "o", "title": 5, "type": null, "multiSelect": "true", "subConfig": 1,
                     "variants": [{"id": "a", "fabricTitle": "Velvet"}, {"id": "b", "title": 2}, {"id": "c",
                     "title": "Oak", "fabricTitle": "Velvet"}]}]})");
    // Unlike an option's id, the configurator's id takes no number: 7 reads as empty.
    EXPECT_EQ(config->configuratorId(), QString());
    EXPECT_EQ(config->title(), QStringLiteral("Configured product"));
    EXPECT_FALSE(config->modelURL());
    const ConfigOption& option = config->options()[0];
    EXPECT_EQ(option.title, QStringLiteral("Option"));
    EXPECT_EQ(option.type, QString());
    // The string "true" does not switch a flag on, though the number 1 does for subConfig.
    EXPECT_FALSE(option.multiSelect);
    EXPECT_TRUE(option.subConfig); // the numbers 1 and 0 read as booleans
    ASSERT_EQ(option.variants.size(), 3);
    // The fabric title stands in for a missing title: a takes Velvet, b has a title of the wrong
    // type and no fabric title and so gets the default word, and c keeps Oak over Velvet.
    EXPECT_EQ(option.variants[0].title, QStringLiteral("Velvet"));
    EXPECT_EQ(option.variants[1].title, QStringLiteral("Variant"));
    EXPECT_EQ(option.variants[2].title, QStringLiteral("Oak"));

    const ConfigRef named = parse(R"({"configuratorId": "cfg-1", "productTitle": "Sofa", "configs": []})");
    EXPECT_EQ(named->configuratorId(), QStringLiteral("cfg-1"));
    EXPECT_EQ(named->title(), QStringLiteral("Sofa"));
    EXPECT_TRUE(named->options().isEmpty());
}

// The good variant a is lost along with the stray string, and an object in place of the list reads
// as no variants. Neither refuses the document, whereas a stray entry among the options themselves
// does (see RefusedDocuments).
TEST(ConfigDocument, OneVariantThatIsNotAnObjectEmptiesTheList) {
    const ConfigRef config = withOptions(R"([{"id": "o", "variants": [{"id": "a"}, "b"]}, {"variants": {"id": "a"}}])");
    EXPECT_TRUE(config->options()[0].variants.isEmpty());
    EXPECT_TRUE(config->options()[1].variants.isEmpty());
}

// The host must match whole and without regard to case: STORAGE.test comes back in lower case,
// while storage.test.elsewhere.test is refused even though it begins with an accepted host. Plain
// http, port 8443, a file URL and a relative name are refused too. A refused URL reads as no
// model, not as an error.
TEST(ConfigDocument, TheStorageRuleKeepsOnlyHttpsOnTheTwoStorageHosts) {
    const struct {
        const char* url;
        const char* kept; // nullptr: refused
    } cases[] = {
        {"https://storage.test/bucket/sofa.glb", "https://storage.test/bucket/sofa.glb"},
        {"https://files.test/v0/b/o/sofa.glb?alt=media", "https://files.test/v0/b/o/sofa.glb?alt=media"},
        {"https://STORAGE.test/sofa.glb", "https://storage.test/sofa.glb"},
        {"https://storage.test/my sofa.glb", "https://storage.test/my%20sofa.glb"},
        {"http://storage.test/sofa.glb", nullptr},
        {"https://storage.test:8443/sofa.glb", nullptr},
        {"https://elsewhere.test/sofa.glb", nullptr},
        {"https://storage.test.elsewhere.test/sofa.glb", nullptr},
        {"file:///etc/passwd", nullptr},
        {"sofa.glb", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const ConfigRef config = parse(QByteArray(R"({"configs": [], "modelUrl": ")") + c.url + "\"}");
        if (c.kept) {
            // Ends the test when there is no URL, as the next check dereferences it.
            ASSERT_TRUE(config->modelURL()) << c.url;
            // Compared in encoded form, so the space in "my sofa.glb" has to appear as %20.
            EXPECT_EQ(config->modelURL()->toString(QUrl::FullyEncoded), QString::fromUtf8(c.kept)) << c.url;
        } else {
            EXPECT_FALSE(config->modelURL()) << c.url;
        }
    }
}

// A fabric thumbnail that is present decides the result even if the storage rule then refuses it:
// the first variant ends with none, although its own thumbnail would pass. The variant's own
// thumbnail is used when the fabric properties name none.
TEST(ConfigDocument, TheFabricThumbnailComesFirstEvenWhenRefused) {
    const ConfigRef config = withOptions(R"([{"id": "o", "variants": [
        {"id": "refused", "thumbnail": "https://storage.test/t.png",
         "model_changes": {"fabric_properties": {"thumbnail": "https://elsewhere.test/t.png"}}},
        {"id": "fallback", "thumbnail": "https://storage.test/t.png", "model_changes": {"fabric_properties": {}}},
        {"id": "fabric", "thumbnail": "https://storage.test/t.png",
         "model_changes": {"fabric_properties": {"thumbnail": "https://files.test/f.png"}}}]}])");
    const auto& variants = config->options()[0].variants;
    EXPECT_FALSE(variants[0].thumbnail);
    EXPECT_EQ(variants[1].thumbnail, QUrl(QStringLiteral("https://storage.test/t.png")));
    EXPECT_EQ(variants[2].thumbnail, QUrl(QStringLiteral("https://files.test/f.png")));
}

// defaultVariant comes before favouriteVariant, and the first variant is the last resort. The
// favourite counts here for type metaData with a slider or an inputBox; the dropdown and the Tile
// ignore it and get a. An id that matches no variant gives no default at all, unlike an empty or
// missing defaultVariant, which leads to a.
TEST(ConfigDocument, DefaultVariantRule) {
    const struct {
        const char* option;   // the option object without its variants [a, b, 3]
        const char* expected; // nullptr: no default
    } cases[] = {
        {R"({"defaultVariant": "b"})", "b"},
        {R"({})", "a"},
        {R"({"defaultVariant": ""})", "a"},
        {R"({"defaultVariant": 3})", "3"},
        {R"({"defaultVariant": "zz"})", nullptr},
        {R"({"type": "metaData", "ui_type": "slider", "favouriteVariant": 3})", "3"},
        {R"({"type": "metaData", "ui_type": "inputBox", "favouriteVariant": "b"})", "b"},
        {R"({"type": "metaData", "ui_type": "dropdown", "favouriteVariant": 3})", "a"},
        {R"({"type": "Tile", "ui_type": "slider", "favouriteVariant": 3})", "a"},
        {R"({"type": "metaData", "ui_type": "slider", "favouriteVariant": 3, "defaultVariant": "b"})", "b"},
        {R"({"type": "metaData", "ui_type": "slider", "favouriteVariant": "zz"})", nullptr},
    };
    for (const auto& c : cases) {
        QJsonObject option = kestrava::testing::jsonObject(c.option);
        // The third variant's id is the number 3, so the cases that expect "3" also check that
        // numeric ids match once both are read as text.
        option.insert(QStringLiteral("variants"),
                      QJsonArray{QJsonObject{{"id", "a"}}, QJsonObject{{"id", "b"}}, QJsonObject{{"id", 3}}});
        const ConfigRef config = std::make_shared<const KestravaConfig>(QJsonObject{{"configs", QJsonArray{option}}},
                                                                        kestrava::testing::storageEndpoints());
        const ConfigVariant* found = config->options()[0].defaultVariant();
        if (c.expected) {
            ASSERT_TRUE(found) << c.option;
            EXPECT_EQ(found->id, QString::fromUtf8(c.expected)) << c.option;
        } else {
            EXPECT_FALSE(found) << c.option;
        }
    }
    // Without variants there is no first one to fall back to.
    EXPECT_FALSE(withOptions(R"([{"id": "o"}])")->options()[0].defaultVariant());
}

// One variant that changes something is enough. Blank values (empty text, list or object, 0,
// false, null) count as no change, and so does physical_size even when filled, while an unknown
// key such as x counts once it holds 1. A model URL counts whether or not the storage rule would
// accept it, so the refused host still gives true.
TEST(ConfigDocument, AnOptionAffectsTheModelWhenAVariantChangesSomething) {
    const struct {
        const char* variants;
        bool affects;
    } cases[] = {
        {R"([])", false},
        {R"([{"model_changes": {"physical_size": {"w": 2}}}])", false},
        {R"([{"model_changes": {"visibility": {}}, "linkedSubConfigs": []}])", false},
        {R"([{"model_changes": {"model_url": "", "materials": [], "x": 0, "y": false, "z": null}}])", false},
        {R"([{}, {"model_changes": {"model_url": "https://elsewhere.test/a.glb"}}])", true},
        {R"([{"model_changes": {"visibility": {"hide": ["Legs"]}}}])", true},
        {R"([{"model_changes": {"x": 1}}])", true},
        {R"([{"linkedSubConfigs": ["sub"]}])", true},
        {R"([{"model_changes": "not an object", "linkedSubConfigs": "sub"}])", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            withOptions(QByteArray(R"([{"id": "o", "variants": )") + c.variants + "}]")->options()[0].affectsModel(),
            c.affects)
            << c.variants;
}

// A link closes a circle only through sub-configurations: in the last case a links back to top,
// which links a, yet top is no sub-configuration and the document is accepted. Links under
// allLinkedSubConfigs count like those under linkedSubConfigs, and the number 7 links to the
// option whose id is 7.
TEST(ConfigDocument, RefusedDocuments) {
    // A missing list, a value that is no list and a list with one stray entry share this message,
    // while an empty list is accepted.
    const QString noOptions = QStringLiteral("This configurator has no options.");
    const QString circle = QStringLiteral("This configurator's sub-configurations link to each other in a circle.");
    const struct {
        const char* json;
        const QString* message; // nullptr: accepted
    } cases[] = {
        {R"({})", &noOptions},
        {R"({"configs": {"id": "o"}})", &noOptions},
        {R"({"configs": null})", &noOptions},
        {R"({"configs": [{"id": "o"}, 5]})", &noOptions},
        {R"({"configs": []})", nullptr},
        // Two sub-configurations that link each other, and one that links itself.
        {R"({"configs": [{"id": "a", "subConfig": true, "variants": [{"id": "1", "linkedSubConfigs": ["b"]}]},
                         {"id": "b", "subConfig": true, "variants": [{"id": "1", "allLinkedSubConfigs": ["a"]}]}]})",
         &circle},
        {R"({"configs": [{"id": 7, "subConfig": true, "variants": [{"id": "1", "linkedSubConfigs": [7]}]}]})", &circle},
        // A chain, a link to an option that is no sub-configuration, and a link to no option at all.
        {R"({"configs": [{"id": "top", "variants": [{"id": "1", "linkedSubConfigs": ["a"]}]},
                         {"id": "a", "subConfig": true, "variants": [{"id": "1", "linkedSubConfigs": ["b", "top"]}]},
                         {"id": "b", "subConfig": true, "variants": [{"id": "1", "linkedSubConfigs": ["gone"]}]}]})",
         nullptr},
    };
    for (const auto& c : cases) {
        try {
            parse(c.json);
            // Reached when nothing was thrown, so a case that expects a message fails here.
            EXPECT_EQ(c.message, nullptr) << c.json;
        } catch (const LibraryError& error) {
            // Has to come before the message is dereferenced: a null one means the document should
            // have been accepted.
            ASSERT_NE(c.message, nullptr) << c.json << ": " << error.what();
            EXPECT_EQ(QString::fromStdString(error.message()), *c.message) << c.json;
        }
    }
}

} // namespace
