/*
 * Builds the inspector's camera page: lens, exposure, framing buttons and a list of saved shots.
 * Edits go straight to the studio model, and the callbacks given to onRefresh read the model back
 * into the rows, so the page keeps no camera values of its own. The shot rows take their name and
 * focal length once, when they are built; shape() puts those same values into a string, so a
 * change to them can be told by comparing two results.
 */
#include "CameraPage.h"

#include "studio/Conversions.h"
#include "studio/Ranges.h"
#include "uikit/ActionRow.h"
#include "uikit/ElidedLabel.h"
#include "uikit/Icons.h"
#include "uikit/InfoRow.h"
#include "uikit/NumberRow.h"
#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/SliderRow.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrava {

namespace {

QString fieldOfView(float focal) { return QString::asprintf("%.1f° vertical", double(fovDeg(focal))); }

// One saved shot: a click goes to it; the current one is marked.
class ShotRow : public QWidget {
public:
    // The labels are filled here and have no setter, so a renamed shot or a changed lens needs a
    // new row. Only the current mark can change later.
    ShotRow(const Shot& shot, std::function<void()> go) : m_go(std::move(go)) {
        setObjectName(QStringLiteral("shotRow"));
        setFixedHeight(points(24));
        setCursor(Qt::PointingHandCursor);
        auto* symbol = new QLabel;
        symbol->setPixmap(Icons::tinted(QStringLiteral("camera"), 10, grey(0.91)));
        auto* name = new ElidedLabel(shot.name);
        name->setObjectName(QStringLiteral("shotName"));
        name->setFont(InspectorStyle::font());
        // Ignored drops the name's own width from the layout, so a long name gives way and the
        // focal length stays visible.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // A shot stores its field of view as an angle, which is turned back into millimetres for
        // display.
        auto* lens = new QLabel(QString::asprintf("%.0f mm", double(focalLength(shot.camera.fovDeg))));
        lens->setObjectName(QStringLiteral("shotFocal"));
        lens->setFont(InspectorStyle::small());
        lens->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.6).name()));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(points(6), 0, points(6), 0);
        layout->addWidget(symbol);
        layout->addWidget(name, 1);
        layout->addWidget(lens);
    }
    void setCurrent(bool current) {
        m_current = current;
        // Mirrors the flag as a dynamic property, readable through QObject without knowing this
        // class; painting uses m_current.
        setProperty("current", current);
        update();
    }
    bool isCurrent() const { return m_current; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Acts on release and only inside the row, so pressing and then dragging off cancels the
        // click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_go();
    }
    void paintEvent(QPaintEvent*) override {
        // Other rows paint nothing of their own. The highlight lies behind the labels because a
        // widget is painted before its children.
        if (!m_current) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), points(5), points(5));
        painter.fillPath(shape, Theme::selected());
    }

private:
    std::function<void()> m_go;
    bool m_current = false;
};

} // namespace

// Lists what the shot rows are built from, in order: with no shots the result is just "camera",
// and adding, removing, reordering or renaming shots changes it. The current shot, focal length
// and exposure are left out because refresh callbacks update them in place.
QString CameraPage::shape(const StudioModel& model) {
    QStringList parts{QStringLiteral("camera")};
    for (const Shot& shot : model.shotList().shots())
        parts << shot.id.toString() << shot.name << QString::number(double(shot.camera.fovDeg));
    // A control character as separator keeps neighbouring fields apart, so "ab" then "c" differs
    // from "a" then "bc".
    return parts.join(u'\x1f');
}

CameraPage::CameraPage(StudioModel& model, QWidget* parent)
    : InspectorPage(model, QStringLiteral("cameraPage"), parent) {
    addHeader(QStringLiteral("camera"), QStringLiteral("Camera"), QStringLiteral("Scene"),
              QStringLiteral("Drag in the view to orbit, Shift-drag to pan, scroll to zoom."));

    InspectorSection* lens = addSection(QStringLiteral("Lens"), QStringLiteral("camera.aperture"));
    // The row starts from the model's value and writes edits back through setFocal; the refresh
    // callback below brings in changes made elsewhere, such as by the preset buttons.
    auto* focal = new NumberRow({.label = QStringLiteral("Focal length"),
                                 .value = model.focal(),
                                 .step = 0.5f,
                                 .range = ValueRange{focalRange.lower, focalRange.upper},
                                 .digits = 0,
                                 .unit = QStringLiteral("mm"),
                                 .set = [this](float v) { m_model.setFocal(v); }});
    focal->setObjectName(QStringLiteral("focalLength"));
    lens->addRow(focal);
    auto* presetButtons = new QWidget;
    auto* presetLayout = new QHBoxLayout(presetButtons);
    presetLayout->setContentsMargins(0, 0, 0, 0);
    presetLayout->setSpacing(points(4));
    for (int millimetres : {24, 35, 50, 85}) {
        auto* button = new QPushButton(QString::number(millimetres));
        button->setObjectName(QStringLiteral("focal%1").arg(millimetres));
        button->setProperty("controlSize", QStringLiteral("mini"));
        button->setFont(InspectorStyle::small());
        // The number is captured by value, since the loop variable is gone by the time of a click.
        // Passing the page as context ends the connection when the page is destroyed.
        connect(button, &QPushButton::clicked, this, [this, millimetres] { m_model.setFocal(float(millimetres)); });
        presetLayout->addWidget(button);
    }
    presetLayout->addStretch(1);
    lens->addRow(new PropertyRow(QStringLiteral("Presets"), presetButtons));
    auto* view = new InfoRow({.label = QStringLiteral("Field of view"), .value = fieldOfView(model.focal())});
    view->setObjectName(QStringLiteral("fieldOfView"));
    lens->addRow(view);
    // One callback serves both rows because the angle is derived from the focal length; setting
    // only one would leave them disagreeing.
    onRefresh([this, focal, view] {
        focal->setValue(m_model.focal());
        view->setValue(fieldOfView(m_model.focal()));
    });

    InspectorSection* exposureSection = addSection(QStringLiteral("Exposure"), QStringLiteral("plusminus.circle"));
    auto* exposure = new SliderRow({.label = QStringLiteral("Exposure"),
                                    .value = model.look().value().exposure,
                                    .range = {0.2f, 3},
                                    .digits = 2,
                                    .set = [this](float v) { m_model.look().set(&ShotLook::exposure, v); }});
    exposure->setObjectName(QStringLiteral("exposure"));
    exposureSection->addRow(exposure);
    onRefresh([this, exposure] { exposure->setValue(m_model.look().value().exposure); });

    InspectorSection* framing = addSection(QStringLiteral("Framing"), QStringLiteral("viewfinder"));
    QPushButton* frame = actionButton(QStringLiteral("Frame the scene (F)"), "frameScene");
    QPushButton* save = actionButton(QStringLiteral("Save as shot Ctrl+T"), "saveShot");
    connect(frame, &QPushButton::clicked, this, [this] { m_model.frameProduct(); });
    connect(save, &QPushButton::clicked, this, [this] { m_model.addShot(); });
    framing->addRow(new ActionRow({frame, save}));

    InspectorSection* shots = addSection(QStringLiteral("Shots"), QStringLiteral("film.stack"));
    // Decided once, while building: the hint gives way to the first shot only on a newly built
    // page.
    if (model.shotList().shots().isEmpty())
        shots->addRow(
            hintText(QStringLiteral("No shots yet. Each shot is a saved camera; Render makes one image per shot.")));
    for (const Shot& shot : model.shotList().shots()) {
        // Holds a copy of the shot, because a reference into the list could dangle once the list
        // changes.
        auto* row = new ShotRow(shot, [this, shot] { m_model.goTo(shot); });
        shots->addRow(row);
        // Compares ids rather than positions or names, so two shots with the same name are not
        // both marked. A row starts unmarked until this callback runs.
        onRefresh([this, row, id = shot.id] { row->setCurrent(m_model.shotList().currentShot() == id); });
    }
}

} // namespace kestrava
