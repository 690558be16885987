#include "import/Primitive.h"

#include "import/CacheFolder.h"
#include "import/GLBWriter.h"
#include "kestrava/core/AtomicFile.h"

#include <string>

namespace kestrava {

namespace {

struct Names {
    std::string_view id, title, icon;
};

constexpr Names kNames[] = {
    {"box", "Box", "cube"},
    {"sphere", "Sphere", "circle"},
    {"cylinder", "Cylinder", "cylinder"},
    {"cone", "Cone", "cone"},
    {"plane", "Plane", "square"},
    {"torus", "Torus", "circle.circle"},
    {"cyclorama", "Cyclorama", "rectangle.portrait.bottomhalf.inset.filled"},
    {"floor", "Floor Platform", "square.bottomhalf.filled"},
    {"roomCorner", "Room Corner", "square.split.bottomrightquarter"},
    {"boxRoom", "Box Room", "shippingbox"},
};

constexpr std::array<Primitive, 10> kAll = {
    Primitive::box,   Primitive::sphere,    Primitive::cylinder, Primitive::cone,       Primitive::plane,
    Primitive::torus, Primitive::cyclorama, Primitive::floor,    Primitive::roomCorner, Primitive::boxRoom};

// The rooms' walls, floor and ceiling face inwards.
MeshPart roomFloor() { return MeshPart::quad("Floor", {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {10, 10}); }
MeshPart backWall() { return MeshPart::quad("Back Wall", {0, 3, -5}, {1, 0, 0}, {0, 1, 0}, {10, 6}); }
MeshPart leftWall() { return MeshPart::quad("Left Wall", {-5, 3, 0}, {0, 0, -1}, {0, 1, 0}, {10, 6}); }

std::vector<MeshPart> parts(Primitive p) {
    switch (p.value()) {
    case Primitive::box:
        return {MeshPart::box("Box", {1, 1, 1})};
    case Primitive::sphere:
        return {MeshPart::sphere("Sphere", 0.5f, 48, 32)};
    case Primitive::cylinder:
        return {MeshPart::cylinder("Cylinder", 0.5f, 0.5f, 1, 48)};
    case Primitive::cone:
        return {MeshPart::cylinder("Cone", 0, 0.5f, 1, 48)};
    case Primitive::plane:
        return {MeshPart::quad("Plane", {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {2, 2})};
    case Primitive::torus:
        return {MeshPart::torus("Torus", 0.5f, 0.2f, 24, 64)};
    case Primitive::cyclorama:
        return {MeshPart::cyclorama("Cyclorama Sweep", 8, 6, 5, 2.2f, 24)};
    case Primitive::floor:
        return {MeshPart::quad("Floor", {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {14, 14})};
    case Primitive::roomCorner:
        return {roomFloor(), backWall(), leftWall()};
    case Primitive::boxRoom:
        return {roomFloor(), MeshPart::quad("Ceiling", {0, 6, 0}, {1, 0, 0}, {0, 0, 1}, {10, 10}),
                backWall(),  MeshPart::quad("Front Wall", {0, 3, 5}, {-1, 0, 0}, {0, 1, 0}, {10, 6}),
                leftWall(),  MeshPart::quad("Right Wall", {5, 3, 0}, {0, 0, 1}, {0, 1, 0}, {10, 6})};
    }
    return {};
}

} // namespace

std::span<const Primitive> Primitive::allCases() { return kAll; }
std::span<const Primitive> Primitive::shapes() { return std::span(kAll).first(6); }
std::span<const Primitive> Primitive::stages() { return std::span(kAll).subspan(6); }

std::optional<Primitive> Primitive::fromId(std::string_view id) {
    for (const Primitive p : kAll)
        if (p.id() == id) return p;
    return std::nullopt;
}

std::string_view Primitive::id() const { return kNames[m_case].id; }
std::string_view Primitive::title() const { return kNames[m_case].title; }
std::string_view Primitive::icon() const { return kNames[m_case].icon; }

std::filesystem::path Primitive::file() const {
    const std::filesystem::path path = cachesFolder() / "primitives-v1" / (std::string(title()) + ".glb");
    if (std::filesystem::exists(path)) return path;
    const GLBWriter writer{parts(*this), isStage() ? GLBWriter::Look::stage : GLBWriter::Look::primitive};
    // Atomic, so a file cut short by a crash is never taken for a finished one.
    writeFileAtomically(path, writer.data());
    return path;
}

} // namespace kestrava
