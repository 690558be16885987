/*
 * Builds the editor's top bar and the Add menu, whose entries call the studio model directly or
 * the given product chooser. Undo, redo, render and adding a product run as shared actions,
 * fetched from the commands once in the constructor, so those must exist before the bar is built.
 * State flows one way: signals from the model's parts lead to one refresh, which reads everything
 * again and keeps no copy. The progress button and the spinning arc appear only while there is
 * something to report.
 */
#include "app/TopBar.h"

#include "app/Commands.h"
#include "output/RenderChoices.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrava {
namespace {

// A small spinning arc, shown while the model converts a product or builds its renderer.
class BusyIndicator : public QWidget {
public:
    // Each tick turns the arc by 30 degrees, so twelve ticks of 50 ms make a full turn in 0.6
    // seconds. The angle wraps at 360 and so stays within 0 to 330.
    explicit BusyIndicator(QWidget* parent) : QWidget(parent) {
        setFixedSize(points(16), points(16));
        m_timer.setInterval(50);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only between show and hide, so a hidden indicator causes no wakeups or
    // repaints. The top bar therefore controls the animation with setVisible alone.
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Drawn two pixels in from the edges, so that the two-pixel stroke, which is centred on
        // the outline, isn't cut off by the widget's bounds.
        const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
        painter.setPen(QPen(Theme::line(), 2));
        painter.drawEllipse(ring);
        painter.setPen(QPen(grey(0.8), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negated start
        // makes the arc turn clockwise as m_angle grows: 30 becomes -480, and the span is 100
        // degrees.
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

QToolButton* historyButton(const char* name, const char* symbol, const QString& tip, QAction* command,
                           QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setProperty("bordered", true);
    button->setIcon(Icons::icon(QLatin1String(symbol)));
    button->setIconSize(QSize(points(16), points(16)));
    button->setToolTip(tip);
    // The same command as the menu item; the button's own enabled state follows the history.
    QObject::connect(button, &QToolButton::clicked, command, &QAction::trigger);
    return button;
}

} // namespace

// The returned menu belongs to `parent`. Its items keep a reference to `model`, which is also the
// context of their connections, so an item does nothing once the model is destroyed. The chooser
// is copied into its connection, so the caller's function object may be a temporary.
QMenu* makeAddMenu(StudioModel& model, const std::function<void()>& chooseProducts, QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("addMenu"));
    menu->addAction(QStringLiteral("Product (GLB, OBJ, USDZ, STL)…"), menu, chooseProducts)
        ->setObjectName(QStringLiteral("addProductFile"));
    menu->addSeparator();
    // Fills one submenu from either the stages or the shapes. Capturing by reference is fine here
    // because the lambda is called only inside this function; the items' own lambdas outlive it
    // and so take the primitive by value.
    const auto addPrimitives = [&](const QString& submenu, const char* name, bool stages) {
        QMenu* sub = menu->addMenu(submenu);
        sub->setObjectName(QLatin1String(name));
        for (Primitive primitive : stages ? Primitive::stages() : Primitive::shapes()) {
            const QString title = QString::fromUtf8(primitive.title());
            QAction* item = sub->addAction(Icons::icon(QString::fromUtf8(primitive.icon())), title, &model,
                                           [&model, primitive] { model.addPrimitive(primitive); });
            // Object names are built from the visible title without its spaces, so a title "Round
            // Plate" would give "addRoundPlate". Rewording a title therefore also changes the name
            // by which its action can be found.
            item->setObjectName(QStringLiteral("add") + QString(title).remove(u' '));
        }
    };
    addPrimitives(QStringLiteral("Object"), "objectMenu", false);
    addPrimitives(QStringLiteral("Stage"), "stageMenu", true);
    menu->addSeparator();
    for (StudioLight::Kind kind : {StudioLight::Kind::area, StudioLight::Kind::spot, StudioLight::Kind::point}) {
        QAction* item = menu->addAction(Icons::icon(icon(kind)), rawValue(kind) + QStringLiteral(" light"), &model,
                                        [&model, kind] { model.addLight(kind); });
        item->setObjectName(QStringLiteral("add") + rawValue(kind) + QStringLiteral("Light"));
    }
    return menu;
}

// While a final render runs: how far it is, as the render dialog says it, over a thin bar; a click
// shows the dialog again.
class TopBar::RenderProgress : public QPushButton {
public:
    // The label and the bar start without a parent; adding them to the column, which is this
    // button's layout, makes them its children, and they are deleted with it.
    explicit RenderProgress(QWidget* parent) : QPushButton(parent), m_line(new QLabel), m_bar(new QProgressBar) {
        setObjectName(QStringLiteral("renderProgress"));
        setToolTip(QStringLiteral("Show the render's progress (Ctrl+R)"));
        setAutoDefault(false);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(points(10), points(3), points(10), points(4));
        column->setSpacing(points(2));
        m_line->setObjectName(QStringLiteral("renderProgressLine"));
        m_line->setFont(systemFont(11));
        // The clicks are the button's.
        m_line->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_line);
        m_bar->setObjectName(QStringLiteral("renderProgressBar"));
        m_bar->setTextVisible(false);
        // The bar counts in thousandths, so it can move within a single step of the job: a value
        // of 250 fills a quarter of it.
        m_bar->setRange(0, 1000);
        m_bar->setFixedHeight(points(3));
        m_bar->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 1px; }"
                                            "QProgressBar::chunk { background: %2; border-radius: 1px; }")
                                 .arg(grey(0.3).name(), Theme::accent().name()));
        column->addWidget(m_bar);
        setMinimumWidth(points(130));
    }

    void showProgress(const StillProgress& progress) {
        m_line->setText(progressLine(progress.done, progress.total, false));
        m_bar->setValue(progressThousandths(progress.done, progress.total, progress.within));
    }

    // A push button works out its size from its own text and icon, and this one has neither, so
    // the size comes from the layout that holds the label and the bar.
    QSize sizeHint() const override { return layout()->sizeHint(); }

private:
    QLabel* const m_line;
    QProgressBar* const m_bar;
};

TopBar::TopBar(StudioModel& model, const Commands& commands, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_name(new QLabel(this)),
      m_edited(new QLabel(QStringLiteral("Edited"), this)),
      m_busy(new BusyIndicator(this)),
      m_undo(historyButton("undoButton", "arrow.uturn.backward", QStringLiteral("Undo (Ctrl+Z)"),
                           commands.action(QStringLiteral("undo")), this)),
      m_redo(historyButton("redoButton", "arrow.uturn.forward", QStringLiteral("Redo (Ctrl+Shift+Z)"),
                           commands.action(QStringLiteral("redo")), this)),
      m_add(new QPushButton(Icons::icon(QStringLiteral("plus")), QStringLiteral("Add"), this)),
      m_renderProgress(new RenderProgress(this)),
      m_render(new QPushButton(QStringLiteral("Render  Ctrl+R"), this)),
      m_account(new QWidget(this)) {
    setObjectName(QStringLiteral("topBar"));
    setFixedHeight(points(44));
    m_name->setObjectName(QStringLiteral("sceneName"));
    m_name->setFont(systemFont(13, QFont::DemiBold));
    m_edited->setObjectName(QStringLiteral("editedMark"));
    m_edited->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::dim().name()));
    m_busy->setObjectName(QStringLiteral("busyIndicator"));
    m_add->setObjectName(QStringLiteral("addButton"));
    // The menu gets the action itself, looked up now, and triggers it on a click. Choosing a
    // product file here thus runs the same command as its other entry points.
    m_add->setMenu(makeAddMenu(
        model, [addProduct = commands.action(QStringLiteral("addProduct"))] { addProduct->trigger(); }, this));
    m_render->setObjectName(QStringLiteral("renderButton"));
    m_render->setProperty("prominent", true);
    m_render->setContentsMargins(points(4), 0, points(4), 0);
    connect(m_render, &QPushButton::clicked, commands.action(QStringLiteral("render")), &QAction::trigger);
    // The dialog shows the running job's progress, and its Keep Editing closes it again.
    connect(m_renderProgress, &QPushButton::clicked, commands.action(QStringLiteral("render")), &QAction::trigger);
    m_account->setObjectName(QStringLiteral("accountButton"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(points(12), 0, points(12), 0);
    layout->setSpacing(points(8));
    layout->addWidget(m_name);
    layout->addWidget(m_edited);
    layout->addStretch(1);
    layout->addWidget(m_busy);
    layout->addWidget(m_undo);
    layout->addWidget(m_redo);
    layout->addWidget(m_add);
    layout->addWidget(m_renderProgress);
    layout->addWidget(m_render);
    layout->addSpacing(points(4));
    layout->addWidget(m_account);

    // Each loop's list holds signals of one signature, which lets a single connect serve them. Any
    // new state that refresh reads needs its change signal connected here too, or the bar will
    // show an old value.
    for (auto changed : {&StudioModel::itemsChanged, &StudioModel::rendererChanged})
        connect(&model, changed, this, &TopBar::refresh);
    connect(&model.rendererHost(), &RendererHost::loadingChanged, this, &TopBar::refresh);
    connect(&model.renderJobs(), &RenderJobs::stillProgressChanged, this, &TopBar::refresh);
    for (auto changed : {&UndoHistory::canUndoChanged, &UndoHistory::canRedoChanged})
        connect(&model.undoHistory(), changed, this, &TopBar::refresh);
    for (auto changed : {&DocumentState::documentURLChanged, &DocumentState::isDirtyChanged})
        connect(&model.document(), changed, this, &TopBar::refresh);
    // The signals report only later changes, so the first state has to be read here.
    refresh();
}

// Puts `button` in the place of the current account widget, at first the empty one from the
// constructor, and deletes that one. The swap comes before the deletion because the layout finds
// the position by the old widget. It can be called again with another widget, but not with the one
// already installed.
void TopBar::setAccountButton(QWidget* button) {
    delete layout()->replaceWidget(m_account, button); // the old widget's layout item is ours to delete
    delete m_account;
    m_account = button;
}

// Safe to repeat at any time, since it sets every part from the current state, whichever signal
// called it.
void TopBar::refresh() {
    const std::optional<QUrl> document = m_model.document().documentURL();
    // A saved scene goes by its file name without the last suffix, so "table.v2.ext" shows as
    // "table.v2". Without a document URL the model's scene name is used.
    m_name->setText(document ? QFileInfo(document->toLocalFile()).completeBaseName() : m_model.sceneName());
    m_edited->setVisible(m_model.document().isDirty());
    m_busy->setVisible(m_model.rendererHost().loading());
    m_undo->setEnabled(m_model.undoHistory().canUndo());
    m_redo->setEnabled(m_model.undoHistory().canRedo());
    // Rendering needs a renderer, so the button stays disabled until the model has one;
    // rendererChanged brings the call that enables it.
    m_render->setEnabled(m_model.renderer() != nullptr);
    const std::optional<StillProgress> progress = m_model.renderJobs().stillProgress();
    // No progress value means no still is being rendered, and the button is hidden. Its text and
    // bar are updated only when there is a value, as the optional must not be read empty.
    m_renderProgress->setVisible(progress.has_value());
    if (progress) m_renderProgress->showProgress(*progress);
}

// Paints the panel colour over the whole bar; the child widgets draw themselves on top afterwards.
void TopBar::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), Theme::panel()); }

} // namespace kestrava
