// The page of everything around the products: the lighting look, what stands behind them, the
// studio floor, the sky picture, the sun and the live view. Its rows record no undo step. The
// look's rows read and write the studio's look itself; choosing a sky or a lighting look, which
// rebuild or take in the lights, and the live view go through the model.
#pragma once

#include "InspectorPage.h"
#include "inspector/InspectorServices.h"

#include <QImage>

namespace kestrava {

class EnvironmentPage : public InspectorPage {
    Q_OBJECT
public:
    EnvironmentPage(StudioModel& model, const InspectorServices& services, QWidget* parent = nullptr);

    // What decides the rows: backdrop, floor and the list of skies.
    static QString shape(const StudioModel& model);
    // A picture of the file at most 96 pixels on its longer side; none when it cannot be read.
    static std::optional<QImage> thumb(const QString& path);
    // Asks the user for a floor texture through the open panel; none when cancelled.
    static std::optional<QString> chooseImage(FileChooser* files);

private:
    StudioLook& m_look;
};

} // namespace kestrava
