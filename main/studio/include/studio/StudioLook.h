// The studio's look: the sun, the skies and the sky in use, the exposure, the backdrop and the
// background colour, and the floor with its maps, held as one look value and one floor value.
// A write of one field stores it, announces a change and sets off what the field's row in
// Fields.h says in the live renderer; a rebuild it asks of the model, which knows the products.
#pragma once

#include "kestrava/Math.h"
#include "renderer/Backdrop.h"
#include "renderer/Settings.h"
#include "studio/FloorLook.h"
#include "studio/Shot.h"
#include "studio/Sky.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrava {

class RendererHost;
enum class LookEffect;

class StudioLook : public QObject {
    Q_OBJECT
public:
    // The floor's colour at start-up and after a reset: sRGB of the linear grey 0.8.
    static float3 defaultFloorColor();
    // Writes the look-dependent part of a render description: sun, sky strength and turn,
    // exposure, background.
    static void fill(Settings& settings, const ShotLook& look);

    // Lists the bundled skies found in `skyFolder`, the first of them in use. Writes reach the
    // live renderer of `host`.
    StudioLook(const QString& skyFolder, RendererHost& host, QObject* parent);

    // The look's values and its sky, with no picks, lights or size of their own: those belong to
    // the scene and its shots.
    const ShotLook& value() const { return m_value; }
    const FloorLook& floor() const { return m_floor; }

    // Writes one field of the look or of the floor; what the write sets off is its row's in the
    // table of Fields.h: the light re-applied, the floor patched, or the renderer rebuilt. The
    // picks, the sky, the lights and the size are not written one by one.
    template <typename T>
    void set(T ShotLook::*field, const std::type_identity_t<T>& value);
    template <typename T>
    void set(T FloorLook::*field, const std::type_identity_t<T>& value);
    // The whole floor at once, as an opened scene brings it: every field is stored first, then
    // the floor is patched once and the renderer rebuilt at most once.
    void setFloor(const FloorLook& floor);
    // Lays colour, normal and roughness maps on a white floor.
    void setFloorMaps(std::optional<QString> color, std::optional<QString> normal, std::optional<QString> rough);
    // The floor as a new studio has it.
    void resetFloor();
    // Stores a shot look's values, not its sky, lights, picks or size, announcing a change once;
    // nothing reaches the renderer, which the model gives the whole look at once.
    void storeLook(const ShotLook& look);

    // The skies to choose from, and the one in use (none only when a restored scene named none).
    const QList<Sky>& skies() const { return m_skies; }
    // Lists a sky not listed yet.
    void appendSky(const Sky& sky);
    // Takes a sky off the list.
    void removeSky(const Sky& sky);
    std::optional<Sky> sky() const { return m_value.sky; }
    void setSky(std::optional<Sky> sky);
    // The sky file renderers are built with when no shot look names one.
    const QString& hdrPath() const { return m_hdrPath; }
    void setHdrPath(const QString& path) { m_hdrPath = path; }

Q_SIGNALS:
    // One or more of the look's values (its sky announces itself).
    void changed();
    void floorChanged();
    void skiesChanged();
    void skyChanged();
    // A write needs a renderer built anew (a floor map): the model rebuilds it from its products.
    void rebuildRequested();

private:
    // Stores one field and announces a change; true when it changed.
    template <typename T>
    bool write(T ShotLook::*field, const T& value);
    template <typename T>
    bool write(T FloorLook::*field, const T& value);
    // Runs what the writes set off, each effect once: the effect of each write's row, and whether
    // the write changed its field.
    void react(const std::vector<std::pair<LookEffect, bool>>& writes);
    // The look into the live renderer's settings, and a new picture.
    void applyLight();
    // The floor's colour and roughness patched in place.
    void applyFloorLook();

    RendererHost& m_host;
    // A new studio starts from a new shot's look.
    ShotLook m_value;
    FloorLook m_floor;
    QList<Sky> m_skies;
    QString m_hdrPath;
};

} // namespace kestrava
