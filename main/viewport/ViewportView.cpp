// The live view's widget: the display timer that ticks the frames, the drawable's size it tells
// them, and painting their picture with the overlays.
#include "viewport/ViewportView.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "viewport/Overlay.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

const QColor kClearColor = QColor::fromRgbF(0.12f, 0.12f, 0.13f);

} // namespace

ViewportView::ViewportView(StudioModel& model, EditorState& editor, FrameClock clock, QWidget* parent)
    : QWidget(parent), m_model(model), m_editor(editor), m_frames(model, std::move(clock)) {
    // The wiring below sets what leads to a frame and what only to a repaint: the timer and a
    // freed device draw frames, while a new picture or a changed overlay asks for a repaint, which
    // Qt merges with others still pending.
    setObjectName(QStringLiteral("viewport"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAcceptDrops(true);
    // Qt no longer clears the background before a paint, so paintEvent must cover the whole
    // rectangle itself, and does so before its first return.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ViewportView::drawFrame);
    connect(&m_model, &StudioModel::pausedChanged, this, &ViewportView::followPause);
    connect(&m_frames, &LiveFrames::pictureChanged, this, qOverload<>(&QWidget::update));
    // Held input goes in before the frame is drawn, so that this frame already shows it.
    connect(&m_frames, &LiveFrames::deviceFree, this, [this] {
        applyHeldInput();
        drawAtOnce();
    });

    // The overlays are painted from the model as it is now: they follow it at once rather than with
    // the next picture, which a sharp view does not draw.
    for (const auto changed : {&StudioModel::selectionChanged, &StudioModel::selectedIDsChanged,
                               &StudioModel::selectedNodeChanged, &StudioModel::selectedLightChanged,
                               &StudioModel::lightsChanged, &StudioModel::itemsChanged, &StudioModel::rendererChanged})
        connect(&m_model, changed, this, qOverload<>(&QWidget::update));
    connect(&m_editor, &EditorState::gizmoChanged, this, qOverload<>(&QWidget::update));
}

ViewportView::~ViewportView() { m_timer.stop(); }

void ViewportView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followPause();
}

void ViewportView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_timer.stop();
}

// Runs on every pause change and every show. The pause is checked before visibility, so the status
// is set even for a hidden view.
void ViewportView::followPause() {
    if (m_model.paused()) {
        m_timer.stop();
        m_model.setViewportStatus(QStringLiteral("Paused"));
        return;
    }
    // A hidden view starts no timer; showEvent comes back here.
    if (!isVisible()) return;
    const QScreen* s = screen();
    const qreal rate = s && s->refreshRate() > 1 ? s->refreshRate() : 60;
    // The interval is in whole milliseconds and the rate is capped at 120: 60 Hz gives 17 ms, 144
    // Hz gives 8 ms.
    m_timer.start(std::max(1, int(std::lround(1000 / std::min(rate, 120.0)))));
}

void ViewportView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    sizeDrawable();
}

void ViewportView::sizeDrawable() { m_frames.fit(size(), devicePixelRatioF()); }

// Taking the input empties the store, so each zoom step is applied once, in order of arrival,
// before the one remaining drag position. Returns whether there was any.
bool ViewportView::applyHeldInput() {
    const LiveFrames::HeldInput held = m_frames.takeHeldInput();
    for (const auto& [deltaY, precise] : held.wheel) zoomBy(deltaY, precise);
    if (held.move) dragged(held.move->first, held.move->second);
    return !held.empty();
}

void ViewportView::drawFrame() { m_frames.drawFrame({size(), devicePixelRatioF(), dragging()}); }

// The active timer stands for a view that is shown and not paused; otherwise no frame is drawn
// here.
void ViewportView::drawAtOnce() {
    if (!m_frames.liveFrameInFlight() && m_timer.isActive()) drawFrame();
}

void ViewportView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kClearColor);
    if (!m_model.renderer()) return;
    // The picture fills the view: a drawable capped below the view's own pixels is scaled up to it.
    if (!m_frames.picture().isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(rect()), m_frames.picture());
    }
    const Overlay overlay =
        buildOverlay(m_model, m_editor.gizmo(), geometry(), size(), {&m_drag, m_hovered, m_boxTo, m_readoutAt});
    paintOverlay(painter, overlay, size());
    if (!m_dropText.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgbF(0.3f, 0.64f, 1.0f, 0.9f), 3);
        // Dash lengths count in pen widths: at width 3 these are 8 points drawn and 5 left out.
        pen.setDashPattern({8.0 / 3, 5.0 / 3});
        painter.setPen(pen);
        painter.setBrush(QColor::fromRgbF(0.3f, 0.64f, 1.0f, 0.1f));
        painter.drawRoundedRect(QRectF(rect()).adjusted(6, 6, -6, -6), 10, 10);
        const QFont font = systemFont(13);
        const QFontMetricsF metrics(font);
        const qreal w = metrics.horizontalAdvance(m_dropText), h = metrics.height();
        // Centres the label on the pointer, 8 points clear of either side: with a width of 400 and
        // w of 100, x stays within 8 and 272. In a view too narrow for both margins the right one
        // wins.
        const qreal x = std::min(std::max(m_dropAt.x() - w / 2 - 10, 8.0), width() - w - 28);
        const qreal y = std::min(m_dropAt.y() + 18, height() - 34.0); // y up
        // Flips y to Qt's downward axis: at height 600, a y of 566 and a box 24 high put its top
        // at 10.
        const QRectF label(x, height() - y - (std::ceil(h) + 8), std::ceil(w) + 20, std::ceil(h) + 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.7f));
        painter.drawRoundedRect(label, 7, 7);
        painter.setPen(Qt::white);
        painter.setFont(font);
        painter.drawText(label, Qt::AlignCenter, m_dropText);
    }
}

} // namespace kestrava
