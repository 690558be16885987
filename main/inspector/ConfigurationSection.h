// The options of a configured product: one row per option the user can change, with what is
// picked, a list to pick from, the render picks that make one image each, and how many images a
// render will make. It writes only through the configured products' two operations.
#pragma once

#include "InspectorPage.h"
#include "configurator/KestravaConfig.h"
#include "inspector/InspectorServices.h"

#include <QFrame>
#include <QSet>

#include <functional>

class QLineEdit;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kestrava {

// The list of an option's variants in a popover: an optional search, an optional bar with "All",
// "None" and the picked count, and one entry per variant. Every click commits.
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
    };
    explicit VariantList(Params params, QWidget* parent = nullptr);

    // Hands the picks that name variants of the list, in the list's order, to `set`.
    void commit();
    // A click on the entry of this variant.
    void click(const QString& id);
    void setQuery(const QString& query);
    // The ids of the entries shown under the current search.
    QStringList shownIds() const;
    const QSet<QString>& picked() const { return m_picked; }
    QLineEdit* search() const { return m_search; }
    QScrollArea* area() const { return m_area; }
    QLabel* count() const { return m_count; }

private:
    void rebuildEntries();

    Params m_params;
    QSet<QString> m_picked;
    QString m_query;
    QLineEdit* m_search = nullptr;
    QLabel* m_count = nullptr;
    QScrollArea* const m_area;
    QVBoxLayout* m_entries = nullptr;
};

class ConfigurationSection : public QWidget {
    Q_OBJECT
public:
    ConfigurationSection(InspectorPage* page, StudioModel& model, const InspectorServices& services, const QUuid& item);

    // Which options get rows and which variants each offers.
    static QString shape(const SceneItem& item);
    // The note under the rows for a combination count.
    static QString noteText(qint64 combinations);
    // The text of an option row's value button for these picks.
    static QString current(const ConfigOption& option, const QStringList& picked);

private:
    StudioModel& m_model;
    QUuid m_item;
};

} // namespace kestrava
