// Lifestyle pictures made one at a time by the local image model, with the live view paused while
// the queue runs; and what the picture tiles do with them.
#include "assistant/AssistantModel.h"

#include "ai/AIEngine.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ReadFile.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"

#include <cmath>

namespace kestrava {

namespace {

using Kind = AssistantModel::Picture::State::Kind;

// Pictures are a few megabytes; anything far larger is not one of ours.
constexpr uint64_t kMaxPictureBytes = 512ull << 20;

} // namespace

void AssistantModel::runNext() {
    if (m_running || !m_model) return;
    const auto next = std::find_if(m_pictures.cbegin(), m_pictures.cend(),
                                   [](const Picture& p) { return p.state.kind == Kind::waiting; });
    if (next == m_pictures.cend()) {
        if (m_resumeLiveView) {
            if (*m_resumeLiveView) m_model->setPaused(false);
            m_resumeLiveView.reset();
        }
        return;
    }
    if (!m_resumeLiveView) {
        m_resumeLiveView = !m_model->paused();
        m_model->setPaused(true);
    }
    const Picture picture = *next;
    setRunning(picture.id);
    editPicture(picture.id, [&](Picture& p) {
        p.state = Picture::State::making(0);
        p.startedAt = now();
    });

    // A same-room picture shows the room through the finished room picture; an edit sends only
    // the picture it changes.
    QStringList refs{picture.render.toLocalFile()};
    for (const QUrl& url : picture.extraRefs) refs.append(url.toLocalFile());
    if (picture.sameRoomAs) {
        const std::optional<Picture> room = this->picture(*picture.sameRoomAs);
        if (room && room->state.kind == Kind::done) {
            if (picture.label == QLatin1String("Changed"))
                refs = QStringList{room->out.toLocalFile()};
            else
                refs = QStringList{picture.render.toLocalFile(), room->out.toLocalFile()};
        }
    }
    pictureTask(picture.id, refs);
}

QCoro::Task<> AssistantModel::pictureTask(QUuid id, QStringList refs) {
    QPointer<AssistantModel> self(this);
    const Picture picture = *this->picture(id);
    Picture::State outcome = Picture::State{Kind::done};
    try {
        const auto progress = [self, id](double fraction) {
            if (self) self->editPicture(id, [&](Picture& p) { p.state = Picture::State::making(fraction); });
        };
        const QString out = picture.out.toLocalFile();
        co_await m_engine->image(refs, picture.caption, picture.size.width(), picture.size.height(), 8, picture.seed,
                                 out, progress);
    } catch (const ai::Cancelled&) {
        outcome = Picture::State{Kind::cancelled};
    } catch (...) {
        outcome = Picture::State::failed(describe(std::current_exception()));
    }
    if (!self) co_return;
    editPicture(id, [&](Picture& p) { p.state = outcome; });
    if (outcome.kind == Kind::done && !m_open) setUnseen(true);
    setRunning(std::nullopt);
    runNext();
}

void AssistantModel::cancel(const QUuid& id) {
    if (m_running == id) {
        m_engine->cancelImage();
        return;
    }
    editPicture(id, [](Picture& p) {
        if (p.state.kind == Kind::waiting) p.state = Picture::State{Kind::cancelled};
    });
}

QString AssistantModel::timeLeft(const Picture& picture) const {
    if (picture.state.kind != Kind::making || !picture.startedAt) return QStringLiteral("Waiting");
    const double f = picture.state.fraction;
    const double elapsed = double(picture.startedAt->msecsTo(now())) / 1000.0;
    // Until a twentieth of the picture is made, its pace says little: the picture's time on this
    // computer (measured after the installation, else estimated) tells instead.
    const double estimate = f > 0.05 ? (1 - f) * elapsed / f : m_engine->pictureSeconds() - elapsed;
    // Truncated toward zero; a negative or enormous estimate still reads as a short wait.
    const qint64 seconds = std::max<qint64>(std::isfinite(estimate) ? qint64(std::trunc(estimate)) : 0, 5);
    if (seconds >= 60) return QString::asprintf("%lld:%02lld left", seconds / 60, seconds % 60);
    return QStringLiteral("%1 s left").arg(seconds);
}

void AssistantModel::keep(const QUuid& id) {
    const std::optional<Picture> p = picture(id);
    if (!p || !m_model || !p->shotID) return;
    m_model->shotList().setLifestyle(*p->shotID, p->out);
}

void AssistantModel::exportPicture(const QUuid& id) {
    const std::optional<Picture> p = picture(id);
    if (!p || !m_model || !chooseExportFile) return;
    const QString dash = QStringLiteral(" \u2013 ");
    const std::optional<QUrl> target =
        chooseExportFile(m_model->sceneName() + dash + p->shotName + dash + p->label + QStringLiteral(".png"));
    if (!target || !target->isLocalFile()) return;
    // The copy replaces the chosen file only once it is complete: a failed export leaves whatever
    // was there before. Nothing is reported either way.
    try {
        const std::vector<uint8_t> bytes = readRegularFile(p->out.toLocalFile().toStdString(), kMaxPictureBytes);
        writeFileAtomically(target->toLocalFile().toStdString(), std::span<const uint8_t>(bytes));
    } catch (...) {}
}

} // namespace kestrava
