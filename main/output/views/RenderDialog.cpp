/*
 * Lets the user choose how stills or a video are rendered, starts the job and shows its progress.
 * Two copies of state feed the widgets: the saved choices in Parts, and the studio model with its
 * shots, look, lights and render jobs. A widget's handler changes one of these and never another
 * widget; refresh() then derives what the dialog shows from both. Choices go through save(), which
 * stores them before refreshing, while changes in the model arrive as signals connected in the
 * constructor. The widgets must be built before the first refresh(), and refresh() must set them
 * without setting off their handlers.
 */
#include "output/RenderDialog.h"

#include "configurator/Combinations.h"
#include "configurator/ConfiguredProducts.h"
#include "kestrava/desktop/ShowInFiles.h"
#include "output/FinalRenders.h"
#include "output/RenderChoices.h"
#include "output/VideoMotion.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"
#include "uikit/ElidedLabel.h"
#include "uikit/Icons.h"
#include "uikit/Points.h"
#include "uikit/SegmentedControl.h"
#include "uikit/Theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrava {

namespace {

// HexArgb gives #AARRGGBB, a form Qt style sheets read, so a translucent theme colour keeps its
// alpha; the plain name() would drop it.
QString colorCSS(const QColor& color) { return color.name(QColor::HexArgb); }

// The label starts without a parent; the layout it is added to hands it to the widget that layout
// belongs to. Callers pass an empty text when refresh() fills it in later.
QLabel* dimLabel(const QString& text, qreal size, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(systemFont(size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colorCSS(Theme::dim())));
    return label;
}

// A title over a detail line on a rounded card; `on` draws it chosen.
QFrame* card(const QString& title, QLabel* detail, bool on, const char* name) {
    auto* frame = new QFrame;
    frame->setObjectName(QString::fromLatin1(name));
    const QColor fill = on ? QColor::fromRgbF(0.17f, 0.23f, 0.32f) : Theme::field();
    // Both states have a border of the same width, transparent when not chosen, so chosen and
    // other cards lay out their content alike.
    const QString outline = on ? QStringLiteral("%1px solid %2").arg(points(1.5)).arg(colorCSS(Theme::accent()))
                               : QStringLiteral("%1px solid transparent").arg(points(1.5));
    // The rule is tied to the object name because QLabel is itself a QFrame: a plain QFrame rule
    // would also draw the fill and the outline round the labels inside. The name must therefore be
    // a valid style sheet identifier.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: %3; border-radius: %4px; }")
                             .arg(frame->objectName(), colorCSS(fill), outline)
                             .arg(points(10)));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(points(12), points(12), points(12), points(12));
    layout->setSpacing(points(4));
    auto* heading = new QLabel(title);
    heading->setFont(systemFont(13, QFont::DemiBold));
    layout->addWidget(heading);
    // The card sets the detail's font itself, so a size given to dimLabel() for it has no effect
    // unless it is the same 11.5.
    detail->setFont(systemFont(11.5));
    layout->addWidget(detail);
    return frame;
}

// A switch with its label over a wrapping detail.
QWidget* switchRow(QCheckBox* box, QLabel* detail) {
    // Wrapping makes the row's height depend on its width, which is why FormsArea asks the form
    // for heightForWidth() and not just for its size hint.
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(points(2));
    layout->addWidget(box);
    detail->setWordWrap(true);
    layout->addWidget(detail);
    return row;
}

// The name is the object name and need not be unique: both forms have a menu called "background".
QComboBox* popup(const char* name) {
    auto* menu = new QComboBox;
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

// Menus and rows stretch to the full field width on every platform, since the default growth
// policy follows the platform's style.
QFormLayout* formLayout() {
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setLabelAlignment(Qt::AlignLeft);
    return form;
}

// The forms' scroll area asks for the whole height of the form it shows at the dialog's width, so
// the dialog is as tall as its content when there is room and the forms scroll when there is not.
class FormsArea : public QScrollArea {
public:
    // `formWidth` has to be the width the forms really get, the dialog's width less its margins;
    // with another value wrapped texts would be measured with the wrong number of lines.
    explicit FormsArea(int formWidth) : m_formWidth(formWidth) {
        setObjectName(QStringLiteral("renderForms"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        viewport()->setAutoFillBackground(false);
    }
    // A plain scroll area limits its size hint, which would make the forms scroll even with room
    // to spare. Before a form is set there is nothing to measure, so the base's answer is used.
    QSize sizeHint() const override {
        const QWidget* form = widget();
        if (!form) return QScrollArea::sizeHint();
        return {m_formWidth, form->hasHeightForWidth() ? form->heightForWidth(m_formWidth) : form->sizeHint().height()};
    }

private:
    const int m_formWidth;
};

// Ends in a space because refresh() appends the factor: with 3 layers the sentence closes with "4×
// the time here.", the render itself plus one pass per layer.
const QString lightLayersText = QStringLiteral(
    "One linear EXR per light (sun, sky, each added light) that add up to the render, to rebalance the lights in "
    "Photoshop or Nuke. Each takes as long as the render itself: ");

} // namespace

// The widget pointers do not own anything: Qt's parent-child tree deletes the widgets. They are
// null until build() has run, so refresh() may not be called before it.
struct RenderDialog::Parts {
    // The one copy of the settings the handlers write to; save() stores it, and start() and
    // startVideo() read it.
    RenderChoices choices;
    // Not part of the saved choices, so a new dialog starts at the current view. refresh() sets it
    // back to 0 when no shots remain.
    int which = 0; // 0: the current view, 1: every shot

    SegmentedControl* kind = nullptr;
    QScrollArea* formsArea = nullptr;
    QStackedWidget* forms = nullptr;
    // Images form.
    QLabel* imageCount = nullptr;
    QLabel* estimate = nullptr;
    QComboBox* shots = nullptr;
    QLabel* sizeLabel = nullptr;
    QComboBox* stillSize = nullptr;
    QComboBox* quality = nullptr;
    QCheckBox* idMasks = nullptr;
    QCheckBox* lightLayers = nullptr;
    QLabel* lightLayersDetail = nullptr;
    // Video form.
    QLabel* videoLine = nullptr;
    QComboBox* motion = nullptr;
    QLabel* motionDetail = nullptr;
    QComboBox* length = nullptr;
    QComboBox* videoSize = nullptr;
    QComboBox* videoQuality = nullptr;
    QLabel* transparencyNote = nullptr;
    // Both forms.
    QList<QComboBox*> backgrounds;
    // One entry per form, added by folderRow() as the menus above are by backgroundMenu();
    // refresh() sets them together so that both forms agree.
    QList<ElidedLabel*> folders;
    // Progress and buttons.
    QLabel* progressLine = nullptr;
    QProgressBar* progressBar = nullptr;
    QWidget* savedRow = nullptr;
    QLabel* savedLine = nullptr;
    QLabel* keepEditingNote = nullptr;
    QPushButton* close = nullptr;
    QPushButton* render = nullptr;
    QPushButton* keepEditing = nullptr;
    QPushButton* cancel = nullptr;
};

// The order matters: the choices are loaded first, build() then creates the widgets without
// values, and the closing refresh() fills them in. The connections name this dialog as receiver,
// so they end when it is destroyed.
RenderDialog::RenderDialog(StudioModel& model, ConfiguredProducts* configured, QWidget* parent)
    : QDialog(parent), m_model(model), m_configured(configured), m_parts(std::make_unique<Parts>()) {
    setObjectName(QStringLiteral("renderDialog"));
    setWindowTitle(QStringLiteral("Render"));
    setWindowModality(Qt::WindowModal);
    m_parts->choices = RenderChoices::load(QSettings());
    build();
    for (auto change : {&StudioModel::lightsChanged, &StudioModel::itemsChanged, &StudioModel::rendererChanged})
        connect(&m_model, change, this, &RenderDialog::refresh);
    // A shot added or removed changes the image count, the estimate and whether "All shots" can be
    // picked.
    connect(&m_model.shotList(), &ShotList::shotsChanged, this, &RenderDialog::refresh);
    // The job's progress and outputs are the render jobs' own.
    for (auto change : {&RenderJobs::stillProgressChanged, &RenderJobs::stillOutputsChanged,
                        &RenderJobs::cancelRequested})
        connect(&m_model.renderJobs(), change, this, &RenderDialog::refresh);
    // The look carries the backdrop and the sun and sky intensities, so this is also how a choice
    // in a background menu gets back to both forms.
    connect(&m_model.look(), &StudioLook::changed, this, &RenderDialog::refresh);
    refresh();
}

// Defined here because destroying m_parts needs the complete Parts type, which this file alone
// defines.
RenderDialog::~RenderDialog() = default;

// Close, Keep Editing and the Escape key end up here through the virtual call. It closes the
// dialog and leaves a running job alone; stopping one is up to the Cancel button.
void RenderDialog::reject() { QDialog::reject(); }

// The base class handles the event first, so that the layout is up to date when sizeHint() is
// asked. A LayoutRequest follows when the content's size hints change, as after updateGeometry()
// at the end of refresh().
bool RenderDialog::event(QEvent* event) {
    const bool handled = QDialog::event(event);
    // As tall as the content asks, up to the dialog's maximum height: the forms scroll in the rest.
    if (event->type() == QEvent::LayoutRequest) resize(width(), std::min(sizeHint().height(), maximumHeight()));
    return handled;
}

void RenderDialog::build() {
    // Must come before the forms area is created, which takes its form width from width(): 560
    // less twice the margin of 22 leaves 516 points.
    setFixedWidth(points(560));
    auto* root = new QVBoxLayout(this);
    const int margin = points(22);
    root->setContentsMargins(margin, margin, margin, margin);
    root->setSpacing(points(14));
    root->addLayout(buildHeader());
    m_parts->forms = new QStackedWidget;
    m_parts->formsArea = new FormsArea(width() - 2 * margin);
    m_parts->formsArea->setWidget(m_parts->forms);
    m_parts->forms->setAutoFillBackground(false); // the dialog's own background shows through
    // The stretch of 1 gives spare height to the forms and lets them shrink and scroll, while the
    // header, progress and buttons keep their height.
    root->addWidget(m_parts->formsArea, 1);
    // Images first, video second: refresh() picks the page by its index, 0 for images and 1 for
    // video.
    buildImagesForm();
    buildVideoForm();
    root->addLayout(buildProgress());
    root->addLayout(buildButtons());
}

// The title and the kind of render.
QLayout* RenderDialog::buildHeader() {
    Parts& p = *m_parts;
    auto* header = new QHBoxLayout;
    auto* heading = new QLabel(QStringLiteral("Render"));
    heading->setFont(systemFont(17, QFont::DemiBold));
    header->addWidget(heading);
    header->addStretch();
    p.kind = new SegmentedControl({QStringLiteral("Images"), QStringLiteral("Video")});
    p.kind->setObjectName(QStringLiteral("renderKind"));
    p.kind->setFixedWidth(points(180));
    // The page is not switched here: save() calls refresh(), which turns to the form that fits the
    // stored kind.
    connect(p.kind, &SegmentedControl::picked, this, [this](int index) {
        m_parts->choices.renderKind = index == 1 ? QStringLiteral("video") : QStringLiteral("images");
        save();
    });
    header->addWidget(p.kind);
    return header;
}

// A new page of the forms: a column topped by `line`, its summary.
QVBoxLayout* RenderDialog::addPage(QLabel*& line, const char* name) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(points(14));
    m_parts->forms->addWidget(page);
    // `line` refers to a pointer in Parts, so this assignment is what fills p.imageCount or
    // p.videoLine. The text comes from refresh().
    line = dimLabel({}, 13, name);
    column->addWidget(line);
    return column;
}

// The background menu of a form; every form has one, all showing the studio's backdrop.
QComboBox* RenderDialog::backgroundMenu() {
    QComboBox* menu = popup("background");
    // A row's index doubles as the backdrop's raw value: the handler passes it to
    // backdropFromRaw() and refresh() selects the row by id(). allBackdrops therefore has to list
    // the backdrops in the order of their raw values.
    for (const Backdrop backdrop : allBackdrops) menu->addItem(QString::fromUtf8(kestrava::title(backdrop)));
    // The backdrop belongs to the studio's look and not to the saved choices, so there is no
    // save() here; the look's changed signal brings the refresh. `activated` comes from the user's
    // picks alone, not from setCurrentIndex().
    connect(menu, &QComboBox::activated, this, [this](int index) {
        if (const std::optional<Backdrop> backdrop = backdropFromRaw(index))
            m_model.look().set(&ShotLook::backdrop, *backdrop);
    });
    m_parts->backgrounds.append(menu);
    return menu;
}

// The output folder of a form and its Choose button.
QWidget* RenderDialog::folderRow() {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // Eliding in the middle keeps both the start of the path and the folder's own name readable.
    auto* path = new ElidedLabel({}, Qt::ElideMiddle);
    path->setObjectName(QStringLiteral("folder"));
    layout->addWidget(path, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose\u2026"));
    choose->setObjectName(QStringLiteral("chooseFolder"));
    // In a dialog, push buttons are auto-default and would take the Enter key while focused.
    // Turning that off here and on the other buttons leaves Enter to Render.
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &RenderDialog::chooseFolder);
    layout->addWidget(choose);
    m_parts->folders.append(path);
    return row;
}

// Adds the options but selects none; refresh() does that from the choices. New controls need both
// a handler here and a line there.
void RenderDialog::buildImagesForm() {
    Parts& p = *m_parts;
    QVBoxLayout* column = addPage(p.imageCount, "imageCount");
    column->addLayout(estimateCards());

    QFormLayout* form = formLayout();
    p.shots = popup("shots");
    // Calls refresh() directly, since which shots to render is not stored in the settings.
    connect(p.shots, &QComboBox::activated, this, [this](int index) {
        m_parts->which = index == 1 ? 1 : 0;
        refresh();
    });
    form->addRow(QStringLiteral("Shots"), p.shots);

    // Kept in Parts because refresh() rewords it: with every shot chosen, this size applies just
    // to shots without their own.
    p.sizeLabel = new QLabel;
    p.stillSize = popup("stillSize");
    for (const RenderSize& size : stillSizes()) p.stillSize->addItem(size.label);
    connect(p.stillSize, &QComboBox::activated, this, [this](int index) {
        // The menu may stand at −1 when the stored size is not in the list, so the index is
        // checked before it is used on stillSizes(), whose order the rows follow.
        if (index < 0 || index >= stillSizes().size()) return;
        m_parts->choices.renderWidth = stillSizes()[index].width;
        m_parts->choices.renderHeight = stillSizes()[index].height;
        save();
    });
    form->addRow(p.sizeLabel, p.stillSize);

    p.quality = popup("quality");
    // The sample count travels as the item's data, so rows can be reworded or reordered freely.
    // Changing a number is different: a stored 256 that no row carries any more would leave the
    // menu without a selection.
    for (const auto& [text, samples] : {std::pair{"Draft \u00B7 64 samples", 64},
                                        {"High \u00B7 256 samples", 256},
                                        {"Best \u00B7 1024 samples", 1024}})
        p.quality->addItem(QString::fromUtf8(text), samples);
    connect(p.quality, &QComboBox::activated, this, [this](int index) {
        m_parts->choices.renderQuality = m_parts->quality->itemData(index).toInt();
        save();
    });
    form->addRow(QStringLiteral("Quality"), p.quality);

    addImageSwitches(form);
    form->addRow(QStringLiteral("Background"), backgroundMenu());
    form->addRow(QStringLiteral("Save to"), folderRow());
    column->addLayout(form);
}

// Where the images render: on this computer, with the time estimate, or (not yet) in the cloud.
QLayout* RenderDialog::estimateCards() {
    auto* cards = new QHBoxLayout;
    cards->setSpacing(points(10));
    m_parts->estimate = dimLabel({}, 11.5, "estimate");
    cards->addWidget(card(QStringLiteral("On this computer"), m_parts->estimate, true, "localCard"), 1);
    // Display only: no handler is attached to this card, and it is drawn unchosen and faded.
    QFrame* cloud = card(QStringLiteral("Cloud (Cycles)"),
                         dimLabel(QStringLiteral("Needs sign-in \u00B7 next milestone"), 11.5, "cloudDetail"),
                         false, "cloudCard");
    // The widget takes ownership of the effect, which fades the whole card with its labels.
    auto* faded = new QGraphicsOpacityEffect(cloud);
    faded->setOpacity(0.45);
    cloud->setGraphicsEffect(faded);
    cards->addWidget(cloud, 1);
    return cards;
}

// The ID masks and light layers switches, each with what it adds.
void RenderDialog::addImageSwitches(QFormLayout* form) {
    Parts& p = *m_parts;
    p.idMasks = new QCheckBox(QStringLiteral("ID masks"));
    p.idMasks->setObjectName(QStringLiteral("idMasks"));
    // `toggled` also fires when the box is set from code, unlike the menus' `activated`. refresh()
    // therefore blocks the boxes' signals; otherwise setting a changed value would call save(),
    // which calls refresh() again.
    connect(p.idMasks, &QCheckBox::toggled, this, [this](bool on) {
        m_parts->choices.renderIDMasks = on;
        save();
    });
    form->addRow(switchRow(p.idMasks,
                           dimLabel(QStringLiteral("Two more images per render: each product, and each material, "
                                                   "in its own flat colour, for selecting in Photoshop. A list of "
                                                   "the colours comes with them."),
                                    11, "idMasksDetail")));

    p.lightLayers = new QCheckBox(QStringLiteral("Light layers"));
    p.lightLayers->setObjectName(QStringLiteral("lightLayers"));
    connect(p.lightLayers, &QCheckBox::toggled, this, [this](bool on) {
        m_parts->choices.renderLightLayers = on;
        save();
    });
    // Left empty because the factor in the text depends on the current lights; refresh() composes
    // it.
    p.lightLayersDetail = dimLabel({}, 11, "lightLayersDetail");
    form->addRow(switchRow(p.lightLayers, p.lightLayersDetail));
}

// Mirrors the images form, with its own size and quality choices; the backdrop and the folder are
// shared between the two.
void RenderDialog::buildVideoForm() {
    Parts& p = *m_parts;
    QVBoxLayout* column = addPage(p.videoLine, "videoLine");
    QFormLayout* form = formLayout();

    auto* motionColumn = new QWidget;
    auto* motionLayout = new QVBoxLayout(motionColumn);
    motionLayout->setContentsMargins(0, 0, 0, 0);
    motionLayout->setSpacing(points(2));
    p.motion = popup("motion");
    for (const VideoMotion motion : allVideoMotions) {
        p.motion->addItem(QString::fromUtf8(rawValue(motion)));
        p.motion->setItemData(p.motion->count() - 1, QString::fromUtf8(detail(motion)), Qt::ToolTipRole);
    }
    connect(p.motion, &QComboBox::activated, this, [this](int index) {
        // The row index is used on allVideoMotions directly, which holds because the rows were
        // added in that order. What is stored is the raw value, so a later change of order does
        // not alter a saved choice.
        m_parts->choices.videoMotion = QString::fromUtf8(rawValue(allVideoMotions[size_t(index)]));
        save();
    });
    motionLayout->addWidget(p.motion);
    p.motionDetail = dimLabel({}, 11, "motionDetail");
    motionLayout->addWidget(p.motionDetail);
    form->addRow(QStringLiteral("Motion"), motionColumn);

    p.length = popup("length");
    // The seconds are stored as an int but kept as a double in the choices. findData() in
    // refresh() still matches them, as QVariant compares numbers by value: 6 equals 6.0.
    for (const int seconds : {4, 6, 10}) p.length->addItem(QStringLiteral("%1 seconds").arg(seconds), seconds);
    connect(p.length, &QComboBox::activated, this, [this](int index) {
        m_parts->choices.videoSeconds = m_parts->length->itemData(index).toDouble();
        save();
    });
    form->addRow(QStringLiteral("Length"), p.length);

    p.videoSize = popup("videoSize");
    // The size's key, and not its label, is what is saved and looked up again, so labels can
    // change freely.
    for (const RenderSize& size : videoSizes()) p.videoSize->addItem(size.label, size.key());
    connect(p.videoSize, &QComboBox::activated, this, [this](int index) {
        m_parts->choices.videoSize = m_parts->videoSize->itemData(index).toString();
        save();
    });
    form->addRow(QStringLiteral("Size"), p.videoSize);

    p.videoQuality = popup("videoQuality");
    for (const auto& [text, samples] :
         {std::pair{"Draft \u00B7 16 samples", 16}, {"Good \u00B7 32 samples", 32}, {"High \u00B7 96 samples", 96}})
        p.videoQuality->addItem(QString::fromUtf8(text), samples);
    connect(p.videoQuality, &QComboBox::activated, this, [this](int index) {
        m_parts->choices.videoSamples = m_parts->videoQuality->itemData(index).toInt();
        save();
    });
    form->addRow(QStringLiteral("Quality"), p.videoQuality);

    form->addRow(QStringLiteral("Background"), backgroundMenu());
    // Kept in Parts because it is shown just while the studio's backdrop is transparent.
    p.transparencyNote =
        dimLabel(QStringLiteral("MP4 has no transparency: the video comes out on white."), 11, "transparencyNote");
    form->addRow(p.transparencyNote);
    form->addRow(QStringLiteral("Save to"), folderRow());
    column->addLayout(form);
}

// The running job's progress, or what the last job saved.
QLayout* RenderDialog::buildProgress() {
    Parts& p = *m_parts;
    auto* progress = new QVBoxLayout;
    progress->setSpacing(points(6));
    p.progressLine = dimLabel({}, 12, "progressLine");
    progress->addWidget(p.progressLine);
    p.progressBar = new QProgressBar;
    p.progressBar->setObjectName(QStringLiteral("progressBar"));
    p.progressBar->setTextVisible(false);
    p.progressBar->setStyleSheet(
        QStringLiteral("QProgressBar::chunk { background: %1; }").arg(colorCSS(Theme::accent())));
    progress->addWidget(p.progressBar);
    // A widget of its own rather than a bare layout, so that the check mark, the text and the
    // button are hidden together.
    p.savedRow = new QWidget;
    p.savedRow->setObjectName(QStringLiteral("savedRow"));
    auto* saved = new QHBoxLayout(p.savedRow);
    saved->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel;
    check->setPixmap(Icons::tinted(QStringLiteral("checkmark.circle.fill"), 14, QColor(52, 199, 89)));
    saved->addWidget(check);
    p.savedLine = new QLabel;
    p.savedLine->setObjectName(QStringLiteral("savedLine"));
    saved->addWidget(p.savedLine);
    auto* show = new QPushButton(QStringLiteral("Show in Files"));
    show->setObjectName(QStringLiteral("showFiles"));
    show->setFlat(true);
    show->setAutoDefault(false);
    show->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(colorCSS(Theme::accent())));
    // The desktop's file manager shows every written file selected, or at least their folder.
    connect(show, &QPushButton::clicked, this, [this] {
        // The outputs are read at the click, so the button shows the files of the latest job and
        // not those known when the dialog was built.
        desktop::showInFiles(m_model.renderJobs().stillOutputs(),
                             [](const QUrl& folder) { QDesktopServices::openUrl(folder); });
    });
    saved->addWidget(show);
    saved->addStretch();
    progress->addWidget(p.savedRow);
    return progress;
}

QLayout* RenderDialog::buildButtons() {
    // The row holds the buttons for both states, Close and Render when idle, Keep Editing and
    // Cancel while a job runs; refresh() shows one pair at a time.
    Parts& p = *m_parts;
    auto* buttons = new QHBoxLayout;
    // While a job runs, what closing the dialog does: the job renders a copy of the scene.
    p.keepEditingNote = dimLabel(QStringLiteral("The render goes on while you edit; the top bar shows how far it is."),
                                 11.5, "keepEditingNote");
    p.keepEditingNote->setWordWrap(true);
    buttons->addWidget(p.keepEditingNote, 1);
    buttons->addStretch();
    p.close = new QPushButton(QStringLiteral("Close"));
    p.close->setObjectName(QStringLiteral("close"));
    p.close->setAutoDefault(false);
    connect(p.close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(p.close);
    // Has no text yet: refresh() labels it "Render" or "Render Video" after the chosen kind.
    p.render = new QPushButton;
    p.render->setObjectName(QStringLiteral("render"));
    p.render->setDefault(true);
    p.render->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; padding: %2px %3px; }")
                                .arg(colorCSS(Theme::accent()))
                                .arg(points(3))
                                .arg(points(12)));
    connect(p.render, &QPushButton::clicked, this, [this] {
        // Decided at the click from the stored kind, the same value that selects the visible form.
        if (m_parts->choices.video())
            startVideo();
        else
            start();
    });
    buttons->addWidget(p.render);
    p.keepEditing = new QPushButton(QStringLiteral("Keep Editing"));
    p.keepEditing->setObjectName(QStringLiteral("keepEditing"));
    p.keepEditing->setAutoDefault(false);
    connect(p.keepEditing, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(p.keepEditing);
    p.cancel = new QPushButton(QStringLiteral("Cancel"));
    p.cancel->setObjectName(QStringLiteral("cancel"));
    p.cancel->setAutoDefault(false);
    // This just asks the job to stop and leaves the dialog open; the cancelRequested signal then
    // leads to refresh(), which shows "Stopping…".
    connect(p.cancel, &QPushButton::clicked, this, [this] { m_model.renderJobs().cancel(); });
    buttons->addWidget(p.cancel);
    return buttons;
}

// Handlers change m_parts->choices first and then call this. It writes the whole set of choices,
// not the changed one alone.
void RenderDialog::save() {
    QSettings settings;
    m_parts->choices.save(settings);
    refresh();
}

// Safe to call at any time after build() and as often as wanted: it recomputes everything shown
// and changes no setting or model state. Its one correction is to `which`.
void RenderDialog::refresh() {
    Parts& p = *m_parts;
    const RenderChoices& c = p.choices;
    const bool video = c.video();
    const int shots = int(m_model.shotList().shots().size());
    // The last shot may be deleted while "All shots" is chosen; without this the dialog would
    // announce a render of no images.
    if (p.which == 1 && shots == 0) p.which = 0;

    p.kind->setCurrent(video ? 1 : 0);
    p.forms->setCurrentIndex(video ? 1 : 0);

    // Images form. Every shot renders at its own size, those without one at the size chosen here.
    const int count = int(renderCount(m_model.items(), p.which == 1 ? shots : 1));
    const ShotLook& look = m_model.look().value();
    // Used twice below: layers + 1 passes for the estimate when light layers are on, and the
    // factor in their description even when they are off.
    const int layers = layerCount(look.sunIntensity, look.skyIntensity, int(m_model.lights().size()));
    p.imageCount->setText(imageCountLine(count, p.which == 1, shots));
    const QSize chosen(c.renderWidth, c.renderHeight);
    // One size per camera to render. With 1920 × 1080 chosen and three shots, one of them with its
    // own 800 × 800, the list holds 800 × 800 once and 1920 × 1080 twice.
    QList<QSize> sizes;
    if (p.which == 1)
        for (const Shot& shot : m_model.shotList().shots()) sizes.append(shot.look.size.value_or(chosen));
    else
        sizes.append(chosen);
    // The count passed here is for a single view, since `sizes` already has an entry for every
    // shot; passing `count` would multiply by the shots twice.
    p.estimate->setText(stillEstimateText(stillEstimate(int(renderCount(m_model.items(), 1)), sizes, c.renderQuality,
                                                        c.renderLightLayers ? layers + 1 : 1, m_model.renderSpeed())));
    {
        // The menu is rebuilt on each refresh because its second row carries the number of shots.
        // Clearing and refilling moves the current index, so its signals are held back until the
        // right row is selected.
        const QSignalBlocker quiet(p.shots);
        p.shots->clear();
        p.shots->addItem(QStringLiteral("Current view"));
        p.shots->addItem(QStringLiteral("All shots (%1)").arg(shots));
        // A combo box uses a QStandardItemModel unless given another; the cast guards that
        // assumption. Row 1 exists because it was added just above.
        if (auto* items = qobject_cast<QStandardItemModel*>(p.shots->model())) items->item(1)->setEnabled(shots > 0);
        p.shots->setCurrentIndex(p.which);
    }
    p.sizeLabel->setText(p.which == 1 ? QStringLiteral("Size (shots without their own)") : QStringLiteral("Size"));
    // An index of −1, from findData() or stillSizeIndex() finding nothing, clears the selection
    // instead of showing a value that is not the stored one.
    const auto show = [](QComboBox* menu, int index) {
        const QSignalBlocker quiet(menu);
        menu->setCurrentIndex(index);
    };
    show(p.stillSize, c.stillSizeIndex().value_or(-1));
    show(p.quality, p.quality->findData(c.renderQuality));
    {
        const QSignalBlocker quietMasks(p.idMasks), quietLayers(p.lightLayers);
        p.idMasks->setChecked(c.renderIDMasks);
        p.lightLayers->setChecked(c.renderLightLayers);
    }
    p.lightLayersDetail->setText(lightLayersText + QString::number(layers + 1) +
                                 QStringLiteral("\u00D7 the time here."));

    // Video form.
    p.videoLine->setText(videoLine(c.videoSeconds, c.videoDims(), c.videoSamples, m_model.renderSpeed()));
    // An unknown stored motion counts as the turntable, as in startVideo(), so the dialog shows
    // what would be rendered.
    const VideoMotion motion = videoMotionFromRaw(c.videoMotion.toStdString()).value_or(VideoMotion::turntable);
    // The distance from the start is the row: orbit gives 1. The search cannot miss, since
    // allVideoMotions lists all three motions.
    show(p.motion, int(std::find(allVideoMotions.begin(), allVideoMotions.end(), motion) - allVideoMotions.begin()));
    p.motionDetail->setText(QString::fromUtf8(detail(motion)));
    show(p.length, p.length->findData(c.videoSeconds));
    show(p.videoSize, p.videoSize->findData(c.videoSize));
    show(p.videoQuality, p.videoQuality->findData(c.videoSamples));
    p.transparencyNote->setVisible(look.backdrop == Backdrop::transparent);

    for (QComboBox* menu : p.backgrounds) show(menu, id(look.backdrop));
    // This form of the path is for display; the jobs and the folder chooser take renderFolder()
    // itself.
    const QString folder = displayedFolder(renderFolder(c));
    for (ElidedLabel* path : p.folders) path->setText(folder);

    // Progress area and buttons: running, finished or idle, from the studio's job state alone.
    const std::optional<StudioModel::StillProgress> progress = m_model.renderJobs().stillProgress();
    p.progressLine->setVisible(bool(progress));
    p.progressBar->setVisible(bool(progress));
    if (progress) {
        p.progressLine->setText(progressLine(progress->done, progress->total, video));
        // The bar moves within an image too, as its samples come in.
        p.progressBar->setRange(0, 1000);
        // QProgressBar counts in whole numbers, so a range of 1000 gives it steps fine enough to
        // move within a single image.
        p.progressBar->setValue(progressThousandths(progress->done, progress->total, progress->within));
    }
    const QList<QUrl>& outputs = m_model.renderJobs().stillOutputs();
    // The row stays hidden while a job runs, whatever the outputs hold at that time.
    p.savedRow->setVisible(!progress && !outputs.isEmpty());
    if (!outputs.isEmpty()) {
        QList<QString> files;
        for (const QUrl& url : outputs) files.append(url.toLocalFile());
        p.savedLine->setText(savedLine(files));
    }
    p.close->setVisible(!progress);
    p.render->setVisible(!progress);
    p.keepEditingNote->setVisible(bool(progress));
    p.keepEditing->setVisible(bool(progress));
    p.render->setText(video ? QStringLiteral("Render Video") : QStringLiteral("Render"));
    p.cancel->setVisible(bool(progress));
    // A cancel shows at once: the job stops within moments, and a second click would do nothing.
    const bool stopping = progress && m_model.renderJobs().cancelStills();
    // The cancel flag counts only together with a running job, so a flag still set after the job
    // has ended does not leave the button disabled.
    p.cancel->setText(stopping ? QStringLiteral("Stopping\u2026") : QStringLiteral("Cancel"));
    p.cancel->setEnabled(!stopping);
    // The forms may have changed their height: the dialog fits itself again.
    p.formsArea->updateGeometry();
}

// Does nothing without a renderer, which also supplies the camera for the current view. The
// choices are copied into the StillJob, so later changes in the dialog do not reach it.
void RenderDialog::start() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) return;
    const RenderChoices& c = m_parts->choices;
    const QString folder = renderFolder(c);
    QDir().mkpath(folder); // a folder that cannot be made fails the job, which says why
    QList<StillJob::Camera> cameras;
    // Each shot brings its own name, camera and look. The current view has no look of its own and
    // passes nullopt.
    if (m_parts->which == 1 && !m_model.shotList().shots().isEmpty())
        for (const Shot& shot : m_model.shotList().shots()) cameras.append({shot.name, shot.camera, shot.look});
    else
        cameras.append({QStringLiteral("View"), renderer->camera(), std::nullopt});
    // The quality is raised to at least 1 before it becomes unsigned: a stored 0 would ask for no
    // samples, and −1 would turn into 4294967295.
    kestrava::render(m_model, m_configured,
                     StillJob{cameras, c.renderWidth, c.renderHeight, uint32_t(std::max(1, c.renderQuality)),
                              m_model.look().value().backdrop, QUrl::fromLocalFile(folder), false, c.renderIDMasks,
                              c.renderLightLayers});
}

// Films from the renderer's current camera whatever `which` says, as the shots belong to the
// images form. The rate is fixed at 30 frames a second, so 6 seconds make 180 frames.
void RenderDialog::startVideo() {
    Renderer* renderer = m_model.renderer();
    if (!renderer) return;
    const RenderChoices& c = m_parts->choices;
    const QString folder = renderFolder(c);
    QDir().mkpath(folder);
    const QSize size = c.videoDims();
    renderVideo(m_model,
                VideoJob{videoMotionFromRaw(c.videoMotion.toStdString()).value_or(VideoMotion::turntable),
                         c.videoSeconds, 30, size.width(), size.height(), uint32_t(std::max(1, c.videoSamples)),
                         renderer->camera(), QUrl::fromLocalFile(folder)});
}

// An empty answer means the chooser was cancelled, and the previous folder stays. A chosen one is
// saved and applies to both images and videos.
void RenderDialog::chooseFolder() {
    const QString chosen = QFileDialog::getExistingDirectory(this, QString(), renderFolder(m_parts->choices));
    if (chosen.isEmpty()) return;
    m_parts->choices.renderFolder = chosen;
    save();
}

} // namespace kestrava
