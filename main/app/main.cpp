// kestrava-studio: starts the application, its services and the editor window.
#include "account/AccountStore.h"
#include "account/CallbackRelay.h"
#include "app/Screenshot.h"
#include "app/StudioAppDelegate.h"
#include "kestrava/core/ReadFile.h"
#include "studio/FilePaths.h"
#include "uikit/DarkTheme.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>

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

// With the stand-ins, says on the terminal which account is signed in, so nobody takes the local
// development account for a real one; with `signInAtOnce`, signs in once no saved session is found.
void reportDevelopmentAccount(kestrava::account::AccountStore& account, bool signInAtOnce) {
    using State = kestrava::account::AccountStore::State;
    QObject::connect(&account, &kestrava::account::AccountStore::stateChanged, &account,
                     [&account, signInAtOnce, asked = false]() mutable {
        if (account.state() == State::SignedOut && signInAtOnce && !asked) {
            asked = true;
            account.signIn();
        } else if (account.state() == State::SignedIn) {
            std::cerr << "kestrava-studio: signed in to the local development account "
                      << account.account()->email.toStdString()
                      << " of the loopback stand-ins; nothing reaches the real services\n";
        }
    });
}

// --version and --help answer without a window system, so they work without a display too.
bool answersOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        for (const char* option : {"--version", "-v", "--help", "-h", "--help-all"})
            if (std::strcmp(argv[i], option) == 0) return true;
    return false;
}

} // namespace

namespace {

// The program itself. main tells on the terminal what it could not do, instead of ending on an
// uncaught exception.
int run(int argc, char** argv) {
    const std::unique_ptr<QCoreApplication> application =
        answersOnly(argc, argv) ? std::make_unique<QCoreApplication>(argc, argv)
                                : std::make_unique<QApplication>(argc, argv);
    kestrava::StudioAppDelegate::nameApplication();
    // Started by the browser's sign-in answer: hand it to the running program and end.
    using kestrava::account::CallbackRelay;
    const QString relaySocket = CallbackRelay::defaultSocketPath();
    if (CallbackRelay::handOff(QCoreApplication::arguments(), relaySocket)) return 0;

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Photoreal product pictures."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("A product or scene to open."));
    const QCommandLineOption devServices(
        QStringLiteral("dev-services"),
        QStringLiteral(
            "For development: use the loopback stand-ins of scripts/dev-services, read from their ready.json."),
        QStringLiteral("ready.json"));
    const QCommandLineOption devSignIn(
        QStringLiteral("dev-sign-in"),
        QStringLiteral("For development, with --dev-services: start signing in as soon as no saved session is found."));
    parser.addOption(devServices);
    parser.addOption(devSignIn);
    // Read as the program keeps paths: a file's name need not be UTF-8, which Qt's own reading of
    // the arguments assumes.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(kestrava::pathText(argv[i]));
    parser.process(arguments);
    // One program at a time: the recovery file and the browser's sign-in answer are the user's
    // one program's. A later start hands its file to the running program, or brings its window
    // forward, and ends.
    CallbackRelay relay;
    if (!relay.listen(relaySocket)) {
        const std::optional<QUrl> file = kestrava::StudioAppDelegate::launchFile(parser.positionalArguments());
        if (file ? CallbackRelay::send(kestrava::fileAddress(file->toLocalFile()), relaySocket)
                 : CallbackRelay::reopen(relaySocket))
            return 0;
        std::cerr << "kestrava-studio: cannot listen at " << relaySocket.toStdString()
                  << ": the browser's sign-in answer and later starts of the program will not reach this one\n";
    }
    const std::optional<kestrava::net::Endpoints> services = endpoints(parser.value(devServices));
    if (!services) return 2;

    kestrava::applyDarkTheme(*static_cast<QApplication*>(application.get()));
    kestrava::StudioAppDelegate delegate(*services);
    delegate.receiveHandOvers(relay);
    if (parser.isSet(devServices)) reportDevelopmentAccount(delegate.account(), parser.isSet(devSignIn));
    delegate.applicationDidFinishLaunching(parser.positionalArguments());
    // scripts/shot: pictures of the window once it has settled.
    if (const QString shot = qEnvironmentVariable("KESTRAVA_STUDIO_SHOT"); !shot.isEmpty())
        kestrava::takeScreenshotsWhenReady(
            delegate,
            {shot, qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_SIGN_IN"),
             qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_MENU"), qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_ASSISTANT"),
             qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_PAGE"),
             !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_RENDER"),
             qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_RENDER") == QLatin1String("editing"),
             qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_BACKDROP"),
             !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_SHARPENING"),
             !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_NEW_SHOT"),
             qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_NEW_SHOT") == QLatin1String("changed"),
             !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_ORBIT"),
             !qEnvironmentVariableIsEmpty("KESTRAVA_STUDIO_SHOT_OPEN")});
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::cerr << "kestrava-studio: the computer ran out of memory\n";
    } catch (const std::exception& error) {
        std::cerr << "kestrava-studio: " << error.what() << '\n';
    }
    return 1;
}
