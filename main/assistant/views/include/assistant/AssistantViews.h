// The assistant's views: the round launcher shown while the assistant is closed, and the side
// panel with its header, the conversation and the composer. They act only through the assistant
// model's operations and published properties.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QDialog;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kestrava {

class AssistantModel;
class StudioModel;
namespace ai {
class AIEngine;
}

// A floating round button: opens the assistant; shows a ring while pictures are made and a green
// dot when one finished unseen.
class AssistantLauncher : public QAbstractButton {
    Q_OBJECT
public:
    explicit AssistantLauncher(AssistantModel* assistant, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    AssistantModel* m_assistant;
};

class AssistantPanel : public QWidget {
    Q_OBJECT
public:
    AssistantPanel(AssistantModel* assistant, ai::AIEngine* engine, StudioModel* model, QWidget* parent = nullptr);

    // A draft that is not blank (line breaks count as text) while no reply is being produced.
    bool canSend() const;
    // Sends the draft as typed and empties it, when it can be sent.
    void sendDraft();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeComposer();
    void rebuildConversation();
    void updateComposer();
    void updateShotChip();
    void scrollToEnd();
    void showComparison();

    AssistantModel* m_assistant;
    ai::AIEngine* m_engine;
    QPointer<StudioModel> m_model;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_composerFrame = nullptr;
    QPlainTextEdit* m_draft = nullptr;
    QLabel* m_chipThumb = nullptr;
    QLabel* m_chipName = nullptr;
    QToolButton* m_send = nullptr;
    QToolButton* m_stop = nullptr; // in the send button's place while a reply is thought of
    QPointer<QDialog> m_compare;
    qsizetype m_turnCount = 0;
};

} // namespace kestrava
