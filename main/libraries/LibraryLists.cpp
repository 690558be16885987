/*
 * Turns the state of the libraries into Qt list models whose rows are product cards. The base list
 * answers each role from one card built for that call, so titles, thumbnails and progress are read
 * when the view asks. Library signals drive the updates: changed entries go through show() or
 * refilter(), while a changed download only announces the progress role. Paged lists keep the ids
 * they show and can grow at the end; filtered lists keep the result of matches() and reset as a
 * whole. Failure messages are stored by id, so they outlive a reset of the rows.
 */
#include "libraries/LibraryLists.h"

namespace kestrava {

namespace {

// An empty result means that nothing is running for the id, which differs from 0.0, a download
// that has just begun. The progress role and the hiding of old errors both depend on that
// difference.
std::optional<double> progress(const QHash<QString, double>& downloading, const QString& id) {
    const auto found = downloading.constFind(id);
    return found == downloading.constEnd() ? std::nullopt : std::optional<double>(*found);
}

} // namespace

// ---- Every list ---------------------------------------------------------------------------------

QVariant CardList::data(const QModelIndex& index, int role) const {
    // The count is asked anew on each call, so a row beyond the current entries gives an empty
    // value and never reaches card().
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const CardRow row = card(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::ToolTipRole:
        return row.tooltip.isEmpty() ? row.title : row.tooltip;
    case ProductCard::ThumbURLRole:
        return row.thumb ? QVariant(*row.thumb) : QVariant();
    case ProductCard::ProgressRole:
        return row.progress ? QVariant(*row.progress) : QVariant();
    case ProductCard::ErrorRole: {
        const auto found = m_failures.constFind(row.id);
        // A running try hides the last one's message.
        return found == m_failures.constEnd() || row.progress ? QVariant() : QVariant(*found);
    }
    case LibraryIdRole:
        return row.id;
    default:
        return {};
    }
}

// A message replaces the earlier one of the same id, and nullopt clears it. Clearing an id that
// has no message returns before the signal, so views do not refresh for nothing.
void CardList::setFailure(const QString& id, std::optional<QString> message) {
    if (message)
        m_failures.insert(id, *message);
    else if (!m_failures.remove(id))
        return;
    // Messages are stored by id and not by row, so the role is announced for the whole list.
    rolesChanged(ProductCard::ErrorRole);
}

// Gives the stored message even while a new try is running, unlike the error role in data().
std::optional<QString> CardList::failure(const QString& id) const {
    const auto found = m_failures.constFind(id);
    return found == m_failures.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

void CardList::rolesChanged(int role) {
    // An empty list has no first or last row, and the signal needs two valid indexes.
    if (rowCount() > 0) Q_EMIT dataChanged(index(0), index(rowCount() - 1), {role});
}

int PagedList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_ids.size()); }

// Picks the mildest change that fits. From a, b to a, b, c only the last row is inserted, so
// selection and scroll position survive; from a, b to a, c the model is reset; the same ids only
// refresh their data.
void PagedList::show(const QStringList& ids) {
    if (ids.size() > m_ids.size() && ids.mid(0, m_ids.size()) == m_ids) {
        // Qt wants inclusive row numbers, announced before the ids change: going from 40 ids to 80
        // inserts rows 40 to 79.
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

int FilteredList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

void FilteredList::setQuery(const QString& query) {
    // An unchanged query must not reset the model, which would lose the view's selection.
    if (m_query == query) return;
    m_query = query;
    refilter();
}

void FilteredList::setCategory(const std::optional<QString>& category) {
    if (m_category == category) return;
    m_category = category;
    refilter();
}

void FilteredList::refilter() {
    beginResetModel();
    m_rows = matches(m_query, m_category);
    endResetModel();
}

// ---- Cloud library ------------------------------------------------------------------------------

CloudModelList::CloudModelList(KestravaLibrary& library, QObject* parent) : PagedList(parent), m_library(library) {
    connect(&library, &KestravaLibrary::modelsChanged, this, &CloudModelList::follow);
    connect(&library, &KestravaLibrary::downloadingChanged, this, [this] { rolesChanged(ProductCard::ProgressRole); });
    follow();
}

void CloudModelList::follow() {
    QStringList ids;
    for (const LibraryModel& model : m_library.models()) ids.append(model.id);
    show(ids);
}

CardRow CloudModelList::card(int row) const {
    const LibraryModel& entry = model(row);
    // The empty tooltip makes data() fall back to the title.
    return {entry.id, entry.title, entry.thumb, progress(m_library.downloading(), entry.id), {}};
}

ConfiguratorList::ConfiguratorList(KestravaLibrary& library, QObject* parent) : PagedList(parent), m_library(library) {
    connect(&library, &KestravaLibrary::configuratorsChanged, this, &ConfiguratorList::follow);
    connect(&library, &KestravaLibrary::openingChanged, this, [this] { rolesChanged(ProductCard::ProgressRole); });
    follow();
}

void ConfiguratorList::follow() {
    QStringList ids;
    for (const LibraryConfigurator& configurator : m_library.configurators()) ids.append(configurator.id);
    show(ids);
}

CardRow ConfiguratorList::card(int row) const {
    const LibraryConfigurator& entry = configurator(row);
    // Opening has no measured share, so the card shows 0.0 for as long as it lasts.
    const std::optional<double> opening = m_library.opening().contains(entry.id) ? std::optional(0.0) : std::nullopt;
    return {entry.id, entry.name, entry.thumb, opening, {}};
}

// ---- Amazon catalogue ---------------------------------------------------------------------------

AmazonResults::AmazonResults(AmazonLibrary& library, QObject* parent) : FilteredList(parent), m_library(library) {
    connect(&library, &AmazonLibrary::itemsChanged, this, &AmazonResults::refilter);
    connect(&library, &AmazonLibrary::downloadingChanged, this, [this] { rolesChanged(ProductCard::ProgressRole); });
    // The first fill belongs in this constructor: during the base's, matches() would not yet reach
    // this class and m_library would not be bound.
    refilter();
}

QList<qsizetype> AmazonResults::matches(const QString& query, const std::optional<QString>& category) const {
    return m_library.matches(query, category);
}

CardRow AmazonResults::card(int row) const {
    const AmazonModel& entry = model(row);
    // The full name and the size, also when the title is the shorter catalogue title; a size of
    // fewer than three values shows the missing ones as 0.
    const auto side = [&](int i) { return i < entry.size.size() ? double(entry.size[i]) : 0.0; };
    // A size holding only 1.25 and 0.5 reads "1.25 × 0.50 × 0.00 m".
    const QString tooltip = QStringLiteral("%1\n%2 × %3 × %4 m · %5")
                                .arg(entry.name)
                                .arg(side(0), 0, 'f', 2)
                                .arg(side(1), 0, 'f', 2)
                                .arg(side(2), 0, 'f', 2)
                                .arg(entry.brand);
    return {entry.id, entry.shortName(), m_library.imageURL(entry), progress(m_library.downloading(), entry.id),
            tooltip};
}

// ---- Poly Haven ---------------------------------------------------------------------------------

PolyHavenResults::PolyHavenResults(PolyHaven& haven, PolyHaven::Kind kind, QObject* parent)
    : FilteredList(parent), m_haven(haven), m_kind(kind) {
    // The list follows the signal of its own kind alone, so new skies do not reset a list of
    // textures.
    connect(&haven, kind == PolyHaven::Kind::hdris ? &PolyHaven::skiesChanged : &PolyHaven::texturesChanged, this,
            &PolyHavenResults::refilter);
    connect(&haven, &PolyHaven::downloadingChanged, this, [this] { rolesChanged(ProductCard::ProgressRole); });
    refilter();
}

QList<qsizetype> PolyHavenResults::matches(const QString& query, const std::optional<QString>& category) const {
    return m_haven.matches(m_kind, query, category);
}

CardRow PolyHavenResults::card(int row) const {
    const PolyHavenAsset& entry = asset(row);
    return {entry.id, entry.name, m_haven.thumb(entry), progress(m_haven.downloading(), entry.id), {}};
}

} // namespace kestrava
