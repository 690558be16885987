#include "inspector/InspectorPanel.h"

#include "CameraPage.h"
#include "EnvironmentPage.h"
#include "GroupPage.h"
#include "LightPage.h"
#include "ProductPage.h"

#include "studio/EditorState.h"
#include "studio/StudioModel.h"
#include "uikit/Theme.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrava {

namespace {

enum class PageKind { group, product, light, camera, environment };

struct Choice {
    PageKind kind;
    QString subject; // what the page edits: the same subject keeps a drag going across new shapes
    QString shape;   // what the page's rows are
};

// The page for the model's selection, first match wins, and the shape it would have now; with
// nothing selected, the page the editor shows.
Choice choosePage(const StudioModel& model, const EditorState& editor) {
    if (model.isGroupSelection()) return {PageKind::group, QStringLiteral("group"), GroupPage::shape(model)};
    const std::optional<SceneItem> item = model.selectedItem();
    const std::optional<int> index = model.selectedIndex();
    if (item && index) return {PageKind::product, item->id.toString(), ProductPage::shape(model, *index)};
    if (const std::optional<StudioLight> light = model.selectedLightValue())
        return {PageKind::light, light->id.toString(), LightPage::shape(*light)};
    if (editor.page() == ScenePage::camera)
        return {PageKind::camera, QStringLiteral("camera"), CameraPage::shape(model)};
    return {PageKind::environment, QStringLiteral("environment"), EnvironmentPage::shape(model)};
}

// The column's scroll bar lies over the page instead of taking its width, so a page that fits the
// column still fits when it grows taller than the window.
class OverlayScrollBarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returned) const override {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returned);
    }
};

} // namespace

InspectorPanel::InspectorPanel(StudioModel& model, EditorState& editor, InspectorServices services, QWidget* parent)
    : QScrollArea(parent), m_model(model), m_editor(editor), m_services(std::move(services)) {
    setObjectName(QStringLiteral("inspector"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* overlay = new OverlayScrollBarStyle;
    overlay->setParent(this);
    verticalScrollBar()->setStyle(overlay);
    setWidgetResizable(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Theme::panel());
    setPalette(colours);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(false);

    // Every published property of the model and of the editor's state can change what the page
    // shows.
    const QMetaMethod follow = metaObject()->method(metaObject()->indexOfMethod("scheduleSync()"));
    for (const QObject* source : std::initializer_list<const QObject*>{&model, &editor}) {
        const QMetaObject* meta = source->metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal()) connect(source, property.notifySignal(), this, follow);
        }
    }
    // So can what the model's children announce themselves: the look, the floor and the skies,
    // the shots, and the loading flag.
    for (auto changed :
         {&StudioLook::changed, &StudioLook::floorChanged, &StudioLook::skiesChanged, &StudioLook::skyChanged})
        connect(&model.look(), changed, this, &InspectorPanel::scheduleSync);
    for (auto changed : {&ShotList::shotsChanged, &ShotList::currentShotChanged})
        connect(&model.shotList(), changed, this, &InspectorPanel::scheduleSync);
    connect(&model.rendererHost(), &RendererHost::loadingChanged, this, &InspectorPanel::scheduleSync);
    sync();
}

QWidget* InspectorPanel::page() const { return m_page; }

void InspectorPanel::scheduleSync() {
    if (m_pending) return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_pending) sync();
    });
}

void InspectorPanel::sync() {
    m_pending = false;
    const Choice choice = choosePage(m_model, m_editor);
    // A drag that changes the page's shape (moving a roughness that came from a texture) keeps
    // its rows until it ends.
    if (m_page && (choice.shape == m_shape || (choice.subject == m_subject && m_page->gestureOpen()))) {
        m_page->refresh();
        return;
    }
    if (m_page) {
        // Another subject: a drag still running ends on the item it began on.
        m_page->endGesture();
        // Later: the page may be in the middle of delivering the click that changed the scene.
        QWidget* old = takeWidget();
        old->hide();
        old->deleteLater();
    }
    m_subject = choice.subject;
    m_shape = choice.shape;
    switch (choice.kind) {
    case PageKind::group:
        m_page = new GroupPage(m_model);
        break;
    case PageKind::product:
        m_page = new ProductPage(m_model, m_services, *m_model.selectedIndex());
        break;
    case PageKind::light:
        m_page = new LightPage(m_model, *m_model.selectedLightValue());
        break;
    case PageKind::camera:
        m_page = new CameraPage(m_model);
        break;
    case PageKind::environment:
        m_page = new EnvironmentPage(m_model, m_services);
        break;
    }
    connect(m_page, &InspectorPage::gestureClosed, this, &InspectorPanel::scheduleSync);
    // The page fills the column's width; sections follow each other with no gap.
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("inspectorColumn"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_page);
    layout->addStretch(1);
    setWidget(column);
}

} // namespace kestrava
