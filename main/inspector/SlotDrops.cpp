/*
 * Turns a widget into a drop target for image files. An event filter installed on the widget runs
 * the same search over the dragged URLs on entering, moving and dropping, so a drag is accepted by
 * the rule that later picks the file, and only the drop itself calls the callback.
 */
#include "SlotDrops.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace kestrava {

namespace {

class Drops : public QObject {
public:
    Drops(QWidget* slot, QStringList extensions, std::function<void(const QString&)> use)
        : QObject(slot), m_extensions(std::move(extensions)), m_use(std::move(use)) {
        slot->setAcceptDrops(true);
        slot->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent and QDragMoveEvent both derive from QDropEvent, so one cast serves
            // both.
            auto* drag = static_cast<QDropEvent*>(event);
            // Returning false leaves the event unfiltered, and the widget handles it as usual.
            if (!droppedImage(drag->mimeData()->urls(), m_extensions)) return false;
            drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const std::optional<QString> path = droppedImage(drop->mimeData()->urls(), m_extensions);
            if (!path) return false;
            drop->acceptProposedAction();
            m_use(*path);
            return true;
        }
        return false;
    }

private:
    QStringList m_extensions;
    std::function<void(const QString&)> m_use;
};

} // namespace

std::optional<QString> droppedImage(const QList<QUrl>& urls, const QStringList& extensions) {
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) continue;
        const QFileInfo file(url.toLocalFile());
        // The suffix is the text after the last dot, so "oak.v2.PNG" is compared as "png"; isFile
        // turns away a folder with such a name.
        if (file.isFile() && extensions.contains(file.suffix().toLower())) return file.filePath();
    }
    return std::nullopt;
}

void acceptImageDrops(QWidget* slot, const QStringList& extensions, std::function<void(const QString&)> use) {
    // The slot becomes the QObject parent, so the filter lives exactly as long as the slot and
    // nobody else deletes it.
    new Drops(slot, extensions, std::move(use));
}

} // namespace kestrava
