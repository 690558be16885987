// A row of exclusive segments, one per option title; the picked one is highlighted.
#pragma once

#include <QWidget>

class QButtonGroup;

namespace kestrava {

class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& titles, QWidget* parent = nullptr);

    int current() const;
    // -1 shows no segment picked.
    void setCurrent(int index);

Q_SIGNALS:
    void picked(int index);

private:
    QButtonGroup* const m_group;
};

} // namespace kestrava
