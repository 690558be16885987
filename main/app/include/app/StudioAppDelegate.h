// The process's spine: creates and owns every long-lived service, builds the editor window,
// opens the file named on the command line, and guards closing and quitting so that unsaved
// changes are never lost without the question.
#pragma once

#include "kestrava/net/Endpoints.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

namespace kestrava::account {
class AccountStore;
class CallbackRelay;
}
namespace kestrava::ai {
class AIEngine;
}

class QWidget;

namespace kestrava {

class AmazonLibrary;
class AssistantModel;
class ConfiguredFiles;
class ConfiguredProducts;
class EditorWindow;
class FileChooser;
class OpenPanel;
class KestravaLibrary;
class PolyHaven;
class SceneDocuments;
class StudioModel;
struct InspectorServices;
enum class OnlineKind;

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
    ConfiguredProducts& configured() const { return *m_configured; }
    ConfiguredFiles& configuredFiles() const { return *m_configuredFiles; }
    PolyHaven& polyHaven() const { return *m_polyHaven; }
    bool hasDocuments() const { return true; }
    bool hasAssistant() const { return true; }
    // The assistant, made on first use; launching asks for it.
    AssistantModel& assistant();
    // Scene documents, made on first use with the window's questions and panels; they keep the
    // window's title and edited mark once launching has shown it.
    SceneDocuments& documents();
    // What the inspector reaches through the delegate: the configured products' two choices and
    // the Poly Haven browser.
    InspectorServices inspectorServices();
    // The open panel the views show before they add products or replace textures and skies: the
    // editor's own unless replaced (tests answer it themselves); replaced before launching, the
    // inspector's panels use the replacement too.
    FileChooser& fileChooser() const { return *m_fileChooser; }
    void setFileChooser(FileChooser& chooser) { m_fileChooser = &chooser; }
    // Shows the open panel for products and adds the chosen ones; a scene package chosen there
    // opens as the scene.
    void chooseProducts();
    // Opens the Poly Haven browser of skies or textures as a sheet over `anchor`'s window; for
    // textures, `forFloor` sends the pick to the floor instead of the selected material.
    void showOnlineBrowser(QWidget* anchor, OnlineKind kind, bool forFloor);

    // The application's names, its desktop entry and its version (KESTRAVA_VERSION); called first
    // in main().
    static void nameApplication();

    // Takes what later starts of the program hand over through `relay`: the browser's sign-in
    // answer, files to open here (see openHandedOver) and plain starts (see reopen).
    void receiveHandOvers(account::CallbackRelay& relay);
    // The program started again without a file: the window comes forward (unminimised, raised
    // and active), as the launcher's icon brings it back elsewhere; nothing before launching.
    void reopen();
    // A file opened while the program runs: opened as at launch when its extension is accepted
    // (others are ignored), and the window comes forward.
    void openHandedOver(const QUrl& file);

    // Builds and shows the editor window and opens the first accepted file of `arguments` (the
    // process arguments after the program's path).
    void applicationDidFinishLaunching(const QStringList& arguments);
    EditorWindow* window() const;

    // The file-name extensions the program opens: model import's, "glb" and "kestrava".
    static QStringList acceptedExtensions();
    // The first argument naming an accepted file (a path or a file: address), as a file URL
    // (relative paths resolve against the current folder).
    static std::optional<QUrl> launchFile(const QStringList& arguments);
    // Opens one accepted file: a ".kestrava" package as a scene, anything else as a product.
    // A file that is missing or unreadable is reported in the editor's alert; a scene asks first
    // about unsaved changes.
    void open(const QUrl& url);

    // True when the scene may be closed: it has no unsaved changes, or the user saved it or
    // chose not to. Asks the question when needed.
    bool confirmDiscard();
    // The window's close request and the quit request; once either may go on, the recovery file
    // goes.
    bool windowShouldClose();
    bool applicationShouldTerminate();
    // The application quits: the AI helper stops.
    void applicationWillTerminate();

private:
    // Installs the libraries as the model's downloads and answers its requests to open a dropped
    // scene and to apply a Poly Haven texture.
    void installServices();
    // While another running program keeps the recovery file, a lasting notice at the foot of the
    // window, with the reason on hover.
    void showRecoveryNotice();
    std::optional<QUrl> chooseExportFile(const QString& suggestedName);

    const net::Endpoints m_endpoints;
    std::unique_ptr<StudioModel> m_model;
    std::unique_ptr<ConfiguredFiles> m_configuredFiles;
    ConfiguredProducts* const m_configured; // the model's child
    SceneDocuments* m_documents = nullptr;
    account::AccountStore* const m_account;
    KestravaLibrary* const m_library;
    AmazonLibrary* const m_amazon;
    PolyHaven* const m_polyHaven;
    ai::AIEngine* const m_ai;
    AssistantModel* m_assistant = nullptr;
    QPointer<EditorWindow> m_window;
    const std::unique_ptr<OpenPanel> m_openPanel;
    FileChooser* m_fileChooser;
    bool m_launched = false;
};

} // namespace kestrava
