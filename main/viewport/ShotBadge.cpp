#include "viewport/ShotBadge.h"

#include "studio/StudioModel.h"
#include "uikit/ElidedLabel.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

namespace kestrava {

ShotBadge::ShotBadge(StudioModel& model, QWidget* parent)
    : QWidget(parent),
      m_model(model),
      m_label(new ElidedLabel({}, Qt::ElideMiddle)),
      m_update(new QPushButton(QStringLiteral("Update shot"))) {
    setObjectName(QStringLiteral("shot-badge"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(points(10), points(5), points(10), points(5));
    row->setSpacing(points(8));
    m_label->setObjectName(QStringLiteral("shot-badge-text"));
    m_label->setFont(systemFont(12));
    m_label->setColor(Qt::white);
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
    row->addWidget(m_label);
    row->addWidget(m_update);
    connect(m_model.shotStatus(), &ShotStatus::modifiedChanged, this, &ShotBadge::refresh);
    connect(&m_model, &StudioModel::focalChanged, this, &ShotBadge::refresh);
    for (auto changed : {&ShotList::currentShotChanged, &ShotList::shotsChanged})
        connect(&m_model.shotList(), changed, this, &ShotBadge::refresh);
    refresh();
}

QString ShotBadge::text() const {
    QString text = QString::asprintf("%.0f mm", double(m_model.focal()));
    if (const std::optional<Shot> shot = m_model.shotList().currentShotValue()) text += " \u00B7 " + shot->name;
    if (m_model.shotStatus()->modified()) text += QStringLiteral(" \u00B7 changed");
    return text;
}

void ShotBadge::refresh() {
    const QString shown = text();
    m_label->setText(shown);
    m_label->setToolTip(shown);
    m_update->setVisible(m_model.shotStatus()->modified());
    Q_EMIT contentChanged();
}

void ShotBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(QRectF(rect()), points(8), points(8));
}

} // namespace kestrava
