// What the user has selected: the primary product and its group, a studio light, a node and a
// material of the selected product, and the fields of a group edit under way (its turn, its
// scale factor and the placements it started from).
#pragma once

#include "kestrava/Math.h"

#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

namespace kestrava {

// The transform of one product at the start of a group edit.
struct Placement {
    float3 position;
    float rotation = 0; // degrees
    float scale = 1;
    bool operator==(const Placement&) const = default;
};

class SelectionState : public QObject {
    Q_OBJECT
public:
    // The placements of a group edit's products and the pivot it turns and scales about.
    struct GroupStart {
        std::map<QUuid, Placement> starts;
        float3 pivot;
    };

    using QObject::QObject;

    std::optional<QUuid> selection() const { return m_selection; }
    // A new primary product drops the node, the material and any light selected; the group
    // becomes that product alone.
    void setSelection(std::optional<QUuid> selection);
    const QSet<QUuid>& selectedIDs() const { return m_selectedIDs; }
    // Selects a group with its primary product.
    void setGroup(const QSet<QUuid>& ids, std::optional<QUuid> primary);
    std::optional<QUuid> selectedLight() const { return m_selectedLight; }
    // A selected light drops the product selection.
    void setSelectedLight(std::optional<QUuid> light);
    std::optional<int> selectedNode() const { return m_selectedNode; }
    void setSelectedNode(std::optional<int> node);
    std::optional<int> selectedMaterial() const { return m_selectedMaterial; }
    void setSelectedMaterial(std::optional<int> material);

    float groupTurn() const { return m_groupTurn; }
    void setGroupTurn(float degrees);
    float groupFactor() const { return m_groupFactor; }
    void setGroupFactor(float factor);
    // Where the group edit under way started; `take` gives it at the edit's first change.
    const GroupStart& groupStart(const std::function<GroupStart()>& take);
    // The group edit ended: no start, no turn, a factor of 1.
    void endGroupField();

Q_SIGNALS:
    void selectionChanged();
    void selectedIDsChanged();
    void selectedLightChanged();
    void selectedNodeChanged();
    void selectedMaterialChanged();
    void groupTurnChanged();
    void groupFactorChanged();

private:
    std::optional<QUuid> m_selection;
    QSet<QUuid> m_selectedIDs;
    // setGroup keeps the group it stored while it writes the primary product.
    bool m_keepGroup = false;
    std::optional<QUuid> m_selectedLight;
    std::optional<int> m_selectedNode;
    std::optional<int> m_selectedMaterial;
    float m_groupTurn = 0;
    float m_groupFactor = 1;
    std::optional<GroupStart> m_groupStart;
};

} // namespace kestrava
