// The strip of shots along the bottom of the editor window: a card per saved
// shot (click to go to it; a context menu to rename it, set its output size,
// update it from the view, show, export or remove its lifestyle picture, or
// delete it) and a card-sized "+" that saves the view as a shot.
#pragma once

#include <QAbstractButton>
#include <QDialog>
#include <QSize>
#include <QString>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QMenu;

namespace kestrava {

class ShotList;
class StudioModel;
struct Shot;

// The output sizes a shot can take, in menu order; none is the render window's
// size.
const std::vector<std::pair<QString, std::optional<QSize>>>& shotSizes();

// Replaces whatever is at `destination` with a copy of `picture`; failures are
// silent.
void exportLifestyle(const QString& picture, const QString& destination);

class ShotsStrip : public QWidget {
    Q_OBJECT
public:
    explicit ShotsStrip(StudioModel& model, QWidget* parent = nullptr);

    // The context menu of a shot's card, built as the card shows it.
    QMenu* menuFor(const QUuid& shot);
    // Opens the rename dialog for a shot (non-modal, so it can be driven); none
    // when the shot has gone.
    QDialog* rename(const QUuid& shot);

private:
    void rebuild();

    // Going to a shot, adding one and updating it from the view are the model's; the cards show,
    // rename, size and delete the shots of its list.
    StudioModel& m_model;
    ShotList& m_shots;
    QHBoxLayout* m_row;
    std::optional<QUuid> m_renaming;
    QString m_newName;
};

} // namespace kestrava
