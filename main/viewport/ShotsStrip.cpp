/*
 * Shows the saved shots as a scrolling row of cards ending in one that adds a shot, and offers a
 * menu for each. Changes to the shots, the current shot or the renderer rebuild the whole row; no
 * card is updated in place. Handlers therefore keep a shot's id and look the shot up again when
 * they need its present values. The menu's actions go to the shot list or the model, while
 * renaming runs through a dialog whose state lives in the strip.
 */
#include "viewport/ShotsStrip.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/ReadFile.h"
#include "studio/FilePaths.h"
#include "studio/RegularFiles.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava {

namespace {

// Returns a copy, which stays valid when the list changes afterwards, and nothing when no shot has
// the id.
std::optional<Shot> shotWithID(const ShotList& shots, const QUuid& id) {
    for (const Shot& shot : shots.shots())
        if (shot.id == id) return shot;
    return std::nullopt;
}

QColor black(qreal alpha) { return QColor::fromRgbF(0, 0, 0, float(alpha)); }

// One shot as a 140 × 72 card: its thumbnail, its lifestyle picture in the
// corner, its name and own size, and an accent outline when it is the current
// shot.
class ShotCard : public QAbstractButton {
public:
    // The card keeps its own copy of the shot and reads the lifestyle picture once, here, so that
    // painting does not go to the disk. A rebuild makes new cards and reads the pictures again.
    ShotCard(const Shot& shot, bool current, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_shot(shot), m_current(current) {
        setFixedSize(points(140), points(72));
        // A click leaves the focus where it was: the click rebuilds the strip, and a card with the
        // focus would hand it on to the next field.
        setFocusPolicy(Qt::NoFocus);
        // A missing file or one that is not a picture shows no inset.
        if (shot.lifestyle) m_lifestyle = readPicture(shot.lifestyle->toLocalFile());
        setToolTip(shot.name);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF r(rect());
        QPainterPath clip;
        clip.addRoundedRect(r, points(7), points(7));
        // The rounded clip holds for the thumbnail, the inset and the text, until it is switched
        // off for the outline.
        painter.setClipPath(clip);
        painter.fillRect(r, Theme::field());
        if (!m_shot.thumbnail.isNull()) {
            // The thumbnail covers the card and is centred, with the excess clipped. A 320 × 180
            // picture on a 140 × 72 card is scaled by 0.4375 to 140 × 78.75 and starts at y
            // -3.375.
            const QSizeF scaled = QSizeF(m_shot.thumbnail.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
            painter.drawImage(
                QRectF(QPointF((r.width() - scaled.width()) / 2, (r.height() - scaled.height()) / 2), scaled),
                m_shot.thumbnail);
        }
        if (!m_lifestyle.isNull()) {
            const qreal s = points(46), pad = points(5);
            const QRectF inset(r.width() - pad - s, pad, s, s);
            QPainterPath insetPath;
            insetPath.addRoundedRect(inset, points(5), points(5));
            painter.save();
            // Intersecting keeps the card's rounded corners in force as well; the restore below
            // brings back the card's clip alone.
            painter.setClipPath(insetPath, Qt::IntersectClip);
            painter.drawImage(inset, m_lifestyle);
            painter.restore();
            // The border is drawn after the inset's clip is gone, which would otherwise cut off
            // the outer half of the line.
            painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85f), 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(insetPath);
            const int iconSize = points(9);
            painter.drawPixmap(QPointF(inset.right() - iconSize - points(3), inset.top() + points(3)),
                               Icons::tinted(QStringLiteral("sparkles"), iconSize, Qt::white));
        }
        // Name and size, bottom left, on a dark plate: white text reads over any thumbnail, a
        // white one too.
        const QFont nameFont = systemFont(11), sizeFont = systemFont(9.5);
        const QFontMetricsF nameMetrics(nameFont), sizeMetrics(sizeFont);
        const qreal pad = points(6), margin = points(3);
        const QString name = nameMetrics.elidedText(m_shot.name, Qt::ElideRight, r.width() - 2 * pad);
        const QString size = m_shot.look.size ? QStringLiteral("%1 \u00D7 %2")
                                                    .arg(m_shot.look.size->width())
                                                    .arg(m_shot.look.size->height())
                                              : QString();
        // The extra 1 is the gap between name and size; it is taken off again where the size is
        // drawn. Without a size the name moves down to the bottom.
        const qreal nameHeight = nameMetrics.height(), sizeHeight = size.isEmpty() ? 0 : sizeMetrics.height() + 1;
        const qreal textWidth = std::max(nameMetrics.horizontalAdvance(name), sizeMetrics.horizontalAdvance(size));
        // The block is placed from the bottom up: on a card 72 high, with padding 6, a name of 14
        // and a size of 12 + 1, it starts at y 39.
        const QRectF text(pad, r.height() - pad - nameHeight - sizeHeight, textWidth, nameHeight + sizeHeight);
        // With neither a name nor a size there is no text, and the plate's margins alone would
        // still show as a dark spot.
        if (textWidth > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(black(0.6));
            painter.drawRoundedRect(text.adjusted(-margin, -margin / 2, margin, margin / 2), points(4), points(4));
        }
        painter.setFont(nameFont);
        painter.setPen(Qt::white);
        painter.drawText(QRectF(text.topLeft(), QSizeF(text.width(), nameHeight)), Qt::AlignLeft | Qt::AlignTop, name);
        if (!size.isEmpty()) {
            painter.setFont(sizeFont);
            painter.setPen(grey(0.85));
            painter.drawText(QRectF(text.left(), text.top() + nameHeight + 1, text.width(), sizeHeight - 1),
                             Qt::AlignLeft | Qt::AlignTop, size);
        }
        // The outline goes over everything else and without the clip. Moving it in by 1, half the
        // pen's width, keeps the line inside the card.
        painter.setClipping(false);
        painter.setPen(QPen(m_current ? Theme::accent() : Qt::transparent, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), points(7), points(7));
    }

private:
    Shot m_shot;
    bool m_current;
    QImage m_lifestyle;
};

// The "+" card that saves the view as a new shot; like the shots' cards, it takes no focus.
class AddShotCard : public QAbstractButton {
public:
    AddShotCard() { setFocusPolicy(Qt::NoFocus); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(grey(0.3), 1.5);
        // Dashes are counted in pen widths, so dividing by the width of 1.5 gives dashes and gaps
        // of 5.
        pen.setDashPattern({5 / 1.5, 5 / 1.5});
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), points(7), points(7));
        const int s = points(18);
        // Set after the border is drawn, so a disabled card dims only its plus sign.
        painter.setOpacity(isEnabled() ? 1 : 0.4);
        painter.drawPixmap(QPointF((width() - s) / 2.0, (height() - s) / 2.0),
                           Icons::tinted(QStringLiteral("plus"), s, Theme::dim()));
    }
};

} // namespace

// The sizes offered in a shot's menu, each with its title. An empty size stands for a shot without
// one of its own, which menuFor ticks and sets like the others.
const std::vector<std::pair<QString, std::optional<QSize>>>& shotSizes() {
    static const std::vector<std::pair<QString, std::optional<QSize>>> sizes{
        {QStringLiteral("Render window's size"), std::nullopt},
        {QStringLiteral("1:1 \u00B7 2400 \u00D7 2400"), QSize(2400, 2400)},
        {QStringLiteral("4:5 \u00B7 2400 \u00D7 3000"), QSize(2400, 3000)},
        {QStringLiteral("3:2 \u00B7 3000 \u00D7 2000"), QSize(3000, 2000)},
        {QStringLiteral("16:9 \u00B7 3840 \u00D7 2160"), QSize(3840, 2160)},
        {QStringLiteral("9:16 \u00B7 2160 \u00D7 3840"), QSize(2160, 3840)},
    };
    return sizes;
}

// The picture is read completely before anything is written, so a failed read does not touch the
// destination. File errors end here without a report to the caller; the read is bounded by the
// budget for file sizes.
void exportLifestyle(const QString& picture, const QString& destination) {
    try {
        const std::vector<uint8_t> bytes = readRegularFile(nativePath(picture), Budgets{}.fileBytes);
        writeFileAtomically(nativePath(destination), bytes);
    } catch (const FileError&) {
        // A picture that is gone, or is no longer a file, leaves the destination as it was.
    }
}

ShotsStrip::ShotsStrip(StudioModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_shots(model.shotList()), m_row(nullptr) {
    setObjectName(QStringLiteral("shots-strip"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Theme::panel());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(points(14), points(10), points(14), points(10));
    column->setSpacing(points(8));
    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Shots"));
    title->setFont(systemFont(13, QFont::DemiBold));
    auto* note = new QLabel(QStringLiteral("\u2014 each shot keeps its camera, look (fabrics, backdrop, lighting) "
                                           "and size; Render makes each as saved"));
    note->setFont(systemFont(11.5));
    note->setStyleSheet(QStringLiteral("color: %1").arg(Theme::dim().name()));
    header->addWidget(title);
    header->addWidget(note);
    header->addStretch();
    column->addLayout(header);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget grow to the width of the scroll area, so the stretch at the end of the
    // row can keep the cards to the left.
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Nor does the row: a click on a card would hand it the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    auto* cards = new QWidget;
    m_row = new QHBoxLayout(cards);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(points(10));
    scroll->setWidget(cards);
    // Leaves room below the cards for the horizontal scroll bar, which would otherwise take its
    // height from them once it appears.
    scroll->setFixedHeight(points(72) + scroll->horizontalScrollBar()->sizeHint().height());
    column->addWidget(scroll);

    connect(&m_shots, &ShotList::shotsChanged, this, &ShotsStrip::rebuild);
    connect(&m_shots, &ShotList::currentShotChanged, this, &ShotsStrip::rebuild);
    connect(&m_model, &StudioModel::rendererChanged, this, &ShotsStrip::rebuild);
    // The first fill has to wait until the row's layout exists, since rebuild works on it
    // directly.
    rebuild();
}

void ShotsStrip::rebuild() {
    // takeAt hands over the layout item, and deleting that does not delete its widget, so the two
    // are disposed of separately. The stretch at the end has no widget and only its item goes.
    while (QLayoutItem* item = m_row->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A card may be rebuilding the strip from its own click: delete it once that returns.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    for (const Shot& shot : m_shots.shots()) {
        auto* card = new ShotCard(shot, m_shots.currentShot() == shot.id);
        card->setObjectName(QStringLiteral("shot-card"));
        card->setProperty("shotID", shot.id);
        // The loop's reference points into the list, which may have changed by the time of a
        // click, so the handlers capture a copy of the id.
        const QUuid id = shot.id;
        connect(card, &QAbstractButton::clicked, this, [this, id] {
            if (const std::optional<Shot> s = shotWithID(m_shots, id)) m_model.goTo(*s);
        });
        card->setContextMenuPolicy(Qt::CustomContextMenu);
        // The card is the sender of this signal, so the captured pointer is valid whenever the
        // handler runs.
        connect(card, &QWidget::customContextMenuRequested, this, [this, id, card](QPoint at) {
            QMenu* menu = menuFor(id);
            // popup returns at once, so the menu must outlive this handler; it deletes itself on
            // closing.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(card->mapToGlobal(at));
        });
        m_row->addWidget(card);
    }
    auto* add = new AddShotCard;
    add->setObjectName(QStringLiteral("add-shot"));
    add->setFixedSize(points(140), points(72));
    add->setToolTip(QStringLiteral("Save this view as a shot (Ctrl+T)"));
    // A change of renderer rebuilds the row, which keeps this state current.
    add->setEnabled(m_model.renderer() != nullptr);
    connect(add, &QAbstractButton::clicked, &m_model, &StudioModel::addShot);
    m_row->addWidget(add);
    m_row->addStretch();
}

// The menu is a child of the strip and is returned without being shown; showing it and disposing
// of it are up to the caller. An unknown id gives an empty menu.
QMenu* ShotsStrip::menuFor(const QUuid& id) {
    auto* menu = new QMenu(this);
    const std::optional<Shot> shot = shotWithID(m_shots, id);
    if (!shot) return menu;
    // open does not block: the menu can close while the dialog stays up.
    menu->addAction(QStringLiteral("Rename\u2026"), this, [this, id] { rename(id)->open(); });
    QMenu* sizes = menu->addMenu(QStringLiteral("Size"));
    for (const auto& [title, size] : shotSizes()) {
        QAction* action = sizes->addAction(title);
        action->setCheckable(true);
        // Two empty sizes compare equal, so a shot without its own size ticks the first entry. A
        // size that is not in the list ticks none.
        action->setChecked(shot->look.size == size);
        const std::optional<QSize> chosen = size;
        connect(action, &QAction::triggered, this, [this, id, chosen] { m_shots.setSize(id, chosen); });
    }
    // updateCurrentShot takes no id and works on the current shot, so only that shot's menu offers
    // it.
    if (m_shots.currentShot() == id)
        menu->addAction(QStringLiteral("Update from View"), &m_model, &StudioModel::updateCurrentShot);
    if (shot->lifestyle) {
        // The picture's location is fixed when the menu is built; the export looks up the shot's
        // name only when chosen. If the shot is gone by then, the proposed name merely lacks it.
        const QUrl picture = *shot->lifestyle;
        menu->addAction(QStringLiteral("Show Lifestyle Picture"), this,
                        [picture] { QDesktopServices::openUrl(picture); });
        menu->addAction(QStringLiteral("Export Lifestyle Picture\u2026"), this, [this, picture, id] {
            const std::optional<Shot> s = shotWithID(m_shots, id);
            const QString proposed =
                m_model.sceneName() + " \u2013 " + (s ? s->name : QString()) + " \u2013 Lifestyle.png";
            const QString destination =
                QFileDialog::getSaveFileName(this, QString(), proposed, QStringLiteral("PNG image (*.png)"));
            // Cancelling the file dialog gives an empty name, and nothing is written.
            if (!destination.isEmpty()) exportLifestyle(picture.toLocalFile(), destination);
        });
        menu->addAction(QStringLiteral("Remove Lifestyle Picture"), this,
                        [this, id] { m_shots.setLifestyle(id, std::nullopt); });
    }
    menu->addAction(QStringLiteral("Delete"), this, [this, id] { m_shots.remove(id); });
    return menu;
}

// Returns the dialog unopened; it deletes itself once closed. The name being typed and the shot's
// id are kept in the strip, not in the dialog, so they serve one rename at a time.
QDialog* ShotsStrip::rename(const QUuid& id) {
    const std::optional<Shot> shot = shotWithID(m_shots, id);
    m_newName = shot ? shot->name : QString();
    m_renaming = id;
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("rename-shot"));
    dialog->setWindowTitle(QStringLiteral("Rename shot"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* column = new QVBoxLayout(dialog);
    auto* field = new QLineEdit(m_newName);
    field->setObjectName(QStringLiteral("rename-field"));
    field->setPlaceholderText(QStringLiteral("Name"));
    // Each edit is copied to the strip, so the handler for accepting needs no access to the field.
    // The field starts with the same text, and confirming without typing keeps the name.
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { m_newName = text; });
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    QPushButton* confirm = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("rename-confirm"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(dialog, &QDialog::accepted, this, [this] {
        // The shot may have been deleted while the dialog was open.
        if (m_renaming) m_shots.rename(*m_renaming, m_newName);
    });
    // finished follows both accepting and cancelling, so the id is cleared either way.
    connect(dialog, &QDialog::finished, this, [this] { m_renaming.reset(); });
    return dialog;
}

} // namespace kestrava
