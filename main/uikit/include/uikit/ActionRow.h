// A row of small bordered buttons at the leading edge, without a label column.
#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;

namespace kestrava {

class ActionRow : public QWidget {
    Q_OBJECT
public:
    explicit ActionRow(const QList<QAbstractButton*>& buttons, QWidget* parent = nullptr);
};

} // namespace kestrava
