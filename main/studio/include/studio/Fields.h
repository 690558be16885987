// The fields of the look, of the floor and of a material's overrides, each listed once with the
// key a scene file gives it. Reading and writing scene files, copying a value into its scene-file
// record and back, telling what a write sets off and filling a render description all go by these
// tables, so that a new field is one new row.
#pragma once

#include "kestrava/Math.h"
#include "renderer/Settings.h"
#include "studio/Conversions.h"
#include "studio/FloorLook.h"
#include "studio/MaterialEdit.h"
#include "studio/Shot.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrava {

// What a write of one field of the look or the floor sets off in the live renderer. Some effects
// follow every write, of an unchanged value too; the others only a change.
enum class LookEffect {
    none,             // never written alone: picks, sky, lights and size have operations of their own
    light,            // every write: the look goes into the renderer's settings again
    lightWhenChanged, // the same, on a change only
    backdrop,         // a change turns the floor into a shadow catcher or back, then the light
    floor,            // every write: the floor's colour and roughness are patched in place
    rebuild,          // a change rebuilds the renderer
    tile,             // a change rebuilds the renderer while the floor has a colour map
};

// A row without a setting of its own: the field reaches a render description together with
// another one, or by another way (the sky's file, the lights' rig).
struct NoSetting {};

// A row of the look's or the floor's table.
template <typename Record, typename T, typename Setting = NoSetting>
struct LookField {
    const char* key;
    T Record::*member;
    LookEffect effect = LookEffect::none;
    // Writes the value into a render description.
    Setting setting = {};
    // A file may leave out a key that is not required: the field keeps its default. Optional
    // fields are never required.
    bool required = true;
};

// Spelled out for compilers that deduce no aggregate's template arguments (clang before 17).
template <typename Record, typename T>
LookField(const char*, T Record::*) -> LookField<Record, T>;
template <typename Record, typename T>
LookField(const char*, T Record::*, LookEffect) -> LookField<Record, T>;
template <typename Record, typename T, typename Setting>
LookField(const char*, T Record::*, LookEffect, Setting) -> LookField<Record, T, Setting>;
template <typename Record, typename T, typename Setting>
LookField(const char*, T Record::*, LookEffect, Setting, bool) -> LookField<Record, T, Setting>;

// A row of a material's table.
template <typename Record, typename T>
struct MaterialField {
    const char* key;
    T Record::*member;
};

template <typename Record, typename T>
MaterialField(const char*, T Record::*) -> MaterialField<Record, T>;

// A material's replacement texture, and the slot of the loaded material it fills.
template <typename Record, typename T>
struct TextureField {
    const char* key;
    T Record::*member;
    Slot slot;
};

template <typename Record, typename T>
TextureField(const char*, T Record::*, Slot) -> TextureField<Record, T>;

// An optional text (a map's path, a variant's name) as a render description takes it.
inline std::optional<std::string> rendererText(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    return text->toStdString();
}

// The look, in its field order; a scene file's keys are the field names.
template <typename SkyRef>
inline constexpr auto lookFields = [] {
    using L = LookOf<SkyRef>;
    return std::tuple{
        LookField{"selections", &L::selections},
        // Reaches the renderer with skyBehind as the background (StudioModel::fill).
        LookField{"backdrop", &L::backdrop, LookEffect::backdrop},
        LookField{"skyBehind", &L::skyBehind, LookEffect::lightWhenChanged},
        LookField{"backgroundColor", &L::backgroundColor, LookEffect::light,
                  [](Settings& s, float3 colour) { s.backgroundColor = srgbToLinear(colour); }},
        LookField{"sky", &L::sky},
        LookField{"skyIntensity", &L::skyIntensity, LookEffect::light,
                  [](Settings& s, float intensity) { s.envIntensity = intensity; }},
        LookField{"skyRotation", &L::skyRotation, LookEffect::light,
                  [](Settings& s, float degrees) { s.envRotationDeg = degrees; }},
        // The two reach the renderer as one direction (StudioModel::fill).
        LookField{"sunAzimuth", &L::sunAzimuth, LookEffect::light},
        LookField{"sunElevation", &L::sunElevation, LookEffect::light},
        LookField{"sunIntensity", &L::sunIntensity, LookEffect::light,
                  [](Settings& s, float intensity) { s.sunIntensity = intensity; }},
        LookField{"sunColor", &L::sunColor, LookEffect::light,
                  [](Settings& s, float3 colour) { s.sunColor = srgbToLinear(colour); }},
        // NaN gives the smallest sun too.
        LookField{"sunSoftness", &L::sunSoftness, LookEffect::light,
                  [](Settings& s, float degrees) { s.sunRadiusDeg = degrees > 0.05f ? degrees : 0.05f; }},
        LookField{"exposure", &L::exposure, LookEffect::light,
                  [](Settings& s, float exposure) { s.exposure = exposure; }},
        // A look without lights reads as one with none.
        LookField{"lights", &L::lights, LookEffect::none, NoSetting{}, false},
        LookField{"size", &L::size},
    };
}();

// The floor, in its field order. Only the studio's floor reaches a render description, so the
// settings of the maps take their paths as they come.
template <typename File>
inline constexpr auto floorFields = [] {
    using F = FloorOf<File>;
    return std::tuple{
        LookField{"color", &F::color, LookEffect::floor,
                  [](Settings& s, float3 colour) { s.floorColor = srgbToLinear(colour); }},
        LookField{"roughness", &F::roughness, LookEffect::floor,
                  [](Settings& s, float roughness) { s.floorRoughness = roughness; }},
        LookField{"texture", &F::texture, LookEffect::rebuild,
                  [](Settings& s, const auto& map) { s.floorTexture = rendererText(map); }},
        LookField{"normalTexture", &F::normalTexture, LookEffect::rebuild,
                  [](Settings& s, const auto& map) { s.floorNormalTexture = rendererText(map); }},
        LookField{"roughTexture", &F::roughTexture, LookEffect::rebuild,
                  [](Settings& s, const auto& map) { s.floorRoughTexture = rendererText(map); }},
        LookField{"tile", &F::tile, LookEffect::tile, [](Settings& s, float tile) { s.floorTile = tile; }},
    };
}();

// A material's overrides, in their field order.
template <typename File>
inline constexpr auto materialFields = [] {
    using M = MaterialOverrides<File>;
    return std::tuple{
        MaterialField{"color", &M::color},
        MaterialField{"useTexture", &M::useTexture},
        MaterialField{"useNormalMap", &M::useNormalMap},
        MaterialField{"metallic", &M::metallic},
        MaterialField{"roughness", &M::roughness},
        MaterialField{"normalScale", &M::normalScale},
        MaterialField{"tiling", &M::tiling},
        TextureField{"baseTexture", &M::baseTexture, Slot::baseColor},
        TextureField{"normalTexture", &M::normalTexture, Slot::normal},
        TextureField{"mrTexture", &M::mrTexture, Slot::metallicRoughness},
    };
}();

// Calls `visit` with each row of a table, in order.
template <typename Table, typename Visit>
constexpr void forEachField(const Table& table, Visit&& visit) {
    std::apply([&](const auto&... field) { (visit(field), ...); }, table);
}

template <typename Field>
inline constexpr bool hasSetting = !std::is_same_v<std::remove_cvref_t<decltype(Field::setting)>, NoSetting>;

// What a write of the field sets off, as its row says.
template <typename Table, typename Record, typename T>
LookEffect effectOf(const Table& table, T Record::*member) {
    LookEffect effect = LookEffect::none;
    forEachField(table, [&](const auto& field) {
        if constexpr (std::is_same_v<decltype(field.member), T Record::*>)
            if (field.member == member) effect = field.effect;
    });
    return effect;
}

// Writes each field of the record that has a setting of its own into a render description.
template <typename Table, typename Record>
void writeSettings(Settings& settings, const Table& table, const Record& record) {
    forEachField(table, [&](const auto& field) {
        if constexpr (hasSetting<std::remove_cvref_t<decltype(field)>>) field.setting(settings, record.*field.member);
    });
}

// Copies a value into its counterpart that names its files another way (a studio value into its
// scene-file record, or back), row by row of the two tables, which list the same fields. Each
// file that is present goes through `convert`, in row order, which gives it the other way (or
// none); every other field is copied as it is.
template <typename FromTable, typename ToTable, typename From, typename To, typename Convert>
void transcribe(const FromTable& fromFields, const ToTable& toFields, const From& from, To& to, Convert&& convert) {
    static_assert(std::tuple_size_v<FromTable> == std::tuple_size_v<ToTable>);
    const auto one = [&](const auto& source, auto& target) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(source)>, std::remove_cvref_t<decltype(target)>>)
            target = source;
        else if (source)
            target = convert(*source);
        else
            target.reset();
    };
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (one(from.*std::get<I>(fromFields).member, to.*std::get<I>(toFields).member), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<FromTable>>());
}

} // namespace kestrava
