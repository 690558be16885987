/*
 * Keeps what is selected consistent: a primary product, the group around it, or a light, plus a
 * node and material. Selecting a product clears the light and the other way round, and a new
 * primary clears the node and material. It also holds the start, turn and factor of a group change
 * until endGroupField resets them.
 */
#include "studio/SelectionState.h"

#include "Store.h"

namespace kestrava {

void SelectionState::setSelection(std::optional<QUuid> selection) {
    if (store(this, m_selection, selection, &SelectionState::selectionChanged)) {
        setSelectedMaterial(std::nullopt);
        setSelectedNode(std::nullopt);
        // Passing nothing ends the mutual calls, since setSelectedLight calls back only for an
        // actual light.
        if (m_selection) setSelectedLight(std::nullopt);
    }
    // setGroup keeps the group it stored; any other write makes the selection a single product.
    if (!m_keepGroup) {
        QSet<QUuid> ids;
        if (m_selection) ids.insert(*m_selection);
        store(this, m_selectedIDs, ids, &SelectionState::selectedIDsChanged);
    }
}

void SelectionState::setGroup(const QSet<QUuid>& ids, std::optional<QUuid> primary) {
    // Must be up during setSelection, which would otherwise shrink the group to its primary. The
    // ids are stored first, so slots on selectionChanged see the new group.
    m_keepGroup = true;
    store(this, m_selectedIDs, ids, &SelectionState::selectedIDsChanged);
    setSelection(primary);
    m_keepGroup = false;
}

void SelectionState::setSelectedLight(std::optional<QUuid> light) {
    store(this, m_selectedLight, light, &SelectionState::selectedLightChanged);
    // The empty selection skips the light reset in setSelection, so the light just stored stays.
    if (light) setSelection(std::nullopt);
}

void SelectionState::setSelectedNode(std::optional<int> node) {
    store(this, m_selectedNode, node, &SelectionState::selectedNodeChanged);
}

void SelectionState::setSelectedMaterial(std::optional<int> material) {
    store(this, m_selectedMaterial, material, &SelectionState::selectedMaterialChanged);
}

void SelectionState::setGroupTurn(float degrees) {
    store(this, m_groupTurn, degrees, &SelectionState::groupTurnChanged);
}

void SelectionState::setGroupFactor(float factor) {
    store(this, m_groupFactor, factor, &SelectionState::groupFactorChanged);
}

const SelectionState::GroupStart& SelectionState::groupStart(const std::function<GroupStart()>& take) {
    // take runs only when no start is held, so a group change must end with endGroupField before
    // another group is handled.
    if (!m_groupStart) m_groupStart = take();
    return *m_groupStart;
}

void SelectionState::endGroupField() {
    m_groupStart.reset();
    setGroupTurn(0);
    setGroupFactor(1);
}

} // namespace kestrava
