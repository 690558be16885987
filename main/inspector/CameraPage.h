// The page of the studio camera: lens, exposure, framing and the saved shots. Its rows record no
// undo step.
#pragma once

#include "InspectorPage.h"

namespace kestrava {

class CameraPage : public InspectorPage {
    Q_OBJECT
public:
    explicit CameraPage(StudioModel& model, QWidget* parent = nullptr);

    // The list of shots decides the rows.
    static QString shape(const StudioModel& model);
};

} // namespace kestrava
