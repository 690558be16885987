// A keychain that answers only after the wait limit (a new keyring's password prompt left open):
// the jobs given up on finish later without harm, and the keychain keeps working afterwards.
// Run under AddressSanitizer, this is where a job freed while its request was still open shows.
#include "account/Keychain.h"

#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"

#include <gtest/gtest.h>

using namespace kestrava::account;
using kestrava::testing::runTask;

namespace {

using namespace std::chrono_literals;

TEST(KeychainLateAnswer, JobsGivenUpOnFinishLaterAndTheKeychainStaysUsable) {
    kestrava::testing::SecretService secrets;
    kestrava::testing::ensureApplication();
    Keychain keychain(nullptr, 1s);
    ASSERT_TRUE(runTask(keychain.save("before")));

    secrets.pause();
    EXPECT_FALSE(runTask(keychain.save("while waiting")));
    const Keychain::ReadResult unanswered = runTask(keychain.read());
    EXPECT_EQ(unanswered.status, Keychain::Status::Unavailable);
    EXPECT_TRUE(unanswered.data.isEmpty());
    secrets.resume();

    // The keychain runs one job at a time: this one starts only once the two late ones have had
    // their answers.
    ASSERT_TRUE(runTask(keychain.save("after")));
    const Keychain::ReadResult read = runTask(keychain.read());
    EXPECT_EQ(read.status, Keychain::Status::Found);
    EXPECT_EQ(read.data, "after");
    EXPECT_TRUE(runTask(keychain.remove()));
    EXPECT_EQ(runTask(keychain.read()).status, Keychain::Status::NotFound);
}

} // namespace
