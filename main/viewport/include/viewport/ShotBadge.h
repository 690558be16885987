// The badge over the top of the live view: the focal length, the current shot's
// name and whether the view has changed since that shot was saved, with a
// button that updates the shot. Its parent places it; given less room than it
// asks for, the text gives way, cut short in the middle, and the button stays whole.
#pragma once

#include <QWidget>

class QPushButton;

namespace kestrava {

class ElidedLabel;

class StudioModel;

class ShotBadge : public QWidget {
    Q_OBJECT
public:
    explicit ShotBadge(StudioModel& model, QWidget* parent = nullptr);

    // "35 mm · 3 · Shot · changed".
    QString text() const;

Q_SIGNALS:
    // The text or the button changed: the badge asks for another size.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    StudioModel& m_model;
    ElidedLabel* const m_label;
    QPushButton* const m_update;
};

} // namespace kestrava
