// The sheet in which the user picks one Poly Haven sky or texture: a grid of cards filtered by
// category and search words; a click downloads the asset and hands it to the studio model (a sky
// becomes the current sky; a texture goes onto the selected material, or onto the floor when the
// sheet was opened for it).
//
// Lists, loading state, the list error and download progress belong to the service and outlive the
// sheet. The sheet's own list load ends when it closes; a pick's download does not.
#pragma once

#include "libraries/PolyHaven.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace kestrava {

class PolyHavenResults;
class ProductGrid;
class StudioModel;

namespace net {
class Cancellation;
}

// Downloads `asset` and hands it to the studio model: a sky becomes the current sky; a texture goes
// onto the picked material, or onto the floor with `forFloor`. A failure becomes the model's error
// ("Could not download NAME: reason"). True when the asset was applied.
QCoro::Task<bool> applyPolyHaven(QPointer<PolyHaven> haven, QPointer<StudioModel> model, PolyHaven::Kind kind,
                                 bool forFloor, PolyHavenAsset asset);

// The studio's requests for a Poly Haven texture (the material shelf's textures): the texture list
// is loaded first when it is empty; an identifier that names no texture of it ends without a word;
// the rest is applyPolyHaven's, so a failure names the texture by its name.
QCoro::Task<> applyPolyHavenTexture(QPointer<PolyHaven> haven, QPointer<StudioModel> model, QString id,
                                    bool forFloor);

class PolyHavenBrowser : public QDialog {
    Q_OBJECT
public:
    PolyHavenBrowser(StudioModel& model, PolyHaven& haven, PolyHaven::Kind kind, bool forFloor,
                     QWidget* parent = nullptr);
    ~PolyHavenBrowser() override;

    // Downloads the asset and applies it, unless it is downloading already.
    void pick(const PolyHavenAsset& asset);

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    void loadList();
    void refresh();

    StudioModel& m_model;
    PolyHaven& m_haven;
    const PolyHaven::Kind m_kind;
    const bool m_forFloor;
    PolyHavenResults* const m_results;
    QComboBox* const m_category;
    QLineEdit* const m_search;
    QWidget* const m_errorRow;
    QLabel* const m_errorText;
    QWidget* const m_loadingRow;
    QLabel* const m_count;
    ProductGrid* const m_grid;
    // Ends the sheet's list load when the sheet closes.
    QPointer<net::Cancellation> m_listLoad;
};

// The service's credit: "Powered by Poly Haven · " and its web domain, dim, opening its site.
QLabel* polyHavenCredit(const PolyHaven& haven, QWidget* parent = nullptr);

} // namespace kestrava
