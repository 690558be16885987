// The main of every test program: GoogleTest's own, except that
// - the program keeps its user's files (home, XDG and temporary folders) in folders of its own,
//   removed when it ends (PrivateFolders.h);
// - a program whose every test was skipped (GTEST_SKIP: a tool, a package or a display it needs is
//   missing) ends with CTest's skip code, so that CTest reports it skipped instead of passed.
#include "PrivateFolders.h"

#include <gtest/gtest.h>

namespace {
// The code the test programs' SKIP_RETURN_CODE property names.
constexpr int kAllSkipped = 77;
} // namespace

int main(int argc, char** argv) {
    const kestrava::PrivateFolders folders;
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return kAllSkipped;
    return result;
}
