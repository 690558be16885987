// The ten built-in objects of the add menu: six shapes and four stages (backdrop geometry that
// replaces the studio floor). Each is generated once into "primitives-v1" in the program's cache
// folder as "<title>.glb"; the studio recognises a primitive product by that folder prefix and name.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace kestrava {

class Primitive {
public:
    enum Case : uint8_t { box, sphere, cylinder, cone, plane, torus, cyclorama, floor, roomCorner, boxRoom };

    constexpr Primitive(Case value) : m_case(value) {}

    // Every case in declaration order; the shapes (box to torus) and the stages (cyclorama on).
    static std::span<const Primitive> allCases();
    static std::span<const Primitive> shapes();
    static std::span<const Primitive> stages();

    // The case whose identifier is exactly `id` ("box", "roomCorner", …), else none.
    static std::optional<Primitive> fromId(std::string_view id);

    std::string_view id() const;
    std::string_view title() const; // "Box" … "Floor Platform" … "Box Room"
    std::string_view icon() const;  // the symbol name of the add menu
    bool isStage() const { return m_case >= cyclorama; }

    // The primitive's GLB file, generated and written atomically on first use and reused as it is
    // afterwards. Throws FileError (folder or file) or LibraryError (writer).
    std::filesystem::path file() const;

    constexpr Case value() const { return m_case; }
    friend constexpr bool operator==(Primitive a, Primitive b) { return a.m_case == b.m_case; }

private:
    Case m_case;
};

} // namespace kestrava

template <>
struct std::hash<kestrava::Primitive> {
    size_t operator()(kestrava::Primitive p) const noexcept { return std::hash<int>()(p.value()); }
};
