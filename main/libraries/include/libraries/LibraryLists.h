// The lists of the online libraries as list models for the grids of product cards (the library
// panel's sections, the Poly Haven sheet): one row per entry with the card roles of
// ProductCardRoles.h (title, thumbnail address, download progress) and the entry's identifier.
// Each follows its service; searches keep rows of the service's one list, never copies of it.
#pragma once

#include "libraries/AmazonLibrary.h"
#include "libraries/KestravaLibrary.h"
#include "libraries/PolyHaven.h"
#include "uikit/ProductCardRoles.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrava {

// The row's entry identifier (QString).
inline constexpr int LibraryIdRole = Qt::UserRole + 200;

// A list that grows page by page: a new page adds rows, any other change starts the list anew.
class PagedList : public QAbstractListModel {
    Q_OBJECT
public:
    int rowCount(const QModelIndex& parent = {}) const override;

protected:
    using QAbstractListModel::QAbstractListModel;
    // Shows the entries with these identifiers, in this order.
    void show(const QStringList& ids);

private:
    QStringList m_ids; // the rows shown
};

// The cloud library's models, in page order.
class CloudModelList : public PagedList {
    Q_OBJECT
public:
    explicit CloudModelList(KestravaLibrary& library, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    const LibraryModel& model(int row) const { return m_library.models()[row]; }

private:
    void follow();
    KestravaLibrary& m_library;
};

// The cloud library's configurators, in page order.
class ConfiguratorList : public PagedList {
    Q_OBJECT
public:
    explicit ConfiguratorList(KestravaLibrary& library, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    const LibraryConfigurator& configurator(int row) const { return m_library.configurators()[row]; }

private:
    void follow();
    KestravaLibrary& m_library;
};

// The Amazon catalogue's entries that match a query and a category.
class AmazonResults : public QAbstractListModel {
    Q_OBJECT
public:
    explicit AmazonResults(AmazonLibrary& library, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const AmazonModel& model(int row) const { return m_library.items()[m_rows[row]]; }

    void setQuery(const QString& query);
    void setCategory(const std::optional<QString>& category);

private:
    void refilter();
    AmazonLibrary& m_library;
    QString m_query;
    std::optional<QString> m_category;
    QList<qsizetype> m_rows; // positions in the catalogue
};

// One Poly Haven list's assets that match a query and a category.
class PolyHavenResults : public QAbstractListModel {
    Q_OBJECT
public:
    PolyHavenResults(PolyHaven& haven, PolyHaven::Kind kind, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const PolyHavenAsset& asset(int row) const { return m_haven.list(m_kind)[m_rows[row]]; }

    void setQuery(const QString& query);
    void setCategory(const std::optional<QString>& category);

private:
    void refilter();
    PolyHaven& m_haven;
    const PolyHaven::Kind m_kind;
    QString m_query;
    std::optional<QString> m_category;
    QList<qsizetype> m_rows; // positions in the kind's list
};

} // namespace kestrava
