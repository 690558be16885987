// The rows of the scene tree, computed from the studio model: the two scene pages, the products
// with the glTF node trees of their loaded models, the sun and the added lights, with section
// headers between. The tree keeps no scene state of its own; only which rows are open.
#pragma once

#include "studio/EditorModes.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrava {

class StudioModel;

struct HierarchyRow {
    enum class Kind { page, header, product, node, sun, light };

    Kind kind = Kind::page;
    QString icon; // design symbol name
    QString text;
    std::optional<QString> detail;
    int indent = 0;
    bool selected = false;
    bool dimmed = false;
    std::optional<bool> disclosure; // absent: no triangle; otherwise whether it shows open
    QString key;                    // the expansion key of a product or node row
    QString tooltip;                // empty for none
    int count = 0;                  // a section header's number
    ScenePage page = ScenePage::environment;
    QUuid product; // product and node rows
    int node = -1; // node rows: the index into the product's node list
    QUuid light;   // light rows

    bool operator==(const HierarchyRow&) const = default;
};

// The expansion key of a product: its identifier in upper-case hexadecimal with hyphens.
QString productKey(const QUuid& id);
// The expansion key of one node of a product.
QString nodeKey(const QUuid& product, int node);

// `page` is the page the editor shows while nothing is selected; `testExpand` lists every
// product's top-level nodes whatever the expanded set holds.
QList<HierarchyRow> hierarchyRows(const StudioModel& model, ScenePage page, const QSet<QString>& expanded,
                                  bool testExpand = false);

// Whether the process was started with KESTRAVA_STUDIO_EXPAND set (any value, also empty).
bool expandFromEnvironment();

} // namespace kestrava
