// The options of a configured product: one row per option the user can change, with what is
// picked, a list to pick from, the render picks that make one image each, and how many images a
// render will make. It writes only through the configured products' two operations.
#pragma once

#include "InspectorPage.h"
#include "VariantList.h"
#include "configurator/KestravaConfig.h"
#include "inspector/InspectorServices.h"

namespace kestrava {

class ConfigurationSection : public QWidget {
    Q_OBJECT
public:
    ConfigurationSection(InspectorPage* page, StudioModel& model, const InspectorServices& services, const QUuid& item);

    // Which options get rows and which variants each offers.
    static QString shape(const SceneItem& item);
    // The note under the rows for a combination count.
    static QString noteText(qint64 combinations);
    // The text of an option row's value button for these picks.
    static QString current(const ConfigOption& option, const QStringList& picked);

private:
    StudioModel& m_model;
    QUuid m_item;
};

} // namespace kestrava
