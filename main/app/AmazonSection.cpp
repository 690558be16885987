/*
 * Shows the Amazon catalogue as a grid of product cards and adds a clicked product to the scene.
 * AmazonResults narrows the library's entries by query and category, and a Thumbnails proxy passes
 * its rows to the grid. The connected library signals and the results' modelReset lead to refresh,
 * which sets the error row, loading row and count line from the current state. A click goes
 * through open to downloadAndAdd, a coroutine that hands the file to StudioModel or reports the
 * failure to both the model and the result list.
 */
#include "app/AmazonSection.h"

#include "app/LibraryRows.h"
#include "libraries/AmazonLibrary.h"
#include "libraries/LibraryLists.h"
#include "libraries/Thumbnails.h"
#include "studio/ErrorText.h"
#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "uikit/ProductCard.h"
#include "uikit/Theme.h"

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace kestrava {
namespace {

const QString categoryKey = QStringLiteral("amazonCategory");
const QString all = QStringLiteral("All");

// Runs on after the click that started it, whatever the panel shows meanwhile.
QCoro::Task<> downloadAndAdd(QPointer<AmazonLibrary> amazon, QPointer<StudioModel> model, QPointer<AmazonResults> list,
                             AmazonModel entry) {
    // Clears the failure of an earlier attempt, so a retry starts without the old message. The
    // parameters are copies kept in the coroutine's frame: entry stays valid if the result rows
    // change during the download, and a QPointer turns null if its object is deleted meanwhile,
    // hence the tests after the await.
    if (list) list->setFailure(entry.id, std::nullopt);
    try {
        const QUrl file = co_await amazon->download(entry.id, entry.glb);
        if (model) model->add(file, false, std::nullopt, AmazonRef{entry.id, entry.glb, entry.shortName()});
    } catch (...) {
        const QString message = describe(std::current_exception());
        if (model) model->setError(QStringLiteral("Could not download ") + entry.name + QStringLiteral(": ") + message);
        if (list) list->setFailure(entry.id, message);
    }
}

} // namespace

// m_errorRow is passed to errorLine as the parent, so it must be initialised before m_error, an
// order set by the member declarations in the class. The grid starts without a parent and gets
// this one when the layout takes it.
AmazonSection::AmazonSection(StudioModel& model, AmazonLibrary& amazon, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_amazon(amazon),
      m_results(new AmazonResults(amazon, this)),
      m_category(new QComboBox(this)),
      m_errorRow(new QWidget(this)),
      m_error(errorLine(m_errorRow)),
      m_loading(loadingRow(this)),
      m_count(smallDimLabel(QString(), this)),
      m_grid(new ProductGrid(2)) {
    setObjectName(QStringLiteral("amazonPage"));
    m_category->setObjectName(QStringLiteral("amazonCategory"));
    m_category->addItem(all);
    m_category->addItems(AmazonLibrary::categories());
    // activated fires for the user's choice but not for setCurrentText, so setCategory can update
    // the box without being called again.
    connect(m_category, &QComboBox::activated, this, [this] { setCategory(m_category->currentText()); });

    auto* errorLayout = new QVBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* tryAgain = new QPushButton(QStringLiteral("Try again"), m_errorRow);
    tryAgain->setObjectName(QStringLiteral("tryAgain"));
    connect(tryAgain, &QPushButton::clicked, this, [this] { m_amazon.reload(); });
    errorLayout->addWidget(m_error);
    errorLayout->addWidget(tryAgain, 0, Qt::AlignLeft);
    m_count->setObjectName(QStringLiteral("amazonCount"));

    auto* thumbnails = new Thumbnails(amazon.endpoints(), {amazon.base()}, this);
    thumbnails->setSourceModel(m_results);
    m_grid->setObjectName(QStringLiteral("amazonGrid"));
    m_grid->setModel(thumbnails);
    m_grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(m_grid, &ProductGrid::cardClicked, this,
            [this](const QModelIndex& index) { open(m_results->model(index.row())); });

    const QUrl licence = amazon.licenseURL();
    auto* credit = new QLabel(this);
    credit->setObjectName(QStringLiteral("amazonCredit"));
    credit->setFont(systemFont(10));
    credit->setWordWrap(true);
    // The three values are filled in by one arg call, which replaces all places in a single pass.
    // Chained calls would take a percent escape in the URL, such as %20, for a further
    // placeholder.
    credit->setText(
        QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none\">%3</a>")
            .arg(licence.toString().toHtmlEscaped(), Theme::dim().name(), AmazonLibrary::credit().toHtmlEscaped()));
    credit->setToolTip(QStringLiteral("Amazon Berkeley Objects belongs to Amazon.com and is shared under the "
                                      "Creative Commons Attribution 4.0 licence."));
    credit->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(credit, &QLabel::linkActivated, this, [this] {
        if (m_amazon.endpoints().openUrl) m_amazon.endpoints().openUrl(m_amazon.licenseURL());
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(8));
    layout->addWidget(m_category);
    layout->addWidget(m_errorRow);
    layout->addWidget(m_loading);
    layout->addWidget(m_count);
    layout->addWidget(m_grid, 1);
    layout->addWidget(credit);

    connect(&amazon, &AmazonLibrary::errorChanged, this, &AmazonSection::refresh);
    connect(&amazon, &AmazonLibrary::loadingChanged, this, &AmazonSection::refresh);
    connect(m_results, &QAbstractItemModel::modelReset, this, &AmazonSection::refresh);
    setCategory(QSettings().value(categoryKey, QStringLiteral("Sofas")).toString());
}

void AmazonSection::setQuery(const QString& query) { m_results->setQuery(query); }

QString AmazonSection::category() const { return m_category->currentText(); }

void AmazonSection::setCategory(const QString& category) {
    // Written only on a change. On a first run nothing is stored, so the constructor's default of
    // "Sofas" is saved here.
    if (QSettings().value(categoryKey) != category) QSettings().setValue(categoryKey, category);
    m_category->setCurrentText(category);
    // "All" is an entry this page adds to the box itself, so it reaches the results as no category
    // rather than as a name.
    m_results->setCategory(category == all ? std::nullopt : std::optional(category));
    refresh();
}

void AmazonSection::refresh() {
    const std::optional<QString>& error = m_amazon.error();
    m_errorRow->setVisible(error.has_value());
    m_error->setText(error.value_or(QString()));
    // An error takes precedence over loading, and a reload with items already present keeps the
    // count line instead of the loading row. With no error, not loading and 0 rows, the line reads
    // "Nothing matches."
    const bool loading = !error && m_amazon.loading() && m_amazon.items().isEmpty();
    m_loading->setVisible(loading);
    const int shown = m_results->rowCount();
    m_count->setVisible(!error && !loading);
    m_count->setText(shown > 0 ? countLine(shown, false, QStringLiteral("model"), QStringLiteral("models"))
                               : QStringLiteral("Nothing matches."));
}

void AmazonSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The catalogue loads once; showing the page again finds it loaded.
    m_amazon.load();
}

void AmazonSection::open(const AmazonModel& entry) {
    // A click while the ring shows is ignored.
    if (m_amazon.downloading().contains(entry.id)) return;
    downloadAndAdd(&m_amazon, &m_model, m_results, entry);
}

} // namespace kestrava
