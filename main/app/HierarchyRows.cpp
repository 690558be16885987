/*
 * Flattens the studio model into the rows of a hierarchy list: the scene pages, then the products
 * with the opened parts of their node trees, then the sun and the lights. hierarchyRows runs top
 * to bottom and appends to one Builder, whose nodeRows recurses into a product's nodes so that a
 * parent's row comes before those of its children. Nothing is kept between calls: selection is
 * read from the model, and open rows come from the set of keys the caller passes. Those keys have
 * to be made with productKey and nodeKey, or the lookups miss.
 */
#include "app/HierarchyRows.h"

#include "studio/StudioModel.h"

namespace kestrava {
namespace {

struct Builder {
    const StudioModel& model;
    const QSet<QString>& expanded;
    QList<HierarchyRow> rows;

    // Appends the row of one node and, when its key is in the expanded set, its children one level
    // deeper. A root arrives with depth 2, its children get 3.
    void nodeRows(const SceneItem& item, const std::vector<GLBNodeInfo>& nodes, int index, int depth) {
        // A broken index of the model file shows nothing rather than reading past the list.
        if (index < 0 || index >= int(nodes.size())) return;
        const GLBNodeInfo& node = nodes[size_t(index)];
        const QString name = QString::fromStdString(node.name);
        HierarchyRow row;
        row.kind = HierarchyRow::Kind::node;
        row.icon = node.isCopy    ? QStringLiteral("square.on.square")
                   : node.hasMesh ? QStringLiteral("cube.transparent")
                                  : QStringLiteral("folder");
        row.text = name;
        if (node.hidden) row.detail = QStringLiteral("hidden");
        row.indent = depth;
        row.selected = model.selection() == item.id && model.selectedNode() == index;
        row.dimmed = node.hidden;
        row.key = nodeKey(item.id, index);
        const bool open = expanded.contains(row.key);
        // A leaf leaves disclosure unset, which differs from false: false means closed with
        // children to show.
        if (!node.children.empty()) row.disclosure = open;
        row.tooltip = node.hidden ? name + QStringLiteral(": hidden by the configuration") : name;
        row.product = item.id;
        row.node = index;
        rows.append(row);
        if (open)
            for (int child : node.children) nodeRows(item, nodes, child, depth + 1);
    }

    void header(const QString& title, int count) {
        HierarchyRow row;
        row.kind = HierarchyRow::Kind::header;
        row.text = title.toUpper();
        row.count = count;
        rows.append(row);
    }
};

} // namespace

QString productKey(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// Nodes are told apart by their index in the product's node list, so node 4 of a product gets the
// product key followed by /4.
QString nodeKey(const QUuid& product, int node) {
    return productKey(product) + QLatin1Char('/') + QString::number(node);
}

bool expandFromEnvironment() {
    // Read once per process, so a later change of the environment is not seen. Only presence
    // counts: an empty value also turns it on.
    static const bool set = qEnvironmentVariableIsSet("KESTRAVA_STUDIO_EXPAND");
    return set;
}

QList<HierarchyRow> hierarchyRows(const StudioModel& model, ScenePage shown, const QSet<QString>& expanded,
                                  bool testExpand) {
    Builder b{model, expanded, {}};

    for (ScenePage page : allScenePages) {
        HierarchyRow row;
        row.kind = HierarchyRow::Kind::page;
        row.icon = icon(page);
        row.text = rawValue(page);
        if (page == ScenePage::environment)
            row.text += QStringLiteral(" · ") + (model.look().sky() ? model.look().sky()->name : QString());
        else
            row.text += QStringLiteral(" · %1 mm").arg(double(model.focal()), 0, 'f', 0);
        // A page is highlighted only while neither a product nor a light is selected.
        row.selected = !model.selection() && !model.selectedLight() && shown == page;
        row.page = page;
        b.rows.append(row);
    }

    b.header(QStringLiteral("Products"), int(model.items().size()));
    for (const SceneItem& item : model.items()) {
        // Geometry is matched to the product by identifier, so a renderer built for an older list
        // never lends one product the node tree of another.
        const Renderer* renderer = model.renderer();
        const std::optional<int> object = model.rendererHost().indexOf(item.id);
        const Renderer::ObjectGeometry* geometry = renderer && object ? &renderer->objects()[size_t(*object)] : nullptr;
        HierarchyRow row;
        row.kind = HierarchyRow::Kind::product;
        row.icon = item.configured ? QStringLiteral("slider.horizontal.3") : QStringLiteral("cube");
        row.text = item.name();
        row.detail = item.variant;
        row.indent = 1;
        row.selected = model.selectedIDs().contains(item.id) && !model.selectedNode();
        row.key = productKey(item.id);
        const bool open = expanded.contains(row.key);
        if (geometry && !geometry->rootNodes.empty()) row.disclosure = open;
        row.product = item.id;
        b.rows.append(row);
        // testExpand lists the root nodes even of a product whose key is not in the set; deeper
        // levels still need their own keys.
        if (geometry && (open || testExpand))
            for (int root : geometry->rootNodes) b.nodeRows(item, geometry->nodes, root, 2);
    }

    // The sun has no entry in lights(), hence the extra one: two lights give a count of 3.
    b.header(QStringLiteral("Lights"), int(model.lights().size()) + 1);
    HierarchyRow sun;
    sun.kind = HierarchyRow::Kind::sun;
    sun.icon = QStringLiteral("sun.max");
    sun.text = QStringLiteral("Sun");
    const ShotLook& look = model.look().value();
    sun.detail = look.sunIntensity > 0 ? QStringLiteral("%1° up").arg(double(look.sunElevation), 0, 'f', 0)
                                       : QStringLiteral("off");
    sun.indent = 1;
    b.rows.append(sun);
    for (const StudioLight& light : model.lights()) {
        HierarchyRow row;
        row.kind = HierarchyRow::Kind::light;
        row.icon = icon(light.kind);
        row.text = light.name();
        row.indent = 1;
        row.selected = model.selectedLight() == light.id;
        row.light = light.id;
        b.rows.append(row);
    }
    return b.rows;
}

} // namespace kestrava
