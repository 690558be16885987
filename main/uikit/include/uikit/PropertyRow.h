// A labelled property row: the label in a fixed column on the left, the control filling the rest.
#pragma once

#include <QWidget>

namespace kestrava {

class ElidedLabel;

class PropertyRow : public QWidget {
    Q_OBJECT
public:
    // The row takes ownership of `control`. The label's tooltip is `help`, or the label itself.
    PropertyRow(const QString& label, QWidget* control, const QString& help = {}, QWidget* parent = nullptr);

    ElidedLabel* label() const { return m_label; }
    QWidget* control() const { return m_control; }

private:
    ElidedLabel* const m_label;
    QWidget* const m_control;
};

} // namespace kestrava
