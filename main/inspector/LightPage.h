// The page of one added light: type, colour, strength and shadows; its shape; its position and
// aim; duplicate and delete. Every change is one undo step (a drag is one too).
#pragma once

#include "InspectorPage.h"

namespace kestrava {

class LightPage : public InspectorPage {
    Q_OBJECT
public:
    LightPage(StudioModel& model, const StudioLight& light, QWidget* parent = nullptr);

    // The light and its kind decide the rows.
    static QString shape(const StudioLight& light);

private:
    // The light as stored now (the page is rebuilt before it could be gone).
    StudioLight light() const;

    StudioLight m_light;
};

} // namespace kestrava
