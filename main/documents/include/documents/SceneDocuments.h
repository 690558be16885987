// The document side of the editor window: its title, edited mark and represented file as
// published state, the question before unsaved changes are thrown away, the Save, Save As, New
// Scene and Open commands, the recovery file written while the scene has unsaved changes, and
// the offer to bring it back after a crash.
//
// The questions and panels are the shell's: it installs `prompts`, which get the texts from here.
// Until it does, a question is answered Cancel and a panel is cancelled, so nothing is ever lost
// unasked.
#pragma once

#include "documents/SceneDocument.h"
#include "studio/StudioModel.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrava {

// A modal alert: its message, informative text and buttons in order; a button's shortcut is a
// key sequence text such as "Ctrl+D" (empty for none). The answer is the index of the chosen
// button, -1 when the alert was dismissed otherwise.
struct Alert {
    struct Button {
        QString title;
        QString shortcut;
    };
    QString message;
    QString informativeText;
    QList<Button> buttons;
};

// A save panel for a scene package: the proposed name, the panel's message and the folder to
// start in: the document's, else that of the scene saved or opened last (none: the user's
// Documents folder).
struct SavePanel {
    QString proposedName;
    QString message;
    std::optional<QString> folder;
};

// An open panel for a scene package: its message and the folder to start in, as for saving.
struct OpenScenePanel {
    QString message;
    std::optional<QString> folder;
};

struct DocumentPrompts {
    std::function<int(const Alert&)> ask;
    // The chosen place, none when cancelled.
    std::function<std::optional<QUrl>(const SavePanel&)> chooseSaveLocation;
    // The chosen package, none when cancelled.
    std::function<std::optional<QUrl>(const OpenScenePanel&)> chooseScene;
};

class SceneDocuments : public QObject, public SceneFingerprint {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)
    Q_PROPERTY(bool edited READ edited NOTIFY editedChanged)
    Q_PROPERTY(std::optional<QUrl> representedFile READ representedFile NOTIFY representedFileChanged)
    Q_PROPERTY(int recentVersion READ recentVersion NOTIFY recentVersionChanged)
    Q_PROPERTY(bool keepsRecovery READ keepsRecovery NOTIFY keepsRecoveryChanged)

public:
    // Who drives the document timer: a one-second timer on the event loop, or the caller through
    // tick() (tests).
    enum class Clock { system, manual };

    // The scene package's file-name extension.
    static constexpr const char* packageExtension = "kestrava";

    // Installs itself as the model's scene fingerprint, marks the model clean and starts the
    // timer.
    SceneDocuments(StudioModel& model, SceneDocument::OpenContext context, Clock clock = Clock::system,
                   QObject* parent = nullptr);
    ~SceneDocuments() override; // takes itself back

    // SceneDocument::fingerprint.
    std::optional<QByteArray> fingerprint(const StudioModel& model) const override;

    DocumentPrompts prompts;

    // ---- The window, as published state ----------------------------------------------------
    QString title() const { return m_title; }
    bool edited() const { return m_edited; }
    std::optional<QUrl> representedFile() const { return m_representedFile; }
    int recentVersion() const { return m_recentVersion; }
    // The document's name without its extension, else the scene's name.
    QString currentTitle() const;
    void updateWindow();

    // ---- Commands --------------------------------------------------------------------------
    // True to go on: nothing unsaved, or the user saved or chose not to.
    bool confirmDiscard();
    bool save();
    bool saveAs();
    bool write(const QUrl& url);
    void newScene();
    void openPanel();
    // Opens a package; `asked` when the caller has already confirmed discarding. The task ends
    // when the scene is open (or the open failed, or a newer open overtook it and reports for
    // itself); callers need not wait for it.
    QCoro::Task<> open(QUrl url, bool asked);
    // Offers to bring back the scene of the recovery file, if there is one. Until the offer is
    // answered the file stays as the earlier run left it; Restore takes it over, any other answer
    // removes it. A file that cannot be brought back is not offered: it is set aside, and the
    // model's error says why and where it is kept.
    QCoro::Task<> offerRecovery();

    // ---- The recovery file -----------------------------------------------------------------
    // Whether this program keeps the recovery file: false while another running program holds
    // it, and this one then neither offers, writes nor removes it. Once that program has ended
    // without leaving a file behind, the timer takes the file over.
    bool keepsRecovery() const;
    // Deletes the recovery file when it is this program's (a file an earlier run left is not,
    // until the offer to bring it back is answered).
    void removeRecovery();
    static QString recoveryElsewhereMessage();

    // One tick of the document timer. After a change to the scene, the edited mark is worked out
    // in the background and lands on the event loop; at every 15th tick, a scene with unsaved
    // changes it has not written yet is written to the recovery file, in the background too.
    void tick();
    // Whether the background is at work on a tick's behalf; its result has not landed yet.
    bool working() const;

    // The package a save panel's choice names: a name typed without the extension gets it.
    static QString packagePath(const QString& chosen);

    // ---- The texts of the questions and panels ---------------------------------------------
    static Alert discardQuestion(const QString& title);
    static Alert recoveryQuestion(const QString& name);
    // Why the recovery file of the last run cannot be brought back (`failure`), and where it is
    // kept, if it could be set aside.
    static QString unreadableRecoveryMessage(const QString& failure, const std::optional<QString>& keptAs);
    // Before a save replaces the package `name` (its file name) that is there.
    static Alert replaceQuestion(const QString& name);
    // Why nothing is saved inside the package `name`.
    static QString insidePackageMessage(const QString& name);
    static QString saveMessage();
    static QString openMessage();

Q_SIGNALS:
    void titleChanged();
    void editedChanged();
    void representedFileChanged();
    void recentVersionChanged();
    void keepsRecoveryChanged();

private:
    // Whose the recovery file is.
    enum class RecoveryOwner { otherProgram, earlierRun, thisProgram };

    void raiseRecentVersion();
    // Where the save and open panels start: the document's folder, else that of the scene saved or
    // opened last (none: neither).
    std::optional<QString> panelFolder() const;
    void takeOverRecovery();
    QCoro::Task<> checkDirty();
    QCoro::Task<> writeRecovery();

    QPointer<StudioModel> m_model;
    SceneDocument::OpenContext m_context;
    SceneDocument::SavedCopies m_copies; // of the open package, from its last save or its opening
    QTimer* m_timer = nullptr;
    QString m_title;
    bool m_edited = false;
    std::optional<QUrl> m_representedFile;
    int m_recentVersion = 0;
    std::unique_ptr<SceneDocument::Recovery::Claim> m_recoveryClaim;
    RecoveryOwner m_recoveryOwner = RecoveryOwner::otherProgram;
    std::optional<QByteArray> m_recoveryFingerprint; // of the scene last written there
    std::optional<qint64> m_recoveryRevision;        // of the scene last handed to be written
    qint64 m_recoveryEpoch = 0;                      // raised each time the file is removed
    long m_ticks = 0;
    // Fingerprints and recovery writes, off the main thread.
    QThreadPool m_background;
    bool m_fingerprinting = false;
    bool m_writingRecovery = false;
};

} // namespace kestrava
