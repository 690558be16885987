// The badge over the top of the live view: the focal length, the current shot's name and whether
// the view has changed since that shot was saved, with a button that updates the shot. Its parent
// places it at the size `sizeFor` gives for the room there is: one row where that fits, else the
// button under the text. Where even the text alone does not fit, only the shot's name gives way,
// cut short in the middle; the focal length, the changed mark and the button stay whole.
#pragma once

#include <QWidget>

class QBoxLayout;
class QPushButton;

namespace kestrava {

class StudioModel;

class ShotBadge : public QWidget {
    Q_OBJECT
public:
    explicit ShotBadge(StudioModel& model, QWidget* parent = nullptr);
    ~ShotBadge() override;

    // "35 mm · 3 · Shot · changed".
    QString text() const;
    // The text as drawn at the badge's width.
    QString shownText() const;
    // The badge's size when it may be `room` points wide.
    QSize sizeFor(int room) const;

Q_SIGNALS:
    // The text or the button changed: the badge asks for another size.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Text;
    void refresh();
    // The width of the badge on one row, with the button when it shows.
    int oneRowWidth() const;

    StudioModel& m_model;
    Text* const m_text;
    QPushButton* const m_update;
    QBoxLayout* const m_layout;
};

} // namespace kestrava
