#include "renderer/HDRImage.h"

#include "kestrava/core/ReadFile.h"

namespace kestrava {

void checkHDRFile(const std::filesystem::path& url, const Budgets& budgets) {
    // Headers are a few lines; one this long is no sky.
    const FileStart start = readRegularFileStart(url, budgets.fileBytes, 64 << 10);
    checkHDRHeader(start.bytes, start.size, budgets.skyPixels);
}

HDRImage loadHDR(const std::filesystem::path& url, const Budgets& budgets) {
    return decodeHDR(readRegularFile(url, budgets.fileBytes), budgets.skyPixels);
}

} // namespace kestrava
