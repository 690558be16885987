/*
 * Shows a colour as a clickable well beside its hex code and an optional note, and lets the user
 * change it in a colour dialog. The well, the code and the stored colour change together in
 * setColor(). A colour picked in the dialog takes another path: pick() only hands it to the
 * owner's callbacks, so the row shows it once setColor() is called with it.
 */
#include "uikit/ColorRow.h"

#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/Theme.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <cmath>

namespace kestrava {
namespace {

// Clamps each component, so 1.3 shows as 1 and -0.2 as 0.
QColor toQColor(const ColorRow::RGB& c) {
    return QColor::fromRgbF(qBound(0.f, c[0], 1.f), qBound(0.f, c[1], 1.f), qBound(0.f, c[2], 1.f));
}

class ColorWell : public QPushButton {
public:
    explicit ColorWell(QWidget* parent) : QPushButton(parent) {
        setFixedSize(points(40), points(20));
        setCursor(Qt::PointingHandCursor);
    }
    QColor colour;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, the 1-pixel edge stays whole inside the widget instead of
        // being cut at its border.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(grey(0.3), 1));
        painter.setBrush(Theme::field());
        painter.drawRoundedRect(box, points(4), points(4));
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(box.adjusted(3, 3, -3, -3), points(2), points(2));
    }
};

} // namespace

QString ColorRow::hexCode(const RGB& c) {
    // Rounds to the nearest byte after clamping: 0.5 gives 127.5, which rounds to 128 and prints
    // as 80.
    const auto byte = [](float v) { return v >= 1 ? 255 : int(std::lround(std::max(v, 0.f) * 255)); };
    return QString::asprintf("#%02X%02X%02X", byte(c[0]), byte(c[1]), byte(c[2]));
}

ColorRow::ColorRow(Params params, QWidget* parent)
    : QWidget(parent), m_params(std::move(params)), m_well(new ColorWell(nullptr)), m_hex(new QLabel) {
    setObjectName(QStringLiteral("colorRow"));
    m_well->setObjectName(QStringLiteral("colorWell"));
    m_hex->setObjectName(QStringLiteral("hexCode"));
    QFont mono = InspectorStyle::small();
    mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
    mono.setStyleHint(QFont::Monospace);
    m_hex->setFont(mono);
    m_hex->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.6).name()));

    auto* control = new QWidget;
    auto* controlLayout = new QHBoxLayout(control);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    controlLayout->setSpacing(points(8));
    controlLayout->addWidget(m_well);
    controlLayout->addWidget(m_hex);
    if (m_params.note) {
        auto* note = new QLabel(*m_params.note);
        note->setObjectName(QStringLiteral("colorNote"));
        note->setFont(InspectorStyle::small());
        note->setStyleSheet(QStringLiteral("color: %1;").arg(grey(0.5).name()));
        controlLayout->addWidget(note);
    }
    controlLayout->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PropertyRow(m_params.label, control, {}, this));
    // The first showing takes the same path as later changes, so the well and the code start out
    // in step.
    setColor(m_params.srgb);

    connect(m_well, &QPushButton::clicked, this, [this] {
        // The dialog opens without blocking and deletes itself on closing, so each click makes a
        // new one that starts at the stored colour.
        auto* picker = new QColorDialog(toQColor(m_params.srgb), this);
        picker->setObjectName(QStringLiteral("colorPicker"));
        picker->setOption(QColorDialog::DontUseNativeDialog);
        picker->setAttribute(Qt::WA_DeleteOnClose);
        // Sent for each change while the dialog is open, not just on OK, so the owner sees the
        // colour live.
        connect(picker, &QColorDialog::currentColorChanged, this, &ColorRow::pick);
        picker->show();
    });
}

void ColorRow::setColor(const RGB& srgb) {
    m_params.srgb = srgb;
    static_cast<ColorWell*>(m_well)->colour = toQColor(srgb);
    m_well->update();
    m_hex->setText(hexCode(srgb));
}

void ColorRow::pick(const QColor& color) {
    // The dialog may hand over a colour in another model such as HSV; the callbacks get red, green
    // and blue from 0 to 1. An invalid colour reaches neither of them.
    const QColor rgb = color.toRgb();
    if (!rgb.isValid()) return;
    // Either callback may be absent. The value is set before the commit, so onCommit runs with the
    // new colour already handed over.
    if (m_params.set) m_params.set({float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF())});
    if (m_params.onCommit) m_params.onCommit();
}

} // namespace kestrava
