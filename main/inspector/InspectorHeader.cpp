/*
 * Draws the strip at the top of an inspector page: a tinted icon, a title that shortens to fit, a
 * small badge for the kind and an optional line of detail. The constructor builds and lays out the
 * labels once; afterwards setTitle and setDetail only change text and visibility, so the widgets
 * stay in place. paintEvent adds the line along the bottom edge.
 */
#include "inspector/InspectorHeader.h"

#include "uikit/ElidedLabel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrava {

InspectorHeader::InspectorHeader(const QString& icon, const QString& title, const QString& kind,
                                 const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent),
      m_title(new ElidedLabel(title, Qt::ElideMiddle)),
      m_kind(new QLabel(kind)),
      m_detail(new QLabel) {
    setObjectName(QStringLiteral("inspectorHeader"));

    auto* symbol = new QLabel;
    symbol->setObjectName(QStringLiteral("headerIcon"));
    symbol->setFixedSize(points(32), points(32));
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Icons::tinted(icon, 18, Theme::accent()));
    symbol->setProperty("symbol", icon);
    symbol->setStyleSheet(
        QStringLiteral("background: %1; border-radius: %2px;").arg(Theme::field().name()).arg(points(6)));

    m_title->setObjectName(QStringLiteral("headerTitle"));
    m_title->setFont(systemFont(13, QFont::DemiBold));
    // The title's own length must not widen the header: with its width ignored it takes what the
    // badge leaves and shortens in the middle.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    const QString grey55 = grey(0.55).name();
    m_kind->setObjectName(QStringLiteral("headerKind"));
    m_kind->setFont(InspectorStyle::small());
    // Text height plus the badge's top and bottom padding of points(2) each; half of this as the
    // radius rounds the ends fully.
    const int badgeHeight = QFontMetrics(InspectorStyle::small()).height() + points(4);
    m_kind->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: %3px; padding: %4px %5px;")
                              .arg(grey55, Theme::field().name())
                              .arg(badgeHeight / 2)
                              .arg(points(2))
                              .arg(points(6)));
    m_kind->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_detail->setObjectName(QStringLiteral("headerDetail"));
    m_detail->setFont(InspectorStyle::small());
    m_detail->setWordWrap(true);
    m_detail->setStyleSheet(QStringLiteral("color: %1;").arg(grey55));
    // Two lines at most; the rest is cut off.
    m_detail->setMaximumHeight(2 * QFontMetrics(InspectorStyle::small()).lineSpacing());

    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(0, 0, 0, 0);
    titleLine->addWidget(m_title, 1);
    titleLine->addWidget(m_kind);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(points(2));
    texts->addLayout(titleLine);
    texts->addWidget(m_detail);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(points(10), points(10), points(10), points(10));
    layout->setSpacing(points(10));
    layout->addWidget(symbol, 0, Qt::AlignTop);
    layout->addLayout(texts, 1);
    // Must come after the layouts are attached to this widget: showing a label that has no parent
    // yet would open it as a window of its own.
    setDetail(detail);
}

void InspectorHeader::setTitle(const QString& title) { m_title->setText(title); }

// No value hides the line so it takes no space; an empty string would still keep it visible.
void InspectorHeader::setDetail(const std::optional<QString>& detail) {
    m_detail->setText(detail.value_or(QString()));
    m_detail->setVisible(detail.has_value());
}

void InspectorHeader::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), Theme::line());
}

} // namespace kestrava
