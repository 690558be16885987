// Lifestyle pictures end to end: the chat model's replies (scripted in the helper's test backend)
// change the scene, render reference pictures of a shot with the real renderer and queue pictures
// for the image model, whose test backend paints its start picture inverted (the room picture
// when it is sent one, else the render) and puts the product's own pixels back from the render's
// coverage. So each picture shows which references it was sent. Cancelling a picture while it is
// made and while it waits behind another.
#include "AssistantTestSupport.h"

#include "../configurator/ConfigTestSupport.h"
#include "configurator/ConfiguredProducts.h"

#include <QImage>

using namespace kestrava;
using namespace kestrava::test;

namespace {

QJsonObject record(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject object;
    for (const auto& [key, value] : fields) object.insert(key, value);
    return object;
}

QImage picture(const QUrl& url) { return QImage(url.toLocalFile()).convertToFormat(QImage::Format_RGB32); }

// Mean absolute difference of two pictures of one size, per channel, 0 to 255.
double difference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

QImage inverted(QImage image) {
    image.invertPixels();
    return image;
}

// `painted` with the render's product laid over it by the render's straight alpha.
QImage productKept(const QImage& render, const QImage& painted) {
    QImage result = painted.convertToFormat(QImage::Format_RGB32);
    const QImage product = render.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < result.height(); ++y)
        for (int x = 0; x < result.width(); ++x) {
            const QRgb p = product.pixel(x, y), g = result.pixel(x, y);
            const int a = qAlpha(p);
            const auto mix = [a](int v, int w) { return (v * a + w * (255 - a) + 127) / 255; };
            result.setPixel(x, y, qRgb(mix(qRed(p), qRed(g)), mix(qGreen(p), qGreen(g)), mix(qBlue(p), qBlue(g))));
        }
    return result;
}

// The render laid over white, as the helper starts a new room from it.
QImage overWhite(const QImage& render) {
    QImage white(render.size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    return productKept(render, white);
}

} // namespace

TEST_F(AssistantTest, AConversationChangesTheSceneAndMakesPicturesKeptOnAShot) {
    StudioModel& studio = makeModel();
    addAndWait(box("box.glb", {-0.3f, 0, -0.3f}, {0.3f, 0.5f, 0.3f}));
    studio.addShot();
    ASSERT_EQ(studio.shotList().shots().size(), 1);
    const Shot shot = studio.shotList().shots().first();
    AssistantModel& assistant = makeAssistant();
    assistant.referenceEdge = 256; // the smallest reference, at few samples
    assistant.referenceSamples = 4;
    chatScript({
        replyText(record({{QStringLiteral("action"), QStringLiteral("scene")},
                          {QStringLiteral("scene"), record({{QStringLiteral("backdrop"), QStringLiteral("white")},
                                                            {QStringLiteral("exposure"), 1.5}})},
                          {QStringLiteral("reply"), QStringLiteral("A white backdrop, a little brighter.")}})),
        QStringLiteral("Here you go: ") +
            replyText(record({{QStringLiteral("action"), QStringLiteral("lifestyle")},
                              {QStringLiteral("caption"), QStringLiteral("a bright Scandinavian living room")},
                              {QStringLiteral("reply"), QStringLiteral("Making a Scandinavian room.")}})),
        replyText(record(
            {{QStringLiteral("action"), QStringLiteral("edit")}, {QStringLiteral("reply"), QStringLiteral("")}})),
        replyText(record({{QStringLiteral("action"), QStringLiteral("redo")}})),
        replyText(record({{QStringLiteral("version"), QJsonObject()}})),
    });

    const Turn& scene = ask(QStringLiteral("White backdrop and a bit brighter"));
    EXPECT_EQ(scene.text, QStringLiteral("A white backdrop, a little brighter."));
    EXPECT_EQ(scene.trace, (QStringList{QStringLiteral("Reading the scene"), QStringLiteral("Thinking"),
                                        QStringLiteral("Changed backdrop White, exposure")}));
    EXPECT_EQ(studio.look().value().backdrop, Backdrop::white);
    EXPECT_FLOAT_EQ(studio.look().value().exposure, 1.5f);
    EXPECT_EQ(assistant.turns().first().shotName, QStringLiteral("1 · Shot"));

    // The lifestyle request renders the shot and queues one picture; the live view is paused
    // while it is made and runs again afterwards; the closed panel gets its badge.
    ASSERT_FALSE(studio.paused());
    const Turn& lifestyle = ask(QStringLiteral("Make a lifestyle shot in a bright Scandinavian living room"));
    EXPECT_EQ(lifestyle.text, QStringLiteral("Making a Scandinavian room."));
    EXPECT_EQ(lifestyle.trace.mid(2),
              (QStringList{QStringLiteral("Rendering the shot"), QStringLiteral("Writing the scene description")}));
    ASSERT_EQ(assistant.pictures().size(), 1);
    const Picture first = assistant.pictures().first();
    EXPECT_EQ(lifestyle.pictures, QList<QUuid>{first.id});
    EXPECT_EQ(first.label, QStringLiteral("Lifestyle"));
    EXPECT_EQ(first.shotID, shot.id);
    EXPECT_EQ(first.shotName, QStringLiteral("1 · Shot"));
    EXPECT_EQ(first.caption, AssistantModel::framed(QStringLiteral("a bright Scandinavian living room")));
    EXPECT_GE(first.seed, 1);
    EXPECT_LE(first.seed, 99999);
    EXPECT_EQ(QFileInfo(first.out.toLocalFile()).fileName(), QStringLiteral("lifestyle-1.png"));
    EXPECT_TRUE(QFileInfo(first.out.toLocalFile()).absolutePath().startsWith(root / QStringLiteral("pictures/")));
    EXPECT_EQ(first.size, AssistantModel::imageSize(first.render));
    EXPECT_EQ(std::max(first.size.width(), first.size.height()), 256);
    EXPECT_TRUE(studio.paused());
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    EXPECT_EQ(assistant.picture(first.id)->state.kind, PictureKind::done);
    EXPECT_FALSE(studio.paused());
    EXPECT_TRUE(assistant.unseen());
    // The reference carries the product's coverage: covered and open pixels both.
    const QImage render(first.render.toLocalFile());
    ASSERT_EQ(render.size(), first.size);
    ASSERT_TRUE(render.hasAlphaChannel());
    const QImage firstPicture = picture(first.out);
    EXPECT_EQ(difference(firstPicture, productKept(render, inverted(overWhite(render)))), 0.0);

    // The scene facts quote the finished picture's full caption.
    EXPECT_TRUE(assistant.sceneFacts().endsWith(QStringLiteral("- Last lifestyle picture: \"") + first.caption +
                                                QStringLiteral("\".")));

    // Kept on its shot.
    assistant.keep(first.id);
    EXPECT_EQ(studio.shotList().shots().first().lifestyle, first.out);

    // An edit sends only the picture it changes; a redo sends the render first and the room second;
    // a version of the redo keeps its room.
    const Turn& edit = ask(QStringLiteral("add a plant"));
    EXPECT_EQ(edit.text, QStringLiteral("Changing the last picture."));
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    const Picture changed = assistant.pictures()[1];
    EXPECT_EQ(changed.label, QStringLiteral("Changed"));
    EXPECT_EQ(changed.caption, AssistantModel::editCaption(QStringLiteral("add a plant"), first.caption));
    EXPECT_EQ(changed.sameRoomAs, first.id);
    EXPECT_TRUE(QFileInfo(changed.out.toLocalFile())
                    .fileName()
                    .contains(QRegularExpression(QStringLiteral("^edit-[0-9A-F]{6}\\.png$"))));
    // Painted from the picture it changes, with the product put back from the render.
    EXPECT_EQ(difference(picture(changed.out), productKept(render, inverted(firstPicture))), 0.0);

    const Turn& redo = ask(QStringLiteral("The sofa's colour is wrong"));
    EXPECT_EQ(redo.text, QStringLiteral("I can't compare pictures myself, so I'm making it again with the product "
                                        "taken only from your render."));
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    const Picture again = assistant.pictures()[2];
    EXPECT_EQ(again.label, QStringLiteral("Product from the render"));
    EXPECT_EQ(again.caption, AssistantModel::redoCaption(changed.caption));
    EXPECT_EQ(again.sameRoomAs, changed.id);
    // Painted from the room picture, with the product from the render.
    EXPECT_EQ(difference(picture(again.out), productKept(render, inverted(picture(changed.out)))), 0.0);

    const Turn& version = ask(QStringLiteral("Another one"));
    EXPECT_EQ(version.text, QStringLiteral("Making another take."));
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    const Picture take = assistant.pictures()[3];
    EXPECT_EQ(take.label, QStringLiteral("Another take"));
    EXPECT_EQ(take.sameRoomAs, changed.id);
    EXPECT_EQ(take.caption, again.caption);

    // Export: the suggested name and a complete copy; a failed one leaves the file there before.
    QString suggested;
    const QString target = QString::fromStdString((dir() / "export.png").string());
    assistant.chooseExportFile = [&](const QString& name) -> std::optional<QUrl> {
        suggested = name;
        return QUrl::fromLocalFile(target);
    };
    assistant.exportPicture(first.id);
    EXPECT_EQ(suggested, studio.sceneName() + QStringLiteral(" \u2013 1 · Shot \u2013 Lifestyle.png"));
    EXPECT_EQ(kestrava::testing::readFile(target), kestrava::testing::readFile(first.out.toLocalFile()));
    QFile::remove(first.out.toLocalFile());
    assistant.exportPicture(first.id);
    EXPECT_FALSE(kestrava::testing::readFile(target).isEmpty());

    // A new conversation keeps every picture.
    assistant.newConversation();
    EXPECT_TRUE(assistant.turns().isEmpty());
    EXPECT_EQ(assistant.pictures().size(), 4);
}

TEST_F(AssistantTest, CancellingAPictureBeingMade) {
    StudioModel& studio = makeModel();
    addAndWait(box("box.glb", {-0.3f, 0, -0.3f}, {0.3f, 0.5f, 0.3f}));
    studio.setPaused(true); // paused by the user: it stays paused
    AssistantModel& assistant = makeAssistant();
    assistant.referenceEdge = 256;
    assistant.referenceSamples = 4;
    assistant.setOpen(true);
    const QString version = replyText({{QStringLiteral("action"), QStringLiteral("version")}});
    chatScript({version, replyText({{QStringLiteral("action"), QStringLiteral("lifestyle")}}), version});
    imageScript({}, 0.25); // eight steps of a quarter second each

    EXPECT_EQ(ask(QStringLiteral("again")).text,
              QStringLiteral("There's no lifestyle picture to change yet. Ask for one first, for example: a bright "
                             "Scandinavian living room."));
    ask(QStringLiteral("A cosy cabin"));
    const QUuid first = assistant.pictures().first().id;
    ASSERT_TRUE(waitUntil([&] { return assistant.progress() > 0; }));
    EXPECT_TRUE(assistant.timeLeft(*assistant.picture(first)).endsWith(QStringLiteral(" left")));
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    EXPECT_EQ(assistant.picture(first)->state.kind, PictureKind::done);
    EXPECT_FALSE(assistant.unseen()); // the panel is open

    // Another take, cancelled while it is made: it ends cancelled once the image model reports it.
    ask(QStringLiteral("another"));
    ASSERT_EQ(assistant.pictures().size(), 2);
    const QUuid running = assistant.pictures()[1].id;
    EXPECT_EQ(assistant.running(), running);
    ASSERT_TRUE(waitUntil([&] { return assistant.progress() > 0; })); // the image model is at work
    assistant.cancel(running);
    EXPECT_NE(assistant.picture(running)->state.kind, PictureKind::cancelled);
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    EXPECT_EQ(assistant.picture(running)->state.kind, PictureKind::cancelled);
    EXPECT_FALSE(assistant.running());
    EXPECT_FALSE(assistant.unseen());
    EXPECT_TRUE(studio.paused());
}

TEST_F(AssistantTest, CancellingAPictureThatWaitsBehindAnother) {
    // The sample sofa as a configured product with two fabrics picked for renders: a lifestyle
    // picture of every fabric makes two pictures, and the helper makes one at a time.
    StudioModel& studio = makeModel();
    ConfiguredFiles files(kestrava::testing::storageEndpoints(), dir() / "cache");
    auto* products = new ConfiguredProducts(studio, files);
    LibraryAnswers library;
    library.file = [](QUrl, QString) -> QCoro::Task<QUrl> { co_return fileURL(asset("models/GlamVelvetSofa.glb")); };
    studio.setLibraryDownloads(&library);
    products->addConfigured(kestrava::testing::parse(R"({"productTitle": "Glam Sofa",
        "modelUrl": "https://storage.test/m/GlamVelvetSofa.glb",
        "configs": [{"id": "fabric", "title": "Fabric", "variants": [
          {"id": "navy", "title": "Navy", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#1f2a44"}}},
          {"id": "rose", "title": "Rose", "model_changes": {"materials":
            {"nodes": ["GlamVelvetSofa_fabric"], "color": "#e8b4b8"}}}]}]})"));
    ASSERT_TRUE(waitUntil([&] { return !studio.rendererHost().loading() && !studio.items().isEmpty(); }));
    waitForRenderer();
    products->setBulk(QStringLiteral("fabric"), {QStringLiteral("navy"), QStringLiteral("rose")},
                      studio.items().first().id);

    configured = products;
    AssistantModel& assistant = makeAssistant();
    assistant.referenceEdge = 256;
    assistant.referenceSamples = 4;
    chatScript({replyText({{QStringLiteral("action"), QStringLiteral("lifestyle")},
                           {QStringLiteral("caption"), QStringLiteral("a sunny loft")},
                           {QStringLiteral("fabrics"), true}})});
    imageScript({}, 0.25); // eight steps of a quarter second each

    const Turn& reply = ask(QStringLiteral("Same room for every fabric"));
    EXPECT_EQ(reply.trace.value(2), QStringLiteral("Rendering each fabric"));
    ASSERT_EQ(assistant.pictures().size(), 2);
    const Picture first = assistant.pictures()[0];
    const Picture second = assistant.pictures()[1];
    EXPECT_EQ(second.label, QStringLiteral("Rose"));
    EXPECT_EQ(second.sameRoomAs, first.id);
    EXPECT_EQ(assistant.running(), first.id);
    ASSERT_EQ(assistant.picture(second.id)->state.kind, PictureKind::waiting);

    // Cancelled at once, while the first goes on; the queue then ends without it.
    assistant.cancel(second.id);
    EXPECT_EQ(assistant.picture(second.id)->state.kind, PictureKind::cancelled);
    EXPECT_EQ(assistant.running(), first.id);
    EXPECT_EQ(assistant.picture(first.id)->state.kind, PictureKind::making);
    ASSERT_TRUE(waitUntil([&] { return !assistant.busy(); }));
    EXPECT_EQ(assistant.picture(first.id)->state.kind, PictureKind::done);
    EXPECT_EQ(assistant.picture(second.id)->state.kind, PictureKind::cancelled);
    EXPECT_TRUE(QFileInfo::exists(first.out.toLocalFile()));
    EXPECT_FALSE(QFileInfo::exists(second.out.toLocalFile())) << "it never ran";
    EXPECT_FALSE(studio.paused()) << "the live view runs again once the queue is empty";
}
