/*
 * Shows the focal length, the current shot and whether it was changed on a dark plate, with a
 * button that saves the view into the shot. Signals from the model lead to refresh, which sets the
 * text, shows or hides the button and then emits contentChanged. sizeFor answers how large the
 * badge should be in a given room, and resizeEvent arranges the row or column for the width
 * received. Both rest on oneRowWidth, so they agree on when the button moves under the text.
 */
#include "viewport/ShotBadge.h"

#include "studio/StudioModel.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <optional>

namespace kestrava {

namespace {

const QString separator = QStringLiteral(" \u00B7 ");

} // namespace

// The badge's text: the focal length, the shot's name and the changed mark, of which only the
// name is cut short where the width is too small for all of it.
class ShotBadge::Text : public QWidget {
public:
    Text() {
        setObjectName(QStringLiteral("shot-badge-text"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void set(const QString& focal, std::optional<QString> name, bool changed) {
        m_lead = name ? focal + separator : focal;
        m_name = std::move(name);
        m_tail = changed ? separator + QStringLiteral("changed") : QString();
        // The size hint depends on the text, so the layout has to ask for it again.
        updateGeometry();
        update();
    }

    QString text() const { return m_lead + m_name.value_or(QString()) + m_tail; }

    QString shownText() const {
        if (!m_name) return text();
        const QFontMetrics metrics = fontMetrics();
        // The name gets what the other two parts leave: of 200 pixels, with 60 for the lead and 70
        // for the tail, 70 remain. The clamp below covers a width too small even for those parts.
        const int room = width() - metrics.horizontalAdvance(m_lead) - metrics.horizontalAdvance(m_tail);
        return m_lead + metrics.elidedText(*m_name, Qt::ElideMiddle, std::max(0, room)) + m_tail;
    }

    // Measures the full text, not the shortened one, so the hint does not shrink along with the
    // widget.
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text()) + 1, fontMetrics().height()}; }

    // At its narrowest the name is reduced to an ellipsis, while the focal length and the changed
    // mark stay whole.
    QSize minimumSizeHint() const override {
        const QFontMetrics metrics = fontMetrics();
        const QString ellipsis = m_name ? QStringLiteral("\u2026") : QString();
        return {metrics.horizontalAdvance(m_lead + ellipsis + m_tail) + 1, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_lead;                // "35 mm · ", or "35 mm" without a shot
    std::optional<QString> m_name; // the current shot's
    QString m_tail;                // " · changed", or nothing
};

ShotBadge::ShotBadge(StudioModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_text(new Text),
      m_update(new QPushButton(QStringLiteral("Update shot"))),
      m_layout(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
    setObjectName(QStringLiteral("shot-badge"));
    m_layout->setContentsMargins(points(10), points(5), points(10), points(5));
    m_layout->setSpacing(points(8));
    m_text->setFont(systemFont(12));
    m_update->setObjectName(QStringLiteral("update-shot"));
    m_update->setToolTip(QStringLiteral("Save this view and look into the shot"));
    m_update->setFont(systemFont(11));
    m_update->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: "
                                           "white; border-radius: %2px; padding: "
                                           "%3px %4px; }")
                                .arg(Theme::accent().name())
                                .arg(points(4))
                                .arg(points(2))
                                .arg(points(8)));
    connect(m_update, &QPushButton::clicked, &m_model, &StudioModel::updateCurrentShot);
    // The text and the button are created without a parent; adding them to the layout makes them
    // children of the badge, which then deletes them.
    m_layout->addWidget(m_text);
    // Under the text, the button keeps to the left.
    m_layout->addWidget(m_update, 0, Qt::AlignLeft | Qt::AlignVCenter);
    connect(m_model.shotStatus(), &ShotStatus::modifiedChanged, this, &ShotBadge::refresh);
    connect(&m_model, &StudioModel::focalChanged, this, &ShotBadge::refresh);
    for (auto changed : {&ShotList::currentShotChanged, &ShotList::shotsChanged})
        connect(&m_model.shotList(), changed, this, &ShotBadge::refresh);
    refresh();
}

ShotBadge::~ShotBadge() = default;

QString ShotBadge::text() const { return m_text->text(); }

QString ShotBadge::shownText() const { return m_text->shownText(); }

int ShotBadge::oneRowWidth() const {
    const QMargins margins = m_layout->contentsMargins();
    // isHidden reports the button's own state, even while the badge itself is not on screen, where
    // isVisible would be false. The 8 points are the row spacing set in resizeEvent and must match
    // it.
    const int button = m_update->isHidden() ? 0 : points(8) + m_update->sizeHint().width();
    return margins.left() + m_text->sizeHint().width() + button + margins.right();
}

// Example with side margins of 20 in all, text 150, button 90 and spacing 8: one row needs 268. A
// room of 200 gives a column 170 wide; a room of 100 gives 110, wider than the room, since the
// button is not cut.
QSize ShotBadge::sizeFor(int room) const {
    const QMargins margins = m_layout->contentsMargins();
    const QSize text = m_text->sizeHint(), button = m_update->sizeHint();
    const int across = margins.left() + margins.right(), down = margins.top() + margins.bottom();
    if (m_update->isHidden()) return {std::max(1, std::min(oneRowWidth(), room)), text.height() + down};
    if (oneRowWidth() <= room) return {oneRowWidth(), std::max(text.height(), button.height()) + down};
    // The button under the text; the text takes the room there is, the button stays whole.
    const int width =
        std::max(std::min(across + std::max(text.width(), button.width()), room), across + button.width());
    return {width, text.height() + points(4) + button.height() + down};
}

void ShotBadge::refresh() {
    const std::optional<Shot> shot = m_model.shotList().currentShotValue();
    const bool modified = m_model.shotStatus()->modified();
    m_text->set(QString::asprintf("%.0f mm", double(m_model.focal())),
                shot ? std::optional<QString>(shot->name) : std::nullopt, modified);
    // The tooltip holds the whole text, for when the name is shown cut short.
    m_text->setToolTip(m_text->text());
    // The button's state must be settled before contentChanged, because sizeFor and oneRowWidth
    // depend on whether it is hidden.
    m_update->setVisible(modified);
    Q_EMIT contentChanged();
}

void ShotBadge::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool oneRow = width() >= oneRowWidth();
    m_layout->setDirection(oneRow ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The spacing of 4 in a column is the one sizeFor adds between text and button.
    m_layout->setSpacing(points(oneRow ? 8 : 4));
}

void ShotBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(QRectF(rect()), points(8), points(8));
}

} // namespace kestrava
