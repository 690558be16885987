// The page of two or more selected products: moves, turns and scales them together about their
// pivot, and lists them, each to take out of the selection or to edit alone.
#pragma once

#include "InspectorPage.h"

namespace kestrava {

class GroupPage : public InspectorPage {
    Q_OBJECT
public:
    explicit GroupPage(StudioModel& model, QWidget* parent = nullptr);

    // The selected products decide the rows.
    static QString shape(const StudioModel& model);
};

} // namespace kestrava
