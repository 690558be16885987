#include "app/StudioAppDelegate.h"

#include "account/AccountStore.h"
#include "ai/AIEngine.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "assistant/AssistantModel.h"
#include "import/ModelImport.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "studio/StudioHooks.h"
#include "studio/StudioModel.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <iostream>

namespace kestrava {

// In this order: model, account, cloud library, Amazon catalogue, (Poly Haven,) AI runtime.
StudioAppDelegate::StudioAppDelegate(net::Endpoints endpoints, QObject* parent)
    : QObject(parent),
      m_model(std::make_unique<StudioModel>()),
      m_account(new account::AccountStore(endpoints, this)),
      m_library(new KestravaLibrary(*m_account, this)),
      m_amazon(new AmazonLibrary(endpoints, this)),
      m_ai(new ai::AIEngine(endpoints, ai::AIEngine::defaultResources(), ai::Machine::current(), this)) {
    // Closing the one window quits as well as the Quit command does: both end here.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &StudioAppDelegate::applicationWillTerminate);
}

StudioAppDelegate::~StudioAppDelegate() {
    delete m_window;
    // Before the engine it uses.
    delete m_assistant;
}

EditorWindow* StudioAppDelegate::window() const { return m_window; }

AssistantModel& StudioAppDelegate::assistant() {
    if (!m_assistant) {
        m_assistant = new AssistantModel(m_model.get(), m_ai, this);
        m_assistant->chooseExportFile = [this](const QString& name) { return chooseExportFile(name); };
    }
    return *m_assistant;
}

std::optional<QUrl> StudioAppDelegate::chooseExportFile(const QString& suggestedName) {
    QFileDialog dialog(m_window, QStringLiteral("Export Picture"));
    dialog.setObjectName(QStringLiteral("exportPictureDialog"));
    // Qt's own dialog, so it wears the editor's dark look.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog.setDefaultSuffix(QStringLiteral("png"));
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
    return dialog.selectedUrls().constFirst();
}

QStringList StudioAppDelegate::acceptedExtensions() {
    QStringList extensions;
    for (std::string_view extension : ModelImport::extensions)
        extensions.append(QString::fromUtf8(extension.data(), qsizetype(extension.size())));
    return extensions << QStringLiteral("glb") << QStringLiteral("kestrava");
}

std::optional<QUrl> StudioAppDelegate::launchFile(const QStringList& arguments) {
    const QStringList accepted = acceptedExtensions();
    for (const QString& argument : arguments) {
        if (argument.startsWith(u'-')) continue;
        if (accepted.contains(QFileInfo(argument).suffix().toLower()))
            return QUrl::fromLocalFile(QDir::current().absoluteFilePath(argument));
    }
    return std::nullopt;
}

void StudioAppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    m_window = new EditorWindow(*this);
    m_window->editor().setAssistant(&assistant());
    // Shows the sign-in screen or the editor from now on.
    m_account->start();
    installHooks();
    m_window->showAndRaise();
    m_launched = true;
    if (const std::optional<QUrl> file = launchFile(arguments)) open(*file);
    // A count of visible windows for diagnosing start-up, when asked for.
    if (qEnvironmentVariableIsSet("KESTRAVA_STUDIO_LOG_WINDOWS")) {
        QTimer::singleShot(3000, this, [] {
            int visible = 0;
            for (const QWidget* widget : QApplication::topLevelWidgets()) visible += widget->isVisible();
            std::cerr << "studio: " << visible << " visible windows\n";
        });
    }
}

void StudioAppDelegate::installHooks() {
    m_model->hooks().chooseFiles = [this](const FileRequest& request) {
        QStringList patterns;
        for (const QString& extension : request.extensions) patterns << QStringLiteral("*.") + extension;
        const QString filter = QStringLiteral("Supported files (%1)").arg(patterns.join(u' '));
        const QString caption = request.message.isEmpty() ? QStringLiteral("Open") : request.message;
        // Qt's own dialog, so it wears the editor's dark look.
        if (request.multiple)
            return QFileDialog::getOpenFileUrls(m_window, caption, {}, filter, nullptr,
                                                QFileDialog::DontUseNativeDialog);
        const QUrl one =
            QFileDialog::getOpenFileUrl(m_window, caption, {}, filter, nullptr, QFileDialog::DontUseNativeDialog);
        return one.isEmpty() ? QList<QUrl>{} : QList<QUrl>{one};
    };
    // Scenes and configured products fetch their models through the libraries.
    m_model->hooks().downloadModel = [this](QUrl url, QString title) {
        return m_library->download(std::move(url), std::move(title));
    };
    m_model->hooks().downloadLibraryModel = [this](LibraryModel model) {
        return m_library->download(std::move(model));
    };
    m_model->hooks().downloadAmazonModel = [this](QString id, QString glb) {
        return m_amazon->download(std::move(id), std::move(glb));
    };
    // The scene-opening and Poly Haven hooks are installed here with scene documents and Poly Haven.
}

void StudioAppDelegate::open(const QUrl& url) {
    const QFileInfo file(url.toLocalFile());
    const QString name = file.fileName();
    // Checked here so that a bad file named at launch gives one clear alert and nothing else.
    if (!file.exists()) {
        m_model->setError(QStringLiteral("Could not open %1: the file does not exist.").arg(name));
        return;
    }
    if (!file.isFile() && file.suffix().toLower() != QStringLiteral("kestrava")) {
        m_model->setError(QStringLiteral("Could not open %1: it is not a file.").arg(name));
        return;
    }
    if (!file.isReadable()) {
        m_model->setError(QStringLiteral("Could not open %1: the file cannot be read.").arg(name));
        return;
    }
    if (file.suffix().toLower() == QStringLiteral("kestrava")) {
        // Scene packages open through the scene documents service.
        m_model->setError(QStringLiteral("Could not open %1: this version cannot open scenes yet.").arg(name));
        return;
    }
    m_model->add(url, true);
}

QString StudioAppDelegate::sceneTitle() const {
    if (const std::optional<QUrl> document = m_model->documentURL())
        return QFileInfo(document->toLocalFile()).completeBaseName();
    return m_model->sceneName();
}

bool StudioAppDelegate::confirmDiscard() {
    m_model->updateDirty();
    // Until scene documents keep a saved fingerprint, anything in the scene is unsaved.
    const bool unsaved = m_model->isDirty() ||
                         (!m_model->hooks().fingerprint &&
                          (!m_model->items().isEmpty() || !m_model->lights().isEmpty() || !m_model->shots().isEmpty()));
    if (!unsaved) return true;
    const DiscardAnswer answer = m_asker ? m_asker(sceneTitle()) : askToDiscard(m_window, sceneTitle());
    switch (answer) {
    case DiscardAnswer::cancel:
        return false;
    case DiscardAnswer::dontSave:
        m_model->markClean();
        // Nothing unsaved remains: the scene may go.
        m_model->newScene();
        return true;
    case DiscardAnswer::save:
        // Saving belongs to scene documents; without it nothing is written, so nothing may go.
        m_model->setError(QStringLiteral("Could not save the scene: this version cannot save scenes yet."));
        return false;
    }
    return false;
}

bool StudioAppDelegate::windowShouldClose() {
    if (!confirmDiscard()) return false;
    if (m_window) m_window->saveFrame();
    return true;
}

bool StudioAppDelegate::applicationShouldTerminate() { return confirmDiscard(); }

void StudioAppDelegate::applicationWillTerminate() {
    // The recovery file is removed here too, with scene documents.
    m_ai->stop();
}

void StudioAppDelegate::newScene() {
    if (confirmDiscard()) m_model->newScene();
}

} // namespace kestrava
