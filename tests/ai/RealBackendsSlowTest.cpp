// The engine and the real helper with its real backends: the packages of the shipped requirements
// (in the environment that scripts/ai-test-env makes, named by KESTRAVA_AI_PYTHON) and models of
// the chosen architectures in the shipped quantized GGUF formats, made small with random weights
// at the start (architectures.py). Chats go through llama.cpp with the file's tokenizer and chat
// template; pictures through stable-diffusion.cpp in the helper's picture process, with the
// product's pixels kept.
#include "AITestSupport.h"
#include "ModelRepos.h"

#include "testsupport/RunTask.h"

#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using kestrava::LibraryError;
using kestrava::ai::AIEngine;
using kestrava::ai::Cancelled;
using namespace kestrava::testing;
using namespace std::chrono_literals;

namespace {

class RealBackendsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureApplication();
        python = qEnvironmentVariable("KESTRAVA_AI_PYTHON");
        if (python.isEmpty()) return;
        models = new kestrava::TestFolder("ai-tiny-models");
        const QString folder = QString::fromStdString(models->path().string());
        runCommand(python, {testsFolder() + QStringLiteral("/architectures.py"), QStringLiteral("tiny"),
                            folder + QStringLiteral("/chat"), folder + QStringLiteral("/image")});
    }
    static void TearDownTestSuite() {
        delete models;
        models = nullptr;
    }

    void SetUp() override {
        if (python.isEmpty()) GTEST_SKIP() << "KESTRAVA_AI_PYTHON is not set: scripts/test sets up the AI runtime";
        // Tiny models: more threads than two only wait on each other.
        setEnvironment("OMP_NUM_THREADS", "2");
        writeFile(root / QStringLiteral(".installed-v2"), "today");
        const QString env = QFileInfo(QFileInfo(python).absolutePath()).absolutePath();
        ASSERT_TRUE(QFile::link(env, root / QStringLiteral("env")));
        QDir().mkpath(root / QStringLiteral("models"));
        const QString folder = QString::fromStdString(models->path().string());
        for (const auto& [repo, tiny] : {std::pair{kestrava::ai::chatRepo(), QStringLiteral("/chat")},
                                         std::pair{kestrava::ai::imageRepo(), QStringLiteral("/image")}})
            ASSERT_TRUE(QFile::link(folder + tiny, root / (QStringLiteral("models/") + repo.folder)));
    }
    void TearDown() override {
        // Last set first: a variable set twice gets back the value from before the test.
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
            if (saved->second.isNull())
                qunsetenv(saved->first);
            else
                qputenv(saved->first, saved->second);
        }
    }

    // Sets an environment variable for the helpers this test starts; TearDown restores it.
    void setEnvironment(const char* name, const QByteArray& value) {
        m_saved.emplace_back(name, qgetenv(name));
        qputenv(name, value);
    }

    // A render whose alpha is the product's coverage: a covered block, a soft edge, open around.
    QString render(int width, int height) const {
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const bool inside = x >= width / 4 && x < 3 * width / 4 && y >= height / 4 && y < 3 * height / 4;
                const int alpha = inside ? 255 : x == width / 4 - 1 ? 100 : 0;
                image.setPixel(x, y, qRgba((7 * x) % 256, (11 * y) % 256, (x * y) % 256, alpha));
            }
        const QString path = root / QStringLiteral("render.png");
        image.save(path);
        return path;
    }

    // Starts a picture of many steps and waits for its first one: the task, and the folder under
    // /proc of the picture process that the helper's log names ("" if it did not get that far).
    // The picture is small: before its first step the autoencoder reads the start picture and the
    // reference, in time that grows with their pixels (at 256 x 192 a minute and a half on two
    // busy cores, at 64 x 48 five seconds).
    std::pair<QCoro::Task<QString>, QString> startLongPicture(AIEngine& engine) {
        auto started = std::make_shared<bool>(false);
        auto picture = engine.image({render(64, 48)}, QStringLiteral("a room"), 64, 48, 40, 1,
                                    root / QStringLiteral("never.png"), [started](double) { *started = true; });
        if (!runUntil([&] { return *started; }, 120s)) return {std::move(picture), QString()};
        const auto match = QRegularExpression(QStringLiteral("picture process (\\d+)"))
                               .match(QString::fromUtf8(readFile(root / QStringLiteral("helper.log"))));
        return {std::move(picture), match.hasMatch() ? QStringLiteral("/proc/") + match.captured(1) : QString()};
    }

    static inline QString python;
    static inline kestrava::TestFolder* models = nullptr;
    AIRootFolder root;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
};

TEST_F(RealBackendsTest, ChatIsAnsweredThroughTheTokenizerAndChatTemplate) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const QList<QMap<QString, QString>> messages{
        {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("What is it?")}},
        {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QStringLiteral("A chair.")}},
        {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("Make it cosy.")}}};
    const QString reply = runTask(engine.chat(QStringLiteral("Answer in JSON."), messages, 12), 120s);
    // Random weights write random tokens; that an answer came back through generation is the point.
    EXPECT_FALSE(reply.isEmpty());
    EXPECT_EQ(engine.status(), QStringLiteral("Loading the chat model"));
}

TEST_F(RealBackendsTest, PictureOfTheRequestedSizeKeepsTheProduct) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const QString reference = render(64, 48);
    QImage room(64, 48, QImage::Format_RGB32);
    room.fill(qRgb(20, 90, 160));
    room.save(root / QStringLiteral("room.png"));
    struct Case {
        const char* name;
        QStringList refs;
        QSize size;
    };
    const std::vector<Case> cases{
        {"a new room", {reference}, {64, 48}},
        {"the same room", {reference, root / QStringLiteral("room.png")}, {64, 48}},
        {"a size the model rounds", {reference}, {72, 40}},
    };
    const QImage product(reference);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = root / QStringLiteral("picture-%1x%2.png").arg(c.size.width()).arg(c.size.height());
        std::vector<double> fractions;
        runTask(engine.image(c.refs, QStringLiteral("a bright room"), c.size.width(), c.size.height(), 2, 7, out,
                             [&](double f) { fractions.push_back(f); }),
                120s);
        const QImage picture(out);
        ASSERT_EQ(picture.size(), c.size);
        // The sampling steps only: the autoencoder's tiles, reported by the library the same
        // way, never move the picture's progress back or show it done before it is.
        ASSERT_FALSE(fractions.empty());
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_LT(fractions.front(), 1.0);
        // The render brought to the picture's size by nearest neighbour, as the helper does.
        for (int y = 0; y < c.size.height(); ++y)
            for (int x = 0; x < c.size.width(); ++x) {
                const QRgb p = product.pixel(x * product.width() / c.size.width(), y * product.height() / c.size.height());
                if (qAlpha(p) == 255) {
                    ASSERT_EQ(picture.pixel(x, y), qRgb(qRed(p), qGreen(p), qBlue(p))) << x << "," << y;
                }
            }
    }
}

TEST_F(RealBackendsTest, PictureCancelledPartWay) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const QString out = root / QStringLiteral("cancelled.png");
    std::vector<double> fractions;
    const auto cancelAtFirstStep = [&](double f) {
        fractions.push_back(f);
        engine.cancelImage();
    };
    EXPECT_THROW(runTask(engine.image({render(64, 48)}, QStringLiteral("a room"), 64, 48, 40, 1, out,
                                      cancelAtFirstStep),
                         120s),
                 Cancelled);
    ASSERT_FALSE(fractions.empty());
    EXPECT_LT(fractions.back(), 1.0);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(RealBackendsTest, CalibrationTimesTheRealPipeline) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const double seconds = runTask(engine.calibrate(), 300s);
    EXPECT_GT(seconds, 0);
    EXPECT_EQ(engine.pictureSeconds(), seconds);
    EXPECT_EQ(AIEngine({}, resourcesFolder(), capableMachine()).measuredPictureSeconds(), seconds);
}

TEST_F(RealBackendsTest, TheHelpersEndEndsItsPictureProcess) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    auto [picture, proc] = startLongPicture(engine);
    ASSERT_TRUE(!proc.isEmpty() && QFileInfo::exists(proc));
    engine.stop(); // as when the program quits: the helper is terminated at once
    EXPECT_THROW(runTask(std::move(picture), 30s), LibraryError);
    EXPECT_TRUE(runUntil([&] { return !QFileInfo::exists(proc); }, 10s));
}

// The picture process's megabytes-large buffers lie in the kernel's 2 MB pages where the kernel
// gives them on request, beside the user's own allocator settings, unless those say otherwise.
TEST_F(RealBackendsTest, ThePictureProcessLaysItsBuffersInHugePages) {
    if (!readFile(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled")).contains("[madvise]"))
        GTEST_SKIP() << "this kernel gives huge pages always or never, not on request";
    struct Case {
        const char* tunables;
        bool huge;
    };
    for (const Case& c : {Case{"glibc.malloc.arena_max=4", true}, Case{"glibc.malloc.hugetlb=0", false}}) {
        SCOPED_TRACE(c.tunables);
        setEnvironment("GLIBC_TUNABLES", c.tunables);
        AIEngine engine({}, resourcesFolder(), capableMachine());
        auto [picture, proc] = startLongPicture(engine);
        ASSERT_FALSE(proc.isEmpty());
        const auto huge = QRegularExpression(QStringLiteral("AnonHugePages: *(\\d+) kB"))
                              .match(QString::fromUtf8(readFile(proc + QStringLiteral("/smaps_rollup"))));
        ASSERT_TRUE(huge.hasMatch());
        EXPECT_EQ(huge.captured(1).toLongLong() > 0, c.huge) << huge.captured(0).toStdString();
        engine.cancelImage();
        EXPECT_THROW(runTask(std::move(picture), 30s), Cancelled);
    }
}

} // namespace
