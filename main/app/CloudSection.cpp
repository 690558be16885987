/*
 * Runs the workspace menu and the cloud page, which shows either the library's models or its
 * configured products in one grid. setKind chooses the source behind the shared Thumbnails proxy:
 * the model list directly, or the configurator list through a text filter. KestravaLibrary holds
 * the entries, the error and the sets of busy ids, and its signals bring each widget back to its
 * own refresh. pageWhenShown asks for another page when a card near the end of the rows is on
 * screen, while a click goes through open to a coroutine that fetches the entry and adds it to the
 * scene.
 */
#include "app/CloudSection.h"

#include "app/LibraryRows.h"
#include "libraries/KestravaLibrary.h"
#include "libraries/LibraryLists.h"
#include "libraries/Thumbnails.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/ProductCard.h"
#include "uikit/SegmentedControl.h"
#include "uikit/Theme.h"

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrava {
namespace {

const QString kindKey = QStringLiteral("libraryKind");

// Runs on after the click that started it, whatever the panel shows meanwhile.
QCoro::Task<> downloadAndAdd(QPointer<KestravaLibrary> library, QPointer<StudioModel> model,
                             QPointer<CloudModelList> list, LibraryModel entry) {
    if (list) list->setFailure(entry.id, std::nullopt);
    try {
        const QUrl file = co_await library->download(entry);
        if (model) model->add(file, false, entry);
    } catch (...) {
        const QString message = describe(std::current_exception());
        if (model) model->setError(QStringLiteral("Could not open ") + entry.title + QStringLiteral(": ") + message);
        if (list) list->setFailure(entry.id, message);
    }
}

QCoro::Task<> fetchAndAdd(QPointer<KestravaLibrary> library, QPointer<StudioModel> model,
                          QPointer<ConfiguratorList> list, std::function<QCoro::Task<ConfigRef>(QUrl)> fetch,
                          std::function<void(ConfigRef)> add, LibraryConfigurator entry) {
    // fetch and add are copies too, so replacing the section's functions while a fetch is under
    // way leaves this run with the ones it started with.
    if (list) list->setFailure(entry.id, std::nullopt);
    try {
        const ConfigRef config = co_await fetch(entry.configURL);
        if (model) add(config);
    } catch (...) {
        const QString message = describe(std::current_exception());
        if (model) model->setError(QStringLiteral("Could not open ") + entry.name + QStringLiteral(": ") + message);
        if (list) list->setFailure(entry.id, message);
    }
    // Reached after success and failure alike, or the product could not be clicked again. The set
    // is read afresh because other products may have been marked during the await: if a and b are
    // both opening and a finishes, only a is removed and b stays marked.
    if (library) {
        QSet<QString> opening = library->opening();
        opening.remove(entry.id);
        library->setOpening(opening);
    }
}

QCoro::Task<> loadMore(QPointer<KestravaLibrary> library, bool models) {
    try {
        if (models)
            co_await library->loadMoreModels();
        else
            co_await library->loadMoreConfigurators();
    } catch (...) {
        // The page is asked for again when its card next comes on screen.
    }
}

} // namespace

// ---- Workspace menu ---------------------------------------------------------------------------

WorkspaceMenu::WorkspaceMenu(KestravaLibrary& library, QWidget* parent) : QToolButton(parent), m_library(library) {
    setObjectName(QStringLiteral("workspaceMenu"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFont(systemFont(11.5));
    setToolTip(QStringLiteral("The workspace to show. Switching it here switches it on the website too."));
    // setMenu does not take ownership, so the button is made the menu's parent to have it deleted
    // along with it.
    setMenu(new QMenu(this));
    connect(&library, &KestravaLibrary::workspacesChanged, this, &WorkspaceMenu::refresh);
    connect(&library, &KestravaLibrary::currentChanged, this, &WorkspaceMenu::refresh);
    refresh();
}

void WorkspaceMenu::refresh() {
    const std::optional<Workspace>& current = m_library.current();
    setText(current ? current->name : QStringLiteral("Workspace"));
    setIcon(Icons::icon(current && current->orgId ? QStringLiteral("building.2") : QStringLiteral("person")));
    // clear deletes the actions the menu owns, and their connections go with them, so rebuilding
    // the list leaves no second handler for a workspace.
    menu()->clear();
    for (const Workspace& workspace : m_library.workspaces()) {
        QAction* item = menu()->addAction(workspace.name);
        if (current && workspace == *current) item->setIcon(Icons::icon(QStringLiteral("checkmark")));
        // The workspace is captured by value, since the loop's reference is gone by the time the
        // user picks the item.
        connect(item, &QAction::triggered, &m_library,
                [library = &m_library, workspace] { library->switchTo(workspace); });
    }
    // With one workspace or none there is nothing to switch to, so the button then only shows the
    // current name.
    setEnabled(m_library.workspaces().size() >= 2);
}

// ---- Section ----------------------------------------------------------------------------------

CloudSection::CloudSection(StudioModel& model, KestravaLibrary& library, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_library(library),
      m_kind(QSettings().value(kindKey, modelsKind()).toString()),
      m_models(new CloudModelList(library, this)),
      m_configurators(new ConfiguratorList(library, this)),
      m_shownConfigurators(new QSortFilterProxyModel(this)),
      m_thumbnails(new Thumbnails(library.endpoints(),
                                  {library.endpoints().storageHost, library.endpoints().storageDownloadHost}, this)),
      m_error(errorLine(this)),
      m_loading(loadingRow(this)),
      m_kindSwitch(new SegmentedControl({QStringLiteral("Models"), QStringLiteral("Configured")}, this)),
      m_count(smallDimLabel(QString(), this)),
      m_grid(new ProductGrid(2)),
      m_loadingMore(new QProgressBar(this)),
      m_searchMore(new QPushButton(QStringLiteral("Search more configured products"), this)) {
    setObjectName(QStringLiteral("cloudPage"));
    // No filter role or column is set, so the proxy matches the display text in column 0.
    // ConfiguratorList has to give the searchable text there.
    m_shownConfigurators->setSourceModel(m_configurators);
    m_shownConfigurators->setFilterCaseSensitivity(Qt::CaseInsensitive);

    m_kindSwitch->setObjectName(QStringLiteral("libraryKind"));
    m_kindSwitch->setToolTip(QStringLiteral("Configured products open with their configurator's options and variants"));
    connect(m_kindSwitch, &SegmentedControl::picked, this,
            [this](int index) { setKind(index == 0 ? modelsKind() : configuredKind()); });
    m_count->setObjectName(QStringLiteral("cloudCount"));

    m_grid->setObjectName(QStringLiteral("cloudGrid"));
    m_grid->setModel(m_thumbnails);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A grid index belongs to the Thumbnails proxy. Its row serves directly for the models, which
    // lie right beneath it, but configured products have a filter in between and are mapped back
    // through both proxies. If the filter hides source rows 0 and 1, the first card is row 0 in
    // the grid and row 2 in m_configurators.
    connect(m_grid, &ProductGrid::cardClicked, this, [this](const QModelIndex& index) {
        if (m_kind == modelsKind())
            open(m_models->model(index.row()));
        else
            open(m_configurators->configurator(
                m_shownConfigurators->mapToSource(m_thumbnails->mapToSource(index)).row()));
    });

    auto* spinner = static_cast<QProgressBar*>(m_loadingMore);
    spinner->setObjectName(QStringLiteral("loadingMore"));
    // A range of 0 to 0 makes the bar a busy indicator, as the library gives no progress for a
    // page.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(points(40), points(6));
    m_searchMore->setObjectName(QStringLiteral("searchMore"));
    m_searchMore->setFlat(true);
    m_searchMore->setFont(InspectorStyle::small());
    m_searchMore->setCursor(Qt::PointingHandCursor);
    m_searchMore->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::accent().name()));
    connect(m_searchMore, &QPushButton::clicked, this, [this] { loadMore(&m_library, false); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(8));
    layout->addWidget(m_error);
    layout->addWidget(m_loading);
    layout->addWidget(m_kindSwitch);
    layout->addWidget(m_count);
    layout->addWidget(m_grid, 1);
    layout->addWidget(m_loadingMore, 0, Qt::AlignHCenter);
    layout->addWidget(m_searchMore, 0, Qt::AlignHCenter);

    for (auto signal :
         {&KestravaLibrary::errorChanged, &KestravaLibrary::loadingChanged, &KestravaLibrary::loadingMoreChanged,
          &KestravaLibrary::modelsChanged, &KestravaLibrary::configuratorsChanged, &KestravaLibrary::moreModelsChanged,
          &KestravaLibrary::moreConfiguratorsChanged})
        connect(&library, signal, this, &CloudSection::refresh);
    // A page that fills the view, a scroll or a narrower list may bring the trigger card on screen.
    const auto check = [this] { QTimer::singleShot(0, this, &CloudSection::pageWhenShown); };
    // Each of these signals can arrive before the view has laid out its cards again. The zero
    // timer puts the check off until control returns to the event loop, so that pageWhenShown
    // measures the new positions.
    connect(m_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, check);
    connect(m_thumbnails, &QAbstractItemModel::rowsInserted, this, check);
    connect(m_thumbnails, &QAbstractItemModel::modelReset, this, check);
    connect(m_thumbnails, &QAbstractItemModel::layoutChanged, this, check);
    connect(m_thumbnails, &QAbstractItemModel::rowsRemoved, this, check);
    // Passing m_kind itself writes no setting, as setKind stores only a change. The call is still
    // needed, because it gives the thumbnails their first source model.
    setKind(m_kind);
}

void CloudSection::setQuery(const QString& query) {
    // Kept for the messages and for the search button in refresh. The text filters just the
    // configured products here; it is taken literally, so characters such as * or ( have no
    // pattern meaning. Filtering emits no library signal, which is why refresh is called directly.
    m_query = query;
    m_shownConfigurators->setFilterFixedString(query);
    refresh();
}

void CloudSection::setKind(const QString& kind) {
    if (kind != m_kind) QSettings().setValue(kindKey, kind);
    // The click handler reads m_kind to decide how a grid row is mapped, so it must change
    // together with the source model below.
    m_kind = kind;
    // Any stored text other than "models" shows the configured products.
    const bool models = kind == modelsKind();
    m_kindSwitch->setCurrent(models ? 0 : 1);
    m_thumbnails->setSourceModel(models ? static_cast<QAbstractItemModel*>(m_models) : m_shownConfigurators);
    refresh();
    QTimer::singleShot(0, this, &CloudSection::pageWhenShown);
}

void CloudSection::refresh() {
    const std::optional<QString>& error = m_library.error();
    const bool loading = m_library.loading();
    m_error->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    m_loading->setVisible(loading && m_library.models().isEmpty());

    // The models are those the library's search found; the configurators are all loaded ones, of
    // which the search text only hides some.
    QString line;
    if (m_kind == modelsKind()) {
        const qsizetype count = m_library.models().size();
        const QString& search = m_library.modelSearch();
        if (count > 0)
            line = countLine(count, m_library.moreModels(), QStringLiteral("model"), QStringLiteral("models"));
        else if (!loading && !error)
            line = search.isEmpty() ? QStringLiteral("No models in this workspace yet. Upload them on the website.")
                                    : QStringLiteral("No models match \u201C") + search + QStringLiteral("\u201D.");
    } else {
        // This is the number loaded, not the number passing the filter: with 40 loaded and 3
        // matching, the line counts 40. Only when the filter leaves no row at all does the message
        // name the query.
        const qsizetype count = m_library.configurators().size();
        if (count > 0 && m_shownConfigurators->rowCount() == 0)
            line = QStringLiteral("No configured products match \u201C") + m_query + QStringLiteral("\u201D.");
        else if (count > 0)
            line = countLine(count, m_library.moreConfigurators(), QStringLiteral("configured product"),
                             QStringLiteral("configured products"));
        else if (!loading && !error)
            line = QStringLiteral("No configurators in this workspace yet.");
    }
    m_count->setText(line);
    // The line stays empty when nothing has been loaded and the library is still loading or has an
    // error, and the label then gives up its space.
    m_count->setVisible(!line.isEmpty());

    m_loadingMore->setVisible(m_library.loadingMore());
    // Typing filters only the configured products already loaded, so a match may lie on a later
    // page. If nothing matches, the grid has no rows and pageWhenShown returns at once, which
    // leaves this button as the way to fetch more.
    m_searchMore->setVisible(!m_library.loadingMore() && m_kind == configuredKind() && !m_query.isEmpty() &&
                             m_library.moreConfigurators());
}

void CloudSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, &CloudSection::pageWhenShown);
}

void CloudSection::pageWhenShown() {
    const int count = m_thumbnails->rowCount();
    // A hidden grid must not fetch pages. The check is made again from showEvent when the page
    // appears.
    if (count == 0 || !m_grid->isVisible()) return;
    // The trigger is the eighth card from the end, so loading starts before the last row is
    // reached: 20 rows give index 12. With 8 rows or fewer it is index 0, the first card.
    const int trigger = std::max(count - 8, 0);
    if (!m_grid->visualRect(m_thumbnails->index(trigger, 0)).intersects(m_grid->viewport()->rect())) return;
    loadMore(&m_library, m_kind == modelsKind());
}

void CloudSection::open(const LibraryModel& entry) {
    // A click while the ring shows is ignored.
    if (m_library.downloading().contains(entry.id)) return;
    downloadAndAdd(&m_library, &m_model, m_models, entry);
}

void CloudSection::open(const LibraryConfigurator& entry) {
    if (m_library.opening().contains(entry.id)) return;
    // Both functions are set from outside this class and are needed together: one fetches the
    // configuration, the other puts it in the scene. Without either, the click ends in an error
    // message and the product is never marked as opening.
    if (!fetchConfig || !addConfigured) {
        m_model.setError(QStringLiteral("Could not open ") + entry.name +
                         QStringLiteral(": configured products cannot be added from the library yet."));
        return;
    }
    // Marked before the fetch starts, so that a second click is ignored at once.
    QSet<QString> opening = m_library.opening();
    opening.insert(entry.id);
    m_library.setOpening(opening);
    // The returned task is dropped. A QCoro task starts at once and carries on without its handle,
    // and fetchAndAdd itself takes the mark off again.
    fetchAndAdd(&m_library, &m_model, m_configurators, fetchConfig, addConfigured, entry);
}

} // namespace kestrava
