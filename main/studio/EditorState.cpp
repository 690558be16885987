#include "studio/EditorState.h"

#include "Store.h"

namespace kestrava {

void EditorState::setPage(ScenePage page) { store(this, m_page, page, &EditorState::pageChanged); }

void EditorState::setGizmo(GizmoMode mode) { store(this, m_gizmo, mode, &EditorState::gizmoChanged); }

void EditorState::setShowRenderSheet(bool show) {
    store(this, m_showRenderSheet, show, &EditorState::showRenderSheetChanged);
}

} // namespace kestrava
