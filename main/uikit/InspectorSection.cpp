/*
 * A titled section that folds its rows away under a clickable header and remembers whether it was
 * open. The state is kept in the settings under the title. setOpen() stores a change, shows it and
 * then announces it through a hub shared by all sections, where others with the same title take it
 * over. present() does the showing, at once or animated, and leaves m_open and the settings alone.
 */
#include "uikit/InspectorSection.h"

#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QVariantAnimation>

namespace kestrava {
namespace {

// Tells every live section when a title's stored state changes, so sections that share a title
// on different pages open and close together.
class SectionStates : public QObject {
    Q_OBJECT
public:
    // Created on first use and shared by all sections, which reach each other only through its
    // signal.
    static SectionStates& instance() {
        static SectionStates hub;
        return hub;
    }
Q_SIGNALS:
    void changed(const QString& title, bool open);
};

// The section header: takes clicks over its whole rectangle, empty space included.
class SectionHeader : public QWidget {
public:
    SectionHeader(std::function<void()> clicked, QWidget* parent) : QWidget(parent), m_clicked(std::move(clicked)) {
        setAttribute(Qt::WA_StyledBackground, false);
        setFixedHeight(points(26));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), InspectorStyle::header()); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must fall inside the header, so a press can be called off by dragging away
        // before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_clicked();
    }

private:
    std::function<void()> m_clicked;
};

// The disclosure chevron: points right when closed and down when open, turning in between.
class Chevron : public QWidget {
public:
    explicit Chevron(QWidget* parent) : QWidget(parent) {
        setFixedSize(points(10), points(14));
        // Clicks on the chevron go through to the header beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setAngle(qreal degrees) {
        m_angle = degrees;
        update();
    }
    qreal angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // With the origin in the middle, the chevron turns in place. Positive angles turn
        // clockwise on screen, so 90 brings the right-pointing tip down.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(m_angle);
        // A bold 9-point chevron, grey 0.6.
        const qreal s = points(9) / 2.0;
        QPen pen(grey(0.6), points(2) * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        const QPointF arm[3] = {{-s * 0.35, -s * 0.75}, {s * 0.4, 0}, {-s * 0.35, s * 0.75}};
        painter.drawPolyline(arm, 3);
    }

private:
    qreal m_angle = 0;
};

// A stored state wins; startOpen counts only while nothing is stored for the title.
bool storedOpen(const QString& title, bool startOpen) {
    return QSettings().value(InspectorSection::settingsKey(title), startOpen).toBool();
}

} // namespace

QString InspectorSection::settingsKey(const QString& title) { return QStringLiteral("inspector.open.") + title; }

// The chevron is created inside the header and the rows layout on the content widget, so the class
// must declare header and content before them. The first state is shown without animation and
// without openChanged.
InspectorSection::InspectorSection(const QString& title, const QString& icon, bool startOpen, QWidget* parent)
    : QWidget(parent),
      m_title(title),
      m_open(storedOpen(title, startOpen)),
      m_header(new SectionHeader([this] { toggle(); }, this)),
      m_chevron(new Chevron(m_header)),
      m_content(new QWidget(this)),
      m_rows(new QVBoxLayout(m_content)),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("section:") + title);
    m_header->setObjectName(QStringLiteral("sectionHeader"));
    m_content->setObjectName(QStringLiteral("sectionContent"));

    auto* iconLabel = new QLabel(m_header);
    iconLabel->setFixedWidth(points(16));
    iconLabel->setAlignment(Qt::AlignCenter);
    iconLabel->setPixmap(Icons::tinted(icon, 11, grey(0.75)));
    auto* titleLabel = new QLabel(title, m_header);
    titleLabel->setObjectName(QStringLiteral("sectionTitle"));
    titleLabel->setFont(systemFont(11.5, QFont::DemiBold));
    // The labels would otherwise take the hover and clicks meant for the header.
    for (QWidget* child : {static_cast<QWidget*>(iconLabel), static_cast<QWidget*>(titleLabel)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(points(8), 0, points(8), 0);
    header->setSpacing(points(6));
    header->addWidget(m_chevron);
    header->addWidget(iconLabel);
    header->addWidget(titleLabel);
    header->addStretch(1);

    m_rows->setContentsMargins(points(10), points(8), points(10), points(8));
    m_rows->setSpacing(points(4));
    m_rows->setAlignment(Qt::AlignTop);

    auto* separator = new QWidget(this);
    separator->setObjectName(QStringLiteral("sectionSeparator"));
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette linePalette = separator->palette();
    linePalette.setColor(QPalette::Window, Theme::line());
    separator->setPalette(linePalette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_header);
    layout->addWidget(m_content);
    layout->addWidget(separator);

    // Ease-out over 0.12 s: the chevron turns and the rows unfold or fold together.
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    // The value runs from 0, closed, to 1, open. At 0.5 the chevron stands at 45 degrees and
    // content that wants 200 pixels is limited to 100.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const qreal t = value.toReal();
        static_cast<Chevron*>(m_chevron)->setAngle(90 * t);
        m_content->setMaximumHeight(int(t * m_content->sizeHint().height()));
    });
    // Reached only when the animation runs to its end, not when stop() cuts it short. The height
    // limit is lifted so that rows added later are not cut off, and closed content is hidden so
    // that it takes no room or keyboard focus.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_content->setMaximumHeight(QWIDGETSIZE_MAX);
        m_content->setVisible(m_open);
    });
    connect(&SectionStates::instance(), &SectionStates::changed, this, [this](const QString& changed, bool open) {
        // The section that sent the change hears it too, but its m_open already matches, so it
        // does nothing. The others follow without animation and without storing or announcing it
        // again, which keeps the signal from going round.
        if (changed == m_title && open != m_open) {
            m_open = open;
            present(open, false);
            Q_EMIT openChanged(open);
        }
    });
    present(m_open, false);
}

// m_open is set first because the end of the animation and the hub's listeners, this section among
// them, read it. A section that is not on screen switches at once.
void InspectorSection::setOpen(bool open) {
    if (open == m_open) return;
    m_open = open;
    QSettings().setValue(settingsKey(m_title), open);
    present(open, isVisible());
    Q_EMIT openChanged(open);
    Q_EMIT SectionStates::instance().changed(m_title, open);
}

void InspectorSection::present(bool open, bool animated) {
    // A running animation would go on changing the angle and height set below.
    m_animation->stop();
    if (!animated) {
        static_cast<Chevron*>(m_chevron)->setAngle(open ? 90 : 0);
        m_content->setMaximumHeight(QWIDGETSIZE_MAX);
        m_content->setVisible(open);
        return;
    }
    m_content->setVisible(true);
    // Starts from where the chevron stands: reversed halfway, at 45 degrees, it goes on from 0.5
    // instead of jumping to an end.
    m_animation->setStartValue(static_cast<Chevron*>(m_chevron)->angle() / 90.0);
    m_animation->setEndValue(open ? 1.0 : 0.0);
    m_animation->start();
}

void InspectorSection::addRow(QWidget* row) { m_rows->addWidget(row); }

void InspectorSection::setTrailing(QWidget* accessory) {
    // Added after the stretch, so it sits at the right edge. Another call adds a further widget
    // beside it and does not replace the first.
    accessory->setParent(m_header);
    static_cast<QHBoxLayout*>(m_header->layout())->addWidget(accessory);
}

} // namespace kestrava

#include "InspectorSection.moc"
