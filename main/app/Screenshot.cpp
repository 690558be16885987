#include "app/Screenshot.h"

#include "account/AccountStore.h"
#include "app/EditorWindow.h"
#include "app/StudioAppDelegate.h"
#include "assistant/AssistantModel.h"
#include "documents/SceneDocuments.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "output/RenderDialog.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "viewport/ViewportView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <iostream>
#include <memory>

namespace kestrava {
namespace {

using State = account::AccountStore::State;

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

bool save(EditorWindow& window, const QString& path) {
    // The window with any open menu or dialog, also where one reaches past the window's edge.
    QRect frame = window.frameGeometry();
    for (QWidget* widget : QApplication::topLevelWidgets())
        if ((qobject_cast<QMenu*>(widget) || qobject_cast<QDialog*>(widget)) && widget->isVisible())
            frame |= widget->frameGeometry();
    const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
    if (shot.isNull() || !shot.save(path)) {
        std::cerr << "could not write " << path.toStdString() << '\n';
        return false;
    }
    return true;
}

// Opens the assistant and sends the requests one after the other, each once the previous reply and
// its pictures are finished; then `done`.
void converse(AssistantModel& assistant, QStringList requests, std::function<void()> done) {
    // Small, quick reference renders: the pictures only have to be there.
    assistant.referenceEdge = 512;
    assistant.referenceSamples = 16;
    assistant.setOpen(true);
    auto* step = new QTimer(&assistant);
    step->setInterval(200);
    QObject::connect(step, &QTimer::timeout, &assistant, [&assistant, step, requests, done]() mutable {
        if (assistant.thinking() || assistant.busy()) return;
        if (requests.isEmpty()) {
            step->deleteLater();
            done();
            return;
        }
        assistant.send(requests.takeFirst());
    });
    step->start();
}

// Sets the scene up for the inspector page named `page`; the editor's state shows it, when there
// is an editor.
void preparePage(StudioModel& model, EditorState* editor, const QString& page) {
    if (page == QLatin1String("environment") || page == QLatin1String("camera")) {
        model.select({}, false);
        if (editor) editor->setPage(page == QLatin1String("camera") ? ScenePage::camera : ScenePage::environment);
        return;
    }
    if (page == QLatin1String("light")) {
        model.addLight(StudioLight::Kind::area);
        model.setSelectedLight(model.lights().last().id);
        return;
    }
    if (model.items().isEmpty()) return;
    // The sample product selected: its outline and the move gizmo show.
    model.select({model.items().first().id}, false);
    if (page == QLatin1String("group")) {
        model.duplicateSelected();
        model.selectAll();
    } else if (page == QLatin1String("material")) {
        if (const QList<StudioModel::MaterialEntry> materials = model.selectedMaterials(); !materials.isEmpty())
            model.setSelectedMaterial(materials.first().index);
    }
}

// Opens the render dialog, starts a render of the current view and, once its first samples are in
// and the dialog shows the progress, `then`; the render stops as the program ends.
void renderWhileShown(StudioModel& model, EditorWindow& window, std::function<void()> then) {
    window.state().setShowRenderSheet(true);
    auto* dialog = window.findChild<RenderDialog*>();
    if (!dialog) {
        then();
        return;
    }
    QObject::connect(
        &model.renderJobs(), &RenderJobs::stillProgressChanged, dialog, [&model, then, taken = false]() mutable {
            if (taken || !model.renderJobs().stillProgress() || model.renderJobs().stillProgress()->within <= 0) return;
            taken = true;
            then();
        });
    dialog->start();
}

// The live view shows its denoised image, or while sharpening a picture of half its samples (or
// there is no live view to wait for).
bool shows(EditorWindow& window, StudioModel& model, bool sharpening) {
    const ViewportView* view = window.findChild<ViewportView*>();
    if (!view || !view->isVisible()) return true;
    if (!sharpening) return view->frames().shownPhase() == Phase::sharp;
    return view->frames().shownPhase() == Phase::sharpening && model.renderer() &&
           model.renderer()->spp() >= Refinement::sampleTarget / 2;
}

// Drags the view from near its top-left corner (empty space: the drag orbits) far upwards.
void orbitLow(EditorWindow& window) {
    auto* view = window.findChild<ViewportView*>();
    if (!view) return;
    const QPointF from(8, 8);
    const auto send = [view](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 1; step <= 8; ++step) send(QEvent::MouseMove, from - QPointF(0, 50 * step), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from - QPointF(0, 400), Qt::NoButton);
}

// Clicks the button as the user does: pressed and released over its middle.
void click(QAbstractButton* button) {
    const QPointF middle = QRectF(button->rect()).center();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, middle, button->mapToGlobal(middle), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
    }
}

} // namespace

void takeScreenshotsWhenReady(StudioAppDelegate& delegate, const ShotRequest& request) {
    auto* poll = new QTimer(&delegate);
    auto clock = std::make_shared<QElapsedTimer>();
    auto signInTaken = std::make_shared<bool>(request.signIn.isEmpty());
    auto prepared = std::make_shared<bool>(false);
    clock->start();
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, &delegate, [&delegate, poll, clock, signInTaken, prepared, request] {
        EditorWindow* window = delegate.window();
        account::AccountStore& account = delegate.account();
        StudioModel& model = delegate.model();
        const bool late = clock->elapsed() > 240000;
        if (!window || !window->isVisible() || account.state() == State::Checking) {
            if (!late) return;
        } else if (account.state() == State::SignedOut && !late) {
            if (!*signInTaken) {
                *signInTaken = true;
                poll->stop();
                // Drawn and settled first; then the browser stand-in answers the sign-in.
                QTimer::singleShot(800, window, [window, poll, &account, path = request.signIn] {
                    save(*window, path);
                    account.signIn();
                    poll->start();
                });
            }
            return;
        }
        // The editor: signed in, nothing loading (the libraries' lists neither), and the products
        // (if any) have their renderer.
        // Under the Open Scene… dialog, the scene package named at launch has been opened: the
        // dialog starts in its folder.
        const bool settled = account.state() == State::SignedIn && !model.rendererHost().loading() &&
                             (model.items().isEmpty() || model.renderer() || model.error()) &&
                             !delegate.library().loading() && !delegate.amazon().loading() &&
                             (!request.openScene || delegate.documents().recentVersion() > 0);
        if (!settled && !late) return;
        if (!*prepared && !late) {
            *prepared = true;
            preparePage(model, window ? &window->state() : nullptr, request.page);
            if (request.backdrop == QLatin1String("white")) model.look().set(&ShotLook::backdrop, Backdrop::white);
            if (request.backdrop == QLatin1String("transparent"))
                model.look().set(&ShotLook::backdrop, Backdrop::transparent);
            if (window && request.orbitLow) orbitLow(*window);
            return;
        }
        if (window && model.renderer() && !shows(*window, model, request.sharpening) && !late) return;
        poll->stop();
        if (window && request.newShot)
            if (auto* add = window->findChild<QAbstractButton*>(QStringLiteral("add-shot"))) click(add);
        if (request.changedShot) model.setFocal(47);
        const auto takeEditor = [&delegate, window, path = request.editor] {
            // Scheduled before a menu opens: a menu runs its own event loop until it closes.
            QTimer::singleShot(800, &delegate,
                               [window, path] { QApplication::exit(window && save(*window, path) ? 0 : 1); });
        };
        if (request.render) {
            renderWhileShown(model, *window, [window, takeEditor, keepEditing = request.keepEditing] {
                if (auto* keep = window->findChild<QAbstractButton*>(QStringLiteral("keepEditing"));
                    keep && keepEditing)
                    click(keep);
                takeEditor();
            });
            return;
        }
        if (!request.assistant.isEmpty()) {
            QStringList requests{QStringLiteral("What's in the scene?"), AssistantModel::suggestions().first()};
            if (request.assistant == QLatin1String("note")) requests.clear();
            if (request.assistant == QLatin1String("offer")) requests.removeFirst();
            converse(delegate.assistant(), requests, takeEditor);
            return;
        }
        takeEditor();
        if (request.openScene) QTimer::singleShot(0, &delegate, [&delegate] { delegate.documents().openPanel(); });
        if (window && !request.menu.isEmpty())
            QTimer::singleShot(0, window, [window, menu = request.menu] { openMenu(*window, menu); });
    });
    poll->start();
}

} // namespace kestrava
