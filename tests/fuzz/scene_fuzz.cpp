// libFuzzer harness for scene files ("scene.json" of a package and the recovery file): the whole
// decode, then the round trip a save makes of what was read. SceneFileDecodingError is the
// decoder's documented answer to bad bytes; any other exception, a crash, a sanitizer report, a
// timeout, running out of memory, or a decoded scene that does not come back the same from its own
// bytes is a fault.
//
// Seeds are in tests/fuzz/seeds/scene. Keep the growing corpus outside the repository:
//   scene_fuzz -fork=2 -timeout=10 -rss_limit_mb=4096 -dict=tests/fuzz/scene_fuzz.dict
//              -artifact_prefix=ARTIFACTS/ CORPUS_DIR tests/fuzz/seeds/scene

#include "documents/SceneFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kestrava::SceneFile;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SceneFile scene;
    try {
        scene = SceneFile::decode(bytes);
    } catch (const kestrava::SceneFileDecodingError&) {
        return 0;
    }
    // What reads, saves, and reads back as it was.
    if (!(SceneFile::decode(scene.encoded()) == scene)) std::abort();
    return 0;
}
