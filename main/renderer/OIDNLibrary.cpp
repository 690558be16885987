#include "OIDNLibrary.h"

#include "kestrava/core/ResourceFolders.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kestrava {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLibrary = "libOpenImageDenoise.so.2";

// The copy bundled beside the program (lib/kestrava-studio) keeps the search path of the package
// it came from, which does not reach its core library here: that is loaded first by its own file
// name, and the library then finds it loaded. Its CPU device lies in the same folder, where the
// core looks for it.
void* openBundled(const fs::path& folder) {
    std::error_code error;
    void* core = nullptr;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (!entry.path().filename().string().starts_with("libOpenImageDenoise_core.so.2")) continue;
        core = dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);
        break;
    }
    if (!core) return nullptr;
    void* handle = dlopen((folder / kLibrary).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) dlclose(core);
    return handle;
}

template <typename F>
bool resolve(void* handle, const char* name, F& fn) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    return fn != nullptr;
}

const OIDNLibrary* open() {
    // The system's copy first, then the bundled one.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!handle) handle = openBundled(resources::libraryFolder());
    if (!handle) return nullptr;
    static OIDNLibrary lib;
    bool ok =
        resolve(handle, "oidnNewDevice", lib.newDevice) && resolve(handle, "oidnCommitDevice", lib.commitDevice) &&
        resolve(handle, "oidnGetDeviceError", lib.getDeviceError) &&
        resolve(handle, "oidnNewSharedBuffer", lib.newSharedBuffer) &&
        resolve(handle, "oidnNewFilter", lib.newFilter) && resolve(handle, "oidnSetFilterImage", lib.setFilterImage) &&
        resolve(handle, "oidnSetFilterBool", lib.setFilterBool) && resolve(handle, "oidnSetFilterInt", lib.setFilterInt) &&
        resolve(handle, "oidnCommitFilter", lib.commitFilter) &&
        resolve(handle, "oidnExecuteFilter", lib.executeFilter) &&
        resolve(handle, "oidnReleaseFilter", lib.releaseFilter) &&
        resolve(handle, "oidnReleaseBuffer", lib.releaseBuffer) &&
        resolve(handle, "oidnReleaseDevice", lib.releaseDevice);
    if (!ok) {
        // A library without the version-2 interface is as good as none.
        dlclose(handle);
        return nullptr;
    }
    return &lib;
}

} // namespace

const OIDNLibrary* OIDNLibrary::load() {
    static const OIDNLibrary* lib = open();
    return lib;
}

} // namespace kestrava
