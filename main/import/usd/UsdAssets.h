// Where a model's layers and textures come from. Every asset is named by an identifier: the
// absolute path of a file on disk, or "package[entry]" for an entry of a USDZ package (packages
// nest: "a.usdz[b.usdz[c.png]]"). Asset paths are resolved against the layer that writes them.
//
// A file the user opened may refer to any readable file, one or more folders up included, as USD
// asset libraries are laid out. A USDZ package may only refer to its own entries, and a file that
// was downloaded only to files in its own folder: their paths are outside input.
#pragma once

#include "kestrava/core/LibraryError.h"
#include "usd/UsdLayer.h"
#include "usd/UsdzPackage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava::usd {

// A layer that cannot be read: missing bytes, damage, or a file that is not a USD layer. Composition
// leaves such a layer out with a note unless it is the root.
struct UnreadableLayer : LibraryError {
    using LibraryError::LibraryError;
};

class AssetStore {
public:
    // `confined`: the file came from outside (a download), so nothing beside its folder is read.
    static std::shared_ptr<AssetStore> open(const std::filesystem::path& file, bool confined);

    // The identifier of the layer the model starts from.
    const std::string& rootLayer() const { return m_rootLayer; }
    // The opened file's name, which every message starts with.
    const std::string& fileName() const { return m_fileName; }
    // Whether the opened file is a USDZ package.
    bool openedPackage() const { return !m_rootPackage.empty(); }

    struct Resolved {
        enum class Status { found, missing, outside, notFile } status = Status::missing;
        std::string identifier;

        // Why an asset that was not found cannot be read, as the end of a sentence about it.
        const char* fault() const {
            switch (status) {
            case Status::outside:
                return "lies outside its folder or package";
            case Status::notFile:
                return "is not a file";
            default:
                return "is missing";
            }
        }
    };
    // `asset` as written in the layer or package entry `anchor`.
    Resolved resolve(const std::string& anchor, const std::string& asset);

    // The asset's bytes, or none when it cannot be read. A file on disk is read whole, within the
    // model-file budget; throws LibraryError for a package that is damaged.
    std::optional<std::vector<uint8_t>> read(const std::string& identifier);

    // Whether the asset's first bytes pass `looksRight`; false when there is nothing to read. Of a
    // file on disk only its first bytes are read. Throws as `read` does.
    bool startsRight(const std::string& identifier, const std::function<bool(std::span<const uint8_t>)>& looksRight);

    // An image's bytes, read only once its first bytes pass `looksRight`: a file on disk that is
    // no image (a password file, say) is not read further. Throws as `read` does, and LibraryError
    // when the first bytes are not an image's.
    std::optional<std::vector<uint8_t>> readImage(const std::string& identifier,
                                                  const std::function<bool(std::span<const uint8_t>)>& looksRight);

    // Where an identifier really lies (links followed) when that is outside the opened file's
    // folder or package; none when it lies inside.
    std::optional<std::string> outsideOpened(const std::string& identifier) const;

    // The layer an identifier names; a package stands for its root layer. Throws UnreadableLayer
    // when it cannot be read or is not a USD layer, LibraryError past this reader's limits.
    const Layer& layer(const std::string& identifier);

    // How an identifier is shown in messages: relative to the opened file's folder or package.
    std::string shown(const std::string& identifier) const;

private:
    Resolved::Status presence(const std::string& identifier);
    // The package an identifier names, made from `bytes` when the caller has read them already;
    // none when there is nothing to read.
    const UsdzPackage* package(const std::string& identifier, std::optional<std::vector<uint8_t>> bytes = {});

    std::filesystem::path m_folder; // of the opened file
    std::optional<std::filesystem::path> m_confinedTo;
    std::string m_rootLayer, m_rootPackage, m_fileName;
    std::map<std::string, std::unique_ptr<UsdzPackage>> m_packages;
    std::map<std::string, std::unique_ptr<Layer>> m_layers;
};

} // namespace kestrava::usd
