/*
 * Builds the widgets of the conversation: a starting view with suggestions to click, and one view
 * for each turn. Both builders return a widget without a parent, which the caller has to place or
 * delete; everything inside belongs to that widget. A turn's text, trace and thumbnail are read
 * once while building, so a changed turn needs a new view, while the install card and the pictures
 * are handed the assistant model itself. Clicking a suggestion goes straight to the model's
 * send().
 */
#include "TurnView.h"

#include "InstallCard.h"
#include "PicturesView.h"
#include "RoundedBox.h"
#include "ViewStyle.h"
#include "ai/AIEngine.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrava {

namespace {

// Takes the font by value, so the caller's font keeps its own spacing; the spacing is an absolute
// distance, not a percentage.
QFont spaced(QFont font, qreal spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}

} // namespace

// Each suggestion is a painted box with the words in its layout and a transparent button laid over
// them, so the whole box takes the click and the words can still wrap.
QWidget* makeEmptyAssistant(AssistantModel* assistant, ai::AIEngine* engine) {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("emptyAssistant"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(6));

    auto* title = new QWidget(view);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(points(4));
    auto* icon = new QLabel(title);
    icon->setPixmap(Icons::tinted(QStringLiteral("sparkles"), 11, grey(0.5)));
    titleRow->addWidget(icon);
    titleRow->addWidget(textLabel(QStringLiteral("TRY ASKING"), systemFont(10.5, QFont::DemiBold), grey(0.5), title));
    titleRow->addStretch();
    layout->addWidget(title);

    // The text also serves as the box's object name, so a box can be found by its suggestion.
    for (const QString& text : AssistantModel::suggestions()) {
        auto* box = new RoundedBox(Theme::field(), 8, view);
        box->setOutline(grey(0.27));
        box->setObjectName(text);
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(points(10), points(8), points(10), points(8));
        QLabel* words = paragraph(text, systemFont(12.5), Qt::white, box);
        // paragraph() makes its text selectable; here the words are the face of a button, so that
        // is turned off again.
        words->setTextInteractionFlags(Qt::NoTextInteraction);
        boxLayout->addWidget(words);
        auto* button = new QPushButton(box); // an invisible button over the whole box
        // Made after the words, so it stacks above them and gets the mouse. It is in no layout,
        // which is why its geometry has to be set by hand below.
        button->setObjectName(QStringLiteral("suggestion"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        // The button has no text of its own, so without this a screen reader would have nothing to
        // announce.
        button->setAccessibleName(text);
        // The text is captured by value because the loop's reference ends with the loop. With the
        // assistant as context, the connection ends when either side is destroyed.
        QObject::connect(button, &QPushButton::clicked, assistant, [assistant, text] { assistant->send(text); });
        // The button follows the box's size.
        struct Fit : QObject {
            QWidget* target;
            // The filter is a child of the button it resizes, so it is deleted together with it
            // and cannot act on a dead target.
            explicit Fit(QWidget* t) : QObject(t), target(t) {}
            bool eventFilter(QObject* watched, QEvent* event) override {
                if (event->type() == QEvent::Resize) target->setGeometry(static_cast<QWidget*>(watched)->rect());
                // Returning false lets the box handle the resize as well, which its own layout
                // depends on.
                return false;
            }
        };
        box->installEventFilter(new Fit(button));
        layout->addWidget(box);
    }

    // A picture's time is this computer's, as the install card gives it; a computer that cannot
    // run the models has none.
    const QString time = engine->state().kind == ai::AIEngine::State::Case::unavailable
                             ? QString()
                             : QStringLiteral("A lifestyle picture takes ") + pictureTime(engine->pictureSeconds()) +
                                   QStringLiteral(". ");
    // The sentence about time brings its own trailing space, so the note reads correctly with or
    // without it.
    QLabel* note = paragraph(QStringLiteral("Everything runs on this computer: no internet once set up, and no "
                                            "credits. ") +
                                 time +
                                 QStringLiteral("The AI redraws your product, so check it before you use a picture."),
                             systemFont(11), Theme::dim(), view);
    note->setObjectName(QStringLiteral("assistantNote"));
    note->setContentsMargins(0, points(4), 0, 0);
    layout->addWidget(note);
    return view;
}

// With three steps, a working turn gives two ticks and an ellipsis; once it stops working, all
// three have ticks. An empty trace gives an empty list.
QStringList traceLines(const AssistantModel::Turn& turn) {
    QStringList lines;
    for (qsizetype i = 0; i < turn.trace.size(); ++i) {
        // Only the last step can be under way, so the order of the trace carries meaning: a new
        // step marks the ones before it as finished.
        const bool underWay = turn.working && i == turn.trace.size() - 1;
        lines.append((underWay ? QStringLiteral("\u2026 ") : QStringLiteral("\u2713 ")) + turn.trace[i]);
    }
    return lines;
}

// Both roles share the heading and then part ways: a user's turn returns early with its bubble,
// and an assistant's turn adds only the parts it has, in a fixed order of trace, text, install
// card and pictures.
QWidget* makeTurnView(const AssistantModel::Turn& turn, AssistantModel* assistant, ai::AIEngine* engine) {
    using Role = AssistantModel::Turn::Role;
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("turn"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(4));
    QLabel* heading = textLabel(turn.role == Role::user ? QStringLiteral("YOU") : QStringLiteral("ASSISTANT"),
                                spaced(systemFont(10, QFont::DemiBold), 0.8), grey(0.45), view);
    heading->setObjectName(QStringLiteral("turnHeading"));
    layout->addWidget(heading);

    if (turn.role == Role::user) {
        // The corners run clockwise from the top left, so the tight radius of 3 is the one just
        // below the heading.
        auto* bubble = new RoundedBox(grey(0.21), RoundedBox::Corners{3, 8, 8, 8}, view);
        bubble->setObjectName(QStringLiteral("userBubble"));
        auto* bubbleLayout = new QVBoxLayout(bubble);
        bubbleLayout->setContentsMargins(points(10), points(7), points(10), points(7));
        bubbleLayout->setSpacing(points(6));
        QLabel* text = paragraph(turn.text, systemFont(13), Qt::white, bubble);
        text->setObjectName(QStringLiteral("turnText"));
        bubbleLayout->addWidget(text);
        // The name decides whether the row exists; a thumbnail without a name is not shown, and a
        // name without a thumbnail stands alone.
        if (turn.shotName) {
            // Made without a parent; addLayout() below hands it to the bubble's layout.
            auto* row = new QHBoxLayout;
            row->setSpacing(points(5));
            if (!turn.shotThumb.isNull()) {
                auto* thumb = new QLabel(bubble);
                thumb->setObjectName(QStringLiteral("turnShotThumb"));
                thumb->setPixmap(squareThumb(turn.shotThumb, points(22)));
                row->addWidget(thumb);
            }
            QLabel* name = textLabel(*turn.shotName, systemFont(11), grey(0.7), bubble);
            name->setObjectName(QStringLiteral("turnShotName"));
            row->addWidget(name);
            row->addStretch();
            bubbleLayout->addLayout(row);
        }
        layout->addWidget(bubble);
        return view;
    }

    if (!turn.trace.isEmpty()) {
        auto* trace = new QWidget(view);
        trace->setObjectName(QStringLiteral("turnTrace"));
        auto* traceLayout = new QHBoxLayout(trace);
        traceLayout->setContentsMargins(0, 0, 0, 0);
        traceLayout->setSpacing(points(8));
        auto* bar = new QWidget(trace);
        bar->setFixedWidth(points(2));
        // A plain widget paints no background of its own, so the bar's colour shows only with this
        // flag and the palette's Window colour together.
        bar->setAutoFillBackground(true);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, grey(0.25));
        bar->setPalette(palette);
        traceLayout->addWidget(bar);
        QFont mono = systemFont(11);
        mono.setFamily(QStringLiteral("monospace"));
        // The hint lets Qt choose another fixed-width font where no family goes by the name above.
        mono.setStyleHint(QFont::Monospace);
        // All steps share one label, a line each, so the bar beside it stretches to the height of
        // the whole trace.
        QLabel* lines = textLabel(traceLines(turn).join(QLatin1Char('\n')), mono, grey(0.5), trace);
        lines->setObjectName(QStringLiteral("turnTraceLines"));
        traceLayout->addWidget(lines, 1);
        layout->addWidget(trace);
    }
    // A reply may still have no text while its trace is already growing, so no empty label is
    // added for it.
    if (!turn.text.isEmpty()) {
        QLabel* text = paragraph(turn.text, systemFont(13), grey(0.85), view);
        text->setObjectName(QStringLiteral("turnText"));
        layout->addWidget(text);
    }
    if (turn.asksInstall) layout->addWidget(new InstallCard(assistant, engine, view));
    if (!turn.pictures.isEmpty()) layout->addWidget(new PicturesView(turn.pictures, assistant, view));
    return view;
}

} // namespace kestrava
