// The assistant's state, its records and the summary values the views read.
#include "assistant/AssistantModel.h"

#include "configurator/ConfiguredProducts.h"
#include "studio/StudioModel.h"

namespace kestrava {

const QStringList& AssistantModel::suggestions() {
    // Built on the first call and kept for the life of the program, which makes the returned
    // reference valid for any caller.
    static const QStringList list{
        QStringLiteral("Make a lifestyle shot in a bright Scandinavian living room"),
        QStringLiteral("Same room for every fabric"),
        QStringLiteral("Golden hour, warm light through a window"),
        QStringLiteral("Put it on a seamless white backdrop"),
    };
    return list;
}

AssistantModel::AssistantModel(StudioModel* model, ai::AIEngine* engine, ConfiguredProducts* configured,
                               QObject* parent)
    : QObject(parent), m_model(model), m_engine(engine), m_configured(configured) {}

StudioModel* AssistantModel::model() const { return m_model; }

// Like the setters below, it returns early when the value is the same, so the signal means a real
// change and a view that writes the value back can't cause a loop.
void AssistantModel::setOpen(bool open) {
    if (m_open == open) return;
    m_open = open;
    Q_EMIT openChanged();
}

void AssistantModel::setUnseen(bool unseen) {
    if (m_unseen == unseen) return;
    m_unseen = unseen;
    Q_EMIT unseenChanged();
}

void AssistantModel::setComparing(std::optional<QUuid> picture) {
    if (m_comparing == picture) return;
    m_comparing = picture;
    Q_EMIT comparingChanged();
}

void AssistantModel::setThinking(bool thinking) {
    if (m_thinking == thinking) return;
    m_thinking = thinking;
    Q_EMIT thinkingChanged();
}

void AssistantModel::setRunning(std::optional<QUuid> running) {
    if (m_running == running) return;
    m_running = running;
    Q_EMIT runningChanged();
}

// Waiting pictures count too, so this stays true in the gap between one picture ending and the
// next one starting.
bool AssistantModel::busy() const {
    if (m_running) return true;
    return std::any_of(m_pictures.cbegin(), m_pictures.cend(),
                       [](const Picture& p) { return p.state.kind == Picture::State::Kind::waiting; });
}

// Gives 0 when nothing runs, when the running id is no longer in the list, and when that picture
// isn't in its making state.
double AssistantModel::progress() const {
    if (!m_running) return 0;
    const std::optional<Picture> running = picture(*m_running);
    return running && running->state.kind == Picture::State::Kind::making ? running->state.fraction : 0;
}

// Refused while a reply is being worked on, because chatTask() still has to write into its turn.
// The pictures are kept.
void AssistantModel::newConversation() {
    if (m_thinking || m_turns.isEmpty()) return;
    m_turns.clear();
    Q_EMIT turnsChanged();
}

std::optional<AssistantModel::Picture> AssistantModel::picture(const QUuid& id) const {
    for (const Picture& p : m_pictures)
        if (p.id == id) return p;
    return std::nullopt;
}

// Searches from the end, so it finds the finished picture that was added last, which need not be
// the one that finished last.
std::optional<AssistantModel::Picture> AssistantModel::lastFinishedPicture() const {
    for (auto it = m_pictures.crbegin(); it != m_pictures.crend(); ++it)
        if (it->state.kind == Picture::State::Kind::done) return *it;
    return std::nullopt;
}

// Callers keep an id and not a reference, since the list can change while a coroutine waits. An
// unknown id does nothing and sends no signal. The change must not add or remove turns, as it
// works on a reference into the list.
void AssistantModel::editTurn(const QUuid& id, const std::function<void(Turn&)>& change) {
    for (Turn& turn : m_turns) {
        if (turn.id != id) continue;
        change(turn);
        Q_EMIT turnsChanged();
        return;
    }
}

// The same pattern for pictures: all edits made in one call are announced by a single signal.
void AssistantModel::editPicture(const QUuid& id, const std::function<void(Picture&)>& change) {
    for (Picture& p : m_pictures) {
        if (p.id != id) continue;
        change(p);
        Q_EMIT picturesChanged();
        return;
    }
}

} // namespace kestrava
