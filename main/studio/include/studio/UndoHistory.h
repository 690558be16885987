// The undo and redo history of the products and the studio lights, whole snapshots, and the edit
// gesture under way: a gesture of many edits is one undo step, and products it moved get their
// acceleration structure rebuilt once, when it ends.
#pragma once

#include "studio/SceneItem.h"
#include "studio/StudioLight.h"

#include <QList>
#include <QObject>

#include <functional>
#include <utility>

namespace kestrava {

// The products and the lights as one undo step keeps them.
struct SceneState {
    QList<SceneItem> items;
    QList<StudioLight> lights;
};

class UndoHistory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    using Apply = std::function<void(const SceneState&)>;

    bool canUndo() const { return m_canUndo; }
    bool canRedo() const { return m_canRedo; }
    const QList<SceneState>& undoStack() const { return m_undoStack; }
    const QList<SceneState>& redoStack() const { return m_redoStack; }

    // Keeps `current` as the step to go back to (the oldest of too many is dropped) and forgets
    // what could be redone.
    void checkpoint(const SceneState& current);
    // Goes one step back (or forth): `current` is kept for the other way and `apply` brings the
    // kept state back, before canUndo and canRedo are announced. Nothing when there is no step.
    void undo(const SceneState& current, const Apply& apply);
    void redo(const SceneState& current, const Apply& apply);
    // A new or restored scene has no history.
    void clear();

    // An edit gesture is open: its first edit took the undo step for all of them.
    bool editing() const { return m_editing; }
    // The first edit of a gesture keeps `current`, the state before it, as the undo step.
    void openGesture(const SceneState& current);
    void closeGesture() { m_editing = false; }
    // A product moved live; the mark stays until a gesture's end takes it.
    void markMoved() { m_moved = true; }
    bool takeMoved() { return std::exchange(m_moved, false); }

Q_SIGNALS:
    void canUndoChanged();
    void canRedoChanged();

private:
    // Takes the newest state of `from` back, keeping `current` on `to`.
    void step(QList<SceneState>& from, QList<SceneState>& to, const SceneState& current, const Apply& apply);
    void publish();

    QList<SceneState> m_undoStack;
    QList<SceneState> m_redoStack;
    bool m_canUndo = false;
    bool m_canRedo = false;
    bool m_editing = false;
    bool m_moved = false;
};

} // namespace kestrava
