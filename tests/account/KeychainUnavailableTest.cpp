// Without a Secret Service the program still starts: the sign-in screen says why the session
// could not be restored, and nothing is written anywhere else.
#include "account/AccountStore.h"

#include "account/Clock.h"
#include "testsupport/RunTask.h"
#include "testsupport/SecretService.h"

#include <gtest/gtest.h>

using namespace kestrava::account;
using kestrava::testing::runUntil;

namespace {

TEST(KeychainUnavailable, GivesTheSignedOutStateWithAClearMessage) {
    kestrava::testing::SecretService::makeAbsent();
    kestrava::testing::ensureApplication();
    ManualClock clock(QDateTime::currentDateTimeUtc());
    AccountStore store(kestrava::net::Endpoints{}, clock);
    store.start();
    ASSERT_TRUE(runUntil([&] { return store.state() != AccountStore::State::Checking; }));
    EXPECT_EQ(store.state(), AccountStore::State::SignedOut);
    EXPECT_EQ(store.messageText(), QStringLiteral("The system keychain is not available, so your saved sign-in could "
                                                  "not be restored. Sign in again."));
}

} // namespace
