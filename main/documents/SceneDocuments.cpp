#include "documents/SceneDocuments.h"

#include "Describe.h"
#include "documents/RecentScenes.h"
#include "documents/SceneFileError.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

namespace kestrava {

namespace {

// Unsaved changes reach the recovery file every 15 ticks of the one-second timer.
constexpr long recoveryTicks = 15;

template <typename T>
void publish(SceneDocuments* self, T& member, const T& value, void (SceneDocuments::*changed)()) {
    if (member == value) return;
    member = value;
    Q_EMIT(self->*changed)();
}

} // namespace

SceneDocuments::SceneDocuments(StudioModel& model, SceneDocument::OpenContext context, Clock clock, QObject* parent)
    : QObject(parent),
      m_model(&model),
      m_context(std::move(context)),
      m_recoveryClaim(std::make_unique<SceneDocument::Recovery::Claim>()) {
    // One job at a time, in the order given: a recovery write never overtakes another.
    m_background.setMaxThreadCount(1);
    if (m_recoveryClaim->held())
        m_recoveryOwner = SceneDocument::Recovery::exists() ? RecoveryOwner::earlierRun : RecoveryOwner::thisProgram;
    model.setSceneFingerprint(this);
    model.markClean();
    updateWindow();
    if (clock == Clock::system) {
        m_timer = new QTimer(this);
        m_timer->setInterval(1000);
        connect(m_timer, &QTimer::timeout, this, &SceneDocuments::tick);
        m_timer->start();
    }
}

SceneDocuments::~SceneDocuments() {
    if (m_model && m_model->sceneFingerprint() == this) m_model->setSceneFingerprint(nullptr);
}

std::optional<QByteArray> SceneDocuments::fingerprint(const StudioModel& model) const {
    return SceneDocument::fingerprint(model);
}

QString SceneDocuments::currentTitle() const {
    if (!m_model) return {};
    if (const std::optional<QUrl> document = m_model->document().documentURL())
        return QFileInfo(document->toLocalFile()).completeBaseName();
    return m_model->sceneName();
}

void SceneDocuments::updateWindow() {
    if (!m_model) return;
    publish(this, m_edited, m_model->document().isDirty(), &SceneDocuments::editedChanged);
    publish(this, m_representedFile, m_model->document().documentURL(), &SceneDocuments::representedFileChanged);
    publish(this, m_title, currentTitle(), &SceneDocuments::titleChanged);
}

// The scene is encoded only after it changed, and never on the main thread: the tick takes the
// model's contents as values, which costs next to nothing however large the scene, and hands
// them to the background.
void SceneDocuments::tick() {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!m_model) return;
    const qint64 revision = m_model->document().revision();
    if (revision != m_model->document().checkedRevision() && !m_fingerprinting) checkDirty();
    updateWindow();
    if (++m_ticks % recoveryTicks != 0) return;
    if (!keepsRecovery()) takeOverRecovery();
    if (!m_model->document().isDirty() || m_recoveryOwner != RecoveryOwner::thisProgram) return;
    if (!m_writingRecovery && m_recoveryRevision != revision) writeRecovery();
}

bool SceneDocuments::working() const { return m_fingerprinting || m_writingRecovery; }

QCoro::Task<> SceneDocuments::checkDirty() {
    const QPointer<SceneDocuments> self(this);
    const qint64 revision = m_model->document().revision();
    m_fingerprinting = true;
    QFuture<std::optional<QByteArray>> fingerprinting =
        QtConcurrent::run(&m_background, [contents = SceneDocument::contents(*m_model)] {
            return SceneDocument::fingerprint(contents);
        });
    const std::optional<QByteArray> fingerprint = co_await fingerprinting;
    if (!self) co_return;
    m_fingerprinting = false;
    if (!m_model) co_return;
    m_model->updateDirty(revision, fingerprint);
    updateWindow();
}

// The file is written when the scene's fingerprint differs from the one written last: a scene
// changed and changed back is not written again.
QCoro::Task<> SceneDocuments::writeRecovery() {
    const QPointer<SceneDocuments> self(this);
    const qint64 epoch = m_recoveryEpoch;
    m_recoveryRevision = m_model->document().revision();
    m_writingRecovery = true;
    QFuture<std::optional<QByteArray>> writing =
        QtConcurrent::run(&m_background, [contents = SceneDocument::contents(*m_model),
                                          file = SceneDocument::Recovery::url(), written = m_recoveryFingerprint] {
            const std::optional<QByteArray> now = SceneDocument::fingerprint(contents);
            if (now != written) SceneDocument::Recovery::write(contents, file);
            return now;
        });
    const std::optional<QByteArray> written = co_await writing;
    if (!self) co_return;
    m_writingRecovery = false;
    // Removed since: what it held is forgotten with it.
    if (epoch == m_recoveryEpoch) m_recoveryFingerprint = written;
}

bool SceneDocuments::keepsRecovery() const { return m_recoveryClaim->held(); }

// The program that held the claim has ended. A file it left is a crashed run's, which the next
// start offers to bring back: this program leaves the claim to that start and keeps asking.
void SceneDocuments::takeOverRecovery() {
    auto claim = std::make_unique<SceneDocument::Recovery::Claim>();
    if (!claim->held() || SceneDocument::Recovery::exists()) return;
    m_recoveryClaim = std::move(claim);
    m_recoveryOwner = RecoveryOwner::thisProgram;
    Q_EMIT keepsRecoveryChanged();
}

// Forgetting what was last written means a scene that becomes dirty again in that very state is
// written again: the file it was in is gone.
void SceneDocuments::removeRecovery() {
    if (m_recoveryOwner != RecoveryOwner::thisProgram) return;
    // A write under way ends first, or the file it writes would outlive the removal.
    m_background.waitForDone();
    SceneDocument::Recovery::remove();
    m_recoveryFingerprint.reset();
    m_recoveryRevision.reset();
    ++m_recoveryEpoch;
}

void SceneDocuments::raiseRecentVersion() {
    ++m_recentVersion;
    Q_EMIT recentVersionChanged();
}

bool SceneDocuments::confirmDiscard() {
    if (!m_model) return false;
    m_model->updateDirty();
    if (!m_model->document().isDirty()) return true;
    const int answer = prompts.ask ? prompts.ask(discardQuestion(currentTitle())) : 1;
    switch (answer) {
    case 0: // Save
        return save();
    case 2: // Don't Save
        m_model->markClean();
        removeRecovery();
        return true;
    default: // Cancel, or the alert went away
        return false;
    }
}

bool SceneDocuments::save() {
    if (!m_model) return false;
    if (const std::optional<QUrl> document = m_model->document().documentURL()) return write(*document);
    return saveAs();
}

bool SceneDocuments::saveAs() {
    if (!m_model || !prompts.chooseSaveLocation) return false;
    const std::optional<QUrl> url = prompts.chooseSaveLocation({currentTitle(), saveMessage(), panelFolder()});
    if (!url) return false;
    return write(QUrl::fromLocalFile(packagePath(url->toLocalFile())));
}

std::optional<QString> SceneDocuments::panelFolder() const {
    if (const std::optional<QUrl> document = m_model->document().documentURL())
        return QFileInfo(document->toLocalFile()).path();
    const QList<QUrl> recent = RecentScenes::all();
    if (!recent.isEmpty()) return QFileInfo(recent.first().toLocalFile()).path();
    return std::nullopt;
}

// A package is known by its extension.
QString SceneDocuments::packagePath(const QString& chosen) {
    if (QFileInfo(chosen).suffix() == QLatin1String(packageExtension)) return chosen;
    return chosen + u'.' + QLatin1String(packageExtension);
}

bool SceneDocuments::write(const QUrl& url) {
    if (!m_model) return false;
    try {
        SceneDocument::save(*m_model, url, m_copies);
    } catch (...) {
        m_model->setError(QStringLiteral("Could not save the scene: ") + describeFailure(std::current_exception()));
        return false;
    }
    removeRecovery(); // nothing unsaved is left to bring back
    RecentScenes::add(url);
    raiseRecentVersion();
    updateWindow();
    return true;
}

void SceneDocuments::newScene() {
    if (!m_model || !confirmDiscard()) return;
    m_model->newScene();
    removeRecovery();
    updateWindow();
}

void SceneDocuments::openPanel() {
    if (!m_model || !confirmDiscard() || !prompts.chooseScene) return;
    if (const std::optional<QUrl> url = prompts.chooseScene({openMessage(), panelFolder()})) open(*url, true);
}

QCoro::Task<> SceneDocuments::open(QUrl url, bool asked) {
    if (!m_model || (!asked && !confirmDiscard())) co_return;
    const QPointer<SceneDocuments> self(this);
    bool landed = false;
    std::optional<QString> failure;
    try {
        landed = co_await SceneDocument::open(url, m_model, false, m_context);
    } catch (const SceneFileError& error) {
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("Could not open %1: %2")
                      .arg(QFileInfo(url.toLocalFile()).fileName(), describeFailure(std::current_exception()));
    }
    // An overtaken open leaves the window to the one that overtook it.
    if (!self || !m_model || !(landed || failure)) co_return;
    if (failure) {
        m_model->setError(*failure);
    } else {
        // Copies in the package from earlier saves are not known to be the ones it now holds.
        m_copies = {{}, url};
        removeRecovery();
    }
    raiseRecentVersion();
    updateWindow();
}

QCoro::Task<> SceneDocuments::offerRecovery() {
    if (!m_model || !keepsRecovery()) co_return;
    m_background.waitForDone(); // a write of this run's under way lands first
    if (!SceneDocument::Recovery::exists()) {
        m_recoveryOwner = RecoveryOwner::thisProgram;
        co_return;
    }
    // The timer goes on while the question is open; the file is not written meanwhile.
    m_recoveryOwner = RecoveryOwner::earlierRun;
    const SceneDocument::Recovery::Contents found = SceneDocument::Recovery::contents();
    if (found.failure) {
        // Offered, it would fail once Restore is chosen: it is kept out of the way instead.
        const std::optional<QString> kept = SceneDocument::Recovery::setAside();
        m_recoveryOwner = RecoveryOwner::thisProgram;
        m_model->setError(unreadableRecoveryMessage(*found.failure, kept));
        co_return;
    }
    const QString name = found.name.value_or(QStringLiteral("the scene"));
    const int answer = prompts.ask ? prompts.ask(recoveryQuestion(name)) : -1;
    m_recoveryOwner = RecoveryOwner::thisProgram;
    if (answer != 0) {
        removeRecovery();
        co_return;
    }
    const QPointer<SceneDocuments> self(this);
    bool landed = false;
    std::optional<QString> failure;
    try {
        landed = co_await SceneDocument::open(SceneDocument::Recovery::url(), m_model, true, m_context);
    } catch (...) {
        failure = QStringLiteral("Could not restore the scene: ") + describeFailure(std::current_exception());
    }
    if (!self || !m_model || !(landed || failure)) co_return;
    if (failure) m_model->setError(*failure);
    updateWindow();
}

Alert SceneDocuments::discardQuestion(const QString& title) {
    return {QStringLiteral("Do you want to save the changes you made to \u201C%1\u201D?").arg(title),
            QStringLiteral("Your changes will be lost if you don\u2019t save them."),
            {{QStringLiteral("Save"), {}},
             {QStringLiteral("Cancel"), {}},
             {QStringLiteral("Don\u2019t Save"), QStringLiteral("Ctrl+D")}}};
}

Alert SceneDocuments::recoveryQuestion(const QString& name) {
    return {QStringLiteral("Kestrava Studio quit with unsaved changes."),
            QStringLiteral("Do you want to bring back \u201C%1\u201D as it was?").arg(name),
            {{QStringLiteral("Restore"), {}}, {QStringLiteral("Discard"), {}}}};
}

QString SceneDocuments::unreadableRecoveryMessage(const QString& failure, const std::optional<QString>& keptAs) {
    QString message = QStringLiteral("Kestrava Studio quit with unsaved changes. ") + failure;
    if (!message.endsWith(u'.')) message += u'.';
    if (keptAs) message += QStringLiteral("\n\nIts file is kept as \u201C%1\u201D.").arg(*keptAs);
    return message;
}

Alert SceneDocuments::replaceQuestion(const QString& name) {
    return {QStringLiteral("\u201C%1\u201D already exists. Do you want to replace it?").arg(name),
            QStringLiteral("The scene saved there is replaced by this one."),
            {{QStringLiteral("Cancel"), {}}, {QStringLiteral("Replace"), {}}}};
}

QString SceneDocuments::insidePackageMessage(const QString& name) {
    return QStringLiteral("\u201C%1\u201D is a scene: a scene cannot be saved inside another. Choose a folder "
                          "outside it.")
        .arg(name);
}

QString SceneDocuments::saveMessage() {
    return QStringLiteral(
        "Your own files (products, textures, skies) are copied into the scene, so it opens anywhere.");
}

QString SceneDocuments::recoveryElsewhereMessage() {
    return QStringLiteral(
        "Another Kestrava Studio is running with this data folder: unsaved changes here are not kept for "
        "recovery after a crash.");
}

QString SceneDocuments::openMessage() { return QStringLiteral("Open a Kestrava scene"); }

} // namespace kestrava
