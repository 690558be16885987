#include "usd/UsdAssets.h"

#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/SafePath.h"
#include "usd/UsdaParser.h"
#include "usd/UsdcReader.h"

#include <algorithm>
#include <cstring>

namespace kestrava::usd {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxFileBytes = uint64_t(2) << 30;
constexpr size_t kMaxLayers = 512;
constexpr size_t kMaxPackages = 64;

// An identifier's innermost package and entry: "a.usdz[b.usdz][c.png]" gives "a.usdz[b.usdz]"
// and "c.png". Identifiers chain one bracket pair per package level.
std::optional<std::pair<std::string, std::string>> packageAndEntry(const std::string& id) {
    if (id.empty() || id.back() != ']') return std::nullopt;
    const size_t open = id.rfind('[');
    if (open == std::string::npos || open == 0) return std::nullopt;
    return std::pair(id.substr(0, open), id.substr(open + 1, id.size() - open - 2));
}

// An asset path as USD writes a package-relative one: "a.usdz[b.usdz[c.png]]" gives "a.usdz" and
// "b.usdz[c.png]".
std::optional<std::pair<std::string, std::string>> outerPackage(const std::string& asset) {
    const size_t open = asset.find('[');
    if (open == std::string::npos || open == 0 || asset.back() != ']') return std::nullopt;
    return std::pair(asset.substr(0, open), asset.substr(open + 1, asset.size() - open - 2));
}

// A path inside a package: relative and never above the package's root.
std::optional<std::string> insidePackage(const fs::path& path) {
    const fs::path n = path.lexically_normal();
    if (n.empty() || n.is_absolute() || *n.begin() == "..") return std::nullopt;
    return n.generic_string();
}

// A "file:" URI names a local path; other schemes ("https://…", "omniverse://…") name nothing
// this reader can open. A colon alone is an ordinary character of a Linux file name.
std::optional<std::string> localPath(const std::string& asset) {
    if (asset.rfind("file://", 0) == 0) return asset.substr(7);
    if (asset.rfind("file:", 0) == 0) return asset.substr(5);
    const size_t scheme = asset.find("://");
    if (scheme != std::string::npos && scheme > 0 &&
        std::all_of(asset.begin(), asset.begin() + std::ptrdiff_t(scheme),
                    [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    return asset;
}

bool isPackageName(const std::string& name) {
    std::string e = fs::path(name).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return e == ".usdz";
}

// USD's form of a chain of entries: "[a.usdz][b.png]" is written "[a.usdz[b.png]]".
std::string nestedForm(const std::string& chain) {
    std::string out;
    size_t depth = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (chain.compare(i, 2, "][") == 0) {
            out += '[';
            ++depth;
            ++i;
        } else {
            out += chain[i];
        }
    }
    return out + std::string(depth, ']');
}

bool startsWith(const std::vector<uint8_t>& bytes, const char* magic) {
    const size_t n = std::strlen(magic);
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
}

} // namespace

std::shared_ptr<AssetStore> AssetStore::open(const fs::path& file, bool confined) {
    auto store = std::make_shared<AssetStore>();
    store->m_fileName = file.filename().string();
    const fs::path absolute = fs::absolute(file).lexically_normal();
    store->m_folder = absolute.parent_path();
    if (confined) store->m_confinedTo = store->m_folder;
    if (isPackageName(absolute.string())) {
        store->m_rootPackage = absolute.string();
        const std::string& root = store->package(store->m_rootPackage)->rootLayer();
        if (root.empty()) throw LibraryError(store->m_fileName + " holds no USD layer.");
        store->m_rootLayer = store->m_rootPackage + "[" + root + "]";
    } else {
        store->m_rootLayer = absolute.string();
    }
    return store;
}

AssetStore::Resolved AssetStore::resolve(const std::string& anchor, const std::string& asset) {
    using Status = Resolved::Status;
    if (asset.empty()) return {};
    // "a.usdz[b.png]": the package first, then the entry inside it.
    if (const auto outer = outerPackage(asset)) {
        Resolved r = resolve(anchor, outer->first);
        std::string inner = outer->second;
        while (r.status == Status::found) {
            const auto nested = outerPackage(inner);
            const std::optional<std::string> entry = insidePackage(nested ? nested->first : inner);
            if (!entry) return {Status::outside, {}};
            r.identifier += "[" + *entry + "]";
            r.status = presence(r.identifier);
            if (!nested || r.status != Status::found) return r;
            inner = nested->second;
        }
        return r;
    }
    // Inside a package, paths are the package's own.
    if (const auto anchored = packageAndEntry(anchor)) {
        const std::optional<std::string> entry = insidePackage(fs::path(anchored->second).parent_path() / asset);
        if (!entry) return {Status::outside, {}};
        const std::string id = anchored->first + "[" + *entry + "]";
        return {presence(id), id};
    }
    const std::optional<std::string> local = localPath(asset);
    if (!local || local->empty()) return {};
    const fs::path written(*local);
    const fs::path joined =
        (written.is_absolute() ? written : fs::path(anchor).parent_path() / written).lexically_normal();
    if (m_confinedTo) {
        const fs::path relative = joined.lexically_relative(*m_confinedTo);
        if (relative.empty() || *relative.begin() == ".." || !resolveInside(*m_confinedTo, relative))
            return {Status::outside, {}};
    }
    return {presence(joined.string()), joined.string()};
}

AssetStore::Resolved::Status AssetStore::presence(const std::string& identifier) {
    using Status = Resolved::Status;
    if (const auto inPackage = packageAndEntry(identifier)) {
        // A package that cannot be read holds nothing that can be found.
        try {
            const UsdzPackage* p = package(inPackage->first);
            return p && p->entry(inPackage->second) ? Status::found : Status::missing;
        } catch (const std::exception&) {
            return Status::missing;
        }
    }
    // Of what is on disk, only a regular file is read (a FIFO would hold its reader for good).
    std::error_code ec;
    const fs::file_status status = fs::status(identifier, ec);
    if (!fs::exists(status)) return Status::missing;
    return fs::is_regular_file(status) ? Status::found : Status::notFile;
}

const UsdzPackage* AssetStore::package(const std::string& identifier, std::optional<std::vector<uint8_t>> bytes) {
    if (const auto found = m_packages.find(identifier); found != m_packages.end()) return found->second.get();
    if (m_packages.size() >= kMaxPackages)
        throw LibraryError(m_fileName + " nests more packages than this reader opens.");
    if (!bytes) bytes = read(identifier);
    if (!bytes) return nullptr;
    const std::string name = identifier == m_rootPackage ? m_fileName : m_fileName + " (" + shown(identifier) + ")";
    return (m_packages[identifier] = std::make_unique<UsdzPackage>(std::move(*bytes), name)).get();
}

std::optional<std::vector<uint8_t>> AssetStore::read(const std::string& identifier) {
    if (const auto inPackage = packageAndEntry(identifier)) {
        const UsdzPackage* p = package(inPackage->first);
        const std::optional<std::span<const uint8_t>> entry = p ? p->entry(inPackage->second) : std::nullopt;
        if (!entry) return std::nullopt;
        return std::vector<uint8_t>(entry->begin(), entry->end());
    }
    return readRegularFile(identifier, kMaxFileBytes);
}

bool AssetStore::startsRight(const std::string& identifier,
                             const std::function<bool(std::span<const uint8_t>)>& looksRight) {
    constexpr size_t kHeaderBytes = 18; // the longest signature read: a TGA header
    if (const auto inPackage = packageAndEntry(identifier)) {
        const UsdzPackage* p = package(inPackage->first);
        const std::optional<std::span<const uint8_t>> entry = p ? p->entry(inPackage->second) : std::nullopt;
        return entry && looksRight(*entry);
    }
    return looksRight(readRegularFileStart(identifier, kMaxFileBytes, kHeaderBytes).bytes);
}

std::optional<std::vector<uint8_t>> AssetStore::readImage(
    const std::string& identifier, const std::function<bool(std::span<const uint8_t>)>& looksRight) {
    if (!startsRight(identifier, looksRight)) throw LibraryError(shown(identifier) + " is not an image");
    return read(identifier);
}

std::optional<std::string> AssetStore::outsideOpened(const std::string& identifier) const {
    const size_t open = identifier.find('[');
    const fs::path file = identifier.substr(0, open);
    if (!m_rootPackage.empty()) {
        if (identifier.rfind(m_rootPackage + "[", 0) == 0) return std::nullopt;
    } else {
        const fs::path relative = file.lexically_relative(m_folder);
        if (!relative.empty() && *relative.begin() != ".." && resolveInside(m_folder, relative)) return std::nullopt;
    }
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(file, ec);
    return (ec ? file : real).string() + (open == std::string::npos ? "" : identifier.substr(open));
}

const Layer& AssetStore::layer(const std::string& identifier) {
    if (const auto found = m_layers.find(identifier); found != m_layers.end()) return *found->second;
    if (m_layers.size() >= kMaxLayers) throw LibraryError(m_fileName + " has more than " + std::to_string(kMaxLayers) +
                                                      " layers, more than this reader opens.");
    const std::string name = m_rootPackage.empty() && identifier == m_rootLayer
                                 ? m_fileName
                                 : m_fileName + " (" + shown(identifier) + ")";
    std::optional<std::vector<uint8_t>> bytes;
    try {
        bytes = read(identifier);
    } catch (const FileError& e) {
        throw UnreadableLayer(name + " could not be read: " + e.what() + ".");
    }
    if (!bytes) throw UnreadableLayer(m_fileName + " refers to " + shown(identifier) + ", which it does not hold.");
    // A package stands for its first layer.
    if (startsWith(*bytes, "PK\x03\x04")) {
        const UsdzPackage* p = nullptr;
        try {
            p = package(identifier, std::move(bytes));
        } catch (const LibraryError& e) {
            throw UnreadableLayer(e.message());
        }
        if (p->rootLayer().empty()) throw UnreadableLayer(name + " holds no USD layer.");
        return layer(identifier + "[" + p->rootLayer() + "]");
    }
    std::unique_ptr<Layer> layer;
    try {
        if (startsWith(*bytes, "PXR-USDC"))
            layer = std::make_unique<Layer>(readUsdc(*bytes, name));
        else if (startsWith(*bytes, "#usda"))
            layer = std::make_unique<Layer>(
                parseUsda({reinterpret_cast<const char*>(bytes->data()), bytes->size()}, name));
    } catch (const LibraryError& e) {
        throw UnreadableLayer(e.message());
    }
    if (!layer) throw UnreadableLayer(name + " is neither a USDA nor a USDC layer.");
    layer->identifier = identifier;
    return *(m_layers[identifier] = std::move(layer));
}

std::string AssetStore::shown(const std::string& identifier) const {
    if ((m_rootPackage.empty() && identifier == m_rootLayer) || identifier == m_rootPackage) return m_fileName;
    if (!m_rootPackage.empty() && identifier.rfind(m_rootPackage + "[", 0) == 0) {
        const std::string inner = nestedForm(identifier.substr(m_rootPackage.size()));
        return inner.substr(1, inner.size() - 2);
    }
    const size_t open = identifier.find('[');
    const fs::path file = identifier.substr(0, open);
    const fs::path relative = file.lexically_relative(m_folder);
    return (relative.empty() ? file.string() : relative.generic_string()) +
           (open == std::string::npos ? "" : nestedForm(identifier.substr(open)));
}

} // namespace kestrava::usd
