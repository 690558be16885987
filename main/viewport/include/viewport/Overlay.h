// The flat overlays painted over the live view's picture: outlines of the
// selected products and of the selected part, light handles, the gizmo's
// arrows, squares or ring with the handle under the pointer highlighted, the
// box of a box selection and the value readout of a gizmo drag. Built afresh
// from the model and the pointer state whenever either changes.
#pragma once

#include "viewport/Drag.h"
#include "viewport/Gizmo.h"
#include "viewport/ViewGeometry.h"

#include <QPainterPath>
#include <QString>

#include <array>
#include <optional>

class QPainter;

namespace kestrava {

class StudioModel;

// The pointer state the overlays show; points of the view, y up.
struct PointerState {
    const Drag* drag = nullptr;
    std::optional<Handle> hovered;
    std::optional<QPointF> boxTo;
    std::optional<QPointF> readoutAt;
};

// Paths in view points with y up.
struct Overlay {
    QPainterPath box;
    QPainterPath lights, selectedLight;
    QPainterPath selection; // the selected products' boxes
    QPainterPath node;      // the selected part's box
    QPainterPath ring;
    bool ringActive = false;
    std::array<QPainterPath, 3> axes;
    QPainterPath active;
    std::optional<QString> readout;
    QRectF readoutFrame;
};

// `tool` is the transform tool chosen; `view` is none without a renderer: only the box can show then.
Overlay buildOverlay(const StudioModel& model, GizmoMode tool, const std::optional<ViewGeometry>& view, QSizeF size,
                     const PointerState& pointer);

// Paints onto a widget of `size` points (y down).
void paintOverlay(QPainter& painter, const Overlay& overlay, QSizeF size);

// The readout's font: monospaced digits at 11 points, medium weight.
QFont readoutFont();

} // namespace kestrava
