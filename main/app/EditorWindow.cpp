#include "app/EditorWindow.h"

#include "account/RootView.h"
#include "account/SignInView.h"
#include "app/Commands.h"
#include "app/EditorView.h"
#include "app/Panels.h"
#include "app/StudioAppDelegate.h"
#include "app/TextFieldShortcuts.h"
#include "app/WindowFrame.h"
#include "libraries/KestravaLibrary.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

namespace kestrava {

EditorWindow::EditorWindow(StudioAppDelegate& delegate)
    : m_delegate(delegate), m_commands(new Commands(delegate, this)) {
    setObjectName(QStringLiteral("editorWindow"));
    setWindowTitle(QStringLiteral("Kestrava Studio"));
    setMinimumSize(WindowFrame::minimumSize);
    resize(WindowFrame::defaultSize);
    m_commands->fillMenuBar(*menuBar());
    qApp->installEventFilter(new TextFieldShortcuts(this));
    m_editor = new EditorView(delegate.model(), *m_commands);
    installPanels(*m_editor, delegate);
    // The editor only for a signed-in user, whose cloud library loads as the editor shows.
    KestravaLibrary& library = delegate.library();
    setCentralWidget(new account::RootView(delegate.account(), new account::SignInView(delegate.account()), m_editor,
                                           [&library] { library.reload(); }));
}

void EditorWindow::showAndRaise() {
    WindowFrame::restore(*this);
    show();
    raise();
    activateWindow();
}

void EditorWindow::saveFrame() const { WindowFrame::save(*this); }

void EditorWindow::closeEvent(QCloseEvent* event) {
    if (m_delegate.windowShouldClose())
        event->accept();
    else
        event->ignore();
}

} // namespace kestrava
