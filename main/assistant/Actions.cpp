// What a reply of the chat model asks for: an answer, a scene change, or lifestyle pictures made
// from reference renders of the scene, queued for the image model.
#include "assistant/AssistantModel.h"

#include "ai/AIEngine.h"
#include "configurator/Combinations.h"
#include "configurator/ConfiguredProducts.h"
#include "kestrava/core/LibraryError.h"
#include "output/FinalRenders.h"

#include "studio/Ranges.h"
#include "studio/RegularFiles.h"
#include "studio/StudioModel.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonValue>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

// These words serve twice: as values of "action", and as the key under which the model may nest
// the details of that action. act() relies on both uses, and changePicture() also puts the word at
// the front of the new file's name.
const QString kLifestyle = QStringLiteral("lifestyle");
const QString kEdit = QStringLiteral("edit");
const QString kScene = QStringLiteral("scene");
const QString kVersion = QStringLiteral("version");
const QString kRedo = QStringLiteral("redo");

// The upper bound is exclusive, so a seed runs from 1 to 99999 and is never 0.
int randomSeed() { return int(QRandomGenerator::global()->bounded(1, 100000)); }

QString trimmed(const QString& text) { return text.trimmed(); }

// A string under `key`: at the top level, else inside the action's object.
std::optional<QString> stringField(const QJsonObject& record, const QJsonObject& actionObject, const QString& key) {
    // The type test lets a number or an object under the key fall through to the nested place. An
    // empty string at the top level still counts as found and hides a nested one.
    if (record.value(key).isString()) return record.value(key).toString();
    if (actionObject.value(key).isString()) return actionObject.value(key).toString();
    return std::nullopt;
}

} // namespace

// The room text goes last, after the colon, so the rule that the products stay as they are comes
// before any description. lifestyle() passes the model's caption here, or the user's own words
// when there is none.
QString AssistantModel::framed(const QString& room) {
    return QStringLiteral(
               "A photorealistic photograph. Same camera position, same angle and same framing as the reference "
               "image. The products stay exactly as in the reference image: the same size and place in the frame, "
               "the same shape and proportions, and exactly the same colours, fabric, wood and finishes; do not "
               "recolour, restyle or resize them. Around them: ") +
           room;
}

// For the second and later fabrics. Image 1 is the render in that fabric and image 2 is the first
// picture of the set, so the numbers in this text depend on that order. A label such as "Oak"
// appears in brackets after "image 1"; an empty one leaves no brackets.
QString AssistantModel::sameRoom(const QString& caption, const QString& label) {
    return QStringLiteral("The same photograph as image 2: identical room, camera, framing, light and decor. The only "
                          "change: the product's upholstery and finishes are exactly as on the product in image 1") +
           (label.isEmpty() ? QString() : QStringLiteral(" (") + label + QLatin1Char(')')) +
           QStringLiteral(", same shape, same size and place in the frame. ") + caption;
}

// The instruction comes first and the full description last, so the text names the one thing to
// alter before it repeats the whole room. The full stop after the change is added here.
QString AssistantModel::editCaption(const QString& change, const QString& caption) {
    return QStringLiteral("Edit the reference image: ") + change +
           QStringLiteral(". Change only that, clearly and visibly; keep the products, the camera, the framing and "
                          "everything else exactly as in the reference image. The result: ") +
           caption;
}

// Here the two images have separate jobs: the render decides the product, and the earlier picture
// decides the room, light and camera. The caption passed in is that of the earlier picture.
QString AssistantModel::redoCaption(const QString& caption) {
    return QStringLiteral("Image 1 is the product as it really is; image 2 shows the room. Make image 2's room again "
                          "with the product exactly as in image 1: exactly the same colours, fabric, wood, finishes, "
                          "shape and size, at the same place in the frame; image 2's version of the product is wrong. "
                          "Keep the room, the light and the camera of image 2. The room: ") +
           caption;
}

// Gives the size for a new picture from its reference render. A file that can't be opened, or
// whose size can't be read, gives 1024 by 1024 instead of an error.
QSize AssistantModel::imageSize(const QUrl& url) {
    const std::unique_ptr<QFile> file = openRegularFile(url.toLocalFile());
    const QSize size = file ? QImageReader(file.get()).size() : QSize();
    if (!size.isValid() || size.isEmpty()) return {1024, 1024};
    // The integer division comes first and drops the remainder, so both sides become multiples of
    // 16: 1000 by 750 gives 992 by 736.
    return {size.width() / 16 * 16, size.height() / 16 * 16};
}

// Turns one parsed reply into work, accepting several shapes because the model doesn't always keep
// to the one it was told. The arguments are taken by value since the coroutine can be suspended in
// lifestyle(), after the caller's own objects might have changed.
QCoro::Task<> AssistantModel::act(QJsonObject reply, QUuid turn, QString words) {
    if (!m_model) co_return;
    // Lower case lets "Edit" match "edit". A missing or non-string action becomes empty text,
    // which starts the search below.
    QString action = reply.value(QStringLiteral("action")).toString().toLower();
    if (action.isEmpty()) {
        // Without an action, the first of these keys found in the reply names it. The order
        // decides when there are several: a reply with both "edit" and "scene" is treated as an
        // edit.
        for (const QString& key : {kLifestyle, kEdit, kScene, kVersion, kRedo}) {
            if (reply.contains(key)) {
                action = key;
                break;
            }
        }
    }
    const QString replyText = trimmed(reply.value(QStringLiteral("reply")).toString());
    // When the value under the action's name isn't an object, this is empty, and the nested
    // lookups below find nothing.
    const QJsonObject actionObject = action.isEmpty() ? QJsonObject() : reply.value(action).toObject();
    QString caption;
    // The caption may stand at the top level, inside the action's object, or be the action's own
    // value, as in {"lifestyle": "a loft"}. If none of these holds, it stays empty and the later
    // steps choose their own fallback.
    if (const std::optional<QString> found = stringField(reply, actionObject, QStringLiteral("caption")))
        caption = *found;
    else if (!action.isEmpty() && reply.value(action).isString())
        caption = reply.value(action).toString();
    // A real boolean at the top level wins over the nested one. Text such as "true" isn't a
    // boolean and ends up as false in the call below.
    const QJsonValue fabrics = reply.value(QStringLiteral("fabrics")).isBool()
                                   ? reply.value(QStringLiteral("fabrics"))
                                   : actionObject.value(QStringLiteral("fabrics"));

    if (action == kLifestyle) {
        // The only branch that waits. Awaiting it also carries its exceptions up to chatTask(),
        // which shows them in the turn.
        co_await lifestyle(turn, words, replyText, caption, fabrics.isBool() && fabrics.toBool());
    } else if (action == kEdit || action == kVersion || action == kRedo) {
        // Without a "change" string, what the user typed serves as the instruction.
        const QString change = stringField(reply, actionObject, QStringLiteral("change")).value_or(words).trimmed();
        changePicture(turn, action, replyText, caption, change);
    } else if (action == kScene) {
        // The whole reply is passed on, because changeScene() looks for the scene object itself.
        changeScene(turn, reply, replyText);
    } else {
        // "answer", "none" and unknown actions all end here, as does plain text that parse()
        // wrapped as "none". Only "answer" adds a trace line, and an empty reply gets the general
        // help text, so the turn never ends blank.
        editTurn(turn, [&](Turn& t) {
            if (action == QLatin1String("answer")) t.trace.append(QStringLiteral("Answering from the scene"));
            t.text = !replyText.isEmpty()
                         ? replyText
                         : QStringLiteral("I can answer questions about this scene, make lifestyle pictures of it, "
                                          "and change its backdrop, exposure and sun. What would you like?");
            t.working = false;
        });
    }
}

// Renders the references first, then queues one picture per reference. The first picture invents
// the room, and each later one names it as the room to repeat.
QCoro::Task<> AssistantModel::lifestyle(QUuid turn, QString words, QString reply, QString caption, bool fabrics) {
    QPointer<AssistantModel> self(this);
    // One render per fabric needs both the request and at least two renders to make; otherwise a
    // request for every fabric becomes a single shot.
    const bool everyFabric = fabrics && renderCount(m_model->items(), 1) >= 2;
    editTurn(turn, [&](Turn& t) {
        t.trace.append(everyFabric ? QStringLiteral("Rendering each fabric") : QStringLiteral("Rendering the shot"));
    });
    // Read before the wait, so the pictures keep the shot the user asked about even if another one
    // is selected while the render runs.
    const std::optional<Shot> shot = m_model->shotList().currentShotValue();
    // A fresh folder for each request lets the file names below start again at 1 without
    // overwriting earlier pictures.
    const QString folderPath =
        QDir(ai::AIEngine::root())
            .filePath(QStringLiteral("pictures/") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The trailing slash marks the URL as a folder; without it, a relative name resolved against
    // it would replace the last part of the path.
    const QUrl folder = QUrl::fromLocalFile(folderPath + QLatin1Char('/'));

    QPointer<StudioModel> model = m_model;
    const QList<ReferencePicture> references =
        co_await renderReferences(*model, m_configured, shot, referenceEdge, referenceSamples, everyFabric, folder);
    // The assistant or the studio model can go away during the render, so both are checked before
    // any member is used again.
    if (!self || !self->m_model) co_return;
    // chatTask() catches this and shows the message in the turn, which also ends its working
    // state.
    if (references.isEmpty()) throw LibraryError("The shot could not be rendered.");

    const QString full = framed(caption.isEmpty() ? words : caption);
    // Measured once, from the first reference, so every picture of the set has the same size.
    const QSize size = imageSize(references.first().url);
    QList<QUuid> made;
    for (qsizetype n = 0; n < references.size(); ++n) {
        Picture picture;
        picture.label = references[n].label.isEmpty() ? QStringLiteral("Lifestyle") : references[n].label;
        if (shot) picture.shotID = shot->id;
        picture.shotName = shot ? shot->name : QStringLiteral("The view");
        picture.render = references[n].url;
        // With three fabrics, picture 1 gets the full room description, and pictures 2 and 3 get
        // the text that asks for the same room with another upholstery.
        picture.caption = n == 0 ? full : sameRoom(full, references[n].label);
        picture.seed = randomSeed();
        picture.size = size;
        picture.out = QUrl::fromLocalFile(QDir(folderPath).filePath(QStringLiteral("lifestyle-%1.png").arg(n + 1)));
        // From the second pass on, the list holds at least the first picture's id, so first() is
        // valid here.
        if (n > 0) picture.sameRoomAs = made.first();
        made.append(picture.id);
        m_pictures.append(picture);
    }
    // Sent once after the loop, so views see the complete set and not each addition.
    Q_EMIT picturesChanged();

    editTurn(turn, [&](Turn& t) {
        t.text = reply.isEmpty() ? QStringLiteral("Making the lifestyle picture.") : reply;
        if (references.size() >= 2)
            t.text +=
                QStringLiteral(" The first fabric makes the room; the others reuse it, so only the fabric changes.");
        t.pictures = made;
        t.trace.append(QStringLiteral("Writing the scene description"));
        // The turn is finished once its pictures are queued; from then on, each picture's own
        // state tells how far it is.
        t.working = false;
    });
    // Called last, when the queue and the turn that refers to it are both complete.
    runNext();
}

// Handles edit, version and redo. It adds a new picture derived from the last finished one, which
// itself stays unchanged in the list.
void AssistantModel::changePicture(const QUuid& turn, const QString& action, const QString& reply,
                                   const QString& caption, const QString& change) {
    // This is a copy, so appending to the picture list further down can't invalidate it.
    const std::optional<Picture> last = lastFinishedPicture();
    if (!last) {
        editTurn(turn, [](Turn& t) {
            t.text = QStringLiteral("There's no lifestyle picture to change yet. Ask for one first, for example: a "
                                    "bright Scandinavian living room.");
            t.working = false;
        });
        // Nothing has been queued at this point; the turn already carries its explanation.
        return;
    }
    Picture picture;
    picture.label = action == kEdit   ? QStringLiteral("Changed")
                    : action == kRedo ? QStringLiteral("Product from the render")
                                      : QStringLiteral("Another take");
    picture.shotID = last->shotID;
    picture.shotName = last->shotName;
    picture.render = last->render;
    picture.caption = last->caption;
    picture.size = last->size;
    // For "version" the new seed is the only input to the picture that differs, as caption,
    // render, size and references are all carried over.
    picture.seed = randomSeed();
    const QString folder = QFileInfo(last->out.toLocalFile()).absolutePath();
    // The new file sits beside the old one under a name like edit-3FA9C1.png. The six random
    // characters keep repeated edits from sharing a name in practice.
    picture.out = QUrl::fromLocalFile(QDir(folder).filePath(
        action + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6) +
        QStringLiteral(".png")));
    if (action == kEdit) {
        // The model's caption should describe the room after the change. Without one, the old
        // description is used, and the instruction in front of it carries the change.
        picture.caption = editCaption(change, caption.isEmpty() ? last->caption : caption);
        picture.sameRoomAs = last->id;
    } else if (action == kRedo) {
        picture.sameRoomAs = last->id;
        picture.caption = redoCaption(last->caption);
    } else {
        // Another take copies the sources of the last picture and doesn't point at the picture
        // itself. If B was edited from A, a new take of B again starts from A.
        picture.extraRefs = last->extraRefs;
        picture.sameRoomAs = last->sameRoomAs;
    }
    m_pictures.append(picture);
    Q_EMIT picturesChanged();

    editTurn(turn, [&](Turn& t) {
        if (!reply.isEmpty())
            t.text = reply;
        else if (action == kEdit)
            t.text = QStringLiteral("Changing the last picture.");
        else if (action == kRedo)
            t.text = QStringLiteral("I can't compare pictures myself, so I'm making it again with the product taken "
                                    "only from your render.");
        else
            t.text = QStringLiteral("Making another take.");
        t.pictures = {picture.id};
        t.working = false;
    });
    runNext();
}

// Reads the recognised values into a copy of the current look and applies them together. Values
// that are missing, of the wrong type or unknown are skipped without stopping the others.
void AssistantModel::changeScene(const QUuid& turn, const QJsonObject& record, const QString& reply) {
    QJsonObject scene = record.value(kScene).toObject();
    // The model sometimes needs one more level read, as in {"scene": {"scene": {"backdrop":
    // "white"}}}, so one extra wrapper is removed.
    if (scene.value(kScene).isObject()) scene = scene.value(kScene).toObject();

    // Every change lands in one look, so the live view starts its picture once.
    ShotLook look = m_model->currentLook();
    look.selections.clear(); // the products' picks stay as they are
    QStringList changes;
    if (const QJsonValue value = scene.value(QStringLiteral("backdrop")); value.isString()) {
        const QString name = value.toString().toLower();
        std::optional<Backdrop> backdrop;
        // A name other than these three leaves the backdrop empty, so it is neither applied nor
        // listed as a change.
        if (name == QLatin1String("sky")) backdrop = Backdrop::sky;
        if (name == QLatin1String("white")) backdrop = Backdrop::white;
        if (name == QLatin1String("transparent")) backdrop = Backdrop::transparent;
        if (backdrop) {
            look.backdrop = *backdrop;
            changes.append(QStringLiteral("backdrop ") + QString::fromUtf8(title(*backdrop).data()));
        }
    }
    // A JSON number, clamped or wrapped into what the studio accepts.
    const auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue value = scene.value(QLatin1String(key));
        // A number sent as text, such as "2", is ignored and not converted.
        if (!value.isDouble() || !std::isfinite(value.toDouble())) return std::nullopt;
        return value.toDouble();
    };
    if (const auto exposure = number("exposure")) {
        // The limits here and below match the ranges given to the model in kPromptTail, so change
        // both together. An exposure of 10 becomes 4, and a sun strength of -1 becomes 0.
        look.exposure = std::clamp(float(*exposure), 0.2f, 4.0f);
        changes.append(QStringLiteral("exposure"));
    }
    if (const auto strength = number("sunStrength")) {
        look.sunIntensity = float(std::clamp(*strength, 0.0, 8.0));
        changes.append(QStringLiteral("sun strength"));
    }
    if (const auto direction = number("sunDirection")) {
        // A direction is an angle, so it is brought into one turn instead of being cut off at a
        // limit.
        look.sunAzimuth = withinTurn(*direction, AngleRange::fromZero);
        changes.append(QStringLiteral("sun direction"));
    }
    if (const auto height = number("sunHeight")) {
        look.sunElevation = float(std::clamp(*height, 2.0, 89.0));
        changes.append(QStringLiteral("sun height"));
    }
    // With no recognised value the look isn't set at all, so a reply that can't be used leaves the
    // scene alone.
    if (!changes.isEmpty()) m_model->setLook(look);

    editTurn(turn, [&](Turn& t) {
        if (changes.isEmpty()) {
            t.trace.append(QStringLiteral("Nothing to change"));
            t.text =
                QStringLiteral("I couldn't tell what to change in the scene. Try: white backdrop, brighter, or sun "
                               "from the left.");
        } else {
            t.trace.append(QStringLiteral("Changed ") + changes.join(QStringLiteral(", ")));
            t.text = reply.isEmpty() ? QStringLiteral("Done.") : reply;
        }
        t.working = false;
    });
}

} // namespace kestrava
