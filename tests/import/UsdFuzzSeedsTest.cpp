// The USD fuzz harness's seeds, among them inputs the fuzzer once found faults with, go through
// the reader and the conversion as the harness sends them: each converts, or is refused with a
// sentence for the user. Under the sanitizers this also keeps them free of undefined behaviour.
#include "Conversion.h"
#include "ModelReaders.h"
#include "kestrava/core/FileError.h"
#include "kestrava/core/LibraryError.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kestrava;
namespace fs = std::filesystem;

TEST(UsdFuzzSeeds, EachConvertsOrIsRefusedWithASentence) {
    const fs::path seeds = fs::path(KESTRAVA_SOURCE_DIR) / "tests/fuzz/seeds/usd";
    int count = 0;
    for (const auto& e : fs::directory_iterator(seeds)) {
        if (e.path().extension() == ".md") continue;
        SCOPED_TRACE(e.path().filename().string());
        ++count;
        try {
            importing::convert(importing::readUSDFile(e.path(), false), e.path().filename().string(), true);
        } catch (const LibraryError&) {
        } catch (const FileError&) {}
    }
    EXPECT_GE(count, 10);
}
