// The scene's shots, saved camera views with their looks, and which of them is current.
#pragma once

#include "studio/Shot.h"

#include <QList>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace kestrava {

class ShotList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<Shot>& shots() const { return m_shots; }
    // Stores every shot held to the studio's ranges, however it was made.
    void setShots(const QList<Shot>& shots);
    std::optional<QUuid> currentShot() const { return m_currentShot; }
    void setCurrentShot(std::optional<QUuid> id);
    // The current shot itself; none when no shot is current or it is gone.
    std::optional<Shot> currentShotValue() const;

    // Changes one shot in place; nothing when no shot has that id.
    void setSize(const QUuid& id, std::optional<QSize> size);
    void setLifestyle(const QUuid& id, std::optional<QUrl> url);
    void rename(const QUuid& id, const QString& name);
    // Takes a shot off the list; it is no longer current. The id is a copy: the caller's may live
    // in the list this replaces.
    void remove(QUuid id);

Q_SIGNALS:
    void shotsChanged();
    void currentShotChanged();

private:
    // The shot with this id, for a change in place; null when there is none.
    Shot* find(const QUuid& id);

    QList<Shot> m_shots;
    std::optional<QUuid> m_currentShot;
};

} // namespace kestrava
