/*
 * Stacks the live view, the empty state and the loading card in one grid cell and floats the
 * controls over them by hand. Model, renderer host and editor signals lead to refresh(), which
 * sets visibility, texts and icons from the current state and then calls placeControls(). Resizes
 * and changes to the status or badge content go straight to placeControls(), since they alter only
 * sizes. Clicks write to the model or emit a request.
 */
#include "viewport/ViewportArea.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/SegmentedControl.h"
#include "uikit/Theme.h"
#include "viewport/GizmoBar.h"
#include "viewport/ShotBadge.h"
#include "viewport/ViewportView.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrava {

namespace {

QColor whiteLevel(qreal level) { return grey(level); }

// A rounded card the controls sit on.
class Card : public QWidget {
public:
    Card(QColor fill, qreal radius, QWidget* parent = nullptr) : QWidget(parent), m_fill(fill), m_radius(radius) {}

protected:
    // Paints only the rounded shape, so the corners outside it show what lies behind. The radius
    // goes through points() at each paint, not once at construction.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), points(m_radius), points(m_radius));
    }

private:
    QColor m_fill;
    qreal m_radius;
};

} // namespace

// Takes the current text first and then follows textChanged, so the label is right before the
// first change arrives. The margins set here count towards sizeHint(), which placeControls() uses
// to size the pill.
StatusLabel::StatusLabel(StudioModel& model, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("viewport-status"));
    QFont font = systemFont(11);
    font.setStyleHint(QFont::TypeWriter); // digits that keep their width as counts change
    setFont(font);
    setContentsMargins(points(10), points(5), points(10), points(5));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, Qt::white);
    setPalette(p);
    setText(model.viewportStatus());
    connect(model.status(), &ViewportStatus::textChanged, this, &QLabel::setText);
}

void StatusLabel::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before QLabel starts its own; a widget can have only
        // one active painter at a time. The background has to come first, or it would cover the
        // text.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
        painter.drawRoundedRect(QRectF(rect()), points(7), points(7));
    }
    QLabel::paintEvent(event);
}

// The child widgets start without a parent. The grid adopts the view and the two cards, and the
// loop further down adopts the floating controls, so this widget ends up owning them all.
ViewportArea::ViewportArea(StudioModel& model, EditorState& editor, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_editor(editor),
      m_view(new ViewportView(model, editor)),
      m_empty(new QWidget),
      m_loading(new Card(QColor::fromRgbF(0.2f, 0.2f, 0.21f, 0.8f), 10)),
      m_hint(new QLabel),
      m_quality(new SegmentedControl({title(PreviewQuality::draft), title(PreviewQuality::full)})),
      m_pause(new QToolButton) {
    setObjectName(QStringLiteral("viewport-area"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // The view, the empty state and the loading card share cell 0, 0. The view fills it, while the
    // other two are centred at their own size on top.
    grid->addWidget(m_view, 0, 0);

    // Empty state.
    m_empty->setObjectName(QStringLiteral("viewport-empty"));
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(points(12));
    auto* icon = new QLabel;
    icon->setPixmap(Icons::tinted(QStringLiteral("cube.transparent"), points(44), Theme::dim()));
    auto* title = new QLabel(QStringLiteral("Add a product to start"));
    title->setFont(systemFont(15));
    auto* note = new QLabel(QStringLiteral("Pick one from your Kestrava library on the "
                                           "left, or open a GLB from this computer."));
    note->setFont(systemFont(12));
    note->setStyleSheet(QStringLiteral("color: %1").arg(Theme::dim().name()));
    auto* add = new QPushButton(QStringLiteral("Add a GLB\u2026"));
    add->setObjectName(QStringLiteral("add-glb"));
    add->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: "
                                      "white; border-radius: %2px; padding: %3px "
                                      "%4px; }")
                           .arg(Theme::accent().name())
                           .arg(points(5))
                           .arg(points(4))
                           .arg(points(12)));
    connect(add, &QPushButton::clicked, this, &ViewportArea::addProductsRequested);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget* w : {static_cast<QWidget*>(icon), static_cast<QWidget*>(title), static_cast<QWidget*>(note),
                       static_cast<QWidget*>(add)})
        empty->addWidget(w, 0, Qt::AlignHCenter);
    grid->addWidget(m_empty, 0, 0, Qt::AlignCenter);

    // Loading card.
    m_loading->setObjectName(QStringLiteral("viewport-loading"));
    auto* loading = new QHBoxLayout(m_loading);
    loading->setContentsMargins(points(16), points(16), points(16), points(16));
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum turn the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(points(24), points(6));
    loading->addWidget(spinner);
    loading->addWidget(new QLabel(QStringLiteral("Loading\u2026")));
    grid->addWidget(m_loading, 0, 0, Qt::AlignCenter);

    // Controls: gizmo bar top left, shot badge top centre, hint bottom left,
    // switches bottom right.
    auto* gizmoBar = new GizmoBar(model, editor);
    auto* badge = new ShotBadge(model);
    m_hint->setObjectName(QStringLiteral("viewport-hint"));
    m_hint->setFont(systemFont(11));
    m_hint->setWordWrap(true);
    QPalette hintColours = m_hint->palette();
    hintColours.setColor(QPalette::WindowText, whiteLevel(0.75));
    m_hint->setPalette(hintColours);
    m_quality->setObjectName(QStringLiteral("preview-quality"));
    m_quality->setFixedWidth(points(120));
    m_quality->setToolTip(QStringLiteral("Draft is lighter on the GPU while you "
                                         "move; both sharpen to the same image"));
    // The clamp keeps the array index at 0 or 1 whatever the control reports, so -1 would select
    // entry 0.
    connect(m_quality, &SegmentedControl::picked, this,
            [this](int index) { m_model.setPreviewQuality(allPreviewQualities[size_t(std::clamp(index, 0, 1))]); });
    m_pause->setObjectName(QStringLiteral("viewport-pause"));
    // The click changes only the model. The icon and tooltip follow in refresh(), through the
    // pausedChanged connection.
    connect(m_pause, &QToolButton::clicked, this, [this] { m_model.setPaused(!m_model.paused()); });
    auto* switches = new QWidget;
    auto* row = new QHBoxLayout(switches);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(points(8));
    row->addWidget(m_quality);
    row->addWidget(m_pause);
    // Created before placeControls() is connected to the same textChanged signal. Direct
    // connections run in the order they were made, so the label has its new text by the time it is
    // measured.
    m_status = new StatusLabel(model);

    // The floating controls are placed by hand over the view, so that everywhere
    // else the pointer reaches the view.
    m_gizmoBar = gizmoBar;
    m_badge = badge;
    m_switches = switches;
    for (QWidget* w : {static_cast<QWidget*>(gizmoBar), static_cast<QWidget*>(badge), static_cast<QWidget*>(m_hint),
                       switches, static_cast<QWidget*>(m_status)})
        w->setParent(this);

    // The braced list compiles only while these signals share one signature. A signal with other
    // parameters needs its own connect call, as the loading and gizmo signals have because they
    // come from other classes.
    for (auto signal : {&StudioModel::itemsChanged, &StudioModel::rendererChanged, &StudioModel::selectionChanged,
                        &StudioModel::selectedLightChanged, &StudioModel::selectedIDsChanged,
                        &StudioModel::previewQualityChanged, &StudioModel::pausedChanged})
        connect(&m_model, signal, this, &ViewportArea::refresh);
    connect(&m_model.rendererHost(), &RendererHost::loadingChanged, this, &ViewportArea::refresh);
    connect(&editor, &EditorState::gizmoChanged, this, &ViewportArea::refresh);
    // The bar is placed by hand: a longer status needs it placed again, or the status is clipped
    // and the switches overlap.
    connect(model.status(), &ViewportStatus::textChanged, this, &ViewportArea::placeControls);
    // So does the badge, whose text and button come and go with the shot.
    connect(badge, &ShotBadge::contentChanged, this, &ViewportArea::placeControls);
    // Has to come after the bar, badge, switches and status are assigned, since refresh()
    // dereferences them. It also shows the controls, which setParent() leaves hidden.
    refresh();
}

// Picks the text by precedence: a selected light first, then no selection, then a single product,
// then a group. The last two also depend on the gizmo mode.
QString ViewportArea::hint() const {
    if (m_model.selectedLight())
        return QStringLiteral("Drag an arrow to move the light along it (Shift "
                              "snaps to 5 cm) \u00B7 drag the dot to "
                              "slide it");
    if (!m_model.selection())
        return QStringLiteral("Click a product to select it (Shift-click for more, Ctrl-drag a box) "
                              "\u00B7 drag to "
                              "orbit \u00B7 Shift-drag to pan \u00B7 scroll to zoom");
    if (!m_model.isGroupSelection()) {
        switch (m_editor.gizmo()) {
        case GizmoMode::move:
            return QStringLiteral("Drag an arrow to move along it (Shift snaps to 5 "
                                  "cm) \u00B7 drag the product to "
                                  "slide it on the floor \u00B7 F frames it");
        case GizmoMode::rotate:
            return QStringLiteral("Drag the ring to turn the product (Shift snaps to "
                                  "15\u00B0) \u00B7 F frames it");
        case GizmoMode::scale:
            return QStringLiteral("Drag a handle to scale the product (Shift snaps "
                                  "to 0.05) \u00B7 F frames it");
        }
    }
    // Only a group selection gets here with one of the three gizmo modes, so the plural wording
    // fits.
    const QString n = QString::number(m_model.selectedIDs().size());
    switch (m_editor.gizmo()) {
    case GizmoMode::move:
        return n + QStringLiteral(" products \u00B7 drag any of them or an arrow "
                                  "to move them together \u00B7 "
                                  "Shift-click adds or removes one");
    case GizmoMode::rotate:
        return n + QStringLiteral(" products \u00B7 drag the ring to turn them "
                                  "about their middle (Shift snaps to "
                                  "15\u00B0)");
    case GizmoMode::scale:
        return n + QStringLiteral(" products \u00B7 drag a handle to scale them "
                                  "and the space between them (Shift "
                                  "snaps to 0.05)");
    }
    return {};
}

// Rebuilds the whole display state from the model on each call, so it does not matter which signal
// arrived or whether several arrive in a row.
void ViewportArea::refresh() {
    // The loading test keeps the empty state and the loading card from showing together while the
    // first product loads.
    m_empty->setVisible(m_model.items().isEmpty() && !m_model.rendererHost().loading());
    m_loading->setVisible(m_model.rendererHost().loading());
    // Without a renderer there is no picture to control, so the floating controls are hidden as a
    // group.
    const bool controls = m_model.renderer() != nullptr;
    for (QWidget* w : {m_gizmoBar, static_cast<QWidget*>(m_badge), static_cast<QWidget*>(m_hint), m_switches,
                       static_cast<QWidget*>(m_status)}) {
        w->setVisible(controls);
        // Keeps the controls above the view and the two cards. The last one raised, the status,
        // ends up on top.
        w->raise();
    }
    // The new text must be in place before placeControls() below, which derives the hint's width
    // and height from it.
    m_hint->setText(hint());
    m_quality->setCurrent(m_model.previewQuality() == PreviewQuality::draft ? 0 : 1);
    const bool paused = m_model.paused();
    m_pause->setIcon(Icons::icon(paused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill")));
    m_pause->setToolTip(paused ? QStringLiteral("Resume the live view (P)")
                               : QStringLiteral("Pause the live view (P)"));
    placeControls();
}

// The floating controls are outside the grid, so no layout moves them when the size changes.
void ViewportArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeControls();
}

// Works in dependent steps: the gizmo bar limits the badge, the switches anchor the status, and
// both of those limit the hint.
void ViewportArea::placeControls() {
    const int m = points(12), gap = points(8);
    const QRect gizmoBar(QPoint(m, m), m_gizmoBar->sizeHint());
    m_gizmoBar->setGeometry(gizmoBar);
    // The badge is centred over the view where that leaves it clear of the gizmo bar; else it keeps
    // to the room right of the bar, where it takes the shape that room gives it.
    const int roomLeft = gizmoBar.right() + 1 + gap, roomRight = width() - m;
    // The lower bound of 1 keeps the requested width positive when the view is narrower than the
    // gizmo bar and its margins.
    const QSize badge = m_badge->sizeFor(std::max(1, roomRight - roomLeft));
    // With a margin of 12, a gap of 8, a bar 200 wide and a badge 300 wide, roomLeft is 220. A
    // view 800 wide centres the badge at 250; one 600 wide would centre it at 150, under the bar,
    // so it starts at 220. The outer max lets the bar win when the room is too small for both.
    const int badgeLeft = std::max(roomLeft, std::min((width() - badge.width()) / 2, roomRight - badge.width()));
    m_badge->setGeometry(QRect(QPoint(badgeLeft, m), badge));
    // The bottom bar, from the right: the switches, then the status, which keeps the room of the
    // widest one so far so the bar does not jump as it changes. The hint takes the room left of
    // them on as many lines as it then needs. In a narrow view the status goes above the
    // switches, and where that still leaves the hint too little room, the hint goes above both,
    // across the view.
    const QSize switches = m_switches->sizeHint(), status = m_status->sizeHint();
    // Only ever grows, so a shorter status does not hand its room back to the hint.
    m_statusWidth = std::max(m_statusWidth, status.width());
    const int minHint = points(120);
    const int bottom = height() - m;
    // The three margins are the left edge, the right edge and the space between hint and bar. With
    // margin 12, gap 8, switches 200 and status 150, a view 800 wide leaves 406 and keeps one row;
    // one 500 wide leaves 106, under the 120 minimum, and stacks the status.
    const bool oneRow = width() - 3 * m - switches.width() - gap - m_statusWidth >= minHint;
    const int barWidth = oneRow ? switches.width() + gap + m_statusWidth : std::max(switches.width(), m_statusWidth);
    const QRect switchesRect(QPoint(width() - m - switches.width(), bottom - switches.height()), switches);
    m_switches->setGeometry(switchesRect);
    // Uses the status's present width, not the reserved one, so its right edge stays put and the
    // slack falls on its left.
    const QRect statusRect =
        oneRow ? QRect(QPoint(switchesRect.left() - gap - status.width(), switchesRect.center().y() - status.height() / 2),
                       status)
               : QRect(QPoint(width() - m - status.width(), switchesRect.top() - gap - status.height()), status);
    m_status->setGeometry(statusRect);
    const int oneLine = m_hint->fontMetrics().horizontalAdvance(m_hint->text()) + 1;
    // For one row this repeats the test above and holds. For a stacked bar it asks again with the
    // narrower width: with the same sizes, 500 leaves 264 beside the bar, while 350 leaves 114 and
    // sends the hint above.
    const bool beside = width() - 3 * m - barWidth >= minHint;
    // No wider than the text on one line, so a short hint does not cover more of the view than it
    // needs.
    const int hintWidth = std::max(1, std::min(oneLine, beside ? width() - 3 * m - barWidth : width() - 2 * m));
    const int hintHeight = m_hint->heightForWidth(hintWidth);
    // Beside the bar, centred on the switches' row and never below the margin; else above it.
    const int top = beside ? std::min(switchesRect.center().y() - hintHeight / 2, bottom - hintHeight)
                           : std::min(statusRect.top(), switchesRect.top()) - gap - hintHeight;
    // For a tall hint the bottom margin wins over centring: with bottom 588, switches 30 high and
    // a hint 60 high, centring gives top 542, which would end at 602, so the top becomes 528.
    m_hint->setGeometry(QRect(QPoint(m, top), QSize(hintWidth, hintHeight)));
}

} // namespace kestrava
