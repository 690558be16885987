// A checkbox in a property row.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;

namespace kestrava {

class ToggleRow : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString label;
        bool on = false;
        // Receives the new state after a click; may be empty.
        std::function<void(bool)> set;
    };

    explicit ToggleRow(Params params, QWidget* parent = nullptr);

    // Shows a state without calling `set`.
    void setOn(bool on);
    QCheckBox* checkbox() const { return m_box; }

private:
    // Owned by the PropertyRow it is placed in, not by this pointer.
    QCheckBox* const m_box;
};

} // namespace kestrava
