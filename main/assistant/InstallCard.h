// The card of a reply that needs the local AI runtime: what the one-time download costs, the
// image model's licence, the consent tick box and Download; the install's progress with Cancel;
// the confirmation; or, on a machine that cannot run the models, the reason alone.
#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kestrava {

class AssistantModel;
namespace ai {
class AIEngine;
}

class InstallCard : public QWidget {
    Q_OBJECT
public:
    InstallCard(AssistantModel* assistant, ai::AIEngine* engine, QWidget* parent = nullptr);

    // Free disk space in decimal gigabytes, read anew on every redraw; tests set their own.
    std::function<double()> freeDiskGB;
    // Redraws from the engine's state.
    void rebuild();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void addOffer(const QString& failure);

    AssistantModel* m_assistant;
    ai::AIEngine* m_engine;
    QVBoxLayout* m_layout;
    bool m_agreed = false;
};

} // namespace kestrava
