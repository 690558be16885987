/*
 * Shows one texture slot as a labelled row with a thumbnail, a name line and buttons to replace or
 * remove the texture. The buttons only call the owner's callbacks and leave the display as it is.
 * The owner then calls setTexture(), which stores the new state and refreshes the picture, the
 * name and the buttons' visibility together. The constructor uses the same method for the first
 * display.
 */
#include "uikit/TextureSlotRow.h"

#include "uikit/ElidedLabel.h"
#include "uikit/Points.h"
#include "uikit/PropertyRow.h"
#include "uikit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrava {
namespace {

// Draws its image cropped to a rounded square, or the word None when there is no image or a null
// one.
class Thumbnail : public QWidget {
public:
    explicit Thumbnail(QWidget* parent) : QWidget(parent) { setFixedSize(points(40), points(40)); }
    // Assigning this does not repaint; call update() afterwards, as setTexture() does.
    std::optional<QImage> image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, points(4), points(4));
        painter.fillPath(shape, InspectorStyle::fieldBG());
        painter.setClipPath(shape);
        if (image && !image->isNull()) {
            // Fill the square and crop what sticks out.
            const QSizeF scaled = QSizeF(image->size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            // In the 39 by 39 box a 400 by 200 image becomes 78 by 39 and starts 19.5 to the left
            // of the box; the clip cuts off both sides.
            const QRectF target(box.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
            painter.drawImage(target, *image);
        } else {
            painter.setFont(systemFont(9));
            painter.setPen(grey(0.45));
            painter.drawText(box, Qt::AlignCenter, QStringLiteral("None"));
        }
        // The border is centred on the shape's edge, so a clip still in force would cut away its
        // outer half.
        painter.setClipping(false);
        painter.setPen(QPen(grey(0.25), 1));
        painter.drawPath(shape);
    }
};

// The button starts without a parent and is owned by the row's widgets once its layout is
// installed.
QPushButton* miniButton(const QString& text, const char* name) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setProperty("controlSize", QStringLiteral("mini"));
    button->setFont(InspectorStyle::small());
    return button;
}

} // namespace

TextureSlotRow::TextureSlotRow(Params params, QWidget* parent)
    : QWidget(parent),
      m_params(std::move(params)),
      m_thumbnail(new Thumbnail(nullptr)),
      m_name(new ElidedLabel({}, Qt::ElideMiddle)),
      m_replace(miniButton(QStringLiteral("Replace…"), "replace")),
      m_remove(miniButton(QStringLiteral("Remove"), "remove")) {
    setObjectName(QStringLiteral("textureSlotRow"));
    m_thumbnail->setObjectName(QStringLiteral("thumbnail"));
    m_name->setObjectName(QStringLiteral("textureName"));
    m_name->setFont(InspectorStyle::small());
    m_name->setColor(grey(0.65));
    connect(m_replace, &QPushButton::clicked, this, [this] {
        if (m_params.replace) m_params.replace();
    });
    connect(m_remove, &QPushButton::clicked, this, [this] {
        if (m_params.remove) m_params.remove();
    });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(points(4));
    buttons->addWidget(m_replace);
    buttons->addWidget(m_remove);
    buttons->addStretch(1);
    auto* details = new QVBoxLayout;
    details->setSpacing(points(3));
    details->addWidget(m_name);
    details->addLayout(buttons);
    auto* control = new QWidget;
    // The nested layouts are filled before they have a parent widget; adding them to this layout
    // makes their widgets children of control.
    auto* controlLayout = new QHBoxLayout(control);
    controlLayout->setContentsMargins(0, 0, 0, 0);
    controlLayout->setSpacing(points(8));
    controlLayout->addWidget(m_thumbnail);
    controlLayout->addLayout(details, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // PropertyRow takes over control, so everything built above now belongs to this row. The slot
    // has no help text, so the tooltip repeats the label.
    layout->addWidget(new PropertyRow(m_params.label, control, {}, this));
    // This must come after the layouts: setVisible(true) on a button that still had no parent
    // would open it as a window of its own. The arguments are copies, so setTexture() can move
    // them back into m_params.
    setTexture(m_params.image, m_params.name);
}

// A given name wins even without an image. An unnamed image is described as coming from the model.
QString TextureSlotRow::nameLine() const {
    if (m_params.name) return *m_params.name;
    return m_params.image ? QStringLiteral("From the model") : QStringLiteral("No texture");
}

void TextureSlotRow::setTexture(std::optional<QImage> image, std::optional<QString> name) {
    m_params.image = std::move(image);
    m_params.name = std::move(name);
    // The member has a plain widget type, and the cast holds because the constructor puts a
    // Thumbnail there. m_params must already be updated here and for nameLine().
    static_cast<Thumbnail*>(m_thumbnail)->image = m_params.image;
    m_thumbnail->update();
    m_name->setText(nameLine());
    m_replace->setVisible(m_params.replaceable);
    // Remove shows only while there is an image to take away, whereas Replace does not depend on
    // one.
    m_remove->setVisible(m_params.removable && m_params.image.has_value());
}

} // namespace kestrava
