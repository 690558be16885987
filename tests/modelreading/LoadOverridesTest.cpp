/*
 * Checks the value types that describe changes to a loaded model, without loading a file.
 * Overrides must compare equal and give the same key when they mean the same, and differ in both
 * when they do not. The remaining tests cover how a fabric action is classified, the order in
 * which Euler angles are applied, and how node names are rewritten before they are matched.
 */
#include "modelreading/GLBOverrides.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrava;

TEST(GLBOverrides, EmptyValueAndStableKey) {
    GLBOverrides a, b;
    b.hiddenNodes = {};
    b.fabrics = {};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.key(), b.key());
    EXPECT_EQ(a.key(), GLBOverrides().key());
    EXPECT_TRUE(a.key().starts_with("|")) << a.key();
}

TEST(GLBOverrides, KeyDependsOnValuesNotOnInsertionOrder) {
    GLBOverrides a, b;
    a.hiddenNodes = {"Leg", "Arm", "Seat"};
    // Names and node transforms are inserted in another order than in a; the containers sort them,
    // so neither equality nor the key may notice.
    for (const char* n : {"Seat", "Leg", "Arm"}) b.hiddenNodes.insert(n);
    a.nodeTransforms["B"] = NodeTRS{float3(1, 2, 3), std::nullopt, std::nullopt};
    a.nodeTransforms["A"] = NodeTRS{std::nullopt, float3(0, 90, 0), std::nullopt};
    b.nodeTransforms["A"] = a.nodeTransforms["A"];
    b.nodeTransforms["B"] = a.nodeTransforms["B"];
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.key(), b.key());

    FabricAction red, rough;
    red.materialNames = {"Body"};
    red.color = float3(1, 0, 0);
    rough.materialNames = {"Body"};
    rough.roughness = 0.25f;
    // Fabrics are a list whose order has meaning, since an earlier action claims a property before
    // a later one. Swapping two entries must therefore change the key.
    a.fabrics = {red, rough};
    b.fabrics = {rough, red};
    EXPECT_NE(a, b);
    EXPECT_NE(a.key(), b.key());
}

TEST(GLBOverrides, KeySeparatesValuesThatLookAlike) {
    // Each pair differs in one field; the keys must differ too.
    auto with = [](auto change) {
        GLBOverrides o;
        change(o);
        return o.key();
    };
    // The first pair separates an absent root transform from one that is present but has no parts.
    // The second uses two neighbouring floats, which six-digit formatting would both print as 0.1.
    // The others put the same value in a different field or drop a name from a part copy.
    const std::pair<std::string, std::string> pairs[] = {
        {with([](GLBOverrides&) {}), with([](GLBOverrides& o) { o.rootTransform = NodeTRS(); })},
        {with([](GLBOverrides& o) {
             o.rootTransform = NodeTRS{float3(0.1f), {}, {}};
         }),
         with([](GLBOverrides& o) {
             o.rootTransform = NodeTRS{float3(0.100000009f), {}, {}};
         })},
        {with([](GLBOverrides& o) {
             o.rootTransform = NodeTRS{float3(1), {}, {}};
         }),
         with([](GLBOverrides& o) {
             o.rootTransform = NodeTRS{{}, {}, float3(1)};
         })},
        {with([](GLBOverrides& o) {
             FabricAction f;
             f.texture = "a";
             o.fabrics = {f};
         }),
         with([](GLBOverrides& o) {
             FabricAction f;
             f.normal = "a";
             o.fabrics = {f};
         })},
        {with([](GLBOverrides& o) {
             o.partCopies = {PartCopy{"a.glb", float4x4(), {"x"}}};
         }),
         with([](GLBOverrides& o) {
             o.partCopies = {PartCopy{"a.glb", float4x4(), {}}};
         })},
    };
    for (const auto& [a, b] : pairs) EXPECT_NE(a, b) << a;
}

TEST(GLBOverrides, RecordsCompareFieldByField) {
    float4x4 m;
    PartCopy a{"part.glb", m, {}};
    PartCopy b = a;
    EXPECT_EQ(a, b);
    b.transform[3][1] = 0.5f;
    EXPECT_NE(a, b);
    NodeTRS nan{float3(NAN), {}, {}};
    EXPECT_NE(nan, nan) << "a component that is not a number is never equal";
    EXPECT_EQ(NodeTRS(), NodeTRS());
}

TEST(FabricAction, BlankAndNodeBased) {
    struct Case {
        FabricAction action;
        bool blank, nodeBased;
    };
    FabricAction rough;
    rough.roughness = 0.5f;
    FabricAction nodeTex;
    nodeTex.nodeNames = {"Seat"};
    nodeTex.texture = "t.png";
    FabricAction both = nodeTex;
    both.materialNames = {"Fabric"};
    FabricAction colour;
    colour.color = float3(1);
    // Blank means neither texture nor colour, so roughness alone is still blank. An action that
    // names materials as well as nodes is not node-based: the material names take precedence.
    const Case cases[] = {{FabricAction(), true, false},
                          {rough, true, false},
                          {nodeTex, false, true},
                          {both, false, false},
                          {colour, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.action.isBlank(), c.blank);
        EXPECT_EQ(c.action.isNodeBased(), c.nodeBased);
    }
}

TEST(EulerXYZ, TurnsAboutZThenYThenX) {
    struct Case {
        float3 degrees, in, out;
    };
    // Order matters in the combined case: turning X = (1,0,0) about X first would leave it alone,
    // and the turn about Z would then end at (0,1,0), not (0,0,1).
    const Case cases[] = {
        {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
        {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
        // About Z first (X → Y), then about X (Y → Z).
        {{90, 0, 90}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        const float4x4 m = eulerXYZ(c.degrees);
        const float3 r = transformPoint(m, c.in);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(r[k], c.out[k], 1e-6) << c.degrees.x << " " << c.degrees.y << " " << c.degrees.z;
        // The result must be a pure rotation, with no translation and an untouched last row.
        EXPECT_EQ(m[3][0], 0);
        EXPECT_EQ(m[0][3], 0);
        EXPECT_EQ(m[3][3], 1);
    }
}

TEST(ThreeNodeName, SanitisesLikeTheLoader) {
    // White space becomes an underscore, while dots, brackets, colons and slashes are removed:
    // "Seat Cushion.001" turns into "Seat_Cushion001". The work goes by whole user-perceived
    // characters, so CR LF gives one underscore and a dot joined to a combining mark survives.
    const std::pair<std::string, std::string> cases[] = {
        {"Seat Cushion.001", "Seat_Cushion001"},
        {"arm[L]:mesh/2", "armLmesh2"},
        {"a\tb", "a_b"},
        {"line\nbreak", "line_break"},
        {"cr\r\nlf", "cr_lf"},                        // one character, one underscore
        {"no\u00A0break\u3000wide", "no_break_wide"}, // Unicode white space
        {"Stühle.Ä", "StühleÄ"},
        {"e\u0301.x", "e\u0301x"},
        {".\u0301", ".\u0301"}, // a dot with a combining mark is another character
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(threeNodeName(in), out) << in;
}
