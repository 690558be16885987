// A finished lifestyle picture laid under the render it was made from, split at a line the user
// drags: the render left of it, the picture right of it. Keep on shot, Export PNG… and Close.
#pragma once

#include "assistant/AssistantModel.h"

#include <QDialog>

namespace kestrava {

// The comparison area: both pictures fitted to the picture's aspect, split at `split`.
class CompareArea : public QWidget {
    Q_OBJECT
public:
    explicit CompareArea(const AssistantModel::Picture& picture, QWidget* parent = nullptr);
    double split() const { return m_split; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void moveLine(double x);

    AssistantModel::Picture m_picture;
    double m_split = 0.5;
};

class CompareSheet : public QDialog {
    Q_OBJECT
public:
    CompareSheet(const AssistantModel::Picture& picture, AssistantModel* assistant, QWidget* parent = nullptr);
};

} // namespace kestrava
