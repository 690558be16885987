/*
 * Shows the pictures behind a list of ids as a grid of tiles, two to a row, with buttons below
 * that suit the state of the whole group. When the model reports a change, the grid fetches the
 * pictures again and builds new tiles, so a tile paints from the copy it was given and never
 * changes state itself. Clicks go back to the model by picture id, apart from the request for
 * another version, which is sent as a chat message.
 */
#include "PicturesView.h"

#include "ViewStyle.h"
#include "studio/RegularFiles.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrava {

namespace {

using Kind = AssistantModel::Picture::State::Kind;

// Used both to choose the button row and to pick what Cancel stops, so the two always agree on
// what counts as unfinished.
bool isBusy(const AssistantModel::Picture& p) { return p.state.kind == Kind::waiting || p.state.kind == Kind::making; }

QPushButton* smallButton(const QString& title, const char* name, QWidget* parent, const char* symbol = nullptr) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(QLatin1String(name));
    button->setFont(systemFont(11));
    if (symbol) button->setIcon(QIcon(Icons::tinted(QLatin1String(symbol), 11, Qt::white)));
    return button;
}

} // namespace

// --- Tile

PictureTile::PictureTile(const AssistantModel::Picture& picture, AssistantModel* assistant, QWidget* parent)
    : QWidget(parent), m_picture(picture), m_assistant(assistant) {
    setObjectName(QStringLiteral("pictureTile"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setToolTip(picture.state.kind == Kind::done ? QStringLiteral("Click to compare with your render") : QString());
    if (picture.state.kind == Kind::making) {
        // Repaints once a second so that the time left, which is asked of the model on each draw,
        // keeps moving. The bar does not move with it, as its fraction is in the tile's copy. The
        // timer is a child and goes away with the tile.
        m_clock = new QTimer(this);
        m_clock->start(1000);
        connect(m_clock, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }
}

int PictureTile::heightForWidth(int width) const {
    const int height = std::max(m_picture.size.height(), 1);
    // A 1600 by 900 picture at width 160 gives 90. The outer minimum matters for very flat
    // pictures: 4000 by 10 at width 140 rounds to 0 and is raised to 1. An invalid size comes out
    // square.
    return std::max(1, int(std::round(width * double(height) / std::max(m_picture.size.width(), 1))));
}

QSize PictureTile::sizeHint() const { return {points(140), heightForWidth(points(140))}; }

void PictureTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, points(7), points(7));
    painter.fillPath(shape, Theme::field());
    painter.save();
    // Keeps the picture and the texts inside the rounded corners until the restore below.
    painter.setClipPath(shape);

    const auto centred = [&](const QString& text, const QFont& font, const QColor& colour, const QRectF& area) {
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, text);
    };
    const QRectF inner = box.adjusted(points(6), points(6), -points(6), -points(6));
    switch (m_picture.state.kind) {
    case Kind::making: {
        const QFont caption = systemFont(11);
        const int line = QFontMetrics(caption).height();
        // The three parts are placed around the middle: the caption ends 6 points above it, the
        // bar reaches 2 points to either side, and the time left starts 8 points below.
        const qreal middle = box.center().y();
        centred(QStringLiteral("Making the picture\u2026"), caption, Qt::white,
                QRectF(box.left(), middle - line - points(6), box.width(), line));
        const QRectF bar(box.center().x() - points(45), middle - points(2), points(90), points(4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(grey(0.3));
        painter.drawRoundedRect(bar, points(2), points(2));
        painter.setBrush(systemPurple());
        // The clamp keeps the filled part within its track for a fraction outside 0 to 1; at 0.5
        // it covers 45 of the 90 points.
        painter.drawRoundedRect(
            QRectF(bar.topLeft(), QSizeF(bar.width() * std::clamp(m_picture.state.fraction, 0.0, 1.0), bar.height())),
            points(2), points(2));
        const QFont small = systemFont(10.5);
        centred(m_assistant->timeLeft(m_picture), small, Theme::dim(),
                QRectF(box.left(), middle + points(8), box.width(), QFontMetrics(small).height()));
        break;
    }
    case Kind::failed:
        centred(m_picture.state.message, systemFont(10.5), systemOrange(), inner);
        break;
    case Kind::waiting:
        centred(m_picture.sameRoomAs ? QStringLiteral("Waiting \u00B7 same room, ") + m_picture.label
                                     : QStringLiteral("Waiting"),
                systemFont(11), Theme::dim(), inner);
        break;
    case Kind::cancelled:
        centred(QStringLiteral("Cancelled"), systemFont(11), Theme::dim(), box);
        break;
    case Kind::done: {
        // Read anew on every draw: the file is the picture.
        const QImage image = readPicture(m_picture.out.toLocalFile());
        // If the file cannot be read, the field colour stays visible and the label is still drawn.
        if (!image.isNull()) {
            // Scales the image to cover the tile, not to fit inside it, and the clip removes the
            // excess. A 1600 by 900 image in a 140 by 140 box becomes 248 by 140 and loses 54 on
            // each side.
            const QSize filled = image.size().scaled(box.size().toSize(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(box.center().x() - filled.width() / 2.0, box.center().y() - filled.height() / 2.0,
                                filled.width(), filled.height());
            painter.drawImage(target, image);
        }
        const QFont font = systemFont(10.5);
        painter.setFont(font);
        // Drawing text at a point sets its baseline there, so the descent is subtracted to keep
        // letters such as g above the margin.
        const QPointF at(box.left() + points(5), box.bottom() - points(5) - QFontMetrics(font).descent());
        painter.setPen(QColor(0, 0, 0, 84));
        // Four faint dark copies, each shifted by one pixel, form an edge that keeps the white
        // label readable on a bright picture.
        for (const QPointF d : {QPointF(1, 0), QPointF(-1, 0), QPointF(0, 1), QPointF(0, -1)})
            painter.drawText(at + d, m_picture.label);
        painter.setPen(Qt::white);
        painter.drawText(at, m_picture.label);
        break;
    }
    }
    // The clip has to go before the outline is drawn, or it would cut away the outer half of the
    // stroke.
    painter.restore();
    QPen outline(QColor(255, 255, 255, 69), 1);
    // Dash lengths count in pen widths, here 4 on and 4 off. A solid outline is kept for finished
    // pictures.
    if (m_picture.state.kind != Kind::done) outline.setDashPattern({4.0, 4.0});
    painter.strokePath(shape, outline);
}

void PictureTile::mouseReleaseEvent(QMouseEvent* event) {
    // Acting on release, and only inside the tile, lets the user back out of a click by dragging
    // away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_picture.state.kind == Kind::done)
        m_assistant->setComparing(m_picture.id);
    QWidget::mouseReleaseEvent(event);
}

// --- Grid

PicturesView::PicturesView(QList<QUuid> ids, AssistantModel* assistant, QWidget* parent)
    : QWidget(parent), m_ids(std::move(ids)), m_assistant(assistant) {
    setObjectName(QStringLiteral("picturesView"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, points(4), 0, 0);
    m_layout->setSpacing(points(8));
    connect(assistant, &AssistantModel::picturesChanged, this, &PicturesView::rebuild);
    rebuild();
}

void PicturesView::rebuild() {
    clearLayout(m_layout);
    m_shown.clear();
    // Ids the model no longer knows are skipped, so m_shown can be shorter than m_ids and the
    // later tiles move up.
    for (const QUuid& id : m_ids)
        if (const std::optional<AssistantModel::Picture> p = m_assistant->picture(id)) m_shown.append(*p);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(points(6));
    grid->setVerticalSpacing(points(6));
    // Fills row by row: index 2 goes to row 1, column 0, and with five pictures the last stands
    // alone on the left.
    for (qsizetype i = 0; i < m_shown.size(); ++i)
        grid->addWidget(new PictureTile(m_shown[i], m_assistant, this), int(i / 2), int(i % 2));
    // Equal stretch on both columns keeps a lone picture at about half the width instead of
    // letting it fill the row.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    m_layout->addLayout(grid);

    const bool busy = std::any_of(m_shown.cbegin(), m_shown.cend(), isBusy);
    // Searches from the end, so with done, done, failed the second picture is the one the buttons
    // act on.
    const auto lastDone = std::find_if(m_shown.crbegin(), m_shown.crend(),
                                       [](const AssistantModel::Picture& p) { return p.state.kind == Kind::done; });
    // One unfinished picture is enough to hold these buttons back, even if others are done. With
    // nothing busy and nothing done, as when all failed or were cancelled, no buttons appear at
    // all.
    if (!busy && lastDone != m_shown.crend()) {
        const AssistantModel::Picture last = *lastDone;
        QLabel* note = paragraph(QStringLiteral("Made by AI from your render. Check the product's shape and fabric "
                                                "before you use it."),
                                 systemFont(11), QColor(255, 255, 255, 153), this);
        m_layout->addWidget(note);
        auto* row = new QHBoxLayout;
        row->setSpacing(points(6));
        // Keeping needs a shot to keep the picture on, so the button is left out for a picture
        // without one.
        if (last.shotID) {
            QPushButton* keep = smallButton(QStringLiteral("Keep on shot"), "keepOnShot", this, "star");
            keep->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                               "border-radius: %2px; padding: %3px %4px; }")
                                    .arg(Theme::accent().name())
                                    .arg(points(5))
                                    .arg(points(3))
                                    .arg(points(8)));
            // The handlers hold the id by value, since m_shown is emptied and refilled by each
            // rebuild.
            connect(keep, &QPushButton::clicked, m_assistant, [a = m_assistant, id = last.id] { a->keep(id); });
            row->addWidget(keep);
        }
        QPushButton* compare = smallButton(QStringLiteral("Compare"), "comparePicture", this);
        connect(compare, &QPushButton::clicked, m_assistant, [a = m_assistant, id = last.id] { a->setComparing(id); });
        row->addWidget(compare);
        QPushButton* another = smallButton(QStringLiteral("Another"), "anotherPicture", this, "arrow.clockwise");
        connect(another, &QPushButton::clicked, m_assistant,
                [a = m_assistant] { a->send(QStringLiteral("Another version, please")); });
        row->addWidget(another);
        row->addStretch();
        m_layout->addLayout(row);
    } else if (busy) {
        QPushButton* cancel = smallButton(QStringLiteral("Cancel"), "cancelPictures", this);
        connect(cancel, &QPushButton::clicked, this, [this] {
            // The ids are gathered before anything is cancelled. Should a cancel emit
            // picturesChanged, rebuild would refill m_shown at once, and a loop still running over
            // it would break.
            QList<QUuid> busyIDs;
            for (const AssistantModel::Picture& p : m_shown)
                if (isBusy(p)) busyIDs.append(p.id);
            for (const QUuid& id : busyIDs) m_assistant->cancel(id);
        });
        auto* row = new QHBoxLayout;
        row->addWidget(cancel);
        row->addStretch();
        m_layout->addLayout(row);
    }
}

} // namespace kestrava
