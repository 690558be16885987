/*
 * Draws the assistant's round launcher button and its side panel, and turns clicks and keys into
 * calls on AssistantModel. The widgets keep hardly any state of their own: the model's signals
 * trigger a repaint, a rebuild of the conversation or a refresh of the composer, each reading the
 * model afresh. A draft goes from the text field through sendDraft to the model, and its turns
 * come back through turnsChanged. Closing the panel only sets the model's open flag. The panel's
 * constructor builds the header, conversation and composer before the first refresh, which uses
 * their widgets.
 */
#include "assistant/AssistantViews.h"

#include "CompareSheet.h"
#include "RoundedBox.h"
#include "TurnView.h"
#include "ViewStyle.h"
#include "assistant/AssistantModel.h"
#include "studio/StudioModel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kestrava {

namespace {

// Sets the three roles that labels, text fields and buttons draw their text with, so one call
// suits any of them. It starts from the widget's own palette to leave the other colours alone.
void setTextColour(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget->setPalette(palette);
}

// Compares the key together with its modifiers, so Shift+Escape, for one, does not close the
// panel.
bool isCloseKey(const QKeyEvent& key) { return key.keyCombination() == QKeyCombination(Qt::Key_Escape); }

} // namespace

// --- Launcher

AssistantLauncher::AssistantLauncher(AssistantModel* assistant, QWidget* parent)
    : QAbstractButton(parent), m_assistant(assistant) {
    setObjectName(QStringLiteral("assistantLauncher"));
    setToolTip(QStringLiteral("Assistant (Ctrl+K): lifestyle pictures and scene changes, made on this computer"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    // Opening the panel also clears the unseen mark, since the user is about to see the finished
    // pictures.
    connect(this, &QAbstractButton::clicked, assistant, [assistant] {
        assistant->setOpen(true);
        assistant->setUnseen(false);
    });
    // The three signals cover what paintEvent reads from the model: whether it is busy, its
    // progress and the unseen mark. Painting anything else from the model needs its signal added
    // here.
    for (auto signal :
         {&AssistantModel::picturesChanged, &AssistantModel::runningChanged, &AssistantModel::unseenChanged})
        connect(assistant, signal, this, qOverload<>(&QWidget::update));
}

// Wider than the 44-point disc, to leave room for the progress ring around it and the unseen dot
// at its upper right.
QSize AssistantLauncher::sizeHint() const { return {points(56), points(56)}; }

// Only the circle that fills the widget takes clicks, not its corners. At a width of 56 the limit
// is 28 from the centre: the corner (0, 0) gives 28² + 28² = 1568, above 28² = 784, and misses.
bool AssistantLauncher::hitButton(const QPoint& pos) const {
    const QPointF d = QPointF(pos) - QRectF(rect()).center();
    return d.x() * d.x() + d.y() * d.y() <= 0.25 * width() * width();
}

// Paints from back to front: shadow, disc, glyph, then the ring and dot when they apply. The order
// matters because the disc has to cover the middle of the shadow.
void AssistantLauncher::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const qreal disc = points(44);

    // A soft shadow under the disc: rings of falling opacity, 3 points down.
    for (int i = 8; i > 0; --i) {
        // Larger rings are drawn first and fainter: the alpha is 3 for i = 8 and 25 for i = 1. The
        // ellipses are filled and overlap, so their opacities add up towards the disc and the edge
        // fades softly.
        const qreal grow = points(i) * 0.5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, int(0.45 * 255 * (1.0 - i / 9.0) / 4)));
        painter.drawEllipse(centre + QPointF(0, points(3)), disc / 2 + grow, disc / 2 + grow);
    }
    painter.setBrush(grey(0.95));
    painter.drawEllipse(centre, disc / 2, disc / 2);
    const int glyph = points(18);
    painter.drawPixmap(QRectF(centre.x() - glyph / 2.0, centre.y() - glyph / 2.0, glyph, glyph).toRect(),
                       Icons::tinted(QStringLiteral("sparkles"), 18, grey(0.1)));

    if (m_assistant->busy()) {
        // The ring's radius is 26 points and its pen 3 wide, so it reaches 27.5 points from the
        // centre and stays inside the 28-point half width.
        const qreal ring = points(52) / 2.0;
        QPen pen(systemPurple(), points(3), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A job that waits or has just started reports 0, so at least 3 % is drawn to show that
        // work is under way. Qt counts arcs in sixteenths of a degree: 0.03 × 360 × 16 rounds to
        // 173, about 11 degrees.
        const double p = std::max(m_assistant->progress(), 0.03);
        // From the top, clockwise.
        painter.drawArc(QRectF(centre.x() - ring, centre.y() - ring, 2 * ring, 2 * ring), 90 * 16,
                        -int(std::round(p * 360 * 16)));
    }
    if (m_assistant->unseen()) {
        const qreal r = points(12) / 2.0;
        // The outline in the window's colour sets the dot apart from the disc and ring beneath it.
        painter.setPen(QPen(Theme::window(), points(2)));
        painter.setBrush(systemGreen());
        painter.drawEllipse(centre + QPointF(points(16), -points(16)), r, r);
    }
}

// --- Panel

AssistantPanel::AssistantPanel(AssistantModel* assistant, ai::AIEngine* engine, StudioModel* model, QWidget* parent)
    : QWidget(parent), m_assistant(assistant), m_engine(engine), m_model(model) {
    setObjectName(QStringLiteral("assistantPanel"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor::fromRgbF(0.14f, 0.145f, 0.165f));
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(points(1), 0, 0, 0); // the edge line
    layout->setSpacing(0);
    layout->addWidget(makeHeader());
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, Theme::line());
    divider->setPalette(line);
    layout->addWidget(divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("assistantConversation"));
    // The content follows the viewport's width; with the horizontal bar switched off, rows have to
    // fit that width.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(points(12), points(12), points(12), points(12));
    m_rows->setSpacing(points(16));
    m_scroll->setWidget(content);
    // The panel's own colour shows through the conversation (the scroll area fills its widget).
    content->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    // The stretch gives the conversation all spare height, while the header and composer keep
    // their own.
    layout->addWidget(m_scroll, 1);
    layout->addWidget(makeComposer());

    connect(assistant, &AssistantModel::turnsChanged, this, [this] {
        // Must be read before rebuildConversation, which overwrites m_turnCount. A change inside
        // an existing turn, such as a new progress note, then rebuilds the rows without pulling
        // the user down to the end.
        const bool countChanged = m_assistant->turns().size() != m_turnCount;
        rebuildConversation();
        if (countChanged) scrollToEnd();
    });
    connect(assistant, &AssistantModel::picturesChanged, this, &AssistantPanel::scrollToEnd);
    connect(assistant, &AssistantModel::thinkingChanged, this, &AssistantPanel::updateComposer);
    connect(assistant, &AssistantModel::comparingChanged, this, &AssistantPanel::showComparison);
    // Without a studio model there are no shots to follow, and the chip stays at "The view".
    if (model) {
        for (auto changed : {&ShotList::currentShotChanged, &ShotList::shotsChanged})
            connect(&model->shotList(), changed, this, &AssistantPanel::updateShotChip);
    }

    // No signal has fired yet, so the first state is filled in by hand. These calls use the rows,
    // chip and buttons made above and cannot come earlier.
    rebuildConversation();
    updateShotChip();
    updateComposer();
}

QWidget* AssistantPanel::makeHeader() {
    auto* header = new QWidget(this);
    header->setFixedHeight(points(36));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(points(12), 0, points(12), 0);
    auto* title = new QLabel(QStringLiteral("ASSISTANT"), header);
    QFont font = systemFont(10.5, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    title->setFont(font);
    setTextColour(title, grey(0.6));
    row->addWidget(title);
    row->addStretch();
    // Returns the new button so that each call below can connect it at once; buttons appear in the
    // order of the calls.
    const auto button = [&](const char* symbol, const char* name, const QString& tip) {
        auto* b = new QToolButton(header);
        b->setObjectName(QLatin1String(name));
        b->setAutoRaise(true);
        b->setIcon(QIcon(Icons::tinted(QLatin1String(symbol), 13, grey(0.6))));
        b->setToolTip(tip);
        row->addWidget(b);
        return b;
    };
    connect(button("plus", "newConversation", QStringLiteral("New conversation")), &QToolButton::clicked, m_assistant,
            &AssistantModel::newConversation);
    connect(button("xmark", "closeAssistant", QStringLiteral("Close (Esc). Pictures keep being made.")),
            &QToolButton::clicked, m_assistant, [this] { m_assistant->setOpen(false); });
    return header;
}

QWidget* AssistantPanel::makeComposer() {
    auto* outer = new QWidget(this);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(points(10), points(10), points(10), points(10));
    auto* frame = new RoundedBox(Theme::field(), 10, outer);
    // Kept for updateComposer, which recolours the outline as the focus comes and goes.
    m_composerFrame = frame;
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(points(10), points(10), points(10), points(10));
    stack->setSpacing(points(6));

    m_draft = new QPlainTextEdit(frame);
    m_draft->setObjectName(QStringLiteral("assistantDraft"));
    m_draft->setPlaceholderText(QStringLiteral("Ask for a lifestyle shot, or a change\u2026"));
    m_draft->setFrameShape(QFrame::NoFrame);
    m_draft->setFont(systemFont(13));
    // No border, padding or background of its own (the editor's text fields have them): the
    // composer's box is its frame.
    m_draft->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; border: none; padding: 0; }"));
    m_draft->viewport()->setAutoFillBackground(false);
    m_draft->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter sees keys before the editor does, which is how Return can send instead of
    // breaking the line.
    m_draft->installEventFilter(this);
    // From one line up to five, scrolling beyond.
    const auto fit = [this] {
        // Lines are laid out at the font's fractional spacing.
        const qreal lineHeight = QFontMetricsF(m_draft->font()).lineSpacing();
        // A plain text document reports its height in lines, not pixels, wrapped lines included.
        // Empty text still gets one line, and a text of twelve lines is held at five.
        const int lines = std::clamp(int(m_draft->document()->size().height()), 1, 5);
        // No scroll bar until the text outgrows the five lines.
        m_draft->setVerticalScrollBarPolicy(lines < 5 ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        // These are the draft's own margins, not the composer box also called `frame` outside.
        // Three lines at a spacing of 15.6 with a document margin of 4 need 54.8, rounded up to
        // 55, plus the spare pixel: 56 before these margins.
        const QMargins frame = m_draft->contentsMargins();
        // The field counts a line as shown only with one pixel to spare below it.
        m_draft->setFixedHeight(int(std::ceil(lines * lineHeight + 2 * m_draft->document()->documentMargin())) + 1 +
                                frame.top() + frame.bottom());
    };
    connect(m_draft, &QPlainTextEdit::textChanged, this, [this, fit] {
        fit();
        updateComposer();
    });
    // Sets the height for the empty draft. Only `fit` may run here: updateComposer also touches
    // the send and stop buttons, which are created further down.
    fit();
    stack->addWidget(m_draft);

    auto* row = new QHBoxLayout;
    row->setSpacing(points(6));
    // The chip is left empty here; updateShotChip fills in the thumbnail and name.
    auto* chip = new RoundedBox(Theme::raised(), 5, frame);
    chip->setObjectName(QStringLiteral("shotChip"));
    chip->setToolTip(QStringLiteral("The assistant works on this shot. Pick another in the shot strip."));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(points(6), points(2), points(6), points(2));
    chipRow->setSpacing(points(4));
    m_chipThumb = new QLabel(chip);
    m_chipName = new QLabel(chip);
    m_chipName->setObjectName(QStringLiteral("shotChipName"));
    m_chipName->setFont(systemFont(11));
    chipRow->addWidget(m_chipThumb);
    chipRow->addWidget(m_chipName);
    row->addWidget(chip);
    auto* sees = new QLabel(QStringLiteral("sees this shot"), frame);
    sees->setFont(systemFont(11));
    setTextColour(sees, Theme::dim());
    row->addWidget(sees);
    row->addStretch();
    m_send = new QToolButton(frame);
    m_send->setObjectName(QStringLiteral("assistantSend"));
    m_send->setFixedSize(points(24), points(24));
    m_send->setIconSize(QSize(points(12), points(12)));
    m_send->setIcon(QIcon(Icons::tinted(QStringLiteral("arrow.up"), 12, Qt::white)));
    connect(m_send, &QToolButton::clicked, this, &AssistantPanel::sendDraft);
    row->addWidget(m_send);
    // Send and Stop share the end of the row, and updateComposer shows one of them at a time.
    m_stop = new QToolButton(frame);
    m_stop->setObjectName(QStringLiteral("assistantStop"));
    m_stop->setText(QStringLiteral("Stop"));
    m_stop->setToolTip(QStringLiteral("Stop waiting for this answer"));
    m_stop->setFont(systemFont(11));
    m_stop->setFixedHeight(points(24));
    // A radius of half the 24-point height rounds the ends fully.
    m_stop->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; "
                                         "color: white; padding: 0 %3px; }")
                              .arg(points(12))
                              .arg(grey(0.3).name())
                              .arg(points(10)));
    connect(m_stop, &QToolButton::clicked, m_assistant, &AssistantModel::stopReply);
    row->addWidget(m_stop);
    stack->addLayout(row);
    outerLayout->addWidget(frame);
    return outer;
}

bool AssistantPanel::canSend() const {
    // Spaces and tabs do not count; line breaks do.
    const QString draft = m_draft->toPlainText();
    // An empty draft counts as blank too, since all_of is true for an empty range.
    const bool blank = std::all_of(draft.cbegin(), draft.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
    return !blank && !m_assistant->thinking();
}

// Checks again because Return gets here even while the send button is disabled or hidden. Clearing
// the draft fires textChanged, which shrinks the field back to one line and refreshes the button.
void AssistantPanel::sendDraft() {
    if (!canSend()) return;
    const QString draft = m_draft->toPlainText();
    m_assistant->send(draft);
    m_draft->clear();
}

// Handles the draft's keys and focus. Focus changes only refresh the outline and are passed on, so
// that the editor still gets them.
bool AssistantPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_draft) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            // Return sends; Shift+Return breaks the line.
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                !(key->modifiers() & Qt::ShiftModifier)) {
                // The key is consumed even when sendDraft refuses, so Return on a blank draft or
                // during a reply adds no line break. Only Shift is looked at: Ctrl+Return sends as
                // well.
                sendDraft();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            updateComposer();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool AssistantPanel::event(QEvent* event) {
    // Escape, wherever the focus is in the panel (the composer leaves the key to it), closes the
    // panel instead of reaching the window's shortcut, which clears the scene's selection.
    if (event->type() == QEvent::ShortcutOverride && isCloseKey(*static_cast<QKeyEvent*>(event))) {
        // Accepting the override tells Qt to deliver Escape as an ordinary key press instead of
        // firing a shortcut; keyPressEvent then does the closing. The two methods need the same
        // key test.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Gets the keys that the focused child leaves unhandled. Closing goes through the model, so
// whatever follows its open state stays in step.
void AssistantPanel::keyPressEvent(QKeyEvent* event) {
    if (isCloseKey(*event))
        m_assistant->setOpen(false);
    else
        QWidget::keyPressEvent(event);
}

void AssistantPanel::paintEvent(QPaintEvent*) {
    // The leading edge line, in the margin the layout leaves for it.
    QPainter(this).fillRect(QRect(0, 0, points(1), height()), Theme::line());
}

// Puts the cursor in the draft whenever the panel appears, so the user can type at once. The focus
// event passes the filter and lights up the outline.
void AssistantPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_draft->setFocus(Qt::OtherFocusReason);
}

// Brings the buttons and outline in line with the model and the draft. It runs when thinking, the
// text or the draft's focus changes; anything new that canSend depends on must call it too.
void AssistantPanel::updateComposer() {
    const bool thinking = m_assistant->thinking();
    m_send->setVisible(!thinking);
    m_stop->setVisible(thinking);
    const bool sendable = canSend();
    m_send->setEnabled(sendable);
    // The colour is part of the style sheet, so the whole sheet is set again on each refresh. A
    // radius of 12 points on the 24-point square makes a circle.
    m_send->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }")
                              .arg(points(12))
                              .arg((sendable ? Theme::accent() : grey(0.3)).name()));
    QColor outline = Theme::accent();
    outline.setAlphaF(0.7f);
    // The cast relies on makeComposer storing a RoundedBox in m_composerFrame.
    static_cast<RoundedBox*>(m_composerFrame)->setOutline(m_draft->hasFocus() ? outline : grey(0.3));
}

// Shows the current shot, or "The view" when no shot is picked or the studio model is gone.
void AssistantPanel::updateShotChip() {
    const std::optional<Shot> shot = m_model ? m_model->shotList().currentShotValue() : std::nullopt;
    m_chipName->setText(shot ? shot->name : QStringLiteral("The view"));
    if (shot && !shot->thumbnail.isNull()) {
        m_chipThumb->setPixmap(squareThumb(shot->thumbnail, points(16)));
        m_chipThumb->show();
    } else {
        // Hiding the label, not just clearing it, lets the layout close the gap before the name.
        m_chipThumb->clear();
        m_chipThumb->hide();
    }
}

// Builds a view for each turn anew on every change, so whatever a row must remember between
// changes has to live in the model. With no turns, the opening view takes their place.
void AssistantPanel::rebuildConversation() {
    clearLayout(m_rows);
    const QList<AssistantModel::Turn>& turns = m_assistant->turns();
    m_turnCount = turns.size();
    if (turns.isEmpty()) m_rows->addWidget(makeEmptyAssistant(m_assistant, m_engine));
    for (const AssistantModel::Turn& turn : turns) m_rows->addWidget(makeTurnView(turn, m_assistant, m_engine));
    // Takes up the spare height below the last row, so a short conversation stays at the top.
    m_rows->addStretch();
}

void AssistantPanel::showComparison() {
    // An id whose picture can no longer be found is treated like no comparison at all.
    const std::optional<QUuid> id = m_assistant->comparing();
    const std::optional<AssistantModel::Picture> picture = id ? m_assistant->picture(*id) : std::nullopt;
    if (m_compare && (!picture || m_compare->property("picture").toUuid() != picture->id)) {
        m_compare->disconnect(this);
        m_compare->close();
        m_compare->deleteLater();
    }
    if (!picture || m_compare) return;
    m_compare = new CompareSheet(*picture, m_assistant, this);
    m_compare->setProperty("picture", picture->id);
    m_compare->setWindowModality(Qt::WindowModal);
    // Runs however the sheet is closed. The member is cleared before setComparing, whose signal
    // leads back into showComparison: that call then finds neither sheet nor picture and returns.
    // The sheet is deleted later because it is still emitting this signal.
    connect(m_compare, &QDialog::finished, this, [this] {
        QDialog* sheet = m_compare;
        m_compare = nullptr;
        sheet->deleteLater();
        m_assistant->setComparing(std::nullopt);
    });
    // Returns at once instead of waiting for the sheet; its end is reported through `finished`
    // above.
    m_compare->open();
}

void AssistantPanel::scrollToEnd() {
    // After the new rows have been laid out.
    QTimer::singleShot(0, this, [this] {
        // The maximum has to be read here, inside the delayed call: before the layout has run, it
        // still describes the old rows. With the panel as context, the call is dropped if the
        // panel is destroyed first.
        QScrollBar* bar = m_scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

} // namespace kestrava
