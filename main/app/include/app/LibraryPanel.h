// The upper half of the editor's left column: where products and materials come from. Four icon
// tabs pick a source (the cloud library, the Amazon catalogue, product files on this computer,
// materials); the choice is kept in the settings. One search field serves every source.
#pragma once

#include <QAbstractListModel>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace kestrava {

class AmazonLibrary;
class AmazonSection;
class CloudSection;
class KestravaLibrary;
class MaterialShelf;
class PolyHaven;
class ProductGrid;
class StudioModel;
class WorkspaceMenu;

// The recently used product files whose file name holds the query (case-insensitive), most recent
// first, as product cards; a card is selected when a product in the scene uses its file.
class RecentFiles : public QAbstractListModel {
    Q_OBJECT
public:
    explicit RecentFiles(StudioModel& model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QUrl url(int row) const { return m_urls[row]; }
    void setQuery(const QString& query);

private:
    void refresh();
    StudioModel& m_model;
    QString m_query;
    QList<QUrl> m_urls;
};

class LibraryPanel : public QWidget {
    Q_OBJECT
public:
    // The sources, in the order of the tabs, as stored under "librarySource".
    static const QStringList& sources();

    // The materials page offers Poly Haven's textures when `haven` is given.
    LibraryPanel(StudioModel& model, KestravaLibrary& library, AmazonLibrary& amazon, PolyHaven* haven = nullptr,
                 QWidget* parent = nullptr);

    // The stored source ("kestrava" on first start; any text may be stored).
    QString source() const { return m_source; }
    void setSource(const QString& source);
    QString query() const;
    // The cloud library's section; its owner installs how configured products are made.
    CloudSection& cloud() const { return *m_cloud; }

    // Called 300 ms after the last change of the search text while the cloud tab is shown; the
    // cloud library's model search unless replaced.
    std::function<void(const QString&)> searchCloud;

Q_SIGNALS:
    // The header's add button: the application shows the open panel for products.
    void addProductsRequested();

private:
    void showSource();
    void queryChanged();

    StudioModel& m_model;
    QString m_source;
    QButtonGroup* const m_tabs;
    QLabel* const m_subtitle;
    QToolButton* const m_reload;
    QToolButton* const m_add;
    WorkspaceMenu* const m_workspaces;
    QLineEdit* const m_search;
    QStackedWidget* const m_pages;
    QTimer* const m_searchDelay;
    RecentFiles* const m_recent;
    ProductGrid* const m_recentGrid;
    MaterialShelf* const m_shelf;
    CloudSection* const m_cloud;
    AmazonSection* const m_amazon;
};

} // namespace kestrava
