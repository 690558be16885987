// The cloud library's page of the library panel: the signed-in user's models or configured
// products of the current workspace as product cards, loaded page by page as the grid scrolls.
// A click on a model downloads it (its card shows the ring) and adds it to the scene; a failed
// download leaves its message on the card, and another click tries again.
#pragma once

#include "configurator/KestravaConfig.h"

#include <QToolButton>
#include <QUrl>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QPushButton;
class QSortFilterProxyModel;

namespace kestrava {

class CloudModelList;
class ConfiguratorList;
class KestravaLibrary;
class ProductGrid;
class SegmentedControl;
class StudioModel;
class Thumbnails;
struct LibraryConfigurator;
struct LibraryModel;

// The workspace to show: the personal one or an organisation of the user. Choosing one switches
// it at the web service too.
class WorkspaceMenu : public QToolButton {
    Q_OBJECT
public:
    explicit WorkspaceMenu(KestravaLibrary& library, QWidget* parent = nullptr);

private:
    void refresh();
    KestravaLibrary& m_library;
};

class CloudSection : public QWidget {
    Q_OBJECT
public:
    // The grid's kinds, as stored under "libraryKind".
    static QString modelsKind() { return QStringLiteral("models"); }
    static QString configuredKind() { return QStringLiteral("configured"); }

    CloudSection(StudioModel& model, KestravaLibrary& library, QWidget* parent = nullptr);

    // The panel's search text: narrows the loaded configurators at once (models are searched by
    // the library).
    void setQuery(const QString& query);
    QString kind() const { return m_kind; }
    void setKind(const QString& kind);

    ProductGrid* grid() const { return m_grid; }
    const CloudModelList& models() const { return *m_models; }
    const ConfiguratorList& configurators() const { return *m_configurators; }

    // A card's click: downloads the model and adds it, unless its download runs.
    void open(const LibraryModel& entry);
    // A card's click: fetches the configurator's published document and adds its product, unless
    // it is being opened.
    void open(const LibraryConfigurator& entry);

    // How a configured product is made, installed by the owner of configured products: fetching
    // a published configurator document, and adding its product to the scene. Without them a
    // configurator's card says it cannot be added yet.
    std::function<QCoro::Task<ConfigRef>(QUrl)> fetchConfig;
    std::function<void(ConfigRef)> addConfigured;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    // Asks for the next page when the card eight from the end of the shown list is on screen.
    void pageWhenShown();

    StudioModel& m_model;
    KestravaLibrary& m_library;
    QString m_kind;
    QString m_query;
    CloudModelList* const m_models;
    ConfiguratorList* const m_configurators;
    QSortFilterProxyModel* const m_shownConfigurators;
    Thumbnails* const m_thumbnails;
    QLabel* const m_error;
    QWidget* const m_loading;
    SegmentedControl* const m_kindSwitch;
    QLabel* const m_count;
    ProductGrid* const m_grid;
    QWidget* const m_loadingMore;
    QPushButton* const m_searchMore;
};

} // namespace kestrava
