#include "studio/UndoHistory.h"

namespace kestrava {

namespace {

constexpr qsizetype kUndoLimit = 100;

} // namespace

void UndoHistory::checkpoint(const SceneState& current) {
    m_undoStack.append(current);
    if (m_undoStack.size() > kUndoLimit) m_undoStack.removeFirst();
    m_redoStack.clear();
    publish();
}

void UndoHistory::undo(const SceneState& current, const Apply& apply) {
    step(m_undoStack, m_redoStack, current, apply);
}

void UndoHistory::redo(const SceneState& current, const Apply& apply) {
    step(m_redoStack, m_undoStack, current, apply);
}

void UndoHistory::step(QList<SceneState>& from, QList<SceneState>& to, const SceneState& current,
                       const Apply& apply) {
    if (from.isEmpty()) return;
    const SceneState state = from.takeLast();
    to.append(current);
    apply(state);
    publish();
}

void UndoHistory::clear() {
    m_undoStack.clear();
    m_redoStack.clear();
    publish();
}

void UndoHistory::openGesture(const SceneState& current) {
    if (m_editing) return;
    checkpoint(current);
    m_editing = true;
}

void UndoHistory::publish() {
    if (m_canUndo != !m_undoStack.isEmpty()) {
        m_canUndo = !m_undoStack.isEmpty();
        Q_EMIT canUndoChanged();
    }
    if (m_canRedo != !m_redoStack.isEmpty()) {
        m_canRedo = !m_redoStack.isEmpty();
        Q_EMIT canRedoChanged();
    }
}

} // namespace kestrava
