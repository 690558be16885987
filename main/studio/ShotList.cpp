/*
 * Keeps the saved shots and the id of the current one, and signals when either is written. The
 * current shot is looked up by id each time, so it survives a replaced list. Edits to a single
 * shot go through find, and an unknown id changes and signals nothing.
 */
#include "studio/ShotList.h"

#include "Store.h"
#include "studio/Ranges.h"

namespace kestrava {

void ShotList::setShots(const QList<Shot>& shots) {
    m_shots.clear();
    for (const Shot& shot : shots) m_shots.append(held(shot));
    Q_EMIT shotsChanged();
}

void ShotList::setCurrentShot(std::optional<QUuid> id) {
    store(this, m_currentShot, id, &ShotList::currentShotChanged);
}

std::optional<Shot> ShotList::currentShotValue() const {
    if (!m_currentShot) return std::nullopt;
    for (const Shot& shot : m_shots)
        if (shot.id == *m_currentShot) return shot;
    // The current id can name a shot that a newer list no longer holds.
    return std::nullopt;
}

Shot* ShotList::find(const QUuid& id) {
    for (Shot& shot : m_shots)
        if (shot.id == id) return &shot;
    return nullptr;
}

void ShotList::setSize(const QUuid& id, std::optional<QSize> size) {
    if (Shot* shot = find(id)) {
        shot->look.size = size;
        Q_EMIT shotsChanged();
    }
}

void ShotList::setLifestyle(const QUuid& id, std::optional<QUrl> url) {
    if (Shot* shot = find(id)) {
        shot->lifestyle = url;
        Q_EMIT shotsChanged();
    }
}

void ShotList::rename(const QUuid& id, const QString& name) {
    if (Shot* shot = find(id)) {
        shot->name = name;
        Q_EMIT shotsChanged();
    }
}

// The id is taken by value because setShots clears the list that a reference might point into.
void ShotList::remove(QUuid id) {
    QList<Shot> kept;
    for (const Shot& shot : m_shots)
        if (shot.id != id) kept.append(shot);
    if (kept.size() != m_shots.size()) setShots(kept);
    if (m_currentShot == id) setCurrentShot(std::nullopt);
}

} // namespace kestrava
