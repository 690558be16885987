/*
 * Builds a modal sheet whose filter controls narrow a model, whose proxy feeds a card grid, and
 * whose clicks start coroutines that fetch an asset and pass it to the studio model. Filter
 * changes and the service's signals meet in refresh(), which derives the visible rows from the
 * service's state and holds none itself. Closing goes through done(), which cancels the sheet's
 * list load, while a pick runs on with guarded pointers. Texture requests by identifier take the
 * same download path without a sheet.
 */
#include "libraries/PolyHavenBrowser.h"

#include "kestrava/net/UrlSession.h"
#include "libraries/LibraryLists.h"
#include "libraries/Thumbnails.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"
#include "uikit/Label.h"
#include "uikit/Points.h"
#include "uikit/ProductCard.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava {

namespace {

// A pick's download belongs to no sheet: it applies its result even after the sheet has closed.
QCoro::Task<> applyPick(QPointer<PolyHaven> haven, QPointer<StudioModel> model, QPointer<PolyHavenBrowser> sheet,
                        PolyHaven::Kind kind, bool forFloor, PolyHavenAsset asset) {
    // Named, not a temporary of the awaited call: GCC 12 ends such temporaries too early.
    QCoro::Task<bool> applying = applyPolyHaven(haven, model, kind, forFloor, std::move(asset));
    const bool applied = co_await applying;
    // A failed pick leaves the sheet open for another choice. The pointer is tested after the wait
    // because the sheet may have been destroyed meanwhile.
    if (applied && sheet) sheet->accept();
}

} // namespace

// Parameters are taken by value because the coroutine outlives the call that starts it. `haven`
// must be alive at the call, as it is dereferenced at once; `model` may vanish during the
// download, so it is tested after the wait.
QCoro::Task<bool> applyPolyHaven(QPointer<PolyHaven> haven, QPointer<StudioModel> model, PolyHaven::Kind kind,
                                 bool forFloor, PolyHavenAsset asset) {
    try {
        if (kind == PolyHaven::Kind::hdris) {
            // The asset is copied into the call, not moved, because the failure message below
            // still needs its name.
            const Sky sky = co_await haven->downloadSky(asset);
            if (model) model->addSky(sky);
        } else {
            const PolyHavenTexture texture = co_await haven->downloadTexture(asset);
            if (model) {
                if (forFloor)
                    model->look().setFloorMaps(texture.color, texture.normal, texture.arm);
                else
                    model->applyTexture(texture.color, texture.normal, texture.arm);
            }
        }
    } catch (...) {
        // Every exception ends here as a message, since callers look only at the returned bool or
        // at nothing. describe() has to be given the exception inside the handler, where it is
        // still current.
        if (model)
            model->setError(QStringLiteral("Could not download ") + asset.name + QStringLiteral(": ") +
                            describe(std::current_exception()));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> applyPolyHavenTexture(QPointer<PolyHaven> haven, QPointer<StudioModel> model, QString id,
                                    bool forFloor) {
    if (!haven) co_return;
    // An empty list means not loaded yet. The service may be destroyed during the load, hence the
    // second test of `haven` after it.
    if (haven->textures().isEmpty()) {
        // Named, not a temporary of the awaited call: GCC 12 ends such temporaries too early.
        QCoro::Task<> loading = haven->load(PolyHaven::Kind::textures);
        co_await loading;
        if (!haven) co_return;
    }
    const QList<PolyHavenAsset>& textures = haven->textures();
    const auto asset =
        std::find_if(textures.cbegin(), textures.cend(), [&](const PolyHavenAsset& a) { return a.id == id; });
    // A failed load does not throw but leaves the list empty, so it ends here too, just like an
    // unknown identifier.
    if (asset == textures.cend()) co_return;
    // `*asset` is copied into the coroutine before it first suspends, so a later change of the
    // service's list cannot leave it with a dangling iterator.
    QCoro::Task<bool> applying = applyPolyHaven(haven, model, PolyHaven::Kind::textures, forFloor, *asset);
    co_await applying;
}

QLabel* polyHavenCredit(const PolyHaven& haven, QWidget* parent) {
    const QUrl site = haven.site();
    QLabel* credit = makeLabel(QStringLiteral("credit"), systemFont(10), Theme::dim());
    credit->setParent(parent);
    // The three values go into one arg() call, which substitutes in a single pass: a "%2F" inside
    // the address stays as it is, whereas chained calls would take its "%2" for the colour's
    // place.
    credit->setText(
        QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none\">Powered by Poly Haven · %3</a>")
            .arg(site.toString().toHtmlEscaped(), Theme::dim().name(), site.host().toHtmlEscaped()));
    credit->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The label does not open links itself; it only emits the signal, and the endpoints' opener,
    // when set, gets the address. `haven` is captured by reference and must outlive the label.
    QObject::connect(credit, &QLabel::linkActivated, credit, [&haven] {
        if (haven.endpoints().openUrl) haven.endpoints().openUrl(haven.site());
    });
    return credit;
}

PolyHavenBrowser::PolyHavenBrowser(StudioModel& model, PolyHaven& haven, PolyHaven::Kind kind, bool forFloor,
                                   QWidget* parent)
    : QDialog(parent),
      m_model(model),
      m_haven(haven),
      m_kind(kind),
      m_forFloor(forFloor),
      m_results(new PolyHavenResults(haven, kind, this)),
      m_category(new QComboBox),
      m_search(new QLineEdit),
      m_errorRow(new QWidget),
      m_errorText(makeLabel(QStringLiteral("errorText"), InspectorStyle::small(), QColor::fromRgbF(1.0, 0.271, 0.227))),
      m_loadingRow(new QWidget),
      m_count(makeLabel(QStringLiteral("count"), InspectorStyle::small(), Theme::dim())),
      m_grid(new ProductGrid(4)) {
    const bool skies = kind == PolyHaven::Kind::hdris;
    setObjectName(QStringLiteral("polyHavenBrowser"));
    setWindowTitle(skies ? QStringLiteral("Poly Haven skies") : QStringLiteral("Poly Haven textures"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(points(640), points(600));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panel());
    setPalette(palette);
    setAutoFillBackground(true);

    // Widgets created without a parent become children of the sheet, or of their row, once their
    // layout is installed, and are deleted with it.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(points(16), points(16), points(16), points(16));
    column->setSpacing(points(10));

    auto* header = new QHBoxLayout;
    QLabel* title = makeLabel(QStringLiteral("title"), systemFont(13, QFont::DemiBold), grey(0.91));
    title->setText(windowTitle());
    auto* done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("done"));
    // Buttons in a dialog are auto-default unless told otherwise, so Return in the search field
    // would press this one and close the sheet.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::reject); // Escape does the same
    header->addWidget(title);
    header->addStretch();
    header->addWidget(done);
    column->addLayout(header);

    QLabel* explanation = makeLabel(QStringLiteral("explanation"), InspectorStyle::small(), Theme::dim());
    explanation->setWordWrap(true);
    explanation->setText(skies
                             ? QStringLiteral("Click a sky to light the scene with it (it downloads once, about 6 MB).")
                             : QStringLiteral("Click a texture to put it on the selected material: colour, bump and "
                                              "roughness maps together. Adjust Repeats afterwards to fit its size."));
    column->addWidget(explanation);

    auto* filters = new QHBoxLayout;
    m_category->setObjectName(QStringLiteral("category"));
    m_category->setFixedWidth(points(170));
    // The item's text is for display and its data is the filter value: "sunrise-sunset" is shown
    // as "Sunrise-Sunset" but matched in its raw form. "all" stands for no category.
    m_category->addItem(QStringLiteral("All"), QStringLiteral("all"));
    for (const QString& category : skies ? PolyHaven::skyCategories() : PolyHaven::textureCategories())
        m_category->addItem(PolyHaven::categoryTitle(category), category);
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setClearButtonEnabled(true);
    filters->addWidget(m_category);
    filters->addWidget(m_search);
    column->addLayout(filters);

    auto* errorLayout = new QVBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    m_errorText->setWordWrap(true);
    auto* tryAgain = new QPushButton(QStringLiteral("Try again"));
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    tryAgain->setAutoDefault(false);
    connect(tryAgain, &QPushButton::clicked, this, [this] { m_haven.load(m_kind); });
    errorLayout->addWidget(m_errorText);
    errorLayout->addWidget(tryAgain, 0, Qt::AlignLeft);
    column->addWidget(m_errorRow);

    m_loadingRow->setObjectName(QStringLiteral("loading"));
    auto* loadingLayout = new QHBoxLayout(m_loadingRow);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar;
    // An empty range makes the bar a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(points(60), points(8));
    QLabel* loadingText = makeLabel(QStringLiteral("loadingText"), InspectorStyle::small(), grey(0.91));
    loadingText->setText(QStringLiteral("Loading…"));
    loadingLayout->addWidget(spinner);
    loadingLayout->addWidget(loadingText);
    loadingLayout->addStretch();
    column->addWidget(m_loadingRow);
    column->addWidget(m_count);

    auto* thumbnails = new Thumbnails(haven.endpoints(), {haven.endpoints().polyHavenImages}, this);
    thumbnails->setSourceModel(m_results);
    m_grid->setModel(thumbnails);
    // The grid alone stretches, so it takes up the height that hidden rows give back.
    column->addWidget(m_grid, 1);

    QLabel* credit = polyHavenCredit(haven);
    column->addWidget(credit);

    // Connected after the box is filled, so adding the first item, which selects it, does not
    // trigger a filter run.
    connect(m_category, &QComboBox::currentIndexChanged, this, [this] {
        const QString category = m_category->currentData().toString();
        m_results->setCategory(category == QLatin1String("all") ? std::nullopt : std::optional(category));
    });
    connect(m_search, &QLineEdit::textChanged, m_results, &PolyHavenResults::setQuery);
    connect(m_grid, &ProductGrid::cardClicked, this, [this](const QModelIndex& index) {
        // The proxy keeps its source's row numbers, so a grid row indexes the results directly.
        if (index.isValid()) pick(m_results->asset(index.row()));
    });
    connect(m_results, &QAbstractItemModel::modelReset, this, &PolyHavenBrowser::refresh);
    connect(&haven, &PolyHaven::loadingChanged, this, &PolyHavenBrowser::refresh);
    connect(&haven, &PolyHaven::errorChanged, this, &PolyHavenBrowser::refresh);
    // A list loaded earlier may cause no further signal, so the first state is set here.
    refresh();
}

PolyHavenBrowser::~PolyHavenBrowser() = default;

void PolyHavenBrowser::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    loadList();
}

// accept() and reject() both end here, so either way of closing cancels the load. The pointer is
// null if the sheet was never shown.
void PolyHavenBrowser::done(int result) {
    if (m_listLoad) m_listLoad->cancel();
    QDialog::done(result);
}

void PolyHavenBrowser::loadList() {
    auto* cancellation = new net::Cancellation(this);
    m_listLoad = cancellation;
    // The returned task is dropped on purpose: the coroutine has already started and runs on
    // without it.
    m_haven.load(m_kind, cancellation);
}

// Exactly one of the three rows is visible, and an error outranks loading: during a retry the old
// message stays until the service clears it. The count is that of the filtered rows, not of the
// whole list.
void PolyHavenBrowser::refresh() {
    const std::optional<QString>& error = m_haven.error();
    const bool loading = m_haven.loading().contains(m_kind);
    m_errorRow->setVisible(error.has_value());
    if (error) m_errorText->setText(*error);
    m_loadingRow->setVisible(!error && loading);
    m_count->setVisible(!error && !loading);
    m_count->setText(QString::number(m_results->rowCount()) +
                     (m_kind == PolyHaven::Kind::hdris ? QStringLiteral(" skies") : QStringLiteral(" textures")));
}

void PolyHavenBrowser::pick(const PolyHavenAsset& asset) {
    // A click on a card whose download runs is ignored.
    if (m_haven.downloading().contains(asset.id)) return;
    // The asset is copied here, as the reference points into the service's list and the download
    // outlasts this call.
    applyPick(&m_haven, &m_model, this, m_kind, m_forFloor, asset);
}

} // namespace kestrava
