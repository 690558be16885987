// The process's spine: creates and owns every long-lived service, builds the editor window,
// opens the file named on the command line, and guards closing and quitting so that unsaved
// changes are never lost without the question.
#pragma once

#include "app/DiscardQuestion.h"
#include "kestrava/net/Endpoints.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace kestrava::account {
class AccountStore;
}
namespace kestrava::ai {
class AIEngine;
}

namespace kestrava {

class AmazonLibrary;
class AssistantModel;
class EditorWindow;
class KestravaLibrary;
class StudioModel;

class StudioAppDelegate : public QObject {
    Q_OBJECT
public:
    // Creates the services in order; every outside service is reached through `endpoints`.
    explicit StudioAppDelegate(net::Endpoints endpoints, QObject* parent = nullptr);
    ~StudioAppDelegate() override;

    StudioModel& model() const { return *m_model; }
    account::AccountStore& account() const { return *m_account; }
    ai::AIEngine& ai() const { return *m_ai; }
    // The signed-in user's cloud library and the Amazon catalogue; the studio's model downloads go
    // through them.
    KestravaLibrary& library() const { return *m_library; }
    AmazonLibrary& amazon() const { return *m_amazon; }
    // Scene documents (made on first use) and Poly Haven take their places between these as they
    // land; the commands that need one are disabled until it exists.
    bool hasDocuments() const { return false; }
    bool hasAssistant() const { return true; }
    // The assistant, made on first use; launching asks for it.
    AssistantModel& assistant();

    // Builds and shows the editor window and opens the first accepted file of `arguments` (the
    // process arguments after the program's path).
    void applicationDidFinishLaunching(const QStringList& arguments);
    EditorWindow* window() const;

    // The file-name extensions the program opens: model import's, "glb" and "kestrava".
    static QStringList acceptedExtensions();
    // The first argument naming an accepted file, as a file URL (relative paths resolve against
    // the current folder).
    static std::optional<QUrl> launchFile(const QStringList& arguments);
    // Opens one accepted file: a ".kestrava" package as a scene, anything else as a product.
    // A file that is missing or unreadable is reported in the editor's alert.
    void open(const QUrl& url);

    // True when the scene may be closed: it has no unsaved changes, or the user saved it or
    // chose not to. Asks the question when needed.
    bool confirmDiscard();
    void setDiscardAsker(DiscardAsker asker) { m_asker = std::move(asker); }
    // The window's close request and the quit request.
    bool windowShouldClose();
    bool applicationShouldTerminate();
    // The application quits: the AI helper stops.
    void applicationWillTerminate();
    // New Scene: after the question, an empty scene.
    void newScene();

private:
    void installHooks();
    std::optional<QUrl> chooseExportFile(const QString& suggestedName);
    QString sceneTitle() const;

    std::unique_ptr<StudioModel> m_model;
    account::AccountStore* const m_account;
    KestravaLibrary* const m_library;
    AmazonLibrary* const m_amazon;
    ai::AIEngine* const m_ai;
    AssistantModel* m_assistant = nullptr;
    QPointer<EditorWindow> m_window;
    bool m_launched = false;
    DiscardAsker m_asker;
};

} // namespace kestrava
