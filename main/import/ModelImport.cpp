#include "import/ModelImport.h"

#include "Conversion.h"
#include "ModelReaders.h"
#include "import/CacheFolder.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "modelreading/Budgets.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>
#include <sys/stat.h>

namespace kestrava::ModelImport {

namespace fs = std::filesystem;

namespace {

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The extension without its dot, as written.
std::string extensionOf(const fs::path& url) {
    const std::string e = url.extension().string();
    return e.empty() ? e : e.substr(1);
}

bool isUSDFamily(const std::string& lowered) {
    return lowered == "usdz" || lowered == "usd" || lowered == "usda" || lowered == "usdc";
}

std::optional<std::string> readNote(const fs::path& path) {
    try {
        const std::vector<uint8_t> bytes = readRegularFile(path, importing::kMaxModelBytes);
        return std::string(bytes.begin(), bytes.end());
    } catch (const FileError&) {
        return std::nullopt;
    }
}

} // namespace

Converted convert(const fs::path& url, const std::atomic<bool>* cancelled) {
    const std::string written = extensionOf(url);
    const std::string lowered = lowercase(written);
    const std::string fileName = url.filename().string();
    try {
        if (lowered == "obj" || lowered == "stl" || lowered == "ply")
            return importing::convert(importing::readWithAssimp(url, Budgets{}.triangles, cancelled), fileName, false);
        if (isUSDFamily(lowered)) return importing::convert(importing::readUSDFile(url), fileName, true);
    } catch (const std::bad_alloc&) {
        // What the budgets let through can still exceed what this computer has free.
        throw LibraryError("The computer ran out of memory while converting " + fileName + ".");
    }
    if (lowered == "glb") throw LibraryError(fileName + " needs no conversion: GLB files open as they are.");
    throw LibraryError("This computer cannot read ." + written + " files.");
}

bool handles(const fs::path& url) {
    const std::string e = lowercase(extensionOf(url));
    return std::find(extensions.begin(), extensions.end(), e) != extensions.end();
}

std::string cacheKey(const fs::path& absolutePath, double modifiedSeconds, uint64_t size) {
    // The shortest decimal that reads back to the same double, never in exponent form, with ".0"
    // when it is whole.
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, modifiedSeconds, std::chars_format::fixed);
    std::string modified(text, ec == std::errc() ? end : text);
    if (modified.find('.') == std::string::npos) modified += ".0";
    return absolutePath.string() + "|" + modified + "|" + std::to_string(size) + "|v1";
}

std::string cacheFolderName(const std::string& key) {
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256);
    return digest.left(8).toHex().toStdString();
}

Result glb(const fs::path& url, const std::atomic<bool>* cancelled) {
    const fs::path absolute = fs::absolute(url);
    struct stat info {};
    if (::stat(absolute.c_str(), &info) != 0) throw FileError::fromErrno("could not read", absolute, errno);
    const double modified = double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9;
    const fs::path folder =
        cachesFolder() / "imports" / cacheFolderName(cacheKey(absolute, modified, uint64_t(info.st_size)));
    const fs::path glbFile = folder / (url.stem().string() + ".glb");
    const fs::path noteFile = folder / "note.txt";

    if (fs::exists(glbFile)) return {glbFile, readNote(noteFile)};

    fs::create_directories(folder);
    importing::checkCancelled(cancelled);
    const Converted converted = convert(absolute, cancelled);
    importing::checkCancelled(cancelled);
    // The GLB is the mark of a finished conversion, so the note goes first: a conversion running
    // at the same time never finds the GLB without its note.
    if (converted.note) {
        try {
            writeFileAtomically(noteFile, *converted.note);
        } catch (const FileError&) {}
    }
    try {
        writeFileAtomically(glbFile, converted.glb);
    } catch (...) {
        std::error_code ignored;
        if (converted.note) fs::remove(noteFile, ignored);
        throw;
    }
    return {glbFile, converted.note};
}

} // namespace kestrava::ModelImport
