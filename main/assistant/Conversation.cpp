// The conversation: the user's turn and its reply, the chat request with the scene in its system
// prompt, the parse of the model's reply, and the hand-off to the AI runtime's installation.
#include "assistant/AssistantModel.h"

#include "ai/AIEngine.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

#include <QJsonDocument>

#include <memory>

namespace kestrava {

namespace {

using EngineState = ai::AIEngine::State::Case;

// The history sent with a request never holds more messages than this.
constexpr qsizetype kHistoryLimit = 12;

// Ends just before the facts, because systemPrompt() places the text of sceneFacts() directly
// after it.
const char* const kPromptHead =
    "You are the assistant inside Kestrava Studio, a computer app for photoreal product renders. You answer "
    "questions about the scene and the app, make lifestyle pictures of the user's products with a local image "
    "model, and make small scene changes. You cannot see images: you know the scene from the facts below, which the "
    "app keeps up to date. Answer with ONE JSON object and nothing else.\n"
    "\n"
    "The scene now (for answering; never put the products' colours or materials into a caption):\n";

// The action names and JSON keys here are the ones act(), changePicture() and changeScene() look
// up, so renaming one means changing the code as well. "none" has no branch of its own in act():
// its reply is simply shown.
const char* const kPromptTail =
    "\n"
    "\n"
    "Pick one \"action\" and always give \"reply\", plain sentences for the user, no markdown:\n"
    "- \"answer\": a question about the scene, the products, the light, the shots or what you can do (\"what do you "
    "see?\", \"what is it?\", \"how big is it?\"). \"reply\": answer it from the facts above in one to three "
    "sentences, naming the actual products and numbers. If the facts do not say, say so.\n"
    "- \"lifestyle\": the user asks for a lifestyle, room or setting picture. \"caption\": one paragraph (100-180 "
    "words) describing the ROOM AROUND the products: its style, floor, walls, rug, decor, the light and time of day. "
    "Refer to each product only by what it is (\"the chair\", \"the sofa\"), never by colour, fabric, wood, finish "
    "or material: the reference image shows the image model exactly how the products look, and any colour you "
    "write could repaint them. Use no measurements, numbers or file names (the image model would draw them). Add "
    "\"fabrics\": true only when the user asks for every fabric, colour or variant.\n"
    "- \"edit\": a change to the last lifestyle picture. \"change\": the change as one short instruction. "
    "\"caption\": the last picture's description with only that change made. When a lifestyle picture exists, a "
    "request about its room, light, mood, time of day or decor is an edit.\n"
    "- \"version\": the last picture again, another take.\n"
    "- \"redo\": the user says the product in the last picture looks wrong (colour, fabric, wood, shape or size "
    "changed). The app makes the same room again with the product taken only from the render. No caption.\n"
    "- You cannot see pictures, the render or the result. Never say a picture is right, unchanged or checked. When "
    "the user reports a problem, say plainly that you can't compare pictures yourself and what you are doing about "
    "it.\n"
    "- \"scene\": a change to the 3D scene itself: \"scene\" with any of \"backdrop\" (\"sky\", \"white\" or "
    "\"transparent\"), \"exposure\" (0.2 to 4), \"sunStrength\" (0 to 8), \"sunDirection\" (0 to 360), "
    "\"sunHeight\" (2 to 89).\n"
    "- \"none\": something you cannot do (change a product's shape or materials, write emails, browse the web): say "
    "so briefly and suggest what you can do for this scene instead.\n"
    "\n"
    "The JSON shapes (the angle brackets are for you to fill in; never copy them):\n"
    "{\"action\": \"answer\", \"reply\": \"<the answer, from the scene facts>\"}\n"
    "{\"action\": \"lifestyle\", \"caption\": \"<the paragraph>\", \"reply\": \"<what you are making>\"}\n"
    "{\"action\": \"edit\", \"change\": \"<the change>\", \"caption\": \"<the paragraph with the change>\", "
    "\"reply\": \"<what you are changing>\"}\n"
    "{\"action\": \"redo\", \"reply\": \"<that you can't compare pictures yourself, and that you are making it again "
    "from the render>\"}\n"
    "{\"action\": \"scene\", \"scene\": {\"backdrop\": \"white\"}, \"reply\": \"<what you changed>\"}\n"
    "{\"action\": \"none\", \"reply\": \"<what you cannot do, and what you can>\"}";

} // namespace

// Put together anew for each request, so the model gets the scene as it is when the user asks.
QString AssistantModel::systemPrompt() const {
    return QString::fromUtf8(kPromptHead) + sceneFacts() + QString::fromUtf8(kPromptTail);
}

// Never fails: the caller always gets an object that act() can handle.
QJsonObject AssistantModel::parse(const QString& text) {
    // Taking the text from the first opening brace to the last closing one drops anything the
    // model wrote around its JSON, such as "Sure:" or a code fence. Two separate objects in one
    // reply don't parse as one and take the fallback below.
    const qsizetype open = text.indexOf(QLatin1Char('{'));
    const qsizetype close = text.lastIndexOf(QLatin1Char('}'));
    if (open >= 0 && close > open) {
        const QJsonDocument document = QJsonDocument::fromJson(text.mid(open, close - open + 1).toUtf8());
        if (document.isObject()) return document.object();
    }
    // Text that isn't a JSON object becomes the reply itself, so the user still sees what the
    // model said.
    return {{QStringLiteral("action"), QStringLiteral("none")}, {QStringLiteral("reply"), text.trimmed()}};
}

// Adds the user's turn and a reply turn, then starts the chat only if the reply can be worked on.
// Blank text, or a send while another reply is in progress, changes nothing.
void AssistantModel::send(const QString& text) {
    const QString words = text.trimmed();
    if (words.isEmpty() || m_thinking || !m_model) return;

    Turn user;
    user.role = Turn::Role::user;
    user.text = words;
    const std::optional<Shot> shot = m_model->shotList().currentShotValue();
    user.shotName = shot ? shot->name : QStringLiteral("The view");
    // The shot's own thumbnail comes first, then a snapshot of the live view. With neither, the
    // turn has no picture.
    if (shot && !shot->thumbnail.isNull())
        user.shotThumb = shot->thumbnail;
    else if (LiveView* view = m_model->liveView())
        user.shotThumb = view->snapshot();
    Turn reply;
    reply.role = Turn::Role::assistant;
    reply.trace = {QStringLiteral("Reading the scene")};
    reply.working = true;

    // With an empty scene the reply is complete at once, and no request goes to the model.
    if (m_model->items().isEmpty()) {
        reply.text = QStringLiteral("Add a product first, then ask me for a lifestyle shot of it.");
        reply.working = false;
    } else {
        const ai::AIEngine::State& state = m_engine->state();
        // An unavailable engine is told apart from one that isn't ready yet: only the second
        // offers the installation.
        if (state.kind == EngineState::unavailable) {
            reply.text = state.reason + QStringLiteral(" Scene changes still work: try the inspector.");
            reply.working = false;
        } else if (state.kind != EngineState::ready) {
            reply.text = QStringLiteral(
                "To make pictures and chat on this computer, I need the AI models first: a one-time download.");
            reply.asksInstall = true;
            reply.working = false;
            // installThenContinue() sends these words once the engine is ready. A later message in
            // the same state replaces them, so only the newest is kept.
            m_pendingAfterInstall = words;
        }
    }
    // The user's turn must come before the reply, because history() stops at the reply and would
    // otherwise miss the new question.
    m_turns.append(user);
    m_turns.append(reply);
    Q_EMIT turnsChanged();
    if (!reply.working) return;
    // Set before the coroutine starts, because chatTask() runs at once up to its first real wait
    // and clears the flag at its end. Set afterwards, it could stay on after a request that failed
    // immediately.
    setThinking(true);
    // Nobody awaits this task, so chatTask() has to deal with its own exceptions.
    chatTask(reply.id, words);
}

// Collects the messages before the given reply turn, so the user's new question comes last.
QList<QMap<QString, QString>> AssistantModel::history(const QUuid& replyTurn) const {
    QList<QMap<QString, QString>> messages;
    for (const Turn& turn : m_turns) {
        if (turn.id == replyTurn) break;
        if (turn.role == Turn::Role::user)
            messages.append({{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), turn.text}});
        else if (turn.raw)
            messages.append(
                {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), *turn.raw}});
    }
    // Keeps the newest messages: of 15, the oldest 3 are dropped.
    if (messages.size() > kHistoryLimit) messages = messages.mid(messages.size() - kHistoryLimit);
    return messages;
}

// Covers one request from start to end: ask, parse, act, and turn any failure into text in the
// same turn. Its arguments are copies, so they stay valid across the waits.
QCoro::Task<> AssistantModel::chatTask(QUuid turn, QString words) {
    QPointer<AssistantModel> self(this);
    editTurn(turn, [](Turn& t) { t.trace.append(QStringLiteral("Thinking")); });
    const QString system = systemPrompt();
    const QList<QMap<QString, QString>> messages = history(turn);
    try {
        const QString text = co_await m_engine->chat(system, messages, 700);
        // The model may have been destroyed while the chat ran; after that, no member may be
        // touched.
        if (!self) co_return;
        // Stored before acting on it, so the answer is part of later history even if the action
        // then fails.
        editTurn(turn, [&](Turn& t) { t.raw = text; });
        const QJsonObject record = parse(text);
        co_await act(record, turn, words);
    } catch (const ai::Cancelled&) {
        // An exception can also arrive after the model is gone, so the guard is needed here as
        // well as after the wait.
        if (self)
            editTurn(turn, [&](Turn& t) {
                t.text = QStringLiteral("Stopped.");
                t.working = false;
            });
    } catch (...) {
        // The current exception can only be fetched inside the handler, which is why the message
        // is made here.
        const QString message = describe(std::current_exception());
        if (self)
            editTurn(turn, [&](Turn& t) {
                t.text = QStringLiteral("That didn't work: ") + message;
                t.working = false;
            });
    }
    // Reached after success and after both kinds of failure, so a new message can be sent again in
    // each case.
    if (self) setThinking(false);
}

// Only asks the engine to stop. The turn is closed in chatTask(), which writes "Stopped." when the
// chat ends with ai::Cancelled.
void AssistantModel::stopReply() {
    if (m_thinking) m_engine->stopChat();
}

void AssistantModel::installThenContinue() {
    m_engine->install();
    // Once the installation ends, the text that asked for it goes out; a failed or cancelled one
    // leaves it pending. The connection goes with the model, so nothing outlives a closed model.
    // Queued, the text goes out after the engine has finished changing its state.
    const auto connection = std::make_shared<QMetaObject::Connection>();
    // The handler has to disconnect the very connection it is called through, which doesn't exist
    // yet when the lambda is made. Sharing it by pointer lets the value be filled in afterwards.
    const auto continueWhenInstalled = [this, connection] {
        // The state can change many times during an installation, so the handler stays connected
        // until that state is left.
        if (m_engine->state().kind == EngineState::installing) return;
        // Disconnected before sending, so later state changes can't send the text a second time.
        disconnect(*connection);
        if (m_engine->state().kind != EngineState::ready || !m_pendingAfterInstall) return;
        const QString text = *m_pendingAfterInstall;
        // Copied and cleared before the call, because send() may store a new pending text if the
        // engine turns out not to be ready; clearing afterwards would lose it.
        m_pendingAfterInstall.reset();
        send(text);
    };
    *connection = connect(m_engine, &ai::AIEngine::stateChanged, this, continueWhenInstalled, Qt::QueuedConnection);
    // Covers an engine that is already ready, where no further state change might come. It must
    // follow the connect, so that the handler has a connection to remove.
    continueWhenInstalled();
}

} // namespace kestrava
