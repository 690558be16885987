// The studio's value types: conversions, products, material edits and presets, lights and
// looks, shots, and the small enumerations.
#include "StudioTestSupport.h"

#include "studio/Conversions.h"
#include "studio/EditorModes.h"
#include "studio/FilePaths.h"
#include "studio/LightLook.h"
#include "studio/MaterialEdit.h"
#include "studio/SceneItem.h"
#include "studio/Shot.h"
#include "studio/StudioLight.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrava;

namespace {

// NaN compares unequal to everything, itself included, so the tests below check it with isnan or
// by expecting an object to differ from itself. EXPECT_EQ against this constant would fail even
// when the code under test returned NaN.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Answers just the title. The tests use it for two things: a title that must win over the item's
// own, and two objects alike in everything but their address.
class FixedTitle : public ConfiguratorDocument {
public:
    QString title() const override { return QStringLiteral("Configured sofa"); }
};

} // namespace

// Each row feeds one input to both directions, so it can land on different pieces of the two
// curves. 0.04045 takes the linear piece on the way to linear (divided by 12.92) but the power
// piece on the way back. 0.0031308 takes the linear piece both ways. Values outside 0 to 1 pass
// through srgbToLinear unclamped, while linearToSrgb clamps them: 2 gives 1 and -1 gives 0.
TEST(StudioValuesTest, ColourConversionsFollowTheirBranches) {
    struct Row {
        float in;
        float linear;
        float srgb;
    };
    const Row rows[] = {
        {0.04045f, 0.04045f / 12.92f, 1.055f * std::pow(0.04045f, 0.41666666f) - 0.055f},
        {1, 1, 1},
        {2, std::pow(2.055f / 1.055f, 2.4f), 1},
        {-1, -1 / 12.92f, 0},
        {0.0031308f, 0.0031308f / 12.92f, 12.92f * 0.0031308f},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(srgbToLinear(r.in, r.in, r.in).x, r.linear) << r.in;
        EXPECT_FLOAT_EQ(linearToSrgb(float3(r.in)).x, r.srgb) << r.in;
    }
    // Pins the row for 2 to a plain number: 2.055 / 1.055 is about 1.948, and to the power 2.4
    // that is about 4.95.
    EXPECT_NEAR(srgbToLinear(2, 2, 2).x, 4.95f, 0.01f);
    EXPECT_TRUE(std::isnan(srgbToLinear(kNaN, 0, 0).x)); // the power branch keeps the NaN
    // The two directions treat NaN differently: this one turns it into 1, where srgbToLinear hands
    // it on.
    EXPECT_FLOAT_EQ(linearToSrgb({kNaN, 0, 0}).x, 1);
    const float3 round = linearToSrgb(srgbToLinear(0.3f, 0.6f, 0.9f));
    EXPECT_NEAR(round.x, 0.3f, 1e-6f);
    EXPECT_NEAR(round.z, 0.9f, 1e-6f);
}

TEST(StudioValuesTest, LensConversionsAreInverse) {
    // The numbers fit a picture 24 mm high, 12 mm either side of the axis: 12 / tan(14.4°) is
    // about 46.74, and 2 · atan(12 / 35) is about 37.85°.
    EXPECT_NEAR(focalLength(28.8f), 46.74f, 0.01f);
    EXPECT_NEAR(fovDeg(35), 37.85f, 0.01f);
    EXPECT_NEAR(fovDeg(50), 26.99f, 0.01f);
    // The allowed error grows with the length, 0.00012 mm at 12 mm and 0.002 mm at 200 mm, because
    // float rounding is relative to the value.
    for (float f : {12.0f, 35.0f, 50.0f, 200.0f}) EXPECT_NEAR(focalLength(fovDeg(f)), f, f * 1e-5f);

    // The lens a view came from comes back exactly: a length the controls make (half millimetres
    // over the whole range), and the lens in use whenever it gives that view.
    for (float f = 12; f <= 300; f += 0.5f) EXPECT_EQ(lensFor(fovDeg(f), 35), f);
    // This length is not a half millimetre, so it can come back bit for bit only because it is
    // also passed as the lens in use. Rounding to the controls' steps would give 33.5.
    const float typed = 33.3333321f;
    EXPECT_EQ(lensFor(fovDeg(typed), typed), typed);
}

TEST(StudioValuesTest, SceneItemTransformStandsTheFootprintOnItsPosition) {
    SceneItem item;
    item.info.boundsMin = {-1, 2, -1};
    item.info.boundsMax = {3, 4, 1};
    item.position = {10, 0, 0};
    // The footprint's centre is x = (-1 + 3) / 2 = 1 and z = 0, and the lowest point is y = 2. The
    // translation in the last column takes these off the position: 10 - 1 = 9, 0 - 2 = -2, 0 - 0 =
    // 0.
    const float4x4 m = item.transform();
    EXPECT_FLOAT_EQ(m[3].x, 9);
    EXPECT_FLOAT_EQ(m[3].y, -2);
    EXPECT_FLOAT_EQ(m[3].z, 0);

    // Turned and scaled, the footprint's centre still lands on the position and the lowest point
    // on its height.
    item.rotation = 90;
    item.scale = 2;
    item.position = {1, 0.5f, -3};
    // In model space {1, 2, 0} is the centre of the footprint at the lowest height. It is the one
    // point that rotation and scale must leave on the position, whatever their values.
    const float3 centre = transformPoint(item.transform(), {1, 2, 0});
    EXPECT_NEAR(centre.x, 1, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.z, -3, 1e-5f);
    // +X of the model turns to −Z of the world.
    const float3 side = transformPoint(item.transform(), {2, 2, 0});
    // The point lies one unit along +X from the footprint's centre. Scale makes that two units and
    // the quarter turn points it to -Z, so x stays 1 and z becomes -3 - 2 = -5.
    EXPECT_NEAR(side.x, 1, 1e-5f);
    EXPECT_NEAR(side.z, -5, 1e-5f);
}

TEST(StudioValuesTest, SceneItemNamesAndPrimitives) {
    struct Row {
        const char* path;
        bool configured;
        const char* title;
        const char* name;
        bool stage;
        std::optional<Primitive> primitive;
    };
    // The name comes from the configured document first, then the item's title, then the file name
    // without its last suffix, so "Seat.big.glb" keeps "Seat.big". A primitive is recognised by
    // its folder and its exact file name together: the same name in another folder, or in lower
    // case, is an ordinary product. Box shows that a primitive need not be a stage.
    const Row rows[] = {
        {"/products/Seat.big.glb", false, nullptr, "Seat.big", false, std::nullopt},
        {"/products/Seat.glb", false, "Armchair", "Armchair", false, std::nullopt},
        {"/products/Seat.glb", true, "Armchair", "Configured sofa", false, std::nullopt},
        {"/cache/primitives-v1/Cyclorama.glb", false, nullptr, "Cyclorama", true, Primitive::cyclorama},
        {"/cache/primitives-v1/Floor Platform.glb", false, nullptr, "Floor Platform", true, Primitive::floor},
        {"/cache/primitives-v1/Box.glb", false, nullptr, "Box", false, Primitive::box},
        {"/cache/prims/Cyclorama.glb", false, nullptr, "Cyclorama", false, std::nullopt},
        {"/cache/primitives-v1/cyclorama.glb", false, nullptr, "cyclorama", false, std::nullopt},
    };
    for (const Row& r : rows) {
        SceneItem item;
        item.url = QUrl::fromLocalFile(QString::fromUtf8(r.path));
        // A null title leaves the item's title unset, which is what makes the name fall back to
        // the file.
        if (r.title) item.title = QString::fromUtf8(r.title);
        if (r.configured) item.configured = ConfiguredState{std::make_shared<FixedTitle>(), {}, {}};
        EXPECT_EQ(item.name().toStdString(), r.name) << r.path;
        EXPECT_EQ(item.isStage(), r.stage) << r.path;
        EXPECT_EQ(item.primitive(), r.primitive) << r.path;
    }
}

TEST(StudioValuesTest, EqualityComparesEveryFieldAndNaNNeverMatches) {
    SceneItem a;
    SceneItem b = a;
    EXPECT_EQ(a, b);
    b.materials[2].tiling = 1;
    EXPECT_NE(a, b);
    b = a;
    b.position.x = kNaN;
    // Comparing an object with itself must still look at the values. A shortcut for equal
    // addresses would make this pass as equal.
    EXPECT_NE(b, b);
    // Configured states compare their document by identity.
    const auto doc = std::make_shared<FixedTitle>();
    a.configured = ConfiguredState{doc, {{"colour", {"red"}}}, {}};
    b = a;
    EXPECT_EQ(a, b);
    // The new document has the same class and title as the old one, and b was copied from a just
    // before, so the pointer is the only difference left.
    b.configured->config = std::make_shared<FixedTitle>();
    EXPECT_NE(a, b);
}

TEST(StudioValuesTest, MaterialEditsAndPresets) {
    EXPECT_TRUE(MaterialEdit().isEmpty());
    MaterialEdit tiled;
    tiled.tiling = 1;
    EXPECT_FALSE(tiled.isEmpty());
    MaterialEdit files;
    files.mrTexture = "/t/mr.png";
    files.baseTexture = "/t/base.png";
    // The order follows the texture slots, base colour before metallic-roughness, and not the
    // order of assignment, which was the reverse.
    EXPECT_EQ(files.files(), (QStringList{"/t/base.png", "/t/mr.png"}));

    struct Row {
        const char* name;
        float3 linear;
        float metallic, roughness;
    };
    // Colours are listed as linear values, after conversion from sRGB: 0.570482 is what an sRGB
    // value of 0.78 becomes, and 0.603827 is 0.8.
    const Row rows[] = {
        {"Brushed steel", {0.570482f, 0.570482f, 0.603827f}, 1, 0.35f},
        {"Polished chrome", {0.787412f, 0.787412f, 0.827571f}, 1, 0.05f},
        {"Brass", {0.767769f, 0.507079f, 0.154872f}, 1, 0.25f},
        {"Gold", {1.0f, 0.603827f, 0.147319f}, 1, 0.15f},
        {"Matte black", {0.00489631f, 0.00489631f, 0.00489631f}, 0, 0.8f},
        {"Satin white", {0.848088f, 0.848088f, 0.807346f}, 0, 0.4f},
        {"Glossy plastic", {0.603827f, 0.0134117f, 0.0100228f}, 0, 0.12f},
    };
    const QList<MaterialPreset>& presets = MaterialEdit::presets();
    // A fatal check, because the loop indexes both the presets and the rows up to 6 and must not
    // run on a shorter list.
    ASSERT_EQ(presets.size(), 7);
    for (int i = 0; i < 7; ++i) {
        const MaterialPreset& p = presets[i];
        EXPECT_EQ(p.name.toStdString(), rows[i].name);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR((*p.edit.color)[c], rows[i].linear[c], 2e-6f) << rows[i].name;
        EXPECT_EQ(p.edit.useTexture, false);
        EXPECT_EQ(p.edit.metallic, rows[i].metallic);
        EXPECT_EQ(p.edit.roughness, rows[i].roughness);
        EXPECT_FALSE(p.edit.useNormalMap || p.edit.normalScale || p.edit.tiling);
        EXPECT_TRUE(p.edit.files().isEmpty());
    }
}

// Raw values are matched exactly, letter case included, and anything unknown gives nullopt instead
// of a default, so a caller has to choose its own fallback. Full quality likewise reports no
// bounce count of its own.
TEST(StudioValuesTest, EnumerationsFromTheirRawValues) {
    EXPECT_EQ(previewQualityFromRaw(0), PreviewQuality::draft);
    EXPECT_EQ(previewQualityFromRaw(1), PreviewQuality::full);
    EXPECT_EQ(previewQualityFromRaw(2), std::nullopt);
    EXPECT_EQ(renderScale(PreviewQuality::draft), 0.34f);
    EXPECT_EQ(liveBounces(PreviewQuality::draft), 3u);
    EXPECT_EQ(liveBounces(PreviewQuality::full), std::nullopt);
    EXPECT_EQ(title(PreviewQuality::full), "Full");
    EXPECT_EQ(scenePageFromRaw("Environment"), ScenePage::environment);
    EXPECT_EQ(scenePageFromRaw("environment"), std::nullopt);
    EXPECT_EQ(icon(ScenePage::camera), "camera");
    EXPECT_EQ(gizmoModeFromRaw("Move"), GizmoMode::move);
    EXPECT_EQ(gizmoModeFromRaw("move"), std::nullopt);
    EXPECT_EQ(key(GizmoMode::scale), "R");
    EXPECT_EQ(icon(GizmoMode::rotate), "arrow.triangle.2.circlepath");
    EXPECT_EQ(lightKindFromRaw("Spot"), StudioLight::Kind::spot);
    EXPECT_EQ(lightKindFromRaw("spot"), std::nullopt);
    EXPECT_EQ(icon(StudioLight::Kind::point), "lightbulb");
}

TEST(StudioValuesTest, LightsArePlacedAndAimedAtTheProducts) {
    const StudioLight spot = StudioLight::make(StudioLight::Kind::spot, {0, 0, 0}, 0.2f);
    EXPECT_NEAR(spot.position.x, -0.72f, 1e-5f);
    EXPECT_NEAR(spot.position.y, 1.58f, 1e-5f);
    EXPECT_NEAR(spot.position.z, 0.96f, 1e-5f);
    EXPECT_EQ(spot.strength, 15);
    EXPECT_FLOAT_EQ(spot.size, 0.1f);
    // From the light to the aim point at height 0.3 the way is (0.72, -1.28, -0.96), with a
    // horizontal length of 1.2. Tilt counts downwards, atan(1.28 / 1.2) = 46.85°. Turn counts from
    // -Z towards +X, atan(0.72 / 0.96) = 36.87°.
    EXPECT_NEAR(spot.aimTilt, 46.85f, 0.01f);
    EXPECT_NEAR(spot.aimTurn, 36.87f, 0.01f);
    const float3 towards = normalize(float3(0, 0.3f, 0) - spot.position);
    EXPECT_NEAR(dot(spot.aim(), towards), 1, 1e-5f);
    EXPECT_EQ(spot.name(), "Spot light");

    const StudioLight area = StudioLight::make(StudioLight::Kind::area, {0, 0, 0}, 2);
    EXPECT_NEAR(area.position.x, -3, 1e-5f);
    EXPECT_NEAR(area.position.y, 5, 1e-5f);
    EXPECT_NEAR(area.position.z, 4, 1e-5f);

    StudioLight same = area;
    // A target at the light's own position gives no direction, so the angles must stay as they
    // were.
    same.aimAt(same.position);
    EXPECT_EQ(same.aimTilt, area.aimTilt);
    EXPECT_EQ(same.aimTurn, area.aimTurn);
}

TEST(StudioValuesTest, GPURecordsOfEachKind) {
    StudioLight down = StudioLight::make(StudioLight::Kind::area, {0, 0, 0}, 0.5f);
    down.aimTilt = 90;
    down.castShadow = false;
    down.size = 2;
    down.aspect = 0.5f;
    const GPULight a = down.gpu();
    EXPECT_EQ(a.a.w, 3);
    // The last component is 1 here, where castShadow was switched off, and 0 for the point light
    // below, which keeps the setting it was made with.
    EXPECT_EQ(a.c, float4(0, 0, 0, 1));
    EXPECT_NEAR(a.d.x, 1, 1e-6f); // straight down: the right vector falls back to +X
    // The edge vectors hold half lengths: the width of 2 gives 1 in d, and the height of 2 · 0.5 =
    // 1 gives 0.5 in e.
    EXPECT_NEAR(length(a.e.xyz()), 0.5f, 1e-5f);
    EXPECT_TRUE(std::isfinite(a.e.x) && std::isfinite(a.e.y) && std::isfinite(a.e.z));
    EXPECT_EQ(a.color, float4(5, 5, 5, 0));

    StudioLight spot = StudioLight::make(StudioLight::Kind::spot, {0, 0, 0}, 0.5f);
    spot.softness = 0;
    spot.color = {0.5f, 0.5f, 0.5f};
    const GPULight s = spot.gpu();
    EXPECT_EQ(s.a.w, 2);
    EXPECT_EQ(s.b.w, 2);
    // Without softness the two cone cosines coincide, so there is no falloff band between them.
    EXPECT_EQ(s.c.x, s.c.y);
    EXPECT_NEAR(s.c.x, std::cos(35 * kPi / 180), 1e-6f);
    // The colour is stored as sRGB and sent as linear light times strength: 0.5 becomes about
    // 0.214, and times 15 that is about 3.21.
    EXPECT_NEAR(s.color.x, 0.214f * 15, 0.01f);
    EXPECT_EQ(s.e.w, 0.05f);

    const GPULight p = StudioLight::make(StudioLight::Kind::point, {0, 0, 0}, 0.5f).gpu();
    EXPECT_EQ(p.a.w, 1);
    EXPECT_EQ(p.b, float4(0, 0, 0, 2));
    EXPECT_EQ(p.c.w, 0);
}

TEST(StudioValuesTest, LightsSurviveTheirTextFormAndRefuseMissingKeys) {
    StudioLight light = StudioLight::make(StudioLight::Kind::spot, {1, 0, 2}, 0.3f);
    light.softness = 0.3f;
    const nlohmann::json keyed = lightToJSON(light);
    const std::string text = keyed.dump();
    // Widened to double, 0.3f would be written as 0.30000001192092896. The comma in the searched
    // text catches such extra digits, and it relies on another key following this one in the
    // sorted output.
    EXPECT_NE(text.find("\"softness\":0.3,"), std::string::npos) << text; // shortest float digits
    EXPECT_EQ(lightFromJSON(nlohmann::json::parse(text)), light);

    // Unknown keys are ignored on reading, while a missing key or an unknown kind is refused with
    // invalid_argument.
    nlohmann::json extra = keyed;
    extra["later"] = 1;
    EXPECT_EQ(lightFromJSON(extra), light);
    for (const char* key : {"softness", "castShadow", "id", "position"}) {
        nlohmann::json missing = keyed;
        missing.erase(key);
        EXPECT_THROW(lightFromJSON(missing), std::invalid_argument) << key;
    }
    nlohmann::json badKind = keyed;
    badKind["kind"] = "Strip";
    EXPECT_THROW(lightFromJSON(badKind), std::invalid_argument);
}

TEST(StudioValuesTest, LightLooks) {
    const QList<LightLook>& looks = LightLook::all();
    ASSERT_EQ(looks.size(), 5);
    const char* names[] = {"Studio softbox", "Golden hour", "Bright noon", "Overcast", "Warm interior"};
    const int lightCounts[] = {2, 0, 0, 0, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(looks[i].name.toStdString(), names[i]);
        // Fatal, since the next line calls it and an empty function cannot be called.
        ASSERT_TRUE(looks[i].lights);
        EXPECT_EQ(looks[i].lights({0, 0, 0}, 0.5f).size(), lightCounts[i]) << names[i];
    }
    const QList<StudioLight> pair = looks[0].lights({1, 0, 0}, 0.8f);
    EXPECT_EQ(pair[0].size, 1.6f);
    EXPECT_EQ(pair[0].strength, 6);
    EXPECT_EQ(pair[1].strength, 2.5f);
    EXPECT_EQ(pair[1].size, pair[0].size);
    EXPECT_NE(pair[1].id, pair[0].id);
    // The second light stands across the centre from the first along x, 1.2 times as far out: an
    // offset of -1 for the first would put the second at +1.2. The centre is at x = 1 so that a
    // light placed relative to the origin would fail.
    EXPECT_NEAR(pair[1].position.x, 1 - 1.2f * (pair[0].position.x - 1), 1e-5f);
    const StudioLight lamp = looks[4].lights({0, 0, 0}, 0.5f).first();
    EXPECT_EQ(lamp.kind, StudioLight::Kind::point);
    EXPECT_EQ(lamp.color, float3(1, 0.8f, 0.6f));
}

TEST(StudioValuesTest, ShotsAndLooks) {
    const ShotLook look;
    EXPECT_EQ(look.backdrop, Backdrop::sky);
    EXPECT_EQ(look.backgroundColor, float3(0.93f, 0.93f, 0.94f));
    EXPECT_EQ(look.sunAzimuth, 135);
    EXPECT_EQ(look.sunIntensity, 2.5f);
    EXPECT_EQ(look.sunSoftness, 1.5f);
    EXPECT_FALSE(look.sky || look.size);

    Shot a;
    Shot b = a;
    // The thumbnail takes no part in equality, so a shot with a new preview picture still equals
    // the old one; the lifestyle picture's address does count.
    b.thumbnail = QImage(4, 4, QImage::Format_RGBA8888);
    EXPECT_EQ(a, b);
    b.lifestyle = QUrl::fromLocalFile("/pictures/life.png");
    EXPECT_NE(a, b);

    OrbitCamera camera;
    camera.fovDeg = kNaN;
    EXPECT_FALSE(camera == camera);
}

// A path read from the system keeps its bytes through text and back, UTF-8 or not; only well-formed
// UTF-8 reads as the characters it spells, so no other byte string can pass for "/" or for a name.
TEST(FilePaths, APathKeepsItsBytesThroughText) {
    // Maps a byte to a lone low surrogate, 0xE9 to U+DCE9. Well-formed UTF-16 never has a low
    // surrogate on its own, so the escape cannot be confused with a real character.
    const auto escaped = [](std::initializer_list<uint8_t> bytes) {
        QString text;
        for (const uint8_t byte : bytes) text += QChar(char16_t(0xDC00 + byte));
        return text;
    };
    // The bytes ED B3 BF would decode to U+DCFF, which is also the escape for the single byte
    // 0xFF. Escaping them one by one keeps the two names apart. The literal before "b" is split
    // because a hex escape would otherwise swallow the letter as another digit.
    const std::pair<std::string, QString> cases[] = {
        {"/scenes/Living room.kestrava", QStringLiteral("/scenes/Living room.kestrava")},
        {"/scenes/Caf\xc3\xa9", QStringLiteral("/scenes/Caf\u00e9")},
        {"/scenes/\xf0\x9f\x98\x80", QStringLiteral("/scenes/\U0001F600")},
        {"/scenes/Caf\xe9.kestrava", QStringLiteral("/scenes/Caf") + escaped({0xe9}) + QStringLiteral(".kestrava")},
        {"/a\xc0\xaf"
         "b",
         QStringLiteral("/a") + escaped({0xc0, 0xaf}) + QStringLiteral("b")},           // "/" written long
        {"/\xed\xb3\xbf", QStringLiteral("/") + escaped({0xed, 0xb3, 0xbf})},           // a surrogate's bytes
        {"/\xf4\x90\x80\x80", QStringLiteral("/") + escaped({0xf4, 0x90, 0x80, 0x80})}, // past U+10FFFF
        {"/end\xe2\x82", QStringLiteral("/end") + escaped({0xe2, 0x82})},               // cut short
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(pathText(bytes), text) << bytes;
        EXPECT_EQ(nativePath(pathText(bytes)).native(), bytes);
    }
    // A lone surrogate that stands for no byte names no file of its own.
    EXPECT_EQ(nativePath(QStringLiteral("/a") + QChar(char16_t(0xD800))).native(), "/a\xef\xbf\xbd");
}

// A file handed from one start of the program to another travels as an address on a socket.
TEST(FilePaths, AnAddressCarriesTheBytesOfTheName) {
    // A UTF-8 é travels as %C3%A9 and a lone byte E9 as %E9, so the two names stay different. The
    // characters %, # and ? must be encoded too, or the receiver would read them as an escape, a
    // fragment or a query.
    const std::pair<std::string, QByteArray> cases[] = {
        {"/scenes/Living room.kestrava", "file:///scenes/Living%20room.kestrava"},
        {"/scenes/Caf\xc3\xa9.kestrava", "file:///scenes/Caf%C3%A9.kestrava"},
        {"/scenes/Caf\xe9.kestrava", "file:///scenes/Caf%E9.kestrava"},
        {"/scenes/50%#?.glb", "file:///scenes/50%25%23%3F.glb"},
    };
    for (const auto& [bytes, encoded] : cases) {
        const QByteArray sent = fileAddress(pathText(bytes)).toEncoded();
        EXPECT_EQ(sent, encoded) << bytes;
        // Strict mode parses the address without repairing it, so the text sent has to be valid as
        // it stands.
        const QUrl received = QUrl::fromEncoded(sent, QUrl::StrictMode);
        EXPECT_TRUE(received.isLocalFile()) << bytes;
        EXPECT_EQ(nativePath(addressPath(received)).native(), bytes);
    }
}
