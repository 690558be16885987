#include "app/EditorView.h"

#include "app/TopBar.h"
#include "assistant/AssistantModel.h"
#include "assistant/AssistantViews.h"
#include "inspector/InspectorPanel.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/DarkTheme.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava {
namespace {

// Stands where a panel goes until the panel itself is installed.
class PanelPlace : public QWidget {
public:
    PanelPlace(const char* name, const QString& caption, QColor background)
        : m_caption(caption), m_background(std::move(background)) {
        setObjectName(QLatin1String(name));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), m_background);
        painter.setFont(systemFont(11.5));
        painter.setPen(grey(0.4));
        painter.drawText(rect(), Qt::AlignCenter, m_caption);
    }

private:
    QString m_caption;
    QColor m_background;
};

// The assistant panel's width (the inspector column's, which it covers) and its distance from the
// top, which keeps the top bar uncovered; the launcher's distance from the trailing and bottom edges.
constexpr qreal assistantWidth = InspectorPanel::columnWidth;
constexpr qreal assistantTop = 45;
constexpr qreal launcherInset = 12;

// Slides the panel between its place and just past the trailing edge, fading it on the way.
void slide(QWidget* panel, const QRect& from, const QRect& to, bool in, std::function<void()> done) {
    auto* fade = new QGraphicsOpacityEffect(panel);
    panel->setGraphicsEffect(fade);
    auto* group = new QParallelAnimationGroup(panel);
    const auto animate = [group](QObject* target, const char* property, const QVariant& start, const QVariant& end) {
        auto* animation = new QPropertyAnimation(target, property, group);
        animation->setDuration(150);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(start);
        animation->setEndValue(end);
        group->addAnimation(animation);
    };
    animate(panel, "geometry", from, to);
    animate(fade, "opacity", in ? 0.0 : 1.0, in ? 1.0 : 0.0);
    QObject::connect(group, &QAbstractAnimation::finished, panel, [panel, done = std::move(done)] {
        // Drawn directly again: the effect renders the whole panel into a picture.
        panel->setGraphicsEffect(nullptr);
        done();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

QWidget* divider(Qt::Orientation orientation) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("divider"));
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, Theme::line());
    line->setPalette(p);
    return line;
}

} // namespace

EditorView::EditorView(StudioModel& model, EditorState& state, const Commands& commands, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_state(state),
      m_topBar(new TopBar(model, commands, this)),
      m_left(new QWidget),
      m_library(new PanelPlace("libraryPanel", QStringLiteral("Library"), Theme::panel())),
      m_hierarchy(new PanelPlace("hierarchyPanel", QStringLiteral("Scene"), Theme::panel())),
      m_viewport(new PanelPlace("viewportArea", QStringLiteral("Viewport"), Theme::window())),
      m_inspector(new PanelPlace("inspectorPanel", QStringLiteral("Inspector"), Theme::panel())),
      m_shots(new PanelPlace("shotsStrip", QStringLiteral("Shots"), Theme::panel())) {
    setObjectName(QStringLiteral("editorView"));
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::window());
    p.setColor(QPalette::WindowText, grey(defaultTextLevel));
    setPalette(p);

    // The viewport grows and shrinks with the window; the strips keep their sizes, and the left
    // column follows the window a little (leftColumnWidth, sceneTreeHeight).
    m_left->setObjectName(QStringLiteral("leftColumn"));
    m_left->setFixedWidth(leftColumnWidth(0));
    m_left->installEventFilter(this);
    auto* leftLayout = new QVBoxLayout(m_left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(m_library, 1);
    leftLayout->addWidget(divider(Qt::Horizontal));
    leftLayout->addWidget(m_hierarchy);
    m_hierarchy->setFixedHeight(sceneTreeHeight(0, 0));
    m_viewport->setMinimumSize(points(320), points(240));
    m_viewport->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_inspector->setFixedWidth(points(InspectorPanel::columnWidth));
    m_shots->setFixedHeight(points(120));

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    middle->addWidget(m_left);
    middle->addWidget(divider(Qt::Vertical));
    middle->addWidget(m_viewport, 1);
    middle->addWidget(divider(Qt::Vertical));
    middle->addWidget(m_inspector);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_topBar);
    layout->addWidget(divider(Qt::Horizontal));
    layout->addLayout(middle, 1);
    layout->addWidget(divider(Qt::Horizontal));
    layout->addWidget(m_shots);

    connect(&model, &StudioModel::errorChanged, this, &EditorView::showError);
    connect(&state, &EditorState::showRenderSheetChanged, this, &EditorView::showRenderSheet);
}

void EditorView::setAssistant(AssistantModel* assistant) {
    m_assistant = assistant;
    m_launcher = new AssistantLauncher(assistant, this);
    connect(assistant, &AssistantModel::openChanged, this, &EditorView::showAssistant);
    showAssistant();
}

QRect EditorView::panelGeometry() const {
    return {width() - points(assistantWidth), points(assistantTop), points(assistantWidth),
            height() - points(assistantTop)};
}

void EditorView::showAssistant() {
    if (!m_assistant) return;
    const bool open = m_assistant->isOpen();
    m_launcher->setVisible(!open);
    const QRect place = panelGeometry();
    const QRect away = place.translated(place.width(), 0);
    if (open && !m_panel) {
        // A new panel each time: closing discards the draft.
        m_panel = new AssistantPanel(m_assistant, m_assistant->engine(), &m_model, this);
        m_panel->setGeometry(away);
        m_panel->show();
        slide(m_panel, away, place, true, [this] {
            if (m_panel) m_panel->setGeometry(panelGeometry());
        });
    } else if (!open && m_panel) {
        AssistantPanel* leaving = m_panel;
        m_panel = nullptr;
        slide(leaving, leaving->geometry(), away, false, [leaving] { leaving->deleteLater(); });
    }
    raiseAssistant();
}

void EditorView::raiseAssistant() {
    if (m_launcher) m_launcher->raise();
    if (m_panel) m_panel->raise();
}

int EditorView::leftColumnWidth(int windowWidth) {
    // 260 points up to a 1280-point window, then 3/8 of any width beyond, up to 340 points: from
    // 320 points on (a 1440-point window), the library's two columns of cards show whole names.
    return std::clamp(points(260) + (windowWidth - points(1280)) * 3 / 8, points(260), points(340));
}

int EditorView::sceneTreeHeight(int columnHeight, int libraryHeight) {
    // 300 points in tall windows; a third of a lower column, so the library above keeps a whole
    // row of cards, but room for a scene of one product and one light (200 points) at the least.
    // In the lowest windows the library's row comes first: the tree, which scrolls, keeps its
    // header and a few rows.
    const int tree = std::clamp(columnHeight / 3, points(200), points(300));
    return std::max(std::min(tree, columnHeight - libraryHeight - 1), points(100));
}

bool EditorView::eventFilter(QObject* watched, QEvent* event) {
    // Resized, or the library asks for other room (another source shown).
    if (watched == m_left && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        m_hierarchy->setFixedHeight(sceneTreeHeight(m_left->height(), m_library->minimumSizeHint().height()));
    return QWidget::eventFilter(watched, event);
}

void EditorView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeRenderSheet();
    m_left->setFixedWidth(leftColumnWidth(width()));
    if (m_launcher)
        m_launcher->move(width() - points(launcherInset) - m_launcher->width(),
                         height() - points(launcherInset) - m_launcher->height());
    if (m_panel) m_panel->setGeometry(panelGeometry());
}

void EditorView::replace(QWidget*& place, QWidget* panel) {
    // The panel takes over its place's size rules.
    panel->setMinimumSize(place->minimumSize());
    panel->setMaximumSize(place->maximumSize());
    panel->setSizePolicy(place->sizePolicy());
    delete place->parentWidget()->layout()->replaceWidget(place, panel);
    delete place;
    place = panel;
    panel->show();
    // The assistant stays over the panels.
    raiseAssistant();
}

void EditorView::showError() {
    const std::optional<QString> error = m_model.error();
    if (!error) {
        if (m_alert) m_alert->close();
        return;
    }
    // One alert: a failure while it is open replaces its text.
    if (m_alert) {
        m_alert->setText(*error);
        return;
    }
    m_alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Kestrava Studio"), *error, QMessageBox::Ok, window());
    m_alert->setObjectName(QStringLiteral("errorAlert"));
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert->setWindowModality(Qt::WindowModal);
    // However it is dismissed, the error is cleared so the alert does not come back.
    connect(m_alert, &QMessageBox::finished, this, [this] { m_model.setError(std::nullopt); });
    m_alert->open();
}

void EditorView::showRenderSheet() {
    if (!m_state.showRenderSheet()) return;
    if (!m_makeRenderSheet) {
        // The render dialog takes this place; until then the request has nowhere to go.
        m_state.setShowRenderSheet(false);
        return;
    }
    QWidget* sheet = m_makeRenderSheet(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QObject::destroyed, this, [this] { m_state.setShowRenderSheet(false); });
    m_renderSheet = sheet;
    placeRenderSheet();
    sheet->show();
    // Again once the window system has given it its frame.
    QTimer::singleShot(0, this, &EditorView::placeRenderSheet);
}

void EditorView::placeRenderSheet() {
    // Behind the sign-in screen the editor has no middle to hang from: the sheet is centred on
    // the window as dialogs are.
    if (!m_renderSheet || !isVisible()) return;
    QWidget* sheet = m_renderSheet;
    // The middle of the editor, between the top bar's divider and the shots strip's, is the room
    // it has, frame included; a sheet that needs more scrolls its forms.
    const QSize frame = sheet->frameGeometry().size() - sheet->size();
    sheet->setMaximumHeight(m_left->height() - frame.height());
    sheet->move(mapToGlobal(QPoint((width() - sheet->width() - frame.width()) / 2, m_left->y())));
    if (QLayout* layout = sheet->layout()) layout->invalidate();
}

void EditorView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void EditorView::dropEvent(QDropEvent* event) {
    const std::optional<QString> refused = m_model.drop(event->mimeData()->urls(), std::nullopt, std::nullopt);
    if (refused) {
        m_model.setError(*refused);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

} // namespace kestrava
