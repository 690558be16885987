// One opened GLB file: the checked container, its JSON, its binary chunk, and reads of buffer
// views, accessors, images and progressive level names.
#pragma once

#include "modelreading/Budgets.h"
#include "modelreading/LoadedScene.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava {

struct DracoStreams;

using Bytes = std::vector<uint8_t>;
using WarnSink = std::function<void(const std::string&)>;

// A primitive's raw attributes as the file stores them (Draco-decoded where compressed).
struct PrimitiveGeometry {
    struct Colors {
        std::vector<double> values;
        int comps = 4;
    };
    std::vector<double> positions;
    std::vector<double> normals;  // empty when absent
    std::vector<double> tangents; // empty when absent
    std::optional<std::vector<float>> uv0;
    std::optional<std::vector<float>> uv1;
    std::optional<Colors> colors;
    std::optional<std::vector<uint32_t>> indices;
};

struct AccessorValues {
    std::vector<double> values;
    int comps = 1;
};

// The elements of a JSON array inside a document's tree, which outlives the view.
using JsonArray = std::span<const nlohmann::json>;

class GLBDoc {
public:
    // Reads and checks the file. Throws FileError when it cannot be read (or is not a regular
    // file, or is larger than the budget), nlohmann::json::parse_error for malformed JSON,
    // GLBError for a bad container or JSON past the budgets. Once `cancelled` (when given) is
    // set, its reads, its JSON parse and its Draco decodes stop with LoadCancelled.
    GLBDoc(std::filesystem::path url, WarnSink warn, const Budgets& budgets = {},
           const std::atomic<bool>* cancelled = nullptr);
    GLBDoc(const GLBDoc&) = delete;
    GLBDoc& operator=(const GLBDoc&) = delete;
    ~GLBDoc();

    std::filesystem::path url;
    nlohmann::json j;
    std::span<const uint8_t> bin; // a slice of the file held by this document
    JsonArray accessors;
    JsonArray views;
    JsonArray images;
    WarnSink warn;
    Budgets budgets;
    const std::atomic<bool>* cancelled;

    JsonArray meshes() const;

    std::optional<std::span<const uint8_t>> viewBytes(int64_t index) const;
    // The buffer that buffer view `index` lies in when it is not the file's binary chunk, which
    // is the only buffer read: its URI, or "buffer N" (a data: URI is not spelled out).
    std::optional<std::string> externalBuffer(int64_t viewIndex) const;
    // Every element of the accessor, flattened, converted by its component type.
    AccessorValues read(int64_t index) const;
    // An image's bytes; an image file must be a regular file inside the GLB's folder, links
    // included, and within the file budget. When there are none, `whyNot` (when given) says why
    // if the bare fact would leave the user guessing (a file outside the folder, an external
    // buffer, a file refused as it stands), and stays empty for missing or damaged data.
    std::optional<Bytes> imageBytes(int64_t index, std::string* whyNot = nullptr) const;
    // The primitive's attributes, or nothing when it has no usable positions. A Draco stream is
    // decoded once for the document, for the attributes of every primitive that shares it, however
    // many primitives and instances do; the streams of the meshes the document's nodes place are
    // decoded side by side at the first Draco primitive asked for, and all share one allowance; its
    // errors name the file and the mesh, and a Draco primitive whose stream lacks the positions it
    // names is left out with a warning that says so.
    std::optional<PrimitiveGeometry> geometry(const nlohmann::json& primitive) const;

    // Level files named by the object's NEEDLE_progressive extension (bare file names).
    static std::vector<std::string> progressiveLevels(const nlohmann::json& object);

private:
    Bytes m_file;
    // This document's Draco streams, from its first Draco primitive asked for.
    mutable std::unique_ptr<DracoStreams> m_draco;
    // Room for freeing `j` without allocating: one entry per level of its nesting.
    std::vector<nlohmann::json*> m_releaseStack;
};

// "<what> lies in <buffer>, outside the GLB: external .bin buffers are not supported; …"
std::string externalBufferError(const std::string& what, const std::string& buffer);

// Lenient JSON reads shared by the loader: a value of another shape gives nothing or empty.
JsonArray objectArray(const nlohmann::json& value);                   // empty unless all are objects
std::optional<int64_t> intValue(const nlohmann::json& value);         // integers, and whole floats
std::optional<double> numberValue(const nlohmann::json& value);
std::optional<std::string> stringValue(const nlohmann::json& value);
const nlohmann::json& member(const nlohmann::json& object, const char* key); // null when absent

} // namespace kestrava
