// The card of a reply that needs the local AI runtime: what the one-time download costs, the
// image model's licence, the consent tick box and Download; the install's progress with Cancel;
// the confirmation; or, on a machine that cannot run the models, the reason alone.
#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kestrava {

class AssistantModel;
namespace ai {
class AIEngine;
}

// A picture's time on this computer as the assistant's views give it, in whole minutes and at
// least one: "about 87 min".
QString pictureTime(double seconds);

class InstallCard : public QWidget {
    Q_OBJECT
public:
    InstallCard(AssistantModel* assistant, ai::AIEngine* engine, QWidget* parent = nullptr);

    // Free disk space in decimal gigabytes; tests set their own.
    std::function<double()> freeDiskGB;
    // Redraws from the engine's state.
    void rebuild();
    // Reads the free disk space again and shows it in the offer: when the card is shown, when the
    // window becomes active again (the user may have made room meanwhile) and whenever the engine
    // or the conversation changes.
    void refreshFreeSpace();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void addOffer(const QString& failure);

    AssistantModel* m_assistant;
    ai::AIEngine* m_engine;
    QVBoxLayout* m_layout;
    bool m_agreed = false;
    // The offer's parts that follow the free space; null outside the offer.
    QLabel* m_size = nullptr;
    QPushButton* m_download = nullptr;
    QLabel* m_diskNote = nullptr;
};

} // namespace kestrava
