// The selection of products and the transforms of one product or a group, one undo step per
// gesture.
#include "studio/Ranges.h"
#include "studio/StudioModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrava {

namespace {

// Half the larger of a product's footprint extents, before scale and turn.
float halfWidth(const ProductInfo& info) {
    return 0.5f * std::max(info.boundsMax.x - info.boundsMin.x, info.boundsMax.z - info.boundsMin.z);
}

} // namespace

std::optional<SceneItem> StudioModel::selectedItem() const {
    if (const std::optional<int> index = selectedIndex()) return m_items[*index];
    return std::nullopt;
}

// Searches by id each time, as indices shift when products are added or removed; a selected id
// that is not in the list gives nothing.
std::optional<int> StudioModel::selectedIndex() const {
    if (!m_selected->selection()) return std::nullopt;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].id == *m_selected->selection()) return i;
    return std::nullopt;
}

// The indices come in ascending list order, whatever the order of selection. removeSelected relies
// on this when it removes from the back.
QList<int> StudioModel::selectedIndices() const {
    QList<int> indices;
    for (int i = 0; i < m_items.size(); ++i)
        if (m_selected->selectedIDs().contains(m_items[i].id)) indices.append(i);
    return indices;
}

std::map<QUuid, StudioModel::Placement> StudioModel::selectedPlacements() const {
    std::map<QUuid, Placement> placements;
    for (int i : selectedIndices())
        placements[m_items[i].id] = {m_items[i].position, m_items[i].rotation, m_items[i].scale};
    return placements;
}

QSet<QUuid> StudioModel::itemIDs() const {
    QSet<QUuid> ids;
    for (const SceneItem& item : m_items) ids.insert(item.id);
    return ids;
}

// Measures the given products as the renderer has them, so the result can lag behind m_items while
// a reload is under way. Ids unknown to the renderer are skipped.
std::optional<std::pair<float3, float3>> StudioModel::boundsOf(const QSet<QUuid>& ids) const {
    if (!renderer()) return std::nullopt;
    float3 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (const SceneItem& item : m_items) {
        const std::optional<int> object = ids.contains(item.id) ? m_host->indexOf(item.id) : std::nullopt;
        if (!object) continue;
        const auto [objectMin, objectMax] = renderer()->worldBounds(*object);
        lo = min(lo, objectMin);
        hi = max(hi, objectMax);
    }
    // Still infinite means that no product was measured.
    if (!std::isfinite(lo.x)) return std::nullopt;
    return std::pair{lo, hi};
}

// A single product turns about its own position and needs no renderer. A group uses the middle of
// its world bounds in x and z, at the height of its lowest product, and falls back to the origin
// when there are no bounds.
float3 StudioModel::selectionPivot() const {
    const QList<int> indices = selectedIndices();
    if (indices.size() == 1) return m_items[indices.first()].position;
    const std::optional<std::pair<float3, float3>> bounds = boundsOf(m_selected->selectedIDs());
    if (!bounds) return {0, 0, 0};
    float lowest = std::numeric_limits<float>::infinity();
    for (int i : indices) lowest = std::min(lowest, m_items[i].position.y);
    return {(bounds->first.x + bounds->second.x) / 2, lowest, (bounds->first.z + bounds->second.z) / 2};
}

float StudioModel::selectionRingRadius() const {
    const QList<int> indices = selectedIndices();
    if (indices.size() == 1) {
        const SceneItem& item = m_items[indices.first()];
        // A product 1 wide at scale 1 gets 1.25 * 0.5 = 0.625; the lower limit keeps the ring of a
        // tiny product visible.
        return std::max(1.25f * halfWidth(item.info) * item.scale, 0.15f);
    }
    if (indices.isEmpty()) return 0.55f;
    const float3 pivot = selectionPivot();
    float largest = 0;
    for (int i : indices) {
        const SceneItem& item = m_items[i];
        const float dx = item.position.x - pivot.x, dz = item.position.z - pivot.z;
        // The ring must reach past the outermost product, not just its centre. Two products 1 wide
        // at x = -1 and x = 1 around a pivot at 0 give 1 + 0.5 = 1.5, and the margin below makes
        // that 1.65.
        largest = std::max(largest, std::sqrt(dx * dx + dz * dz) + halfWidth(item.info) * item.scale);
    }
    return std::max(1.1f * largest, 0.15f);
}

void StudioModel::toggleSelection(const QUuid& id) {
    QSet<QUuid> group = m_selected->selectedIDs();
    // remove returns true only if the id was in the group, so this one call both tests and takes
    // out. The primary is replaced only when it is the product that left.
    if (group.remove(id)) {
        std::optional<QUuid> primary = m_selected->selection();
        if (m_selected->selection() == id) {
            primary.reset();
            for (const SceneItem& item : m_items)
                if (group.contains(item.id)) primary = item.id; // the last one in list order
        }
        setGroup(group, primary);
    } else {
        group.insert(id);
        setGroup(group, id);
    }
}

void StudioModel::select(const QList<QUuid>& ids, bool adding) {
    QSet<QUuid> group = adding ? m_selected->selectedIDs() : QSet<QUuid>();
    for (const QUuid& id : ids) group.insert(id);
    // The last id given becomes the primary. An empty list keeps the present primary when adding
    // to a group that has members, and otherwise clears it.
    std::optional<QUuid> primary;
    if (!ids.isEmpty())
        primary = ids.last();
    else if (!group.isEmpty())
        primary = m_selected->selection();
    setGroup(group, primary);
}

void StudioModel::selectAll() {
    QSet<QUuid> group;
    for (const SceneItem& item : m_items) group.insert(item.id);
    setGroup(group, m_items.isEmpty() ? std::nullopt : std::optional<QUuid>(m_items.last().id));
}

void StudioModel::makePrimary(const QUuid& id) { setGroup(m_selected->selectedIDs(), id); }

// Single path for moving, turning and scaling a product live: it opens the undo gesture, applies
// the change within the studio's ranges, and updates the renderer without a rebuild. The caller
// must finish with endEdit, which closes the gesture and does the rebuild. An unknown id changes
// nothing and opens no gesture.
void StudioModel::edit(const QUuid& id, const std::function<void(SceneItem&)>& change) {
    const auto it =
        std::find_if(m_items.cbegin(), m_items.cend(), [&](const SceneItem& item) { return item.id == id; });
    if (it == m_items.cend()) return;
    const qsizetype index = it - m_items.cbegin();
    // Handed over before the change, so that undo has the state from before it.
    m_undo->openGesture(sceneState());
    // The change works on a copy, so values outside the ranges never reach m_items.
    SceneItem item = m_items[index];
    change(item);
    item.position = withinReach(item.position);
    item.scale = scaleRange.clamped(item.scale);
    item.rotation = withinTurn(item.rotation, AngleRange::eitherWay);
    m_items[index] = item;
    Q_EMIT itemsChanged();
    // A live move: the acceleration structure is rebuilt once, when the gesture ends.
    if (const std::optional<int> object = m_host->indexOf(id)) renderer()->setTransform(*object, item.transform());
    // endEdit reads this mark to decide whether a rebuild is due.
    m_undo->markMoved();
    m_host->advanceImageVersion();
}

// Places products from their recorded starts, not from where they stand now, so repeated calls
// during a drag do not add up. Each start is scaled and turned about the pivot, then shifted. With
// the pivot at the origin, a factor of 2 and a turn of 90 degrees, a start at (1, 0, 0) goes to
// (0, 0, -2), the same sense of turn as SceneItem::transform.
void StudioModel::placeGroup(const std::map<QUuid, Placement>& starts, float3 pivot, float3 offset, float turn,
                             float factor) {
    turn = withinTurn(turn, AngleRange::eitherWay);
    const float theta = turn * kPi / 180.0f;
    const float s = std::sin(theta), c = std::cos(theta);
    for (const auto& [id, start] : starts) {
        const float3 r = (start.position - pivot) * factor;
        float3 position{pivot.x + (c * r.x + s * r.z) + offset.x, pivot.y + r.y + offset.y,
                        pivot.z + (c * r.z - s * r.x) + offset.z};
        // The negated test also sends NaN to 0. As heights are worked out from the starts, a
        // product held at the floor regains its offset when the group is raised again.
        if (!(position.y >= 0)) position.y = 0; // nothing sinks below the floor
        const float rotation = std::fmod(turn + start.rotation, 360.0f);
        const float scale = scaleRange.clamped(factor * start.scale);
        edit(id, [&](SceneItem& item) {
            item.position = position;
            item.rotation = rotation;
            item.scale = scale;
        });
    }
}

// Placements and pivot are recorded on the first call and reused until endGroupField. A pivot
// taken afresh on each step would drift with the products being moved.
const SelectionState::GroupStart& StudioModel::groupStart() {
    return m_selected->groupStart(
        [this] { return SelectionState::GroupStart{selectedPlacements(), selectionPivot()}; });
}

void StudioModel::setGroupPosition(float3 point) {
    // The point is where the pivot should go: with a pivot at x = 1 and a point at x = 3, every
    // product shifts by 2 from its start.
    const SelectionState::GroupStart& start = groupStart();
    const float3 target{point.x, point.y < 0 ? 0 : point.y, point.z};
    placeGroup(start.starts, start.pivot, target - start.pivot, 0, 1);
}

// The angle is the whole turn since the group start: 30 and then 45 leaves the group turned by 45,
// not 75.
void StudioModel::setGroupTurn(float degrees) {
    degrees = withinTurn(degrees, AngleRange::eitherWay);
    const SelectionState::GroupStart& start = groupStart();
    m_selected->setGroupTurn(degrees);
    placeGroup(start.starts, start.pivot, {}, degrees, 1);
}

void StudioModel::setGroupScale(float factor) {
    const SelectionState::GroupStart& start = groupStart();
    // The lower limit keeps a factor of zero or less from collapsing the group onto its pivot or
    // mirroring it.
    m_selected->setGroupFactor(std::max(factor, 0.01f));
    placeGroup(start.starts, start.pivot, {}, 0, m_selected->groupFactor());
}

void StudioModel::endGroupField() {
    // Drops the recorded start, so the next group change measures from the new placement.
    m_selected->endGroupField();
    endEdit();
}

void StudioModel::endEdit() {
    // Without an open gesture there is nothing to close or rebuild, so an extra call is harmless.
    if (!m_undo->editing()) return;
    m_undo->closeGesture();
    if (m_undo->takeMoved() && renderer()) renderer()->rebuildAccel();
    m_host->advanceImageVersion();
}

} // namespace kestrava
