// The lists of the online libraries as list models for the grids of product cards (the library
// panel's sections, the Poly Haven sheet): one row per entry with the card roles of
// ProductCardRoles.h (title, tooltip, thumbnail address, download progress, a failed download's
// message) and the entry's identifier. Each follows its service; searches keep rows of the
// service's one list, never copies of it.
#pragma once

#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "libraries/PolyHaven.h"
#include "uikit/ProductCardRoles.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kestrava {

// The row's entry identifier (QString).
inline constexpr int LibraryIdRole = Qt::UserRole + 200;

// What one card shows.
struct CardRow {
    QString id;
    QString title;
    std::optional<QUrl> thumb;
    std::optional<double> progress; // while downloading
    QString tooltip;                // empty: the title
};

// What every list shares: the card roles answered from card(row), and the messages of failed
// downloads, each shown on its card until the entry is tried again.
class CardList : public QAbstractListModel {
    Q_OBJECT
public:
    QVariant data(const QModelIndex& index, int role) const override;
    QString id(int row) const { return card(row).id; }

    // The message of a failed download of `id`; none clears it.
    void setFailure(const QString& id, std::optional<QString> message);
    std::optional<QString> failure(const QString& id) const;

protected:
    using QAbstractListModel::QAbstractListModel;
    virtual CardRow card(int row) const = 0;
    // Every row's `role` may have changed.
    void rolesChanged(int role);

private:
    QHash<QString, QString> m_failures;
};

// A list that grows page by page: a new page adds rows, any other change starts the list anew.
class PagedList : public CardList {
    Q_OBJECT
public:
    int rowCount(const QModelIndex& parent = {}) const override;

protected:
    using CardList::CardList;
    // Shows the entries with these identifiers, in this order.
    void show(const QStringList& ids);

private:
    QStringList m_ids; // the rows shown
};

// The entries of a service's list that match a query and a category.
class FilteredList : public CardList {
    Q_OBJECT
public:
    int rowCount(const QModelIndex& parent = {}) const override;
    void setQuery(const QString& query);
    void setCategory(const std::optional<QString>& category);

protected:
    using CardList::CardList;
    // Positions in the service's list of the entries that match.
    virtual QList<qsizetype> matches(const QString& query, const std::optional<QString>& category) const = 0;
    void refilter();
    qsizetype position(int row) const { return m_rows[row]; }

private:
    QString m_query;
    std::optional<QString> m_category;
    QList<qsizetype> m_rows;
};

// The cloud library's models, in page order.
class CloudModelList : public PagedList {
    Q_OBJECT
public:
    explicit CloudModelList(KestravaLibrary& library, QObject* parent = nullptr);
    const LibraryModel& model(int row) const { return m_library.models()[row]; }

protected:
    CardRow card(int row) const override;

private:
    void follow();
    KestravaLibrary& m_library;
};

// The cloud library's configurators, in page order; one being opened shows the ring at its least.
class ConfiguratorList : public PagedList {
    Q_OBJECT
public:
    explicit ConfiguratorList(KestravaLibrary& library, QObject* parent = nullptr);
    const LibraryConfigurator& configurator(int row) const { return m_library.configurators()[row]; }

protected:
    CardRow card(int row) const override;

private:
    void follow();
    KestravaLibrary& m_library;
};

// The Amazon catalogue's entries that match a query and a category.
class AmazonResults : public FilteredList {
    Q_OBJECT
public:
    explicit AmazonResults(AmazonLibrary& library, QObject* parent = nullptr);
    const AmazonModel& model(int row) const { return m_library.items()[position(row)]; }

protected:
    CardRow card(int row) const override;
    QList<qsizetype> matches(const QString& query, const std::optional<QString>& category) const override;

private:
    AmazonLibrary& m_library;
};

// One Poly Haven list's assets that match a query and a category.
class PolyHavenResults : public FilteredList {
    Q_OBJECT
public:
    PolyHavenResults(PolyHaven& haven, PolyHaven::Kind kind, QObject* parent = nullptr);
    const PolyHavenAsset& asset(int row) const { return m_haven.list(m_kind)[position(row)]; }

protected:
    CardRow card(int row) const override;
    QList<qsizetype> matches(const QString& query, const std::optional<QString>& category) const override;

private:
    PolyHaven& m_haven;
    const PolyHaven::Kind m_kind;
};

} // namespace kestrava
