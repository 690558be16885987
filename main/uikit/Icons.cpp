/*
 * Turns the design's symbol names into icons, either from the installed Breeze theme or from
 * drawings built into the program. install() sets up the theme lookup and should run before theme
 * icons are asked for; icon() then goes through the registry, and tinted() recolours its result
 * into a pixmap. names() lists the symbols the registry knows.
 */
#include "uikit/Icons.h"

#include "uikit/Points.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>

// Q_INIT_RESOURCE declares an external function, so it cannot be used inside a namespace; hence
// this wrapper stands outside.
static void initIconResources() { Q_INIT_RESOURCE(icons); }

namespace kestrava::Icons {
namespace {

// Design symbol → theme icon name. An empty theme name means our own drawing in :/icons.
const QHash<QString, QString>& registry() {
    // Built on the first call and shared from then on. Several symbols may lead to one theme icon,
    // as "camera" and "camera.aperture" do. A symbol with an empty name needs a drawing in the
    // resources named exactly after it, dots included.
    static const QHash<QString, QString> map = {
        {"arrow.clockwise", "view-refresh"},
        {"arrow.triangle.2.circlepath", "transform-rotate"},
        {"arrow.up", "go-up"},
        {"arrow.up.and.down.and.arrow.left.and.right", "transform-move"},
        {"arrow.up.left.and.arrow.down.right", "transform-scale"},
        {"arrow.uturn.backward", "edit-undo"},
        {"arrow.uturn.forward", "edit-redo"},
        {"building.2", ""},
        {"camera", "camera-photo"},
        {"cart", "amarok_cart_view"},
        {"camera.aperture", "camera-photo"},
        {"checklist", "view-list-details"},
        {"checkmark", "checkmark"},
        {"checkmark.circle.fill", "emblem-ok-symbolic"},
        {"checkmark.square.fill", "checkbox-checked-symbolic"},
        {"chevron.right", "go-next-symbolic"},
        {"chevron.up.chevron.down", "view-sort"},
        {"circle", "draw-circle"},
        {"circle.circle", ""},
        {"circle.lefthalf.filled", "draw-halfcircle3"},
        {"cloud.sun", "weather-few-clouds"},
        {"cone", ""},
        {"cube", "shape-cuboid"},
        {"cube.transparent", "draw-cuboid"},
        {"cylinder", ""},
        {"ellipsis.circle", "overflow-menu"},
        {"film.stack", "video-x-generic"},
        {"folder", "folder"},
        {"globe.americas", "globe"},
        {"laptopcomputer", "computer-laptop"},
        {"light.recessed", ""},
        {"lightbulb", ""},
        {"move.3d", "transform-move"},
        {"paintpalette", "color-management"},
        {"pause.fill", "media-playback-pause"},
        {"person", "im-user"},
        {"photo", "photo"},
        {"play.fill", "media-playback-start"},
        {"play.rectangle", "media-playlist-play"},
        {"plus", "list-add"},
        {"plusminus.circle", "adjustlevels"},
        {"rectangle.dashed", "select-rectangular"},
        {"rectangle.inset.filled", ""},
        {"rectangle.portrait.bottomhalf.inset.filled", ""},
        {"shippingbox", "box"},
        {"slider.horizontal.3", "configure"},
        {"sparkles", ""},
        {"square", "draw-rectangle"},
        {"square.bottomhalf.filled", ""},
        {"square.bottomthird.inset.filled", "view-preview"},
        {"square.grid.3x3", "show-grid"},
        {"square.on.circle", "shapes"},
        {"square.on.square", "edit-copy"},
        {"square.split.bottomrightquarter", ""},
        {"square.stack.3d.up", "object-group"},
        {"star", "non-starred-symbolic"},
        {"sun.max", "brightness-high"},
        {"viewfinder", "camera-web"},
        {"xmark", "window-close"},
        {"xmark.circle.fill", "edit-clear"},
    };
    return map;
}

} // namespace

void install() {
    initIconResources();
    const QString themes = QStringLiteral("/usr/share/icons");
    QStringList paths = QIcon::themeSearchPaths();
    // Checked first, so a second install() does not add the folder twice.
    if (!paths.contains(themes)) paths.append(themes);
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("breeze-dark"));
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // Plain folders of the theme, for a platform that will not load the theme by name.
    QStringList fallback;
    for (const char* folder : {"actions/22", "actions/symbolic", "status/symbolic", "emblems/symbolic", "devices/64",
                               "mimetypes/64", "applets/48", "places/22"})
        fallback.append(themes + "/breeze-dark/" + folder);
    // Qt looks in these folders for a file of the icon's name when the theme lookup finds nothing.
    QIcon::setFallbackSearchPaths(fallback);
}

QIcon icon(const QString& symbol) {
    const auto found = registry().constFind(symbol);
    // An unknown symbol gives a null icon, which shows as nothing rather than failing.
    if (found == registry().constEnd()) return {};
    if (found->isEmpty()) {
        // Repeated here so that the built-in drawings can be found even when install() has not
        // run.
        initIconResources();
        return QIcon(QStringLiteral(":/icons/%1.svg").arg(symbol));
    }
    return QIcon::fromTheme(*found);
}

// Uses the icon only as a stencil: its own colours are lost and its transparency stays. The size
// is in design points; with a side of 22 and a screen scale of 2, a pixmap of up to 44 pixels is
// asked for, which still lays out as 22.
QPixmap tinted(const QString& symbol, int size, const QColor& color) {
    const qreal scale = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    const int side = points(size);
    QPixmap pixmap = icon(symbol).pixmap(QSize(side, side), scale);
    // A missing icon ends here, since a painter cannot be opened on a null pixmap.
    if (pixmap.isNull()) return pixmap;
    QPainter painter(&pixmap);
    // SourceIn multiplies the fill by the alpha already there, so smooth edges stay smooth and
    // empty pixels stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // rect() counts device pixels, so at scale 2 the fill reaches past the edges and is clipped.
    painter.fillRect(pixmap.rect(), color);
    return pixmap;
}

// The order is that of the hash and not sorted.
QStringList names() { return registry().keys(); }

} // namespace kestrava::Icons
