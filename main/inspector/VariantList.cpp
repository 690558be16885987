/*
 * Shows a popup of variants as rows of equal height and makes row widgets only around the scroll
 * position. showVariants filters the variants into m_shown and puts a fresh column in the scroll
 * area; buildVisible then adds the missing entries, and runs again on scrolling, resizing and
 * showing. A click, "All" or "None" changes m_picked and goes through commit, which redraws the
 * marks and calls the callback. m_built holds entries of the current column only, so it has to be
 * emptied whenever the column is replaced.
 */
#include "VariantList.h"

#include "VariantThumbnails.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/RoundedPicture.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrava {

namespace {

// An entry is its 22-point thumbnail with 3 points above and below; the area's height counts 29
// points an entry, so entries keep 1 point between them and 7 to 12 of them fit without scrolling.
int entryPitch() { return points(29); }
int entrySpacing() { return points(1); }
int entryHeight() { return entryPitch() - entrySpacing(); }

// The column in the scrolling area: its entries sit at fixed places, so only the ones in view
// need to exist.
class Column : public QWidget {
public:
    // The scroll area resizes this widget itself, so the callback is how the list learns that its
    // entries need a new width.
    explicit Column(std::function<void()> resized) : m_resized(std::move(resized)) {}

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        m_resized();
    }

private:
    std::function<void()> m_resized;
};

QString marker(bool multi, bool picked) {
    return multi ? (picked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"))
                 : (picked ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"));
}

} // namespace

// m_picked reads the member m_params, not the parameter that was just moved from; this depends on
// m_params being declared before m_picked.
VariantList::VariantList(Params params, QWidget* parent)
    : QFrame(parent, Qt::Popup), m_params(std::move(params)), m_picked(m_params.chosen), m_area(new QScrollArea) {
    setObjectName(QStringLiteral("variantList"));
    // Closing the popup deletes it, so code that keeps a pointer to the list must expect it to
    // vanish.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(points(280));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(points(12), points(12), points(12), points(12));
    layout->setSpacing(points(8));
    auto* title = new QLabel(m_params.title);
    title->setObjectName(QStringLiteral("variantListTitle"));
    title->setFont(systemFont(12, QFont::DemiBold));
    layout->addWidget(title);
    const qsizetype given = m_params.variants.size();
    // With eight variants or fewer there is no search field and m_search stays null.
    if (given >= 9) {
        m_search = new QLineEdit;
        m_search->setObjectName(QStringLiteral("variantSearch"));
        m_search->setPlaceholderText(QStringLiteral("Search ") + QString::number(given));
        m_search->setFont(InspectorStyle::small());
        connect(m_search, &QLineEdit::textChanged, this, &VariantList::setQuery);
        layout->addWidget(m_search);
    }
    if (m_params.showAllNone) {
        auto* bar = new QHBoxLayout;
        auto* all = new QPushButton(QStringLiteral("All"));
        all->setObjectName(QStringLiteral("pickAll"));
        auto* none = new QPushButton(QStringLiteral("None"));
        none->setObjectName(QStringLiteral("pickNone"));
        for (QPushButton* b : {all, none}) b->setFont(InspectorStyle::small());
        // Walks all variants given, not m_shown, so "All" also picks the entries a search is
        // hiding.
        connect(all, &QPushButton::clicked, this, [this] {
            m_picked.clear();
            for (const ConfigVariant& v : m_params.variants) m_picked.insert(v.id);
            commit();
        });
        connect(none, &QPushButton::clicked, this, [this] {
            m_picked.clear();
            commit();
        });
        m_count = new QLabel;
        m_count->setObjectName(QStringLiteral("pickedCount"));
        m_count->setFont(InspectorStyle::small());
        m_count->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::dim().name()));
        bar->addWidget(all);
        bar->addWidget(none);
        bar->addStretch(1);
        bar->addWidget(m_count);
        layout->addLayout(bar);
    }
    m_area->setObjectName(QStringLiteral("variantArea"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setWidgetResizable(true);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's height follows the number of variants given, never the search.
    m_area->setFixedHeight(std::min(int(given) * entryPitch() + points(4), points(360)));
    connect(m_area->verticalScrollBar(), &QScrollBar::valueChanged, this, &VariantList::buildVisible);
    layout->addWidget(m_area);
    // The entries made here already carry their marks; markPicks follows because it is what first
    // writes the picked count.
    showVariants();
    markPicks();
}

void VariantList::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    // The viewport may only get its real size on showing, so the range is worked out again;
    // entries that exist are skipped.
    buildVisible();
}

void VariantList::setQuery(const QString& query) {
    // Only what is shown changes: picks hidden by the search stay picked and are still handed over
    // by commit.
    m_query = query;
    showVariants();
}

void VariantList::click(const QString& id) {
    if (m_params.multi) {
        // QSet::remove tells whether the id was there, which makes this a toggle: with a and b
        // picked, a click on b leaves a, and the next click brings b back.
        if (!m_picked.remove(id)) m_picked.insert(id);
    } else {
        // A click on the entry already picked keeps it picked and still commits.
        m_picked = {id};
    }
    commit();
}

void VariantList::commit() {
    QStringList ids;
    for (const ConfigVariant& v : m_params.variants)
        if (m_picked.contains(v.id)) ids.append(v.id);
    // The marks are redrawn first, so the list already shows the new picks when the callback runs;
    // commit does nothing after the callback.
    markPicks();
    if (m_params.set) m_params.set(ids);
}

void VariantList::showVariants() {
    m_shown.clear();
    for (const ConfigVariant& v : m_params.variants)
        if (m_query.isEmpty() || v.title.contains(m_query, Qt::CaseInsensitive)) m_shown.append(v.id);
    // A new column: the old one may hold the entry whose click is being delivered.
    if (QWidget* old = m_area->takeWidget()) old->deleteLater();
    // These entries belong to the column just taken out. If their ids stayed here, buildVisible
    // would count them as made and leave the new column blank.
    m_built.clear();
    // m_column is assigned before setWidget, because setWidget can resize the column and so run
    // this callback at once.
    m_column = new Column([this] {
        placeEntries();
        buildVisible();
    });
    const int n = int(m_shown.size());
    // The last entry has no gap below it: with a pitch of 29 and a spacing of 1, ten entries need
    // 10 * 29 - 1 = 289.
    m_column->setMinimumHeight(n > 0 ? n * entryPitch() - entrySpacing() : 0);
    m_area->setWidget(m_column);
    buildVisible();
}

void VariantList::buildVisible() {
    if (!m_column || m_shown.isEmpty()) return;
    // What shows, and a screenful beyond, so a short scroll finds its entries made.
    const int top = m_area->verticalScrollBar()->value();
    // Before the layout has run the viewport can be smaller than it will be, so the area's fixed
    // height serves as the lower limit.
    const int screen = std::max(m_area->viewport()->height(), m_area->height());
    const int first = std::max(0, top / entryPitch());
    // With a pitch of 29, a screen of 360 and a scroll position of 290, first is 290 / 29 = 10 and
    // last is (290 + 720) / 29 = 34. Integer division keeps an entry that is only partly in view,
    // and the bound by m_shown stops at the end of the list.
    const int last = std::min(int(m_shown.size()) - 1, (top + 2 * screen) / entryPitch());
    for (int i = first; i <= last; ++i) {
        const QString& id = m_shown[i];
        if (m_built.contains(id)) continue;
        // This search finds its variant: m_shown is filled from the ids of m_params.variants,
        // which do not change after construction.
        const auto variant = std::find_if(m_params.variants.cbegin(), m_params.variants.cend(),
                                          [&](const ConfigVariant& v) { return v.id == id; });
        QPushButton* entry = makeEntry(*variant);
        // Kept on the entry so that placeEntries can work out its position without looking the id
        // up in m_shown.
        entry->setProperty("row", i);
        m_built.insert(id, entry);
        entry->setGeometry(0, i * entryPitch(), m_column->width(), entryHeight());
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        entry->show();
    }
}

void VariantList::placeEntries() {
    for (QPushButton* entry : std::as_const(m_built))
        entry->setGeometry(0, entry->property("row").toInt() * entryPitch(), m_column->width(), entryHeight());
}

void VariantList::markPicks() {
    // Counts m_picked rather than entries, so neither a search nor unbuilt entries change the
    // number.
    if (m_count) m_count->setText(QString::number(m_picked.size()) + QStringLiteral(" picked"));
    for (auto entry = m_built.cbegin(); entry != m_built.cend(); ++entry) {
        const bool picked = m_picked.contains(entry.key());
        (*entry)->setProperty("picked", picked);
        // The label is found by the object name makeEntry gives it; the two names have to stay the
        // same.
        if (auto* mark = (*entry)->findChild<QLabel*>(QStringLiteral("marker")))
            mark->setPixmap(Icons::tinted(marker(m_params.multi, picked), 13, picked ? Theme::accent() : grey(0.5)));
    }
}

QPushButton* VariantList::makeEntry(const ConfigVariant& v) {
    // An entry can be made long after the last markPicks, when it scrolls into view, so it takes
    // its pick state from m_picked here.
    const bool picked = m_picked.contains(v.id);
    auto* entry = new QPushButton(m_column);
    entry->setObjectName(QStringLiteral("variant:") + v.id);
    entry->setFlat(true);
    entry->setProperty("picked", picked);
    entry->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(points(4), points(3), points(4), points(3));
    row->setSpacing(points(8));
    auto* mark = new QLabel;
    mark->setObjectName(QStringLiteral("marker"));
    mark->setPixmap(Icons::tinted(marker(m_params.multi, picked), 13, picked ? Theme::accent() : grey(0.5)));
    row->addWidget(mark);
    if (v.thumbnail) {
        // The picture's place, in the field colour until a picture is there.
        auto* square = new QLabel;
        square->setObjectName(QStringLiteral("variantThumbnail"));
        square->setFixedSize(points(22), points(22));
        square->setStyleSheet(
            QStringLiteral("background: %1; border-radius: %2px;").arg(Theme::field().name()).arg(points(4)));
        row->addWidget(square);
        // A known picture is shown before request returns. Otherwise it may arrive after a search
        // or a close has deleted the square, hence the guarded pointer.
        VariantThumbnails::shared().request(*v.thumbnail, m_params.fetchThumbnail,
                                            [square = QPointer<QLabel>(square)](const QImage& image) {
                                                if (!square) return;
                                                square->setStyleSheet(QString());
                                                square->setPixmap(roundedPicture(image, square->width(), points(4)));
                                            });
    }
    auto* title = new QLabel(v.title);
    title->setFont(InspectorStyle::font());
    row->addWidget(title);
    row->addStretch(1);
    connect(entry, &QPushButton::clicked, this, [this, id = v.id] { click(id); });
    return entry;
}

} // namespace kestrava
