// SIGINT and SIGTERM remove an uncommitted AtomicFile's temporary file whenever they arrive.
#include "TestFolder.h"
#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <random>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrava;

// A child writes, discards and now and then commits in a loop while the test kills it at random
// moments; a second thread in the child may be the one the signal is delivered to. Whatever the
// writer was doing, only the committed target may remain.
TEST(AtomicFile, ASignalAtAnyMomentLeavesNoTemporaryFile) {
    const TestFolder dir("atomic-signal");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delayMicroseconds(0, 400);
    for (int round = 0; round < 300; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            removeTemporaryFilesOnSignal();
            std::thread idle([] {
                for (;;) ::pause();
            });
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1) _exit(2);
            try {
                for (unsigned i = 0;; ++i) {
                    AtomicFile file(dir / "render.png");
                    file.write(std::string_view("partial"));
                    if (i % 1024 == 0) file.commit();
                }
            } catch (const FileError&) {
                // A commit the dying process's handler overtook: the signal ends the process.
                for (;;) ::pause();
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        ::usleep(useconds_t(delayMicroseconds(random)));
        ::kill(child, SIGTERM);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "round " << round;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            ASSERT_EQ(entry.path().filename(), "render.png") << "round " << round;
    }
}
