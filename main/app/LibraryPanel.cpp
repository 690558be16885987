/*
 * Shows the library side panel: one row of source tabs, one search field and a stack with a page
 * for each source, plus the list model behind the page of recent files. The chosen source lives in
 * m_source and in QSettings; a tab click goes through setSource to showSource, which sets the
 * checked tab, the subtitle, the visible header buttons and the page from it. Typed text goes to
 * the four sections at once, while the cloud search waits for a pause. A source's position in
 * sources() ties together tab ids, looks and page numbers, so their orders must agree.
 */
#include "app/LibraryPanel.h"

#include "app/AmazonSection.h"
#include "app/CloudSection.h"
#include "app/LibraryRows.h"
#include "app/MaterialShelf.h"
#include "libraries/KestravaLibrary.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/ProductCard.h"
#include "uikit/Theme.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrava {
namespace {

const QString sourceKey = QStringLiteral("librarySource");

struct SourceLook {
    const char* label;
    const char* symbol;
    const char* subtitle;
};

// In the order of sources().
const SourceLook looks[] = {
    {"Kestrava", "square.stack.3d.up", "Kestrava library"},
    {"Amazon", "cart", "Amazon library"},
    {"Computer", "laptopcomputer", "Products on this computer"},
    {"Materials", "circle.lefthalf.filled", "Materials"},
};

// Each value is an index into sources() and looks as well as the page's place in m_pages. A new
// source needs an entry at the same position in all of them.
enum Page { cloudPage, amazonPage, filesPage, materialsPage };

QToolButton* headerButton(const char* name, const char* symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(Icons::icon(QLatin1String(symbol)));
    button->setAutoRaise(true);
    button->setToolTip(help);
    return button;
}

} // namespace

// ---- Files on this computer -----------------------------------------------------------------

RecentFiles::RecentFiles(StudioModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {
    connect(&model.document(), &DocumentState::recentChanged, this, &RecentFiles::refresh);
    // A change of the scene only affects which cards count as selected, so the rows stay and just
    // that role is announced. The empty list is skipped because its last row would be -1.
    connect(&model, &StudioModel::itemsChanged, this, [this] {
        if (!m_urls.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_urls.size()) - 1), {ProductCard::SelectedRole});
    });
    refresh();
}

int RecentFiles::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_urls.size()); }

QVariant RecentFiles::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_urls.size()) return {};
    const QUrl& url = m_urls[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        // Drops only the last suffix: chair.v2.glb shows as chair.v2.
        return QFileInfo(url.fileName()).completeBaseName();
    case ProductCard::SelectedRole:
        return std::any_of(m_model.items().cbegin(), m_model.items().cend(),
                           [&](const SceneItem& item) { return item.url == url; });
    default:
        return {};
    }
}

void RecentFiles::setQuery(const QString& query) {
    m_query = query;
    refresh();
}

// Filters the document's recent list by file name, so folders in the path do not match. It starts
// from the full list each time, which brings rows back when the query gets shorter.
void RecentFiles::refresh() {
    QList<QUrl> urls;
    for (const QUrl& url : m_model.document().recent())
        if (m_query.isEmpty() || url.fileName().contains(m_query, Qt::CaseInsensitive)) urls.append(url);
    // A reset makes the view drop its current item, so it is spared when the filtered list comes
    // out the same.
    if (urls == m_urls) return;
    beginResetModel();
    m_urls = urls;
    endResetModel();
}

// ---- Panel ----------------------------------------------------------------------------------

const QStringList& LibraryPanel::sources() {
    static const QStringList all = {QStringLiteral("kestrava"), QStringLiteral("amazon"), QStringLiteral("mac"),
                                    QStringLiteral("materials")};
    return all;
}

LibraryPanel::LibraryPanel(StudioModel& model, KestravaLibrary& library, AmazonLibrary& amazon, PolyHaven* haven,
                           QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_source(QSettings().value(sourceKey, QStringLiteral("kestrava")).toString()),
      m_tabs(new QButtonGroup(this)),
      m_subtitle(new QLabel(this)),
      m_reload(headerButton("libraryReload", "arrow.clockwise", QStringLiteral("Reload the library"), this)),
      m_add(headerButton("libraryAdd", "plus", QStringLiteral("Add a GLB from this computer"), this)),
      m_workspaces(new WorkspaceMenu(library, this)),
      m_search(new QLineEdit(this)),
      m_pages(new QStackedWidget(this)),
      m_searchDelay(new QTimer(this)),
      m_recent(new RecentFiles(model, this)),
      m_recentGrid(new ProductGrid(2)),
      m_shelf(new MaterialShelf(model, haven)),
      m_cloud(new CloudSection(model, library)),
      m_amazon(new AmazonSection(model, amazon)) {
    setObjectName(QStringLiteral("libraryPanel"));
    // A plain child widget does not paint its palette's window colour unless this is on.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panel());
    setPalette(palette);

    auto* title = new QLabel(QStringLiteral("Library"), this);
    title->setFont(systemFont(11.5, QFont::DemiBold));
    // The row keeps its height whether or not the source has a header button.
    title->setMinimumHeight(m_reload->sizeHint().height());
    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_reload);
    header->addWidget(m_add);
    connect(m_add, &QToolButton::clicked, this, &LibraryPanel::addProductsRequested);
    connect(m_reload, &QToolButton::clicked, &library, [&library] { library.reload(); });
    // The button is off while a load runs. The direct call after this covers a load already
    // running when the panel is built.
    connect(&library, &KestravaLibrary::loadingChanged, m_reload,
            [this, &library] { m_reload->setEnabled(!library.loading()); });
    m_reload->setEnabled(!library.loading());
    // Runs from the delay timer, not directly from typing, and is tested there before use.
    searchCloud = [&library](const QString& text) { library.searchModels(text); };

    auto* tabs = new QWidget(this);
    tabs->setObjectName(QStringLiteral("librarySources"));
    tabs->setToolTip(QStringLiteral("Kestrava library · Amazon library · files on this computer · materials"));
    auto* tabRow = new QHBoxLayout(tabs);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(0);
    // The picked source stands out: filled with the accent.
    tabs->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 3px; }"
                                       "QToolButton:checked { background: %1; }")
                            .arg(Theme::accent().name()));
    // Runs over sources() and reads looks by the same index, so looks needs at least as many
    // entries.
    for (int i = 0; i < sources().size(); ++i) {
        auto* tab = new QToolButton(tabs);
        tab->setObjectName(QStringLiteral("source_") + sources()[i]);
        tab->setIcon(Icons::icon(QLatin1String(looks[i].symbol)));
        tab->setText(QLatin1String(looks[i].label));
        tab->setAccessibleName(QLatin1String(looks[i].label));
        tab->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tab->setCheckable(true);
        tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_tabs->addButton(tab, i);
        tabRow->addWidget(tab);
    }
    // No tab shows picked for a stored source that names none of them.
    m_tabs->setExclusive(false);
    // Without exclusivity a click on the picked tab unchecks it. setSource runs showSource even
    // for the same source, and that checks the tab again.
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { setSource(sources()[id]); });

    m_subtitle->setObjectName(QStringLiteral("librarySubtitle"));
    m_subtitle->setFont(systemFont(11, QFont::Medium));
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.75).name()));

    m_search->setObjectName(QStringLiteral("librarySearch"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    // Only a click puts the cursor here. Qt hands the focus on along the window's chain when the
    // widget holding it goes (a header button that another source hides), and the field would
    // then take the letters meant for the window's single-key shortcuts.
    m_search->setFocusPolicy(Qt::ClickFocus);
    m_searchDelay->setSingleShot(true);
    m_searchDelay->setInterval(300);
    connect(m_search, &QLineEdit::textChanged, this, &LibraryPanel::queryChanged);
    // The source is looked at when the timer fires, not when the text was typed: leaving the
    // Kestrava tab within the 300 ms drops the search.
    connect(m_searchDelay, &QTimer::timeout, this, [this] {
        if (m_source == sources()[cloudPage] && searchCloud) searchCloud(query());
    });

    // Files on this computer.
    auto* files = new QWidget;
    files->setObjectName(QStringLiteral("filesPage"));
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    filesLayout->setSpacing(points(8));
    filesLayout->addWidget(smallDimLabel(QStringLiteral("Products on this computer · click to add"), files));
    m_recentGrid->setObjectName(QStringLiteral("recentFiles"));
    m_recentGrid->setModel(m_recent);
    m_recentGrid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(m_recentGrid, &ProductGrid::cardClicked, this,
            [this](const QModelIndex& index) { m_model.add(m_recent->url(index.row()), true); });
    filesLayout->addWidget(m_recentGrid, 1);

    // The stack takes ownership of the pages. They must go in by ascending number, since an index
    // past the end just appends: filesPage put in first would land at 0 instead of 2.
    m_pages->insertWidget(cloudPage, m_cloud);
    m_pages->insertWidget(amazonPage, m_amazon);
    m_pages->insertWidget(filesPage, files);
    m_pages->insertWidget(materialsPage, m_shelf);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(points(10), points(10), points(10), points(10));
    layout->setSpacing(points(8));
    layout->addLayout(header);
    layout->addWidget(tabs);
    layout->addWidget(m_subtitle);
    layout->addWidget(m_workspaces, 0, Qt::AlignLeft);
    layout->addWidget(m_search);
    layout->addWidget(m_pages, 1);
    // Comes last because it touches the tabs, the header buttons and every page.
    showSource();
}

QString LibraryPanel::query() const { return m_search->text(); }

// m_source has to be set first, as showSource reads it. The choice is written to the settings at
// once and picked up by the next panel's constructor.
void LibraryPanel::setSource(const QString& source) {
    m_source = source;
    QSettings().setValue(sourceKey, source);
    showSource();
}

// Brings the widgets in line with m_source. For mac the index is 2: the Computer tab is checked
// and the add button shows, while reload and the workspace menu are hidden. A name not in
// sources() gives -1, which checks no tab and leaves the subtitle empty.
void LibraryPanel::showSource() {
    const int index = int(sources().indexOf(m_source));
    for (QAbstractButton* tab : m_tabs->buttons()) tab->setChecked(m_tabs->id(tab) == index);
    m_subtitle->setText(index >= 0 ? QLatin1String(looks[index].subtitle) : QString());
    // Any other stored text shows the files on this computer.
    const int page = index >= 0 ? index : int(filesPage);
    m_reload->setVisible(page == cloudPage);
    m_workspaces->setVisible(page == cloudPage);
    m_add->setVisible(page == filesPage);
    m_pages->setCurrentIndex(page);
    // The panel asks for the room the shown source needs (a whole row of its cards), not the most
    // any source would.
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->setSizePolicy(QSizePolicy::Preferred, i == page ? QSizePolicy::Preferred : QSizePolicy::Ignored);
}

// The sections get each new text right away, including those not on screen, so the query is
// already set when another source is picked. Only searchCloud is held back.
void LibraryPanel::queryChanged() {
    const QString text = query();
    m_recent->setQuery(text);
    m_shelf->setQuery(text);
    m_cloud->setQuery(text);
    m_amazon->setQuery(text);
    m_searchDelay->start(); // a newer text replaces the waiting one
}

} // namespace kestrava
