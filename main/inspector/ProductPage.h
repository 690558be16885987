// The page of one selected product: its size, transform and quick actions, its configurator's
// options or the model's own variants, its materials with the editor of the chosen one, and
// duplicate and delete.
#pragma once

#include "InspectorPage.h"
#include "inspector/InspectorServices.h"

namespace kestrava {

class ProductPage : public InspectorPage {
    Q_OBJECT
public:
    ProductPage(StudioModel& model, const InspectorServices& services, int index, QWidget* parent = nullptr);

    // What decides the page's rows: the product, its variants or configurator, its materials.
    static QString shape(const StudioModel& model, int index);
    // "W × H × D" of the product at its scale, in metres.
    static QString sizeText(const SceneItem& item);

private:
    // The product as it stands now; the page is rebuilt before it could be gone.
    const SceneItem& item() const;

    QUuid m_id;
    int m_index;
};

} // namespace kestrava
