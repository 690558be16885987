// libFuzzer harness for reading GLB files: the container, every buffer view, accessor, image and
// primitive of the document, then the whole load (and the load of its first material variant).
//
// The loader opens files by path (image and level files are looked up beside them), so each input is
// written to a private folder first. Errors the loader documents (GLBError, the JSON parser's syntax
// error, an unreadable file) are expected answers to bad bytes; any other exception, a crash, a
// sanitizer report, a timeout or running out of memory is a fault.
//
// Seed it with the small sample models (under 100 KB from tests/assets/models) and
// keep the corpus outside the repository:
//   glb_fuzz -fork=2 -timeout=10 -max_len=100000 -rss_limit_mb=4096
//            -dict=tests/fuzz/glb_fuzz.dict -artifact_prefix=ARTIFACTS/ CORPUS_DIR SEED_DIR

#include "GLBDoc.h"
#include "kestrava/core/FileError.h"
#include "modelreading/LoadGLB.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace kestrava;

std::filesystem::path g_input;

void removeFolder() { std::filesystem::remove_all(g_input.parent_path()); }

void writeInput(const uint8_t* data, size_t size) {
    std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

template <typename Step>
void expectingLoaderErrors(Step step) {
    try {
        step();
    } catch (const GLBError&) {
    } catch (const nlohmann::json::parse_error&) {
    } catch (const kestrava::FileError&) {}
}

// Every question the loader and the renderer ask of an opened document.
void readDocument() {
    const GLBDoc doc(g_input, [](const std::string&) {});
    for (size_t v = 0; v < doc.views.size(); ++v) doc.viewBytes(int64_t(v));
    for (size_t i = 0; i < doc.images.size(); ++i) doc.imageBytes(int64_t(i));
    for (size_t a = 0; a < doc.accessors.size(); ++a) expectingLoaderErrors([&] { doc.read(int64_t(a)); });
    for (const nlohmann::json& mesh : doc.meshes()) {
        GLBDoc::progressiveLevels(mesh);
        for (const nlohmann::json& primitive : objectArray(member(mesh, "primitives")))
            expectingLoaderErrors([&] { doc.geometry(primitive); });
    }
}

void loadScene() {
    const LoadedScene scene = loadGLB(g_input);
    if (!scene.variants.empty()) loadGLB(g_input, scene.variants.front());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = (std::filesystem::temp_directory_path() / "glb_fuzz.XXXXXX").string();
    if (!mkdtemp(folder.data())) std::abort();
    g_input = std::filesystem::path(folder) / "input.glb";
    std::atexit(removeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeInput(data, size);
    expectingLoaderErrors(readDocument);
    expectingLoaderErrors(loadScene);
    return 0;
}
