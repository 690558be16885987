#include "import/ModelImport.h"

#include "BoundedConversion.h"
#include "ConversionRecord.h"
#include "ModelReaders.h"
#include "import/CacheFolder.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"
#include "kestrava/core/ReadFile.h"
#include "kestrava/core/ResourceFolders.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <new>
#include <system_error>
#include <sys/stat.h>
#include <unistd.h>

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
    return importing::convertBounded(url, cancelled, importing::conversionLimits());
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

namespace kestrava::importing {

namespace fs = std::filesystem;

namespace {

// 300 s of processor time, and 12 GB of memory or half of what this computer has, whichever is
// less, so that a conversion cannot take what the program itself needs. The largest models the
// budgets let through, 20 million triangles, take about 75 s and 6.6 GB here (grids of 2 and 6
// million triangles: an OBJ 3.8 µs and 215 bytes a triangle, a binary STL 3.7 µs and 330 bytes,
// PLY and USDA 2.5 µs and 180 bytes; the USD samples take a tenth of a second at most), which
// leaves four times that time for a slower or busier computer and for textures.
constexpr double kProcessorSeconds = 300;
constexpr uint64_t kMostMemory = uint64_t(12) << 30;

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

ChildLimits conversionLimits() {
    const uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE));
    return {kProcessorSeconds, std::min(kMostMemory, physical / 2)};
}

ModelImport::Converted convertBounded(const fs::path& url, const std::atomic<bool>* cancelled,
                                      const ChildLimits& limits) {
    const std::string written = ModelImport::extensionOf(url);
    const std::string lowered = ModelImport::lowercase(written);
    const std::string fileName = url.filename().string();
    std::string reader;
    if (lowered == "obj" || lowered == "stl" || lowered == "ply")
        reader = "assimp";
    else if (ModelImport::isUSDFamily(lowered))
        reader = isDownloaded(url) ? "usd-downloaded" : "usd";
    else if (lowered == "glb")
        throw LibraryError(fileName + " needs no conversion: GLB files open as they are.");
    else
        throw LibraryError("This computer cannot read ." + written + " files.");

    ChildOutcome outcome;
    try {
        outcome = runBoundedProgram(resources::libraryFolder() / "kestrava-model-convert",
                                    {reader, fs::absolute(url).string()}, {}, limits, nullptr, cancelled);
    } catch (const std::system_error& e) {
        throw LibraryError(fileName + " could not be converted: " + e.what() + ".");
    }
    checkCancelled(cancelled);
    switch (outcome.ended) {
    case ChildOutcome::Ended::finished:
        try {
            return readRecord(std::move(outcome.output), fileName);
        } catch (const std::bad_alloc&) {
            throw LibraryError("The computer ran out of memory while converting " + fileName + ".");
        }
    case ChildOutcome::Ended::tooLong:
        throw LibraryError("Converting " + fileName + " took more than the " + number(limits.processorSeconds) +
                           " s of processor time a conversion may take.");
    case ChildOutcome::Ended::outOfMemory:
        throw LibraryError("Converting " + fileName + " took more than the " +
                           std::to_string(limits.memoryBytes >> 20) + " MB of memory a conversion may take.");
    case ChildOutcome::Ended::failed:
    case ChildOutcome::Ended::cancelled: // only once `cancelled` is set, which checkCancelled has said
        break;
    }
    throw LibraryError(fileName + " could not be converted: the converter stopped without an answer.");
}

} // namespace kestrava::importing
