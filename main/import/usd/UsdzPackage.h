// A USDZ package: an uncompressed zip archive whose first USD entry is the root layer. Entries are
// read in place from the package's bytes; nothing is extracted. Entries named with ".." or an
// absolute path, compressed or encrypted entries, ZIP64 archives and any offset or size that the
// file cannot hold are refused with LibraryError.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrava::usd {

class UsdzPackage {
public:
    UsdzPackage(std::vector<uint8_t> bytes, const std::string& fileName);

    // The first entry whose extension is usd, usda or usdc; empty in a package of textures only.
    const std::string& rootLayer() const { return m_root; }

    // The entry's bytes, or none when the package has no such entry.
    std::optional<std::span<const uint8_t>> entry(const std::string& name) const;

private:
    std::vector<uint8_t> m_bytes;
    std::map<std::string, std::span<const uint8_t>> m_entries;
    std::string m_root;
};

} // namespace kestrava::usd
