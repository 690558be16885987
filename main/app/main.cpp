// kestrava-studio: starts the application, its services and the editor window.
#include "account/AccountStore.h"
#include "account/CallbackRelay.h"
#include "app/Screenshot.h"
#include "app/StudioAppDelegate.h"
#include "kestrava/core/ReadFile.h"
#include "uikit/DarkTheme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <iostream>

namespace {

// The real services, or with --dev-services the loopback stand-ins that scripts/dev-services
// started; nothing when their ready.json cannot be read.
std::optional<kestrava::net::Endpoints> endpoints(const QString& devServices) {
    std::optional<kestrava::net::Endpoints> endpoints = kestrava::net::Endpoints::production();
    if (!devServices.isEmpty()) {
        try {
            const std::vector<uint8_t> ready = kestrava::readRegularFile(devServices.toStdString(), 1 << 20);
            endpoints = kestrava::net::Endpoints::standIns(
                QByteArray(reinterpret_cast<const char*>(ready.data()), qsizetype(ready.size())));
        } catch (const std::exception& error) {
            std::cerr << "kestrava-studio: " << error.what() << '\n';
            return std::nullopt;
        }
        if (!endpoints) std::cerr << "kestrava-studio: " << devServices.toStdString() << " is not a ready line\n";
    }
    if (endpoints) endpoints->openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return endpoints;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QApplication::setApplicationName(QStringLiteral("Kestrava Studio"));
    QApplication::setDesktopFileName(QStringLiteral("app.kestrava.studio"));
    // Started by the browser's sign-in answer: hand it to the running program and end.
    using kestrava::account::CallbackRelay;
    if (CallbackRelay::handOff(QApplication::arguments(), CallbackRelay::defaultSocketPath())) return 0;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Photoreal product pictures."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A product or scene to open."));
    const QCommandLineOption devServices(
        QStringLiteral("dev-services"),
        QStringLiteral(
            "For development: use the loopback stand-ins of scripts/dev-services, read from their ready.json."),
        QStringLiteral("ready.json"));
    parser.addOption(devServices);
    parser.process(app);
    const std::optional<kestrava::net::Endpoints> services = endpoints(parser.value(devServices));
    if (!services) return 2;

    kestrava::applyDarkTheme(app);
    kestrava::StudioAppDelegate delegate(*services);
    CallbackRelay relay;
    relay.listen(CallbackRelay::defaultSocketPath());
    QObject::connect(&relay, &CallbackRelay::callbackReceived, &delegate.account(),
                     &kestrava::account::AccountStore::handleCallback);
    delegate.applicationDidFinishLaunching(parser.positionalArguments());
    // scripts/shot: pictures of the window once it has settled.
    if (const QString shot = qEnvironmentVariable("KESTRAVA_STUDIO_SHOT"); !shot.isEmpty())
        kestrava::takeScreenshotsWhenReady(delegate, {shot, qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_SIGN_IN"),
                                                      qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_MENU"),
                                                      !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_ASSISTANT"),
                                                      qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_PAGE")});
    return app.exec();
}
