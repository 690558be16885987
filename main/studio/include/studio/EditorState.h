// How the editor shows the scene, apart from the scene itself: the inspector page shown when
// nothing is selected, the viewport's transform tool and whether the render dialog is up. None of
// it is saved with a scene or undone. The editor window owns one; its views read and write it
// there. (Whether the live view is paused stays with the studio: the assistant pauses it too.)
#pragma once

#include "studio/EditorModes.h"

#include <QObject>

namespace kestrava {

class EditorState : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrava::ScenePage page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(kestrava::GizmoMode gizmo READ gizmo WRITE setGizmo NOTIFY gizmoChanged)
    Q_PROPERTY(bool showRenderSheet READ showRenderSheet WRITE setShowRenderSheet NOTIFY showRenderSheetChanged)
public:
    using QObject::QObject;

    ScenePage page() const { return m_page; }
    void setPage(ScenePage page);
    GizmoMode gizmo() const { return m_gizmo; }
    void setGizmo(GizmoMode mode);
    bool showRenderSheet() const { return m_showRenderSheet; }
    void setShowRenderSheet(bool show);

Q_SIGNALS:
    void pageChanged();
    void gizmoChanged();
    void showRenderSheetChanged();

private:
    ScenePage m_page = ScenePage::environment;
    GizmoMode m_gizmo = GizmoMode::move;
    bool m_showRenderSheet = false;
};

} // namespace kestrava
