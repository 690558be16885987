// kestrava-studio: starts the application, its services and the editor window.
#include "app/Screenshot.h"
#include "app/StudioAppDelegate.h"
#include "uikit/DarkTheme.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Kestrava"));
    QApplication::setApplicationName(QStringLiteral("Kestrava Studio"));
    QApplication::setDesktopFileName(QStringLiteral("app.kestrava.studio"));
    kestrava::applyDarkTheme(app);

    kestrava::StudioAppDelegate delegate;
    delegate.applicationDidFinishLaunching(QApplication::arguments().mid(1));
    // scripts/shot: a picture of the window once it has settled.
    if (const QString shot = qEnvironmentVariable("KESTRAVA_STUDIO_SHOT"); !shot.isEmpty())
        kestrava::takeScreenshotWhenReady(delegate, shot, qEnvironmentVariable("KESTRAVA_STUDIO_SHOT_MENU"));
    return app.exec();
}
