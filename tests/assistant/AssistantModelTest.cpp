// The assistant's state and the texts it builds from the scene: the scene facts, the reply parse,
// scene changes, the time left of a picture, and the conversation's bookkeeping.
#include "AssistantTestSupport.h"

#include "../configurator/ConfigTestSupport.h"

#include <QLocale>

using namespace kestrava;
using namespace kestrava::test;

namespace {

QUrl primitiveURL(Primitive primitive) { return fileURL(primitive.file()); }

SceneItem item(const QUrl& url, float3 lo, float3 hi, float scale = 1) {
    SceneItem item;
    item.url = url;
    item.info.boundsMin = lo;
    item.info.boundsMax = hi;
    item.scale = scale;
    return item;
}

// A sofa configurator: two options, one of them with a variant the document names twice over.
ConfiguredState configuredSofa() {
    ConfiguredState state;
    state.config = kestrava::testing::parse(R"({"productTitle": "Lounge Sofa", "configs": [
        {"id": "fabric", "title": "Fabric", "type": "material",
         "variants": [{"id": "velvet", "title": "Velvet"}, {"id": "linen", "title": "Linen"},
                      {"id": "wool", "title": "Wool"}]},
        {"id": "legs", "title": "Legs", "type": "material",
         "variants": [{"id": "oak", "title": "Oak"}, {"id": "steel", "title": "Steel"}]}]})");
    state.selections = {{QStringLiteral("fabric"), {QStringLiteral("linen")}}};
    state.bulk = {
        {QStringLiteral("fabric"), {QStringLiteral("velvet"), QStringLiteral("linen"), QStringLiteral("gone")}},
        {QStringLiteral("legs"), {QStringLiteral("oak")}}};
    return state;
}

} // namespace

TEST_F(AssistantTest, SceneFactsOfAGoldenScene) {
    StudioModel& studio = makeModel();
    SceneItem chair = item(QUrl::fromLocalFile(QStringLiteral("/products/Reading Chair.glb")), {-0.25f, 0, -0.3f},
                           {0.25f, 0.9f, 0.3f}, 2);
    SceneItem shape = item(primitiveURL(Primitive::sphere), {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, 0.5f);
    SceneItem stage = item(primitiveURL(Primitive::cyclorama), {-3, 0, -3}, {3, 3, 3});
    SceneItem sofa = item(QUrl::fromLocalFile(QStringLiteral("/products/sofa.glb")), {-1, 0, -0.45f}, {1, 0.8f, 0.45f});
    sofa.configured = configuredSofa();
    SceneItem library = item(QUrl::fromLocalFile(QStringLiteral("/cache/lamp.glb")), {0, 0, 0}, {0.3f, 1.5f, 0.3f});
    library.library = LibraryModel{};
    library.title = QStringLiteral("Floor Lamp");
    SceneItem amazon = item(QUrl::fromLocalFile(QStringLiteral("/cache/B07.glb")), {0, 0, 0}, {0.4f, 0.4f, 0.4f});
    amazon.amazon = AmazonRef{QStringLiteral("B07"), QStringLiteral("b/B07.glb"), QStringLiteral("Side Table")};
    amazon.title = QStringLiteral("Side Table");

    ShotLook look;
    look.backdrop = Backdrop::sky;
    look.skyBehind = false;
    look.sky = Sky{QStringLiteral("Venice Sunset"), QStringLiteral("/skies/venice.hdr")};
    look.skyIntensity = 1.25f;
    look.sunIntensity = 2.5f;
    look.sunElevation = 40.9f;
    look.exposure = 0.8f;
    Shot front;
    front.name = QStringLiteral("1 · Front");
    Shot detail;
    detail.name = QStringLiteral("2 · Detail");
    detail.lifestyle = QUrl::fromLocalFile(QStringLiteral("/pictures/kept.png"));
    const QList<StudioLight> lights{StudioLight::make(StudioLight::Kind::area, {0, 0, 0}, 1),
                                    StudioLight::make(StudioLight::Kind::spot, {0, 0, 0}, 1)};
    studio.restore({chair, shape, stage, sofa, library, amazon}, lights, look, std::nullopt, 35.5f, {front, detail},
                   front.id);
    studio.setSelection(chair.id);
    AssistantModel& assistant = makeAssistant();

    // No event loop has run, so no renderer is installed and no material names appear.
    const QString expected = QStringLiteral(
        "- Looking through: the shot \"1 · Front\", 36 mm lens.\n"
        "- Product \"Reading Chair\": 1.00 m wide, 1.80 m tall, 1.20 m deep, a file from this computer, selected.\n"
        "- Product \"Sphere\": 0.50 m wide, 0.50 m tall, 0.50 m deep, a basic shape.\n"
        "- Product \"Lounge Sofa\": 2.00 m wide, 0.80 m tall, 0.90 m deep, a configured product. Chosen: Fabric: "
        "Linen; Legs: Oak. Picked to render one each: Fabric: Velvet, Linen.\n"
        "- Product \"Floor Lamp\": 0.30 m wide, 1.50 m tall, 0.30 m deep, from the Kestrava library.\n"
        "- Product \"Side Table\": 0.40 m wide, 0.40 m tall, 0.40 m deep, from the Amazon library.\n"
        "- Stage: Cyclorama. Backdrop: Sky (plain colour behind, the sky only lights it).\n"
        "- Light: sky \"Venice Sunset\" at strength 1.25; sun 2.50 strong, 40 degrees up; exposure 0.80; added lights: "
        "Area light, Spot light.\n"
        "- Shots saved: \"1 · Front\", \"2 · Detail\" (has a kept lifestyle picture).\n"
        "- Every fabric available to render: yes, 3 combinations.\n"
        "- Last lifestyle picture: none yet.");
    EXPECT_EQ(assistant.sceneFacts().toStdString(), expected.toStdString());

    // The same text under a locale that writes decimal commas.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(assistant.sceneFacts().toStdString(), expected.toStdString());
    QLocale::setDefault(before);

    // The system prompt holds the facts between its fixed parts.
    const QString prompt = assistant.systemPrompt();
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are the assistant inside Kestrava Studio")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("never put the products' colours or materials into a caption):\n") +
                                expected + QStringLiteral("\n\nPick one \"action\"")));
    EXPECT_TRUE(prompt.endsWith(
        QStringLiteral("{\"action\": \"none\", \"reply\": \"<what you cannot do, and what you can>\"}")));
}

TEST_F(AssistantTest, AnEmptySceneAndAStageAlone) {
    StudioModel& studio = makeModel();
    AssistantModel& assistant = makeAssistant();
    QStringList lines = assistant.sceneFacts().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines[0], QStringLiteral("- Looking through: the live view (no saved shot is picked), 35 mm lens."));
    EXPECT_EQ(lines[1], QStringLiteral("- Products: none yet."));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("- Stage: none, the plain studio floor. Backdrop: ")));
    EXPECT_EQ(lines[5], QStringLiteral("- Every fabric available to render: no, one look only."));

    studio.restore({item(primitiveURL(Primitive::roomCorner), {0, 0, 0}, {2, 2, 2})}, {}, ShotLook{}, std::nullopt,
                   35.f, {}, std::nullopt);
    studio.look().set(&ShotLook::backdrop, Backdrop::white);
    lines = assistant.sceneFacts().split(QLatin1Char('\n'));
    EXPECT_EQ(lines[1], QStringLiteral("- Products: none yet."));
    EXPECT_EQ(lines[2], QStringLiteral("- Stage: Room Corner. Backdrop: White."));

    model.reset();
    EXPECT_EQ(assistant.sceneFacts(), QString());
}

TEST_F(AssistantTest, MaterialNamesComeFromTheRendererSortedWithoutDuplicates) {
    // Eleven materials side by side: one name twice, one without a name, more than eight in all.
    GlbBuilder glb;
    std::vector<json> primitives;
    const char* names[] = {"Zeta", "Alpha", "Alpha", "Mu", "", "Beta", "Eta", "Gamma", "Delta", "Kappa", "Iota"};
    for (int m = 0; m < 11; ++m) {
        json material = {{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1}}}}};
        if (*names[m]) material["name"] = names[m];
        primitives.push_back(
            boxPrimitive(glb, {float(m), 0, 0}, {float(m) + 0.5f, 0.5f, 0.5f}, glb.addMaterial(material)));
    }
    glb.gltf["scenes"] = json::array({{{"nodes", {glb.addNode({{"mesh", glb.addMesh(primitives)}})}}}});
    glb.gltf["scene"] = 0;
    StudioModel& studio = makeModel();
    AssistantModel& assistant = makeAssistant();
    addAndWait(fileURL(glb.write(dir() / "materials.glb")));
    studio.setSelection(std::nullopt);
    EXPECT_EQ(assistant.sceneFacts().split(QLatin1Char('\n'))[1].toStdString(),
              "- Product \"materials\": 10.50 m wide, 0.50 m tall, 0.50 m deep, a file from this computer. Material "
              "names in its file (may include unused variants): Alpha, Beta, Delta, Eta, Gamma, Iota, Kappa, Mu.");
}

TEST(AssistantParse, RepliesBecomeRecords) {
    struct Case {
        const char* text;
        const char* action; // the record's "action"
        const char* reply;  // the record's "reply"
    };
    const Case cases[] = {
        {R"(Sure! {"action": "answer", "reply": "It is a sofa."} Hope that helps.)", "answer", "It is a sofa."},
        {R"({"action": "scene", "scene": {"backdrop": "white"}})", "scene", ""},
        {"  It is a sofa, 2 m wide.\n", "none", "It is a sofa, 2 m wide."},
        {"} backwards {", "none", "} backwards {"},
        {R"( {"action": "answer", "reply": )", "none", R"({"action": "answer", "reply":)"},
        {R"(["a", "list"])", "none", R"(["a", "list"])"},
        {R"(note {"a": 1} and {"b": 2})", "none", R"(note {"a": 1} and {"b": 2})"},
    };
    for (const Case& c : cases) {
        const QJsonObject record = AssistantModel::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(record.value(QStringLiteral("action")).toString().toStdString(), c.action) << c.text;
        EXPECT_EQ(record.value(QStringLiteral("reply")).toString().toStdString(), c.reply) << c.text;
    }
}

TEST_F(AssistantTest, SceneChangesAreClampedAndNamed) {
    StudioModel& studio = makeModel();
    AssistantModel& assistant = makeAssistant();
    struct Case {
        const char* reply;
        const char* trace;
        const char* text;
        Backdrop backdrop;
        float exposure, sunIntensity, sunAzimuth, sunElevation;
    };
    const char* nothing =
        "I couldn't tell what to change in the scene. Try: white backdrop, brighter, or sun from the left.";
    const Case cases[] = {
        {R"({"action": "scene", "scene": {"exposure": 10, "sunHeight": 0, "sunStrength": -3, "sunDirection": 725}})",
         "Changed exposure, sun strength, sun direction, sun height", "Done.", Backdrop::sky, 4, 0, 5, 2},
        {R"({"action": "SCENE", "scene": {"scene": {"backdrop": "WHITE"}}, "reply": "White it is."})",
         "Changed backdrop White", "White it is.", Backdrop::white, 1, 2.5f, 135, 40},
        {R"({"action": "scene", "exposure": 2, "reply": "Brighter."})", "Nothing to change", nothing, Backdrop::sky, 1,
         2.5f, 135, 40},
        {R"({"action": "scene", "scene": {"backdrop": "green", "exposure": "2"}})", "Nothing to change", nothing,
         Backdrop::sky, 1, 2.5f, 135, 40},
        {R"({"scene": {"sunDirection": -90, "sunHeight": 95, "sunStrength": 12, "exposure": 0.1}})",
         "Changed exposure, sun strength, sun direction, sun height", "Done.", Backdrop::sky, 0.2f, 8, 270, 89},
    };
    for (const Case& c : cases) {
        studio.look().set(&ShotLook::backdrop, Backdrop::sky);
        studio.look().set(&ShotLook::exposure, 1);
        studio.look().set(&ShotLook::sunIntensity, 2.5f);
        studio.look().set(&ShotLook::sunAzimuth, 135);
        studio.look().set(&ShotLook::sunElevation, 40);
        assistant.send(QStringLiteral("change it")); // no product: a fixed reply turn to act on
        const QUuid turn = assistant.turns().last().id;
        kestrava::testing::runTask(
            assistant.act(AssistantModel::parse(QString::fromUtf8(c.reply)), turn, QStringLiteral("change it")));
        const Turn& reply = assistant.turns().last();
        EXPECT_EQ(reply.trace.last().toStdString(), c.trace) << c.reply;
        EXPECT_EQ(reply.text.toStdString(), c.text) << c.reply;
        EXPECT_FALSE(reply.working);
        EXPECT_EQ(studio.look().value().backdrop, c.backdrop) << c.reply;
        EXPECT_FLOAT_EQ(studio.look().value().exposure, c.exposure) << c.reply;
        EXPECT_FLOAT_EQ(studio.look().value().sunIntensity, c.sunIntensity) << c.reply;
        EXPECT_FLOAT_EQ(studio.look().value().sunAzimuth, c.sunAzimuth) << c.reply;
        EXPECT_FLOAT_EQ(studio.look().value().sunElevation, c.sunElevation) << c.reply;
    }
}

TEST_F(AssistantTest, AnswersAndChangesWithoutAPicture) {
    makeModel();
    AssistantModel& assistant = makeAssistant();
    struct Case {
        const char* reply;
        const char* text;
        const char* trace; // the last trace note
    };
    const Case cases[] = {
        {R"({"action": "answer", "reply": "A grey box, 1 m tall."})", "A grey box, 1 m tall.",
         "Answering from the scene"},
        {R"({"action": "answer"})",
         "I can answer questions about this scene, make lifestyle pictures of it, and change its backdrop, exposure "
         "and sun. What would you like?",
         "Answering from the scene"},
        {R"({"action": "dance", "reply": "I can't dance."})", "I can't dance.", "Reading the scene"},
        {R"({"action": "edit", "change": "add a plant", "reply": "Adding a plant."})",
         "There's no lifestyle picture to change yet. Ask for one first, for example: a bright Scandinavian living "
         "room.",
         "Reading the scene"},
        {R"({"version": {}})",
         "There's no lifestyle picture to change yet. Ask for one first, for example: a bright Scandinavian living "
         "room.",
         "Reading the scene"},
    };
    for (const Case& c : cases) {
        assistant.send(QStringLiteral("hello"));
        const QUuid turn = assistant.turns().last().id;
        kestrava::testing::runTask(
            assistant.act(AssistantModel::parse(QString::fromUtf8(c.reply)), turn, QStringLiteral("hello")));
        EXPECT_EQ(assistant.turns().last().text.toStdString(), c.text) << c.reply;
        EXPECT_EQ(assistant.turns().last().trace.last().toStdString(), c.trace) << c.reply;
        EXPECT_TRUE(assistant.pictures().isEmpty());
    }
}

TEST_F(AssistantTest, TimeLeftOfAPicture) {
    makeModel();
    // This computer was timed at 130 s a picture after the installation.
    kestrava::testing::writeFile(root / QStringLiteral("speed.json"), "{\"pictureSeconds\": 130}");
    AssistantModel& assistant = makeAssistant();
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QDateTime clock = start;
    assistant.now = [&] { return clock; };
    struct Case {
        double fraction;
        int elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0.10, 20, "3:00 left"}, {0.50, 20, "20 s left"}, {0.02, 10, "2:00 left"}, {0.99, 100, "5 s left"},
        {0.00, 200, "5 s left"}, {0.25, 30, "1:30 left"}, {0.06, 1, "15 s left"},
    };
    for (const Case& c : cases) {
        Picture picture;
        picture.state = Picture::State::making(c.fraction);
        picture.startedAt = start;
        clock = start.addSecs(c.elapsed);
        EXPECT_EQ(assistant.timeLeft(picture).toStdString(), c.text) << c.fraction << " after " << c.elapsed;
    }
    Picture waiting;
    EXPECT_EQ(assistant.timeLeft(waiting), QStringLiteral("Waiting"));
    Picture unstarted;
    unstarted.state = Picture::State::making(0.5);
    EXPECT_EQ(assistant.timeLeft(unstarted), QStringLiteral("Waiting"));

    // Early in a picture on a computer timed at 10 minutes a picture.
    kestrava::testing::writeFile(root / QStringLiteral("speed.json"), "{\"pictureSeconds\": 600}");
    AssistantModel& slower = makeAssistant();
    slower.now = [&] { return clock; };
    Picture early;
    early.state = Picture::State::making(0.02);
    early.startedAt = start;
    clock = start.addSecs(10);
    EXPECT_EQ(slower.timeLeft(early), QStringLiteral("9:50 left"));
}

TEST_F(AssistantTest, RepliesThatCannotAskTheChatModel) {
    makeModel();
    AssistantModel& assistant = makeAssistant({QStringLiteral("riscv64"), 64ull << 30});
    assistant.send(QStringLiteral("  \n "));
    EXPECT_TRUE(assistant.turns().isEmpty());

    // No product: the fixed text, whatever the runtime's state.
    assistant.send(QStringLiteral("  What do you see?\n"));
    ASSERT_EQ(assistant.turns().size(), 2);
    EXPECT_EQ(assistant.turns()[0].text, QStringLiteral("What do you see?"));
    EXPECT_EQ(assistant.turns()[0].shotName, QStringLiteral("The view"));
    EXPECT_EQ(assistant.turns()[1].text,
              QStringLiteral("Add a product first, then ask me for a lifestyle shot of it."));
    EXPECT_EQ(assistant.turns()[1].trace, QStringList{QStringLiteral("Reading the scene")});
    EXPECT_FALSE(assistant.turns()[1].working);
    EXPECT_FALSE(assistant.pendingAfterInstall());

    // An unavailable runtime gives its reason.
    addAndWait(box("box.glb"));
    assistant.send(QStringLiteral("What do you see?"));
    EXPECT_EQ(assistant.turns().last().text, *AIEngine::unavailableReason({QStringLiteral("riscv64"), 64ull << 30}) +
                                                 QStringLiteral(" Scene changes still work: try the inspector."));

    // A runtime not installed asks for the installation and keeps the text for later.
    QFile::remove(root / QStringLiteral(".installed-v2"));
    AssistantModel& fresh = makeAssistant();
    fresh.send(QStringLiteral("first"));
    fresh.send(QStringLiteral("Make it golden hour"));
    const Turn& reply = fresh.turns().last();
    EXPECT_EQ(reply.text, QStringLiteral("To make pictures and chat on this computer, I need the AI models first: a "
                                         "one-time download."));
    EXPECT_TRUE(reply.asksInstall);
    EXPECT_FALSE(reply.working);
    EXPECT_EQ(fresh.pendingAfterInstall(), QStringLiteral("Make it golden hour"));
    EXPECT_FALSE(fresh.thinking());
}

TEST_F(AssistantTest, TheHistorySentWithEachRequest) {
    makeModel();
    addAndWait(box("box.glb"));
    AssistantModel& assistant = makeAssistant();
    // The first and the last reply echo the request they answer, so what was sent can be read; the
    // fourth request fails and leaves no raw reply behind.
    const QJsonObject echo{{QStringLiteral("echo"), true}};
    QJsonArray replies{echo};
    for (int i = 2; i <= 8; ++i)
        replies.append(i == 4 ? QJsonValue(QJsonObject{{QStringLiteral("error"), QStringLiteral("No room left.")}})
                              : QJsonValue(QStringLiteral("reply %1").arg(i)));
    replies.append(echo);
    chatScript(replies);
    for (int i = 1; i <= 9; ++i) ask(QStringLiteral("message %1").arg(i));
    ASSERT_EQ(assistant.turns().size(), 18);
    EXPECT_EQ(assistant.turns()[7].text, QStringLiteral("That didn't work: No room left."));

    const auto request = [&](int turn) {
        return QJsonDocument::fromJson(assistant.turns()[turn].raw.value_or(QString()).toUtf8()).object();
    };
    const auto contents = [&](int turn) {
        QStringList list;
        for (const QJsonValue& m : request(turn).value(QStringLiteral("messages")).toArray())
            list.append(m.toObject().value(QStringLiteral("role")).toString().left(1) + QLatin1Char(':') +
                        m.toObject().value(QStringLiteral("content")).toString());
        return list;
    };
    // The first request: the user's text alone, and the scene in the system prompt.
    EXPECT_EQ(request(1).value(QStringLiteral("system")).toString(), assistant.systemPrompt());
    EXPECT_EQ(contents(1), QStringList{QStringLiteral("u:message 1")});

    // The ninth: fifteen earlier messages (the failed reply has none) and its own text; the last
    // twelve are sent.
    EXPECT_EQ(contents(17),
              (QStringList{QStringLiteral("u:message 3"), QStringLiteral("a:reply 3"), QStringLiteral("u:message 4"),
                           QStringLiteral("u:message 5"), QStringLiteral("a:reply 5"), QStringLiteral("u:message 6"),
                           QStringLiteral("a:reply 6"), QStringLiteral("u:message 7"), QStringLiteral("a:reply 7"),
                           QStringLiteral("u:message 8"), QStringLiteral("a:reply 8"), QStringLiteral("u:message 9")}));
}

TEST_F(AssistantTest, OneReplyThinksAtATime) {
    makeModel();
    addAndWait(box("box.glb"));
    AssistantModel& assistant = makeAssistant();
    // The first request stays open: its reply keeps thinking until the helper ends.
    chatScript({QJsonObject{{QStringLiteral("raw"), QJsonArray{QStringLiteral("")}}, {QStringLiteral("pause"), 0}}});
    assistant.send(QStringLiteral("What is it?"));
    ASSERT_TRUE(assistant.thinking());
    ASSERT_TRUE(waitUntil([&] { return assistant.turns().last().trace.size() == 2; }));
    EXPECT_EQ(assistant.turns().last().trace.last(), QStringLiteral("Thinking"));

    // Nothing of a second text is kept, and the conversation stays.
    assistant.send(QStringLiteral("Another question"));
    assistant.newConversation();
    EXPECT_EQ(assistant.turns().size(), 2);
    EXPECT_TRUE(assistant.turns().last().working);

    engine->stop();
    ASSERT_TRUE(waitUntil([&] { return !assistant.thinking(); }));
    EXPECT_TRUE(assistant.turns().last().text.startsWith(QStringLiteral("That didn't work: ")));
    EXPECT_FALSE(assistant.turns().last().working);
    assistant.newConversation();
    EXPECT_TRUE(assistant.turns().isEmpty());
    EXPECT_FALSE(assistant.busy());
    EXPECT_EQ(assistant.progress(), 0);
}
