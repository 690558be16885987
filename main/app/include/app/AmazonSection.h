// The Amazon catalogue's page of the library panel: the catalogue's entries of a category that
// match the panel's search text, as product cards; a click downloads the entry's model (its card
// shows the ring) and adds it to the scene with its catalogue reference. A failed download leaves
// its message on the card, and another click tries again.
#pragma once

#include <QWidget>

class QComboBox;
class QLabel;

namespace kestrava {

class AmazonLibrary;
class AmazonResults;
class ProductGrid;
class StudioModel;
struct AmazonModel;

class AmazonSection : public QWidget {
    Q_OBJECT
public:
    AmazonSection(StudioModel& model, AmazonLibrary& amazon, QWidget* parent = nullptr);

    void setQuery(const QString& query);
    // "All" or one of the catalogue's categories, as stored under "amazonCategory".
    QString category() const;
    void setCategory(const QString& category);

    ProductGrid* grid() const { return m_grid; }
    const AmazonResults& results() const { return *m_results; }

    // A card's click: downloads the entry's model and adds it, unless its download runs.
    void open(const AmazonModel& entry);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    StudioModel& m_model;
    AmazonLibrary& m_amazon;
    AmazonResults* const m_results;
    QComboBox* const m_category;
    QWidget* const m_errorRow;
    QLabel* const m_error;
    QWidget* const m_loading;
    QLabel* const m_count;
    ProductGrid* const m_grid;
};

} // namespace kestrava
