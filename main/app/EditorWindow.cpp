#include "app/EditorWindow.h"

#include "account/RootView.h"
#include "account/SignInView.h"
#include "app/Commands.h"
#include "app/EditorView.h"
#include "app/Panels.h"
#include "app/StudioAppDelegate.h"
#include "app/TextFieldShortcuts.h"
#include "app/WindowFrame.h"
#include "kestrava/core/ResourceFolders.h"
#include "libraries/KestravaLibrary.h"
#include "studio/EditorState.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QMenuBar>
#include <QTimer>

namespace kestrava {

namespace {

// One of the application's pictures, by name: images/<name>.svg, .png or .jpg in its data folder;
// null when there is none, and the sign-in screen then leaves the picture out.
QPixmap applicationPicture(const QString& name) {
    const QDir images(QString::fromStdString((resources::dataFolder() / "images").string()));
    for (const char* suffix : {".svg", ".png", ".jpg"})
        if (QPixmap picture(images.filePath(name + QLatin1String(suffix))); !picture.isNull()) return picture;
    return {};
}

} // namespace

EditorWindow::EditorWindow(StudioAppDelegate& delegate)
    : m_delegate(delegate),
      m_state(new EditorState(this)),
      m_commands(new Commands(delegate, *m_state, this)),
      m_frameSaver(new QTimer(this)) {
    setObjectName(QStringLiteral("editorWindow"));
    setWindowTitle(QStringLiteral("Kestrava Studio"));
    setMinimumSize(WindowFrame::minimumSize);
    resize(WindowFrame::defaultSize);
    m_commands->fillMenuBar(*menuBar());
    qApp->installEventFilter(new TextFieldShortcuts(this));
    m_editor = new EditorView(delegate.model(), *m_state, *m_commands);
    installPanels(*m_editor, *m_state, delegate);
    // The editor only for a signed-in user, whose cloud library loads as the editor shows.
    KestravaLibrary& library = delegate.library();
    auto* signIn = new account::SignInView(delegate.account(), applicationPicture(QStringLiteral("kestrava-logo")),
                                           applicationPicture(QStringLiteral("showcase")));
    setCentralWidget(new account::RootView(delegate.account(), signIn, m_editor, [&library] { library.reload(); }));
    // The frame is kept as it changes (once a drag or resize pauses), so that a crash or a
    // session logout keeps it too.
    m_frameSaver->setSingleShot(true);
    m_frameSaver->setInterval(500);
    connect(m_frameSaver, &QTimer::timeout, this, [this] {
        if (isVisible() && !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
            saveFrame();
    });
}

EditorWindow::~EditorWindow() {
    // The views hold the editor's state and commands, and some still reach them as they go (an
    // open render dialog tells the state it is closed): they go first. Children would otherwise go
    // in the order they were made, the state and the commands before the views.
    delete takeCentralWidget();
}

void EditorWindow::showAndRaise() {
    WindowFrame::restore(*this);
    show();
    bringForward();
}

void EditorWindow::bringForward() {
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
}

void EditorWindow::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (isVisible()) m_frameSaver->start();
}

void EditorWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    if (isVisible()) m_frameSaver->start();
}

void EditorWindow::saveFrame() const { WindowFrame::save(*this); }

void EditorWindow::closeEvent(QCloseEvent* event) {
    if (m_delegate.windowShouldClose())
        event->accept();
    else
        event->ignore();
}

} // namespace kestrava
