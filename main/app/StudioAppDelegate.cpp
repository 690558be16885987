#include "app/StudioAppDelegate.h"

#include "account/AccountStore.h"
#include "account/CallbackRelay.h"
#include "ai/AIEngine.h"
#include "app/EditorView.h"
#include "app/EditorWindow.h"
#include "app/FileCommands.h"
#include "app/OpenPanel.h"
#include "assistant/AssistantModel.h"
#include "configurator/ConfiguredFiles.h"
#include "configurator/ConfiguredProducts.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"
#include "import/CacheFolder.h"
#include "import/ModelImport.h"
#include "inspector/InspectorServices.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "libraries/PolyHaven.h"
#include "libraries/PolyHavenBrowser.h"
#include "studio/FilePaths.h"
#include "studio/RegularFiles.h"
#include "studio/StudioModel.h"
#include "uikit/Label.h"
#include "uikit/Theme.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kestrava {

namespace {

// A variant's thumbnail, through the configured products' download cache; a null image when it
// cannot be had.
QCoro::Task<> fetchThumbnail(ConfiguredFiles& files, QUrl url, std::function<void(QImage)> done) {
    QImage picture;
    try {
        const std::filesystem::path file = co_await files.cached(url);
        picture = readPicture(pathText(file));
    } catch (const std::exception&) {
        picture = QImage();
    }
    done(picture);
}

} // namespace

// In this order: model, configured products, account, cloud library, Amazon catalogue, Poly Haven,
// AI runtime.
StudioAppDelegate::StudioAppDelegate(net::Endpoints endpoints, QObject* parent)
    : QObject(parent),
      m_endpoints(endpoints),
      m_model(std::make_unique<StudioModel>()),
      m_configuredFiles(std::make_unique<ConfiguredFiles>(endpoints, cachesFolder())),
      m_configured(new ConfiguredProducts(*m_model, *m_configuredFiles)),
      m_account(new account::AccountStore(endpoints, this)),
      m_library(new KestravaLibrary(*m_account, this)),
      m_amazon(new AmazonLibrary(endpoints, this)),
      m_polyHaven(new PolyHaven(endpoints, this)),
      m_ai(new ai::AIEngine(endpoints, ai::AIEngine::defaultResources(), ai::Machine::current(), this)),
      m_openPanel(std::make_unique<OpenPanel>([this] { return m_window.data(); })),
      m_fileChooser(m_openPanel.get()) {
    // Closing the one window quits as well as the Quit command does: both end here.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &StudioAppDelegate::applicationWillTerminate);
}

StudioAppDelegate::~StudioAppDelegate() {
    delete m_window;
    // Before the engine it uses.
    delete m_assistant;
    // Before the model they are the scene fingerprint of, and before the configured products they
    // open scenes with.
    delete m_documents;
    // Before the files it downloads through.
    delete m_configured;
}

EditorWindow* StudioAppDelegate::window() const { return m_window; }

AssistantModel& StudioAppDelegate::assistant() {
    if (!m_assistant) {
        m_assistant = new AssistantModel(m_model.get(), m_ai, m_configured, this);
        m_assistant->chooseExportFile = [this](const QString& name) { return chooseExportFile(name); };
    }
    return *m_assistant;
}

SceneDocuments& StudioAppDelegate::documents() {
    if (!m_documents) {
        m_documents = new SceneDocuments(*m_model, {m_endpoints, m_configured}, SceneDocuments::Clock::system, this);
        installDocumentPrompts(*m_documents, [this] { return m_window.data(); });
    }
    return *m_documents;
}

InspectorServices StudioAppDelegate::inspectorServices() {
    InspectorServices services;
    services.files = m_fileChooser;
    services.showOnlineBrowser = [this](QWidget* anchor, OnlineKind kind, bool forFloor) {
        showOnlineBrowser(anchor, kind, forFloor);
    };
    services.chooseVariants = [this](const QString& option, const QStringList& variants, const QUuid& item) {
        m_configured->choose(option, variants, item);
    };
    services.setBulk = [this](const QString& option, const QStringList& variants, const QUuid& item) {
        m_configured->setBulk(option, variants, item);
    };
    services.fetchThumbnail = [this](const QUrl& url, std::function<void(QImage)> done) {
        fetchThumbnail(*m_configuredFiles, url, std::move(done));
    };
    return services;
}

void StudioAppDelegate::showOnlineBrowser(QWidget* anchor, OnlineKind kind, bool forFloor) {
    const PolyHaven::Kind list = kind == OnlineKind::hdris ? PolyHaven::Kind::hdris : PolyHaven::Kind::textures;
    auto* browser = new PolyHavenBrowser(*m_model, *m_polyHaven, list, forFloor, anchor ? anchor->window() : m_window);
    browser->setAttribute(Qt::WA_DeleteOnClose);
    browser->open();
}

void StudioAppDelegate::chooseProducts() {
    for (const QUrl& url : m_fileChooser->chooseFiles(FileRequest::products())) {
        // A scene package opens as the scene, as one dropped on the window does.
        if (StudioModel::dropKind(url) == StudioModel::DropKind::scene) {
            documents().open(url, false);
            return;
        }
        m_model->add(url, true);
    }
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
        // The desktop entry's %u gives local files as file: addresses, whose escapes are the bytes of
        // the file's name as the system gives it, UTF-8 or not.
        const QString path =
            argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive) ? addressPath(QUrl(argument)) : argument;
        if (!path.isEmpty() && accepted.contains(QFileInfo(path).suffix().toLower()))
            return QUrl::fromLocalFile(pathText(std::filesystem::absolute(nativePath(path))));
    }
    return std::nullopt;
}

void StudioAppDelegate::nameApplication() {
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QCoreApplication::setApplicationName(QStringLiteral("Kestrava Studio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRAVA_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.kestrava.studio"));
}

void StudioAppDelegate::receiveHandOvers(account::CallbackRelay& relay) {
    connect(&relay, &account::CallbackRelay::callbackReceived, m_account, &account::AccountStore::handleCallback);
    connect(&relay, &account::CallbackRelay::fileReceived, this, &StudioAppDelegate::openHandedOver);
    connect(&relay, &account::CallbackRelay::reopenRequested, this, &StudioAppDelegate::reopen);
}

void StudioAppDelegate::reopen() {
    if (m_window) m_window->bringForward();
}

void StudioAppDelegate::openHandedOver(const QUrl& address) {
    // Handed over as fileAddress writes it, by the bytes of the file's name.
    const QString path = addressPath(address);
    if (!address.isLocalFile() || !acceptedExtensions().contains(QFileInfo(path).suffix().toLower())) return;
    if (m_window) m_window->bringForward();
    open(QUrl::fromLocalFile(path));
}

void StudioAppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
    m_window = new EditorWindow(*this);
    m_window->editor().setAssistant(&assistant());
    // Shows the sign-in screen or the editor from now on.
    m_account->start();
    installServices();
    showDocumentState(documents(), *m_window);
    showRecoveryNotice();
    m_window->showAndRaise();
    m_launched = true;
    if (const std::optional<QUrl> file = launchFile(arguments)) open(*file);
    // After launching, over the window on screen.
    QTimer::singleShot(0, this, [this] { documents().offerRecovery(); });
    // A count of visible windows for diagnosing start-up, when asked for.
    if (qEnvironmentVariableIsSet("KESTRAVA_STUDIO_LOG_WINDOWS")) {
        QTimer::singleShot(3000, this, [] {
            int visible = 0;
            for (const QWidget* widget : QApplication::topLevelWidgets()) visible += widget->isVisible();
            std::cerr << "studio: " << visible << " visible windows\n";
        });
    }
}

void StudioAppDelegate::showRecoveryNotice() {
    if (documents().keepsRecovery()) return;
    QStatusBar* bar = m_window->statusBar();
    bar->setObjectName(QStringLiteral("statusBar"));
    QLabel* notice = makeLabel(QStringLiteral("recoveryNotice"), InspectorStyle::small(), Theme::dim(), bar);
    notice->setText(QStringLiteral("Unsaved changes are not kept for recovery"));
    notice->setToolTip(SceneDocuments::recoveryElsewhereMessage());
    // Permanent: a passing message would leave the user unwarned after a while.
    bar->addPermanentWidget(notice);
    bar->show();
    // The bar goes with the notice once this program keeps the file, which it then always does.
    connect(&documents(), &SceneDocuments::keepsRecoveryChanged, bar, [this, bar, notice] {
        if (!documents().keepsRecovery()) return;
        bar->removeWidget(notice);
        notice->deleteLater();
        bar->hide();
    });
}

void StudioAppDelegate::installServices() {
    // Scenes and configured products fetch their models through the libraries.
    m_model->setLibraryDownloads(m_library);
    m_model->setCatalogueDownloads(m_amazon);
    connect(m_model.get(), &StudioModel::sceneOpenRequested, this,
            [this](const QUrl& url) { documents().open(url, false); });
    // A Poly Haven texture from the material shelf, onto the picked material or the floor.
    connect(m_model.get(), &StudioModel::polyHavenTextureRequested, this, [this](const QString& id, bool floor) {
        applyPolyHavenTexture(m_polyHaven, m_model.get(), id, floor);
    });
}

void StudioAppDelegate::open(const QUrl& url) {
    const QString path = url.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    const bool package = QFileInfo(path).suffix().toLower() == QLatin1String(SceneDocuments::packageExtension);
    // The file as the system names it: its name need not be UTF-8, which Qt's file classes expect.
    const std::filesystem::path file = nativePath(path);
    std::error_code ec;
    const bool exists = std::filesystem::exists(file, ec);
    // Checked here so that a bad file named at launch gives one clear alert and nothing else. A
    // package that a killed save left set aside counts: opening it puts it back.
    if (!exists && !(package && SceneDocument::packageExists(path))) {
        m_model->setError(QStringLiteral("Could not open %1: the file does not exist.").arg(name));
        return;
    }
    if (!package && !std::filesystem::is_regular_file(file, ec)) {
        m_model->setError(QStringLiteral("Could not open %1: it is not a file.").arg(name));
        return;
    }
    if (exists && ::access(file.c_str(), R_OK) != 0) {
        m_model->setError(QStringLiteral("Could not open %1: the file cannot be read.").arg(name));
        return;
    }
    if (package) {
        documents().open(url, false);
        return;
    }
    m_model->add(url, true);
}

bool StudioAppDelegate::confirmDiscard() { return documents().confirmDiscard(); }

bool StudioAppDelegate::windowShouldClose() {
    if (!applicationShouldTerminate()) return false;
    if (m_window) m_window->saveFrame();
    return true;
}

bool StudioAppDelegate::applicationShouldTerminate() {
    if (!confirmDiscard()) return false;
    // Nothing unsaved is left to bring back.
    documents().removeRecovery();
    return true;
}

void StudioAppDelegate::applicationWillTerminate() { m_ai->stop(); }

} // namespace kestrava
