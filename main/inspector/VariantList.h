// The list of an option's variants in a popover: an optional search, an optional bar with "All",
// "None" and the picked count, and one entry per shown variant, built only as it scrolls into
// view. Every click commits.
#pragma once

#include "configurator/KestravaConfig.h"

#include <QFrame>
#include <QHash>
#include <QSet>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace kestrava {

class VariantList : public QFrame {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QList<ConfigVariant> variants;
        QSet<QString> chosen;
        bool multi = false;
        bool showAllNone = false;
        std::function<void(QStringList)> set;
        // Fetches a thumbnail picture (a null image when there is none); without it the
        // thumbnails keep their empty squares.
        std::function<void(const QUrl&, std::function<void(QImage)>)> fetchThumbnail;
    };
    explicit VariantList(Params params, QWidget* parent = nullptr);

    // Hands the picks that name variants of the list, in the list's order, to `set`.
    void commit();
    // A click on the entry of this variant.
    void click(const QString& id);
    void setQuery(const QString& query);
    // The ids of the entries shown under the current search.
    QStringList shownIds() const { return m_shown; }
    // The entries made so far: those scrolled into view, and a screenful beyond.
    int builtEntries() const { return int(m_built.size()); }
    const QSet<QString>& picked() const { return m_picked; }
    QLineEdit* search() const { return m_search; }
    QScrollArea* area() const { return m_area; }
    QLabel* count() const { return m_count; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showVariants();
    void buildVisible();
    void placeEntries();
    void markPicks();
    QPushButton* makeEntry(const ConfigVariant& variant);

    Params m_params;
    QSet<QString> m_picked;
    QString m_query;
    QStringList m_shown;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QScrollArea* const m_area;
    QWidget* m_column = nullptr;
    QHash<QString, QPushButton*> m_built; // by variant id, in the column
};

} // namespace kestrava
