/*
 * Checks that kernels resolve by name through to a pipeline, and that a failed lookup throws an
 * Error whose text names what was missing.
 */
#include "GpuTestSupport.h"

namespace kestrava::gpu::test {
namespace {

TEST_F(GpuTest, ResolvesKernelsByName) {
    const Function function = kernels.function("countThreads");
    EXPECT_EQ(function.name(), "countThreads");
    EXPECT_NE(function.entry(), nullptr);
    EXPECT_EQ(device.makeComputePipeline(function).name(), "countThreads");
}

TEST_F(GpuTest, AMissingModuleOrKernelIsAnError) {
    const std::string missing = std::string(KESTRAVA_BINARY_DIR) + "/no-such-kernels.so";
    try {
        device.makeLibrary(missing);
        // FAIL returns from the test, so a load that succeeds also skips the checks below.
        FAIL() << "loaded a module that does not exist";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    try {
        kernels.function("pathtrace");
        FAIL() << "resolved a kernel the module does not have";
    } catch (const Error& e) {
        // The quotes are part of the match: the bare name would not pass.
        EXPECT_NE(std::string(e.what()).find("\"pathtrace\""), std::string::npos) << e.what();
    }
    EXPECT_THROW(device.makeComputePipeline(Function{}), Error);
}

} // namespace
} // namespace kestrava::gpu::test
