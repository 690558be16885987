// Composition of a USD file into one prim tree: the root layer and its sublayers, references and
// payloads to layers inside the model's folder or package, internal references, inherits and the
// selected variants, each contributing opinions weaker than the prim's own. Paths that a
// referenced layer states are mapped into the place it was referenced to.
#pragma once

#include "usd/UsdLayer.h"
#include "usd/UsdzPackage.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava::usd {

// Where a model's layers and textures come from: a folder on disk or a USDZ package. Names are
// relative to the folder or package root; nothing outside it is ever read.
class AssetStore {
public:
    static std::shared_ptr<AssetStore> open(const std::filesystem::path& file);

    const std::string& rootLayer() const { return m_rootLayer; }
    const std::string& fileName() const { return m_fileName; }

    // `asset` as written in the layer `anchor`, resolved to a name inside the root; none when it
    // is empty, lies outside the root, or does not exist.
    std::optional<std::string> resolve(const std::string& anchor, const std::string& asset) const;
    std::optional<std::vector<uint8_t>> read(const std::string& name) const;

    const Layer& layer(const std::string& name);

private:
    std::filesystem::path m_folder;
    std::optional<UsdzPackage> m_package;
    std::string m_rootLayer, m_fileName;
    std::map<std::string, std::unique_ptr<Layer>> m_layers;
};

// One opinion about a prim: a spec of a layer, with the mapping of the layer's paths under
// `from` to the stage's paths under `to` (the root of the arc that brought the prim in).
struct Opinion {
    const Spec* spec = nullptr;
    const Layer* layer = nullptr;
    std::string from, to;
};

struct Prim {
    std::string name, path, typeName;
    std::vector<Opinion> opinions; // strongest first
    std::vector<Prim> children;
    const Prim* parent = nullptr;

    // The strongest opinion that states the property (with a value or targets when any does).
    struct Found {
        const Property* property = nullptr;
        const Opinion* opinion = nullptr;
    };
    Found property(const std::string& name) const;
    // Targets of a relationship or connection, mapped into the stage's paths.
    std::vector<std::string> targets(const std::string& name) const;
    const Value* metadata(const std::string& name) const;
};

struct Stage {
    std::vector<Prim> roots;
    std::map<std::string, const Value*> layerMetadata; // the root layer's
    std::map<std::string, const Prim*> byPath;
};

// Throws LibraryError for files that cannot be read, composition that does not end, or a layer
// that a reference names but the folder or package does not hold.
Stage compose(AssetStore& store);

} // namespace kestrava::usd
