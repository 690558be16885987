// Files and material links dropped on the live view: the sentence shown while they are dragged
// over it and where a drop lands.
#include "viewport/ViewportView.h"

#include "kestrava/core/ReadFile.h"
#include "studio/FilePaths.h"
#include "studio/StudioModel.h"
#include "viewport/DropPreview.h"

#include <QDragEnterEvent>
#include <QMimeData>

#include <algorithm>
#include <cstring>

namespace kestrava {

namespace {

// Why a dropped picture cannot be read, or nothing.
std::optional<QString> unreadable(const QString& path) {
    try {
        // Constructing the object is the whole test; its contents are not used. Failure arrives as
        // an exception, and types other than the two caught here pass on to the caller.
        const RegularFile file(nativePath(path), Budgets{}.fileBytes);
        return std::nullopt;
    } catch (const NotRegularFileError&) {
        return QStringLiteral("it is not a file");
    } catch (const FileError& e) {
        return QString::fromLocal8Bit(std::strerror(e.error()));
    }
}

} // namespace

// Null data or data without URLs gives an empty list, which drop() refuses.
QList<QUrl> ViewportView::droppedURLs(const QMimeData* data) const {
    return data && data->hasUrls() ? acceptedURLs(data->urls()) : QList<QUrl>{};
}

// True where a drop would land on the built-in floor: that floor is in use, no product covers the
// point, and the ray meets the plane y = 0 in front of the eye.
bool ViewportView::floorUnder(QPointF p) const {
    const Renderer* renderer = m_model.renderer();
    if (!renderer || !renderer->builtInFloorMaterial() || pickAt(p)) return false;
    // geometry() is empty only without a renderer, which the check above has ruled out, so it can
    // be dereferenced.
    const std::optional<Ray> ray = geometry()->ray(p);
    return ray && hitPlane(*ray, 0);
}

std::optional<QString> ViewportView::dropPreview(const QList<QUrl>& urls, QPointF p) const {
    DropSite site;
    if (const std::optional<PickHit> hit = pickAt(p)) {
        // A hit implies a renderer, because pickAt() needs one to find it.
        const auto& names = m_model.renderer()->materialNames();
        // The index is checked at both ends before use; an index out of range and an unnamed
        // material both fall back to the generic wording.
        const std::string name =
            hit->material >= 0 && size_t(hit->material) < names.size() ? names[size_t(hit->material)] : std::string();
        site.material = name.empty() ? QStringLiteral("this material") : QString::fromStdString(name);
    }
    site.floor = floorUnder(p);
    // Qualified because the member of the same name would otherwise hide the free function.
    return kestrava::dropPreview(urls, site);
}

void ViewportView::showDrop(std::optional<QString> text, QPointF p) {
    m_dropText = text.value_or(QString());
    m_dropAt = p;
    update();
}

void ViewportView::dragEnterEvent(QDragEnterEvent* event) {
    const QPointF p = viewPoint(event->position());
    const std::optional<QString> text = dropPreview(droppedURLs(event->mimeData()), p);
    showDrop(text, p);
    if (text) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ViewportView::dragMoveEvent(QDragMoveEvent* event) {
    const QPointF p = viewPoint(event->position());
    // Worked out again on each move, since the material or floor under the pointer may have
    // changed.
    const std::optional<QString> text = dropPreview(droppedURLs(event->mimeData()), p);
    showDrop(text, p);
    if (text) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ViewportView::dragLeaveEvent(QDragLeaveEvent*) { showDrop(std::nullopt, {0, 0}); }

void ViewportView::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = droppedURLs(event->mimeData());
    const QPointF p = viewPoint(event->position());
    // Clears the sentence before the drop is handled, so it goes away whether the drop succeeds or
    // is refused.
    showDrop(std::nullopt, {0, 0});
    if (drop(urls, p)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// Returns true only if something was applied. Shelf materials come first, then a picture for the
// floor, then everything else through the model. Failures with a reason are reported through
// setError().
bool ViewportView::drop(const QList<QUrl>& urls, QPointF p) {
    if (urls.isEmpty()) return false;
    // Only the first URL decides whether this is a shelf drop, and only that one is applied.
    if (StudioModel::shelfMaterial(urls.first())) {
        if (floorUnder(p)) {
            m_model.applyShelfToFloor(urls.first());
            return true;
        }
        const std::optional<PickHit> hit = pickAt(p);
        if (!hit) return false;
        if (const std::optional<QString> error =
                m_model.applyShelf(urls.first(), StudioModel::Hit{hit->object, hit->material})) {
            m_model.setError(*error);
            return false;
        }
        return true;
    }
    std::optional<float3> floorPoint;
    // Unlike floorUnder(), this ignores products in the way, so floorPoint can be set together
    // with a hit. It stays empty when the ray misses the floor plane.
    if (const std::optional<ViewGeometry> view = geometry())
        if (const std::optional<Ray> ray = view->ray(p)) floorPoint = hitPlane(*ray, 0);
    const auto isKind = [&](StudioModel::DropKind kind) {
        return std::any_of(urls.begin(), urls.end(), [&](const QUrl& u) { return StudioModel::dropKind(u) == kind; });
    };
    // A product among the files sends the whole drop to the model, so its pictures do not end up
    // on the floor.
    if (floorUnder(p) && isKind(StudioModel::DropKind::texture) && !isKind(StudioModel::DropKind::product)) {
        // isKind() has just found a texture, so the search cannot reach the end. Further pictures
        // in the same drop are not used.
        const auto texture = std::find_if(urls.begin(), urls.end(), [](const QUrl& u) {
            return StudioModel::dropKind(u) == StudioModel::DropKind::texture;
        });
        // An unreadable picture would only fail later, in the rebuilt renderer, with the floor's
        // maps already replaced: refuse it here and keep the floor as it is.
        if (const std::optional<QString> why = unreadable(texture->toLocalFile())) {
            m_model.setError(QStringLiteral("Could not open ") + texture->fileName() + QStringLiteral(": ") + *why);
            return false;
        }
        m_model.look().setFloorMaps(texture->toLocalFile(), std::nullopt, std::nullopt);
        return true;
    }
    std::optional<StudioModel::Hit> hit;
    if (const std::optional<PickHit> h = pickAt(p)) hit = StudioModel::Hit{h->object, h->material};
    if (const std::optional<QString> error = m_model.drop(urls, floorPoint, hit)) {
        m_model.setError(*error);
        return false;
    }
    return true;
}

} // namespace kestrava
