// The scene file's records on their own: the bytes they write, what reads back, and which keys a
// reader needs.
#include "documents/SceneFile.h"
#include "ReferenceFiles.h"
#include "documents/SceneFileError.h"
#include "studio/Conversions.h"

#include <QFile>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

using namespace kestrava;
using json = nlohmann::json;

namespace {

// Pads n in decimal to the twelve digits of the last group, so uuid(30) ends in 000000000030, the
// same text that the thumbnail path of shot 30 spells out. These ids hold no letters and so show
// nothing about upper or lower case.
QUuid uuid(int n) { return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QChar('0'))); }

// Only the id and the kind vary between the lights made here. An area light therefore carries a
// cone and a point light an aspect, so values that may mean little for a kind still have to come
// through a round trip. The switch and the numbers are fixed, and tests that change one of them
// rely on the others staying put.
StudioLight light(int n, StudioLight::Kind kind) {
    StudioLight l;
    l.id = uuid(n);
    l.kind = kind;
    l.position = {1.5f, 2.25f, -0.1f};
    l.aimTurn = 30;
    l.aimTilt = 12.5f;
    l.color = {1, 0.9f, 0.8f};
    l.strength = 7;
    l.size = 0.75f;
    l.aspect = 1.5f;
    l.coneDeg = 40;
    l.softness = 0.3f;
    l.castShadow = false;
    return l;
}

// With full false the sky, the lights and the image size stay unset, which gives the sparse form
// of a look beside the complete one. The backdrop and the sky-behind switch change with it too, so
// both values of the switch get written.
LookRecord look(bool full) {
    LookRecord l;
    // Keyed by product id and then by option name, with a list of choices for the option. uuid(3)
    // is the configured chair that everyRecord() adds, so the pick refers to a product that is in
    // the scene.
    l.selections = {{uuid(3), {{QStringLiteral("fabric"), {QStringLiteral("velvet")}}}}};
    l.backdrop = full ? Backdrop::transparent : Backdrop::sky;
    l.skyBehind = full;
    l.backgroundColor = {0.93f, 0.93f, 0.94f};
    if (full)
        l.sky = SkyRecord{QStringLiteral("Venice Sunset"), {QStringLiteral("skies/venice_sunset_1k.hdr"), {}, {}}};
    l.skyIntensity = 1.2f;
    l.skyRotation = 45;
    l.sunAzimuth = 135;
    l.sunElevation = 40;
    l.sunIntensity = 2.5f;
    l.sunColor = {1, 0.95f, 0.9f};
    l.sunSoftness = 1.5f;
    l.exposure = 1.1f;
    if (full) {
        // The spot kind is used here because the scene's own lights are an area and a point light;
        // between them the three kinds are covered.
        l.lights = {light(20, StudioLight::Kind::spot)};
        l.size = QSize(1920, 1080);
    }
    return l;
}

// One record of every kind, every optional field of each set somewhere.
SceneFile everyRecord() {
    SceneFile s;
    s.app = QStringLiteral("1.4");
    ItemRecord file{uuid(1), QStringLiteral("Velvet sofa"), ItemRecord::Kind::file};
    // The three places of a FileRef are used one at a time in this scene: the first for paths such
    // as textures/rough.png, the second for names inside the package, the third for an absolute
    // path on disk. Filling the wrong place still compiles but writes a different record.
    file.file = FileRef{{}, QStringLiteral("files/sofa.glb"), {}};
    file.variant = QStringLiteral("Blue");
    file.position = {0.5f, 0, -1.25f};
    file.rotation = 90;
    file.scale = 1.5f;
    // The material number is 2 although the record sits second in the list, at position 1. The two
    // are separate: messages count list positions from one, so this is "material edit 2" even when
    // its index key has been erased.
    MaterialRecord full{2, float3{0.2f, 0.4f, 0.6f}, true, false, 0.25f, 0.75f, 0.5f, 4};
    full.overrides.baseTexture = FileRef{{}, QStringLiteral("files/wood.png"), {}};
    full.overrides.normalTexture = FileRef{{}, {}, QStringLiteral("/home/u/Downloads/wood normal.png")};
    full.overrides.mrTexture = FileRef{QStringLiteral("textures/rough.png"), {}, {}};
    // One record with nothing but its number and one with its overrides filled, so both the
    // shortest and the long form are written. Tests reach the long one as materials/1.
    file.materials = {MaterialRecord{0}, full};

    ItemRecord library{uuid(2), QStringLiteral("Lamp"), ItemRecord::Kind::library};
    library.library = LibraryRecord{QStringLiteral("aB3xYz"), QStringLiteral("Lamp"),
                                    QStringLiteral("https://storage.example/lamp.glb"), std::nullopt};
    ItemRecord configured{uuid(3), QStringLiteral("Chair"), ItemRecord::Kind::configured};
    // The keys are in alphabetical order and there are no spaces, which is the form nlohmann's
    // dump() gives, so this text is unchanged by a pass through the JSON library. Reordering the
    // keys could break the byte comparison.
    configured.config = QStringLiteral(R"({"configs":[],"configuratorId":"c-1","productTitle":"Chair"})");
    configured.selections = Picks{{QStringLiteral("fabric"), {QStringLiteral("velvet")}}};
    // Two choices under one option, where the picks above have one, so a list longer than a single
    // entry is also written and read.
    configured.bulk = Picks{{QStringLiteral("legs"), {QStringLiteral("oak"), QStringLiteral("steel")}}};
    ItemRecord primitive{uuid(4), QStringLiteral("Cyclorama"), ItemRecord::Kind::primitive};
    primitive.primitive = QStringLiteral("cyclorama");
    // The curly quotes and the Ø take more than one byte in UTF-8. The quotes are also the ones
    // messages put round a name, so an error about this product reads “Rug “Ø”” with the pairs
    // nested and not escaped.
    ItemRecord amazon{uuid(5), QStringLiteral("Rug “Ø”"), ItemRecord::Kind::amazon};
    amazon.amazon = AmazonRecord{QStringLiteral("B07B4DBBVX"), QStringLiteral("original/1/B07B4DBBVX.glb")};
    // The order is part of the contract with the tests, which address products by position: 0 is
    // the sofa, 1 the lamp, 2 the chair, 3 the cyclorama and 4 the rug. Add new products at the
    // end, or the pointers below will hit another record.
    s.items = {file, library, configured, primitive, amazon};

    s.lights = {light(10, StudioLight::Kind::area), light(11, StudioLight::Kind::point)};
    s.look = look(true);
    // The values are target, distance, turn, height angle and field of view. They lie inside the
    // ranges the decoder holds them to, as the other numbers of this scene must, since a value
    // that was pulled to a limit on reading would no longer equal what was written.
    s.camera = CameraRecord{{0, 0.5f, 0}, 3, -35, 14, 28.8f};
    s.focal = 35;
    ShotRecord hero{uuid(30), QStringLiteral("Hero"), {{0, 0.5f, 0}, 2.5f, -20, 10, 30}, look(true)};
    hero.thumbnail = QStringLiteral("thumbnails/00000000-0000-4000-8000-000000000030.png");
    hero.lifestyle = FileRef{{}, QStringLiteral("files/hero living room.png"), {}};
    // The sparse shot: no thumbnail, no lifestyle picture and a look without its optional parts.
    // Tests use it as shots/1 and the complete one as shots/0.
    ShotRecord side{uuid(31), QStringLiteral("Side"), {{0, 0, 0}, 4, 90, 0, 40}, look(false)};
    s.shots = {hero, side};
    // Points at the second shot, so a reader that simply took the first one would be caught.
    s.currentShot = uuid(31);
    s.document = QStringLiteral("/home/u/Scenes/Living room.kestrava");
    s.floor = FloorRecord{{0.9f, 0.9f, 0.9f},
                          0.9f,
                          FileRef{{}, QStringLiteral("files/floor.png"), {}},
                          FileRef{{}, QStringLiteral("files/floor normal.png"), {}},
                          FileRef{{}, QStringLiteral("files/floor rough.png"), {}},
                          2};
    return s;
}

// Splits the pointer into the object that holds the key and the key itself: "/items/0/name" erases
// name from items[0], and "/app" has the whole document as its parent. The last part must be a key
// of an object, because erasing by name from an array throws. A key that is not there is erased
// without complaint, so a misspelt one leaves the file as it was.
void eraseAt(json& j, const char* pointer) {
    const json::json_pointer at(pointer);
    j[at.parent_pointer()].erase(at.back());
}

// Goes through parsed JSON so that a test can produce files the encoder would never write. The
// result is dumped without line breaks and so differs in layout from encoded(); compare what it
// decodes to, not its bytes. The scene is built afresh on each call, so changes do not pile up
// between cases.
QByteArray edited(const std::function<void(json&)>& change) {
    json j = json::parse(everyRecord().encoded().toStdString());
    change(j);
    return QByteArray::fromStdString(j.dump());
}

} // namespace

TEST(SceneFileTest, EveryRecordKindRoundTripsToTheSameBytes) {
    const SceneFile scene = everyRecord();
    const QByteArray bytes = scene.encoded();
    // Holds the bytes to a stored reference. The checks that follow only compare the encoder with
    // the decoder, and would still pass if both changed together and older files stopped reading.
    EXPECT_TRUE(test::matchesReference(bytes, "every-record.json"));
    const SceneFile read = SceneFile::decode(bytes);
    EXPECT_EQ(read, scene);
    // Equality of the records shows that no compared field was lost; encoding again shows that the
    // text, with its order and number forms, is stable as well.
    EXPECT_EQ(read.encoded(), bytes);
    EXPECT_EQ(SceneFile::decode(scene.encoded(SceneFile::Layout::compact)), scene);
}

TEST(SceneFileTest, MissingOptionalKeysLeaveTheirFieldsEmpty) {
    struct Case {
        const char* pointer;
        std::function<void(SceneFile&)> expected;
    };
    // Pairs a key to erase with the same change made to the scene in memory. The look's lights are
    // a list, so leaving the key out gives an empty list where the other cases give an unset
    // field. Erasing "/floor" drops the whole floor, while "/floor/texture" must leave the rest of
    // it in place.
    const std::vector<Case> cases = {
        {"/app", [](SceneFile& s) { s.app.reset(); }},
        {"/camera", [](SceneFile& s) { s.camera.reset(); }},
        {"/focal", [](SceneFile& s) { s.focal.reset(); }},
        {"/currentShot", [](SceneFile& s) { s.currentShot.reset(); }},
        {"/document", [](SceneFile& s) { s.document.reset(); }},
        {"/floor", [](SceneFile& s) { s.floor.reset(); }},
        {"/floor/texture", [](SceneFile& s) { s.floor->texture.reset(); }},
        {"/look/sky", [](SceneFile& s) { s.look.sky.reset(); }},
        {"/look/lights", [](SceneFile& s) { s.look.lights.clear(); }},
        {"/look/size", [](SceneFile& s) { s.look.size.reset(); }},
        {"/items/0/variant", [](SceneFile& s) { s.items[0].variant.reset(); }},
        {"/items/0/file", [](SceneFile& s) { s.items[0].file.reset(); }},
        {"/items/2/bulk", [](SceneFile& s) { s.items[2].bulk.reset(); }},
        {"/items/1/library/glbURL", [](SceneFile& s) { s.items[1].library->glbURL.reset(); }},
        {"/shots/0/thumbnail", [](SceneFile& s) { s.shots[0].thumbnail.reset(); }},
        {"/shots/0/lifestyle", [](SceneFile& s) { s.shots[0].lifestyle.reset(); }},
    };
    for (const Case& c : cases) {
        SceneFile expected = everyRecord();
        c.expected(expected);
        SceneFile read;
        ASSERT_NO_THROW(read = SceneFile::decode(edited([&](json& j) { eraseAt(j, c.pointer); }))) << c.pointer;
        // Compares the whole scene and not just the field in question, so a missing key that
        // disturbed some other value fails too.
        EXPECT_EQ(read, expected) << c.pointer;
    }
    // A material record may hold only its index, and a null reads as a missing optional key.
    const SceneFile bare = SceneFile::decode(edited([](json& j) {
        // Replaces the entire record, so its overrides vanish together; the result has to equal a
        // MaterialRecord made from the number alone.
        j["items"][0]["materials"][1] = {{"index", 2}};
        j["focal"] = nullptr;
    }));
    EXPECT_EQ(bare.items[0].materials[1], MaterialRecord{2});
    EXPECT_FALSE(bare.focal);
}

TEST(SceneFileTest, AFileWithoutARequiredKeyDoesNotRead) {
    // The message names the value in words, with the record that holds it.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"/format", "the format number is missing"},
        {"/items", "the list of products is missing"},
        {"/lights", "the list of lights is missing"},
        {"/look", "the look is missing"},
        {"/shots", "the list of shots is missing"},
        {"/items/0/id", "the identifier of product 1 is missing"},
        {"/items/0/name", "the name of product 1 is missing"},
        {"/items/0/kind", "the kind of product “Velvet sofa” is missing"},
        {"/items/0/position", "the position of product “Velvet sofa” is missing"},
        {"/items/0/rotation", "the turn of product “Velvet sofa” is missing"},
        {"/items/0/scale", "the scale of product “Velvet sofa” is missing"},
        {"/items/0/materials", "the list of material edits of product “Velvet sofa” is missing"},
        {"/items/0/materials/1/index", "the material number of material edit 2 of product “Velvet sofa” is missing"},
        {"/items/1/library/title", "the title of the cloud-library record of product “Lamp” is missing"},
        {"/items/4/amazon/glb", "the model path of the Amazon record of product “Rug “Ø”” is missing"},
        {"/look/selections", "the set of picks of the look is missing"},
        {"/look/backdrop", "the backdrop of the look is missing"},
        {"/look/exposure", "the exposure of the look is missing"},
        {"/look/sky/file", "the file of the sky of the look is missing"},
        {"/lights/0/castShadow", "light 1 is not a light: its shadow switch is missing"},
        {"/look/lights/0/coneDeg", "light 1 of the look is not a light: its cone is missing"},
        {"/camera/fovDeg", "the field of view of the camera is missing"},
        {"/shots/0/camera", "the camera of shot “Hero” is missing"},
        {"/shots/1/look", "the look of shot “Side” is missing"},
        {"/shots/1/camera/distance", "the distance of the camera of shot “Side” is missing"},
        {"/floor/tile", "the tile size of the floor is missing"},
    };
    for (const auto& [pointer, message] : cases) {
        // Caught by hand because the message matters as well as the type. Any other exception
        // leaves the test body and fails the test there, so an error of the JSON library that
        // slipped through would not count as a refusal.
        try {
            SceneFile::decode(edited([&](json& j) { eraseAt(j, pointer); }));
            ADD_FAILURE() << pointer << " was not required";
        } catch (const SceneFileDecodingError& error) {
            // The message is a std::string, so this compares the text and not two pointers.
            EXPECT_EQ(error.what(), message) << pointer;
        }
    }
}

TEST(SceneFileTest, AValueOfTheWrongKindFailsTheWholeFile) {
    struct Case {
        const char* pointer;
        json value;
        std::string message;
    };
    // Nothing is converted to fit: "1" is not the number 1, 1 is not true, and 1920.5 is not
    // rounded to a pixel count. An identifier must have its dashes and no braces even where its
    // digits are right. Parts of a value are counted from one in messages, so the first number of
    // the size is "number 1".
    const std::vector<Case> cases = {
        // Light kinds are capitalised, product kinds lower case.
        {"/lights/0/kind", "area", "light 1 is not a light: its kind is not Area, Spot or Point"},
        {"/items/0/kind", "File",
         "the kind of product “Velvet sofa” is not file, library, primitive, configured or amazon"},
        {"/items/0/kind", "model",
         "the kind of product “Velvet sofa” is not file, library, primitive, configured or amazon"},
        {"/items/0/id", "{00000000-0000-4000-8000-000000000001}", "the identifier of product 1 is not an identifier"},
        {"/shots/0/id", "00000000000040008000000000000030", "the identifier of shot 1 is not an identifier"},
        {"/lights/1/id", "not an identifier", "the identifier of light 2 is not an identifier"},
        {"/currentShot", "31", "the current shot is not an identifier"},
        {"/format", "1", "the format number is not a whole number"},
        {"/items/0/position", {1, 2}, "the position of product “Velvet sofa” is not three numbers"},
        {"/look/backdrop", 1.5, "the backdrop of the look is not a whole number"},
        {"/look/skyBehind", 1, "the sky-behind switch of the look is not true or false"},
        {"/look/size", {1920.5, 1080}, "number 1 of the image size of the look is not a whole number"},
        {"/items/0/materials/1/useTexture", "yes",
         "the texture switch of material edit 2 of product “Velvet sofa” is not true or false"},
        {"/items/2/selections/fabric", "velvet",
         "option “fabric” in the set of picks of product “Chair” is not a list"},
        {"/items/0/file", "files/sofa.glb", "the file of product “Velvet sofa” is not an object"},
        {"/items/0/file/file", 7, "the name in the package of the file of product “Velvet sofa” is not text"},
        {"/shots/1/look/sunColor", "warm", "the sun colour of the look of shot “Side” is not three numbers"},
    };
    for (const Case& c : cases) {
        try {
            // The pointer names a key that exists in the full scene, or one that the assignment
            // adds, and the JSON value is put there whatever its type. The rest of the file stays
            // valid, so the message can only be about this value.
            SceneFile::decode(edited([&](json& j) { j[json::json_pointer(c.pointer)] = c.value; }));
            ADD_FAILURE() << c.pointer << " = " << c.value.dump() << " was read";
        } catch (const SceneFileDecodingError& error) {
            EXPECT_EQ(error.what(), c.message) << c.pointer;
        }
    }
    // A long name is cut short in a message.
    try {
        SceneFile::decode(edited([](json& j) {
            // The name is valid in itself and the bad scale is what fails. Sixty letters come out
            // as 39 and an ellipsis, 40 characters in all.
            j["items"][0]["name"] = std::string(60, 'x');
            j["items"][0]["scale"] = "large";
        }));
        ADD_FAILURE() << "a scale in words was read";
    } catch (const SceneFileDecodingError& error) {
        EXPECT_EQ(error.what(), "the scale of product “" + std::string(39, 'x') + "…” is not a number");
    }
    // Identifiers read in either case and are written in upper case.
    const SceneFile lower =
        SceneFile::decode(edited([](json& j) { j["items"][0]["id"] = "0000000a-0000-4000-8000-00000000000b"; }));
    // This id has the letters a and b, which the ids from uuid() lack; without letters the case of
    // the text could not be checked.
    EXPECT_EQ(canonicalText(lower.items[0].id), "0000000A-0000-4000-8000-00000000000B");
}

// Every number the renderer is handed is held to what the studio's own controls make: a length or
// a place past the studio's reach, a scale no control makes, or an image size past the studio's
// sizes refuses the file and names the value in words; a height angle, a lens, a tile or a light's
// size or strength a little past the controls is taken at the nearer end; what a typed field takes
// whole (strengths, the exposure) reads as it is. Turns have a table of their own below.
TEST(SceneFileTest, TheStudiosRangesHoldEveryNumber) {
    using Change = std::function<void(SceneFile&)>;
    // A case either reads or is refused, and a non-empty message decides which. The two fields
    // must not both be set: with a message, the expected change is not looked at.
    struct Case {
        const char* pointer;
        json value;
        Change expected;     // read, with this change to the scene written (none: as written)
        std::string refused; // or refused with this message
    };
    // Lengths are in metres, so the limit of 10,000 km is 1e7 in the file. The limit itself still
    // reads, and 2e7 is refused.
    const std::string reach = "(up to 10,000 km from the centre on each axis)";
    // The check has to come before a side is narrowed to 32 bits. 4294969696 is 2^32 + 2400, which
    // would wrap round to 2400 and pass for an ordinary size.
    const std::string sides = "is out of range (1 to 3840 pixels on each side)";
    // The field of view is held to what lenses of 12 to 300 give, and a shorter lens sees wider.
    // So 179 degrees reads as the angle of the 12 lens and 0 as that of the 300 lens. Using the
    // same conversion as the studio keeps the expected floats exact.
    const float wide = fovDeg(12), narrow = fovDeg(300);
    // Large values come in two sorts. 3e38 still fits a float, whose largest value is about
    // 3.4e38, so an exposure of that size reads. 1e39 and 1e300 do not fit and are refused even
    // where no other upper limit applies. An aspect of 1e30 is refused as a height, since that is
    // the length it leads to.
    const std::vector<Case> cases = {
        // The camera, the scene's and every shot's.
        {"/camera/distance", 1e7, [](SceneFile& s) { s.camera->distance = 1e7f; }, ""},
        {"/camera/distance", 0, [](SceneFile& s) { s.camera->distance = 0; }, ""},
        {"/camera/distance", 3e38, {}, "the distance of the camera is out of range (0 to 10,000 km)"},
        {"/camera/distance", -1, {}, "the distance of the camera is out of range (0 to 10,000 km)"},
        {"/shots/1/camera/distance",
         1e300,
         {},
         "the distance of the camera of shot “Side” is out of range (0 to 10,000 km)"},
        {"/camera/target",
         {-1e7, 0, 1e7},
         [](SceneFile& s) {
             // Both signs of the limit are tried at once, so the ends are shown to belong to the
             // range on either side of the centre.
             s.camera->target = {-1e7f, 0, 1e7f};
         },
         ""},
        {"/camera/target", {0, 3e38, 0}, {}, "the target of the camera is out of range " + reach},
        {"/shots/0/camera/target",
         {1e20, 0, 0},
         {},
         "the target of the camera of shot “Hero” is out of range " + reach},
        {"/camera/elevationDeg", 90, [](SceneFile& s) { s.camera->elevationDeg = 85; }, ""},
        {"/shots/0/camera/elevationDeg", -3e38, [](SceneFile& s) { s.shots[0].camera.elevationDeg = -5; }, ""},
        {"/camera/fovDeg", 179, [wide](SceneFile& s) { s.camera->fovDeg = wide; }, ""},
        {"/shots/1/camera/fovDeg", 0, [narrow](SceneFile& s) { s.shots[1].camera.fovDeg = narrow; }, ""},
        {"/focal", 3e38, [](SceneFile& s) { s.focal = 300; }, ""},
        {"/focal", 1, [](SceneFile& s) { s.focal = 12; }, ""},
        // Products.
        {"/items/0/scale", 100, [](SceneFile& s) { s.items[0].scale = 100; }, ""},
        {"/items/0/scale", 0.01, [](SceneFile& s) { s.items[0].scale = 0.01f; }, ""},
        {"/items/0/scale", 3e38, {}, "the scale of product “Velvet sofa” is out of range (0.01 to 100)"},
        {"/items/0/scale", 1e300, {}, "the scale of product “Velvet sofa” is out of range (0.01 to 100)"},
        {"/items/3/scale", 0, {}, "the scale of product “Cyclorama” is out of range (0.01 to 100)"},
        {"/items/0/position",
         {1e7, 100, -1e7},
         [](SceneFile& s) {
             s.items[0].position = {1e7f, 100, -1e7f};
         },
         ""},
        {"/items/0/position", {2e7, 0, 0}, {}, "the position of product “Velvet sofa” is out of range " + reach},
        {"/items/0/position",
         {0, -1, 0},
         [](SceneFile& s) {
             // Height is the one axis with a floor: y = -1 reads as 0 and does not refuse the
             // file, while x and z may be negative, as the case before shows with z at -1e7.
             s.items[0].position = {0, 0, 0};
         },
         ""},
        // Lights, the scene's and every look's.
        {"/lights/0/position", {0, 1e20, 0}, {}, "the position of light 1 is out of range " + reach},
        {"/look/lights/0/position", {3e38, 0, 0}, {}, "the position of light 1 of the look is out of range " + reach},
        {"/lights/1/size", 1e20, {}, "the size of light 2 is out of range (up to 10,000 km)"},
        {"/shots/0/look/lights/0/size",
         3e38,
         {},
         "the size of light 1 of the look of shot “Hero” is out of range (up to 10,000 km)"},
        {"/lights/0/aspect", 1e30, {}, "the height of light 1 is out of range (up to 10,000 km)"},
        {"/lights/0/strength", 1e300, {}, "the strength of light 1 is out of range"},
        {"/lights/0/size", 0, [](SceneFile& s) { s.lights[0].size = 0.01f; }, ""},
        {"/lights/1/strength", -5, [](SceneFile& s) { s.lights[1].strength = 0; }, ""},
        {"/lights/1/strength", 3e38, [](SceneFile& s) { s.lights[1].strength = 3e38f; }, ""},
        // The look: sky, sun and exposure, the scene's and every shot's.
        {"/look/exposure", 3e38, [](SceneFile& s) { s.look.exposure = 3e38f; }, ""},
        {"/look/exposure", 1e300, {}, "the exposure of the look is out of range"},
        {"/look/sunIntensity", 3e38, [](SceneFile& s) { s.look.sunIntensity = 3e38f; }, ""},
        {"/shots/0/look/skyIntensity", 1e39, {}, "the sky strength of the look of shot “Hero” is out of range"},
        // The floor.
        {"/floor/tile", 1e-30, [](SceneFile& s) { s.floor->tile = 0.05f; }, ""},
        {"/floor/tile", 3e38, [](SceneFile& s) { s.floor->tile = 20; }, ""},
        {"/floor/roughness", 1e40, {}, "the roughness of the floor is out of range"},
        // Image sizes, of the scene's look and every shot's.
        {"/shots/0/look/size", {3840, 2160}, [](SceneFile& s) { s.shots[0].look.size = QSize(3840, 2160); }, ""},
        {"/shots/1/look/size", {1, 3840}, [](SceneFile& s) { s.shots[1].look.size = QSize(1, 3840); }, ""},
        {"/shots/0/look/size", {100000, 100000}, {}, "the image size of the look of shot “Hero” " + sides},
        {"/shots/0/look/size", {16384, 16384}, {}, "the image size of the look of shot “Hero” " + sides},
        {"/shots/1/look/size", {-7, -7}, {}, "the image size of the look of shot “Side” " + sides},
        {"/shots/1/look/size", {0, 0}, {}, "the image size of the look of shot “Side” " + sides},
        {"/shots/0/look/size", {4294969696, 2400}, {}, "the image size of the look of shot “Hero” " + sides},
        {"/look/size", {2400, 3841}, {}, "the image size of the look " + sides},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pointer) + " = " + c.value.dump());
        const QByteArray bytes = edited([&](json& j) { j[json::json_pointer(c.pointer)] = c.value; });
        // Refusals are settled here and the loop moves on, so the code after this block may assume
        // that the file has to read.
        if (!c.refused.empty()) {
            try {
                SceneFile::decode(bytes);
                ADD_FAILURE() << "read";
            } catch (const SceneFileDecodingError& error) {
                EXPECT_EQ(error.what(), c.refused);
            }
            continue;
        }
        SceneFile expected = everyRecord();
        if (c.expected) c.expected(expected);
        SceneFile read;
        ASSERT_NO_THROW(read = SceneFile::decode(bytes));
        // The whole scene is compared, so a value taken at the nearer end must not have moved
        // anything else.
        EXPECT_EQ(read, expected);
        // What the studio holds it to saves and reads back the same.
        EXPECT_EQ(SceneFile::decode(read.encoded()), read);
    }
}

// Every angle a file holds, however large, reads as the same direction within the turn its field
// shows (0 to 360 for the sky's turn and the sun's direction, −360 to 360 for every other), so
// that nothing computed from it later overflows: 3e38 degrees are infinite radians. An angle
// within its turn, a full turn included, reads as it is.
TEST(SceneFileTest, EveryAngleReadsWithinItsTurn) {
    struct Angle {
        const char* pointer;
        // Returns a reference, so that the test can write the expected angle through it. The
        // lambdas spell out float& because a deduced return type would be a plain float, a copy.
        std::function<float&(SceneFile&)> field;
        // True for fields shown from 0 to 360, false for those shown from −360 to 360. It picks
        // which of a value's two expected results applies.
        bool fromZero;
    };
    const Angle angles[] = {
        {"/look/skyRotation", [](SceneFile& s) -> float& { return s.look.skyRotation; }, true},
        {"/shots/1/look/skyRotation", [](SceneFile& s) -> float& { return s.shots[1].look.skyRotation; }, true},
        {"/look/sunAzimuth", [](SceneFile& s) -> float& { return s.look.sunAzimuth; }, true},
        {"/shots/0/look/sunAzimuth", [](SceneFile& s) -> float& { return s.shots[0].look.sunAzimuth; }, true},
        {"/look/sunElevation", [](SceneFile& s) -> float& { return s.look.sunElevation; }, false},
        {"/items/0/rotation", [](SceneFile& s) -> float& { return s.items[0].rotation; }, false},
        {"/camera/azimuthDeg", [](SceneFile& s) -> float& { return s.camera->azimuthDeg; }, false},
        {"/shots/1/camera/azimuthDeg", [](SceneFile& s) -> float& { return s.shots[1].camera.azimuthDeg; }, false},
        {"/lights/0/aimTurn", [](SceneFile& s) -> float& { return s.lights[0].aimTurn; }, false},
        {"/lights/1/aimTilt", [](SceneFile& s) -> float& { return s.lights[1].aimTilt; }, false},
        {"/look/lights/0/aimTurn", [](SceneFile& s) -> float& { return s.look.lights[0].aimTurn; }, false},
        {"/shots/0/look/lights/0/aimTilt", [](SceneFile& s) -> float& { return s.shots[0].look.lights[0].aimTilt; },
         false},
    };
    struct Value {
        double written;
        float fromZero, eitherWay; // as read
    };
    // The remainder by 360 keeps its sign, and a field from zero adds a turn to a negative one:
    // -400 leaves -40, or 320. A full turn of 360 is left alone, but -360 lies outside a field
    // from zero and becomes 0 there. The big results belong to the nearest float, not to the
    // decimal number: 1e30 exactly would leave 280, while its nearest float leaves 120.
    const Value values[] = {
        {3e38, 152, 152}, {-3e38, 208, -152}, {1e30, 120, 120}, {370, 10, 10},
        {-30, 330, -30},  {360, 360, 360},    {-360, 0, -360},  {-400, 320, -40},
    };
    for (const Angle& angle : angles)
        for (const Value& value : values) {
            SCOPED_TRACE(std::string(angle.pointer) + " = " + json(value.written).dump());
            SceneFile expected = everyRecord();
            // Only the angle under test is changed in the expected scene, so the pointer and the
            // accessor of a row must name the same field. If they differ, the comparison below
            // fails.
            angle.field(expected) = angle.fromZero ? value.fromZero : value.eitherWay;
            SceneFile read;
            ASSERT_NO_THROW(read = SceneFile::decode(
                                edited([&](json& j) { j[json::json_pointer(angle.pointer)] = value.written; })));
            EXPECT_EQ(read, expected);
            EXPECT_EQ(SceneFile::decode(read.encoded()), read);
        }
}

TEST(SceneFileTest, NoCutOfTheFileReads) {
    // A file cut short at any byte, as a full disk or a killed writer leaves it, never half-reads.
    const QByteArray bytes = everyRecord().encoded(SceneFile::Layout::compact);
    // Starts at 0, so an empty file must be refused too, and stops one byte short of the full
    // length, which does read. Each length is decoded from the start, so the time grows with the
    // square of the scene's size.
    for (qsizetype length = 0; length < bytes.size(); ++length)
        ASSERT_THROW(SceneFile::decode(bytes.left(length)), SceneFileDecodingError) << length;
}

TEST(SceneFileTest, FloatsWriteTheirShortestText) {
    // The text is the shortest that gives the same float back: 0.1f is written "0.1" and not with
    // the digits of its double value, and a third needs eight digits. A whole number keeps ".0",
    // so it stays a real number in the JSON. The last two rows are the largest float and the
    // smallest normal one.
    const std::vector<std::pair<float, std::string>> cases = {
        {0.1f, "0.1"},
        {1.0f / 3, "0.33333334"},
        {2.5f, "2.5"},
        {16777216, "16777216.0"},
        {1e-7f, "1e-07"},
        {-0.0f, "-0.0"},
        {3.4028235e38f, "3.4028235e+38"},
        {1.17549435e-38f, "1.1754944e-38"},
    };
    // The exposure takes any number the file holds, as its typed field does.
    for (const auto& [value, text] : cases) {
        SceneFile s;
        s.look.exposure = value;
        const QByteArray bytes = s.encoded(SceneFile::Layout::compact);
        // The key in front and the comma behind pin the whole number; without the comma, "0.1"
        // would also be found in "0.10000000149". This relies on the exposure not being the last
        // key of its object.
        EXPECT_TRUE(bytes.contains(QByteArray::fromStdString("\"exposure\":" + text + ",")))
            << text << " in " << bytes.toStdString();
        const float back = SceneFile::decode(bytes).look.exposure;
        // Compares bits, because == calls -0.0 and 0.0 equal and would miss a lost sign.
        EXPECT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    }
}

TEST(SceneFileTest, ANumberThatIsNotFiniteIsNotWritten) {
    // JSON has no text for NaN or infinity, and nlohmann writes them as null. For an optional
    // value such as the roughness that would read back as not set, a silent loss, so the encoder
    // has to throw. The cases reach into a product, a light, a shot's look and a material edit,
    // since one check at the top level would not cover the nested records.
    const std::vector<std::function<void(SceneFile&)>> cases = {
        [](SceneFile& s) { s.items[0].position.y = std::numeric_limits<float>::quiet_NaN(); },
        [](SceneFile& s) { s.lights[1].strength = std::numeric_limits<float>::infinity(); },
        [](SceneFile& s) { s.shots[0].look.lights[0].position.x = -std::numeric_limits<float>::infinity(); },
        [](SceneFile& s) { s.items[0].materials[1].overrides.roughness = std::numeric_limits<float>::quiet_NaN(); },
    };
    for (const auto& change : cases) {
        SceneFile s = everyRecord();
        change(s);
        EXPECT_THROW(s.encoded(), SceneFileError);
    }
}

// The scene fuzz harness's seeds, among them files that once failed in ways they should not (a
// number past any range, half of a surrogate pair in a name and in a configurator's text), go
// through the harness's checks: each reads, or is refused with the decoder's own error, and what
// reads saves and reads back the same.
TEST(SceneFileTest, TheFuzzSeedsReadOrAreRefusedAndReadBackAsSaved) {
    const std::filesystem::path seeds = std::filesystem::path(KESTRAVA_SOURCE_DIR) / "tests/fuzz/seeds/scene";
    int read = 0, refused = 0;
    // The order of the entries is not specified, so nothing here depends on it, and the trace
    // gives the file name when a seed fails.
    for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
        SCOPED_TRACE(entry.path().filename().string());
        QFile file(QString::fromStdString(entry.path().string()));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        SceneFile scene;
        try {
            // Only the decoder's own error counts as a refusal. Anything else that is thrown ends
            // the test as a failure, which is how a seed that once got past the decoder's checks
            // would show up again.
            scene = SceneFile::decode(file.readAll());
        } catch (const SceneFileDecodingError& error) {
            EXPECT_STRNE(error.what(), "");
            ++refused;
            continue;
        }
        ++read;
        EXPECT_EQ(SceneFile::decode(scene.encoded()), scene);
    }
    // Lower bounds and not exact counts, so seeds can be added freely. They keep the test from
    // passing on an empty folder, or on seeds that have all come to be refused or all come to be
    // read.
    EXPECT_GE(read, 3);
    EXPECT_GE(refused, 2);
}
