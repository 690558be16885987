/*
 * Shows a column of buttons, one for each gizmo mode, over a rounded translucent panel. A click
 * only changes the editor's state; the buttons are restyled when the editor or the model signals a
 * change, so they follow changes made elsewhere too.
 */
#include "viewport/GizmoBar.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrava {

GizmoBar::GizmoBar(StudioModel& model, EditorState& editor, QWidget* parent)
    : QWidget(parent), m_model(model), m_editor(editor) {
    setObjectName(QStringLiteral("gizmo-bar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(points(3), points(3), points(3), points(3));
    column->setSpacing(points(2));
    for (size_t i = 0; i < allGizmoModes.size(); ++i) {
        const GizmoMode mode = allGizmoModes[i];
        // Made without a parent: adding it to the bar's layout below hands it to the bar, which
        // then deletes it.
        auto* button = new QToolButton;
        button->setObjectName(QStringLiteral("gizmo-") + rawValue(mode).toLower());
        button->setFixedSize(points(30), points(28));
        button->setIconSize(QSize(points(15), points(15)));
        button->setAutoRaise(true);
        button->setToolTip(rawValue(mode) + " (" + key(mode) + ")");
        connect(button, &QToolButton::clicked, this, [this, mode] { m_editor.setGizmo(mode); });
        column->addWidget(button);
        // Stored under the mode's own index, which refresh() relies on to pair buttons with modes.
        m_buttons[i] = button;
    }
    connect(&m_editor, &EditorState::gizmoChanged, this, &GizmoBar::refresh);
    connect(&m_model, &StudioModel::selectedLightChanged, this, &GizmoBar::refresh);
    // The signals report later changes only, so the first look has to be set here.
    refresh();
}

void GizmoBar::refresh() {
    const bool light = m_model.selectedLight().has_value();
    for (size_t i = 0; i < allGizmoModes.size(); ++i) {
        const GizmoMode mode = allGizmoModes[i];
        // A selected light can only be moved, as in gizmoFor(). With the editor on rotate,
        // selecting a light highlights move and disables the rest; deselecting it highlights
        // rotate again, since the editor's mode was never touched.
        const bool active = light ? mode == GizmoMode::move : m_editor.gizmo() == mode;
        const bool enabled = !light || mode == GizmoMode::move;
        QToolButton* button = m_buttons[i];
        button->setEnabled(enabled);
        button->setProperty("active", active);
        const QColor foreground = active ? QColor(Qt::white) : grey(enabled ? 0.8 : 0.4);
        button->setIcon(Icons::tinted(icon(mode), points(15), foreground));
        button->setStyleSheet(active ? QStringLiteral("QToolButton { background: %1; border: none; "
                                                      "border-radius: %2px; }")
                                           .arg(Theme::accent().name())
                                           .arg(points(6))
                                     : QStringLiteral("QToolButton { background: transparent; border: none; }"));
    }
}

void GizmoBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on whole pixels; without it, half the
    // line would fall outside the widget and be clipped.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.08f), 1));
    painter.setBrush(QColor::fromRgbF(0.16f, 0.16f, 0.17f, 0.8f));
    painter.drawRoundedRect(r, points(9), points(9));
}

} // namespace kestrava
