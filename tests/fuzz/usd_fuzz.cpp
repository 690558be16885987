// libFuzzer harness for the USD reader: USDA text, USDC crate files and USDZ packages, through
// composition, meshes and materials to the finished GLB bytes.
//
// The reader opens files by path (a package's layers and textures are looked up inside it), so
// each input is written to a private folder first: as a package when it starts like a zip file,
// otherwise as a layer whose form is told by its first bytes. LibraryError and FileError are the
// reader's documented answers to bad bytes; any other exception, a crash, a sanitizer report, a
// timeout or running out of memory is a fault.
//
// Seeds are in tests/fuzz/seeds/usd (see its README). Keep the growing corpus outside the
// repository:
//   usd_fuzz -fork=2 -timeout=10 -max_len=200000 -rss_limit_mb=4096
//            -dict=tests/fuzz/usd_fuzz.dict -artifact_prefix=ARTIFACTS/ CORPUS_DIR tests/fuzz/seeds/usd

#include "Conversion.h"
#include "ModelReaders.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrava;

std::filesystem::path g_folder;

void removeFolder() { std::filesystem::remove_all(g_folder); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = (std::filesystem::temp_directory_path() / "usd_fuzz.XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    g_folder = folder;
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const bool package = size >= 4 && std::memcmp(data, "PK\x03\x04", 4) == 0;
    const std::filesystem::path input = g_folder / (package ? "input.usdz" : "input.usd");
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        importing::convert(importing::readUSDFile(input, false), input.filename().string(), true);
    } catch (const LibraryError&) {
    } catch (const FileError&) {}
    std::filesystem::remove(input);
    return 0;
}
