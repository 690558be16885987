// A request that found the AI runtime missing waits for its installation (from the AI tests'
// stand-ins of the package manager and the model hub) and is sent once the runtime is ready.
#include "AssistantTestSupport.h"

#include "../ai/InstallerFixture.h"

using namespace kestrava;
using kestrava::ai::AIEngine;

namespace {

class InstallHandOffTest : public kestrava::testing::InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        QFile::copy(AIEngine::defaultResources() + QStringLiteral("/kestrava_ai.py"),
                    resources() + QStringLiteral("/kestrava_ai.py"));
        // Test mode keeps QStandardPaths away from the user's own folders, and the process id
        // separates test processes running at once.
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("kestrava-assistant-test-%1").arg(::getpid()));
        studio = std::make_unique<StudioModel>();
        SceneItem box;
        box.url = QUrl::fromLocalFile(QStringLiteral("/products/box.glb"));
        studio->setItems({box});
        runtime = engine();
        assistant = std::make_unique<AssistantModel>(studio.get(), runtime.get(), nullptr);
    }
    void TearDown() override {
        // The assistant holds plain pointers to the studio and the engine, so it goes first.
        assistant.reset();
        runtime->stop();
    }

    std::unique_ptr<StudioModel> studio;
    std::unique_ptr<AIEngine> runtime;
    std::unique_ptr<AssistantModel> assistant;
};

const QString kAskToInstall =
    QStringLiteral("To make pictures and chat on this computer, I need the AI models first: a one-time download.");

TEST_F(InstallHandOffTest, TheUnansweredTextIsSentOnceTheRuntimeIsReady) {
    // This single reply answers the send after installation; the first send gets kAskToInstall
    // instead.
    test::writeScript(root.path(), ai::chatRepo(),
                      {test::replyText({{QStringLiteral("action"), QStringLiteral("answer")},
                                        {QStringLiteral("reply"), QStringLiteral("A grey box.")}})});
    assistant->send(QStringLiteral("What is it?"));
    ASSERT_EQ(assistant->turns().size(), 2);
    EXPECT_EQ(assistant->turns()[1].text, kAskToInstall);
    EXPECT_TRUE(assistant->turns()[1].asksInstall);
    EXPECT_EQ(assistant->pendingAfterInstall(), QStringLiteral("What is it?"));

    assistant->installThenContinue();
    EXPECT_EQ(runtime->state().kind, AIEngine::State::Case::installing);
    // Each send adds two turns, the text and its answer, so the repeated send makes 2 + 2 = 4. The
    // answer is complete only once it stops working.
    ASSERT_TRUE(kestrava::testing::runUntil(
        [&] { return assistant->turns().size() == 4 && !assistant->turns().last().working; }));
    EXPECT_EQ(runtime->state(), AIEngine::State::ready());
    EXPECT_EQ(assistant->turns()[2].text, QStringLiteral("What is it?"));
    EXPECT_EQ(assistant->turns()[3].text, QStringLiteral("A grey box."));
    EXPECT_FALSE(assistant->pendingAfterInstall());
}

TEST_F(InstallHandOffTest, AFailedInstallationLeavesTheTextPending) {
    // Set before the installation starts, so that fetching this archive fails with a 404.
    setFaults({QJsonObject{{QStringLiteral("host"), QStringLiteral("uv")},
                           {QStringLiteral("path"), QStringLiteral("/uv-x86_64.tar.gz")},
                           {QStringLiteral("status"), 404}}});
    assistant->send(QStringLiteral("What is it?"));
    assistant->installThenContinue();
    ASSERT_TRUE(kestrava::testing::runUntil([&] { return runtime->state().kind == AIEngine::State::Case::failed; }));
    // Delivers events still queued after the failure, so a mistaken second send would show up in
    // the turn count.
    QCoreApplication::processEvents();
    EXPECT_EQ(assistant->turns().size(), 2);
    EXPECT_EQ(assistant->pendingAfterInstall(), QStringLiteral("What is it?"));
}

} // namespace
