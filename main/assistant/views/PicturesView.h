// The pictures a reply asked for: a two-column grid of tiles drawn from their job states, and one
// footer: Cancel while any is waiting or being made, else a caution and actions on the last
// finished picture (keep it on its shot, compare it with its render, ask for another version).
#pragma once

#include "assistant/AssistantModel.h"

#include <QList>
#include <QUuid>
#include <QWidget>

class QGridLayout;
class QTimer;
class QVBoxLayout;

namespace kestrava {

class PictureTile : public QWidget {
    Q_OBJECT
public:
    PictureTile(const AssistantModel::Picture& picture, AssistantModel* assistant, QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AssistantModel::Picture m_picture;
    AssistantModel* m_assistant;
    QTimer* m_clock = nullptr; // refreshes the time left once a second
};

class PicturesView : public QWidget {
    Q_OBJECT
public:
    PicturesView(QList<QUuid> ids, AssistantModel* assistant, QWidget* parent = nullptr);

private:
    void rebuild();

    QList<QUuid> m_ids;
    AssistantModel* m_assistant;
    QVBoxLayout* m_layout;
    QList<AssistantModel::Picture> m_shown; // as last drawn
};

} // namespace kestrava
