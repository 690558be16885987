// The badge over the top of the live view: the focal length, the current shot's
// name and whether the view has changed since that shot was saved, with a
// button that updates the shot.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrava {

class StudioModel;

class ShotBadge : public QWidget {
    Q_OBJECT
public:
    explicit ShotBadge(StudioModel& model, QWidget* parent = nullptr);

    // "35 mm · 3 · Shot · changed".
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    StudioModel& m_model;
    QLabel* const m_label;
    QPushButton* const m_update;
};

} // namespace kestrava
