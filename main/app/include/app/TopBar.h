// The strip across the top of the editor: the scene's name and edited mark, a busy indicator,
// undo and redo, the Add menu, a running final render's progress, Render and the account menu.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace kestrava {

class Commands;
class StudioModel;

// The Add menu: products from files (`chooseProducts` shows the open panel), built-in objects and
// stages, and lights.
QMenu* makeAddMenu(StudioModel& model, const std::function<void()>& chooseProducts, QWidget* parent);

class TopBar : public QWidget {
    Q_OBJECT
public:
    TopBar(StudioModel& model, const Commands& commands, QWidget* parent = nullptr);

    // The account menu's place at the trailing end.
    void setAccountButton(QWidget* button);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class RenderProgress;
    void refresh();

    StudioModel& m_model;
    QLabel* const m_name;
    QLabel* const m_edited;
    QWidget* const m_busy;
    QToolButton* const m_undo;
    QToolButton* const m_redo;
    QPushButton* const m_add;
    RenderProgress* const m_renderProgress;
    QPushButton* const m_render;
    QWidget* m_account;
};

} // namespace kestrava
