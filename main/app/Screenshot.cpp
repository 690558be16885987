#include "app/Screenshot.h"

#include "app/EditorWindow.h"
#include "app/StudioAppDelegate.h"
#include "studio/StudioModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <memory>

namespace kestrava {
namespace {

void openMenu(EditorWindow& window, const QString& name) {
    for (QAction* action : window.menuBar()->actions())
        if (action->text().remove(u'&') == name) {
            window.menuBar()->setActiveAction(action);
            return;
        }
    for (QPushButton* button : window.findChildren<QPushButton*>())
        if (button->text() == name && button->menu()) {
            button->showMenu();
            return;
        }
}

} // namespace

void takeScreenshotWhenReady(StudioAppDelegate& delegate, const QString& path, const QString& menu) {
    auto* poll = new QTimer(&delegate);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, &delegate, [&delegate, poll, clock, path, menu] {
        EditorWindow* window = delegate.window();
        const StudioModel& model = delegate.model();
        // Settled: drawn, nothing loading, and the products (if any) have their renderer.
        const bool settled = window && window->isVisible() && !model.loading() &&
                             (model.items().isEmpty() || model.renderer() || model.error());
        if (!settled && clock->elapsed() < 120000) return;
        poll->stop();
        // Scheduled before the menu opens: a menu runs its own event loop until it closes.
        QTimer::singleShot(800, &delegate, [window, path] {
            const QRect frame = window->frameGeometry();
            const QPixmap shot = window->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
            if (!shot.save(path)) std::cerr << "could not write " << path.toStdString() << '\n';
            QApplication::exit(shot.isNull() ? 1 : 0);
        });
        if (!menu.isEmpty()) QTimer::singleShot(0, window, [window, menu] { openMenu(*window, menu); });
    });
    poll->start();
}

} // namespace kestrava
