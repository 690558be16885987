#include "libraries/LibraryLists.h"

#include <QUrl>

namespace kestrava {

namespace {

QVariant optionalURL(const std::optional<QUrl>& url) { return url ? QVariant(*url) : QVariant(); }

QVariant progress(const QHash<QString, double>& downloading, const QString& id) {
    const auto found = downloading.constFind(id);
    return found == downloading.constEnd() ? QVariant() : QVariant(*found);
}

} // namespace

// ---- Cloud library ------------------------------------------------------------------------------

int PagedList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_ids.size()); }

void PagedList::show(const QStringList& ids) {
    if (ids.size() > m_ids.size() && ids.mid(0, m_ids.size()) == m_ids) {
        beginInsertRows({}, int(m_ids.size()), int(ids.size()) - 1);
        m_ids = ids;
        endInsertRows();
    } else if (ids != m_ids) {
        beginResetModel();
        m_ids = ids;
        endResetModel();
    } else if (!m_ids.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_ids.size()) - 1)); // the same entries, perhaps retitled
    }
}

CloudModelList::CloudModelList(KestravaLibrary& library, QObject* parent) : PagedList(parent), m_library(library) {
    connect(&library, &KestravaLibrary::modelsChanged, this, &CloudModelList::follow);
    connect(&library, &KestravaLibrary::downloadingChanged, this, [this] {
        if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {ProductCard::ProgressRole});
    });
    follow();
}

void CloudModelList::follow() {
    QStringList ids;
    for (const LibraryModel& model : m_library.models()) ids.append(model.id);
    show(ids);
}

QVariant CloudModelList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_library.models().size()) return {};
    const LibraryModel& entry = model(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.title;
    case ProductCard::ThumbURLRole:
        return optionalURL(entry.thumb);
    case ProductCard::ProgressRole:
        return progress(m_library.downloading(), entry.id);
    case LibraryIdRole:
        return entry.id;
    default:
        return {};
    }
}

ConfiguratorList::ConfiguratorList(KestravaLibrary& library, QObject* parent) : PagedList(parent), m_library(library) {
    connect(&library, &KestravaLibrary::configuratorsChanged, this, &ConfiguratorList::follow);
    follow();
}

void ConfiguratorList::follow() {
    QStringList ids;
    for (const LibraryConfigurator& configurator : m_library.configurators()) ids.append(configurator.id);
    show(ids);
}

QVariant ConfiguratorList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_library.configurators().size()) return {};
    const LibraryConfigurator& entry = configurator(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.name;
    case ProductCard::ThumbURLRole:
        return optionalURL(entry.thumb);
    case LibraryIdRole:
        return entry.id;
    default:
        return {};
    }
}

// ---- Amazon catalogue ---------------------------------------------------------------------------

AmazonResults::AmazonResults(AmazonLibrary& library, QObject* parent) : QAbstractListModel(parent), m_library(library) {
    connect(&library, &AmazonLibrary::itemsChanged, this, &AmazonResults::refilter);
    connect(&library, &AmazonLibrary::downloadingChanged, this, [this] {
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {ProductCard::ProgressRole});
    });
    refilter();
}

void AmazonResults::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    refilter();
}

void AmazonResults::setCategory(const std::optional<QString>& category) {
    if (m_category == category) return;
    m_category = category;
    refilter();
}

void AmazonResults::refilter() {
    beginResetModel();
    m_rows = m_library.matches(m_query, m_category);
    endResetModel();
}

int AmazonResults::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant AmazonResults::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const AmazonModel& entry = model(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.shortName();
    case ProductCard::ThumbURLRole:
        return optionalURL(m_library.imageURL(entry));
    case ProductCard::ProgressRole:
        return progress(m_library.downloading(), entry.id);
    case LibraryIdRole:
        return entry.id;
    default:
        return {};
    }
}

// ---- Poly Haven ---------------------------------------------------------------------------------

PolyHavenResults::PolyHavenResults(PolyHaven& haven, PolyHaven::Kind kind, QObject* parent)
    : QAbstractListModel(parent), m_haven(haven), m_kind(kind) {
    connect(&haven, kind == PolyHaven::Kind::hdris ? &PolyHaven::skiesChanged : &PolyHaven::texturesChanged, this,
            &PolyHavenResults::refilter);
    connect(&haven, &PolyHaven::downloadingChanged, this, [this] {
        if (!m_rows.isEmpty()) Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {ProductCard::ProgressRole});
    });
    refilter();
}

void PolyHavenResults::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    refilter();
}

void PolyHavenResults::setCategory(const std::optional<QString>& category) {
    if (m_category == category) return;
    m_category = category;
    refilter();
}

void PolyHavenResults::refilter() {
    beginResetModel();
    m_rows = m_haven.matches(m_kind, m_query, m_category);
    endResetModel();
}

int PolyHavenResults::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant PolyHavenResults::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const PolyHavenAsset& entry = asset(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return entry.name;
    case ProductCard::ThumbURLRole:
        return optionalURL(m_haven.thumb(entry));
    case ProductCard::ProgressRole:
        return progress(m_haven.downloading(), entry.id);
    case LibraryIdRole:
        return entry.id;
    default:
        return {};
    }
}

} // namespace kestrava
