/*
 * Makes the small labels, the busy row and the count text used around library lists. Each widget
 * is handed to the parent passed in, and its font and colour are set once, when it is made.
 */
#include "app/LibraryRows.h"

#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace kestrava {

QLabel* smallDimLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(InspectorStyle::small());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::dim().name()));
    label->setWordWrap(true);
    return label;
}

QLabel* errorLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("errorLine"));
    label->setFont(InspectorStyle::small());
    label->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgbF(1, 0.55, 0.5).name()));
    label->setWordWrap(true);
    return label;
}

QWidget* loadingRow(QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("loadingRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(row);
    // An empty range turns the bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(points(40), points(6));
    layout->addWidget(spinner);
    layout->addWidget(smallDimLabel(QStringLiteral("Loading…"), row), 1);
    return row;
}

// With more set the count is only a lower bound, so it gets a plus and the plural: 1 with more
// gives 1+ and the many text, 1 without it gives 1 and the one text.
QString countLine(qsizetype count, bool more, const QString& one, const QString& many) {
    return QString::number(count) + (more ? QStringLiteral("+") : QString()) + QLatin1Char(' ') +
           (count == 1 && !more ? one : many) + QStringLiteral(" · click to add");
}

} // namespace kestrava
