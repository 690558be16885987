// The engine and the real helper script, speaking JSON lines through real pipes. The helper runs
// its test backend (selected by the marker file in each model folder), whose script of replies
// can also write raw lines, flood the pipe or end the process.
#include "AITestSupport.h"
#include "ModelRepos.h"

#include "testsupport/RunTask.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using kestrava::LibraryError;
using kestrava::ai::AIEngine;
using kestrava::ai::Cancelled;
using namespace kestrava::testing;

namespace {

using Messages = QList<QMap<QString, QString>>;

QString systemPython() {
    static const QString path =
        QString::fromUtf8(runCommand(QStringLiteral("python3"),
                                     {QStringLiteral("-c"), QStringLiteral("import sys; print(sys.executable)")})
                              .trimmed());
    return path;
}

// Chunks the test backend writes as they stand, `pause` seconds apart.
QJsonObject raw(QStringList chunks, double pause = 0.05) {
    return {{QStringLiteral("raw"), QJsonArray::fromStringList(chunks)}, {QStringLiteral("pause"), pause}};
}

class HelperProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        writeFile(root / QStringLiteral(".installed-v2"), "today");
        QDir().mkpath(root / QStringLiteral("env/bin"));
        ASSERT_TRUE(QFile::link(systemPython(), root / QStringLiteral("env/bin/python")));
        chatScript({});
        imageScript({});
    }

    void chatScript(const QJsonArray& replies) {
        writeFile(root / (QStringLiteral("models/") + kestrava::ai::chatRepo().folder +
                          QStringLiteral("/kestrava-test-backend.json")),
                  QJsonDocument(QJsonObject{{QStringLiteral("replies"), replies}}).toJson());
    }
    void imageScript(const QJsonArray& replies, double stepSeconds = 0.01, QJsonValue pictureSeconds = 90) {
        writeFile(root / (QStringLiteral("models/") + kestrava::ai::imageRepo().folder +
                          QStringLiteral("/kestrava-test-backend.json")),
                  QJsonDocument(QJsonObject{{QStringLiteral("replies"), replies},
                                            {QStringLiteral("stepSeconds"), stepSeconds},
                                            {QStringLiteral("pictureSeconds"), pictureSeconds}})
                      .toJson());
    }

    // The pid the helper wrote into its log when it started.
    pid_t helperPid() const {
        const auto match = QRegularExpression(QStringLiteral("started, pid (\\d+)"))
                               .match(QString::fromUtf8(readFile(root / QStringLiteral("helper.log"))));
        return match.hasMatch() ? pid_t(match.captured(1).toInt()) : 0;
    }

    static Messages question(const QString& text) {
        return {{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}};
    }

    // A small reference render with a different colour in every pixel.
    QString referenceImage() const {
        QImage image(4, 2, QImage::Format_RGB32);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 4; ++x) image.setPixel(x, y, qRgb(40 * x, 100 * y, 200 - 30 * x));
        const QString path = root / QStringLiteral("render.png");
        image.save(path);
        return path;
    }

    static std::string failure(QCoro::Task<QString> task) {
        try {
            runTask(std::move(task));
        } catch (const LibraryError& error) {
            return error.what();
        }
        return "(no error)";
    }

    AIRootFolder root;
};

TEST_F(HelperProtocolTest, ChatRequestCarriesSystemMessagesAndLimit) {
    chatScript({QJsonObject{{QStringLiteral("echo"), true}}});
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const Messages messages{
        {{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), QStringLiteral("What is it?")}},
        {{QStringLiteral("role"), QStringLiteral("assistant")},
         {QStringLiteral("content"), QStringLiteral("A chair/\"quoted\".")}}};
    const QString reply = runTask(engine.chat(QStringLiteral("Be brief."), messages));
    const QJsonObject request = QJsonDocument::fromJson(reply.toUtf8()).object();
    EXPECT_EQ(request.value(QStringLiteral("cmd")), QStringLiteral("chat"));
    EXPECT_EQ(request.value(QStringLiteral("id")), 1);
    EXPECT_EQ(request.value(QStringLiteral("system")), QStringLiteral("Be brief."));
    EXPECT_EQ(request.value(QStringLiteral("max_tokens")), 700);
    const QJsonArray sent = request.value(QStringLiteral("messages")).toArray();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].toObject().value(QStringLiteral("role")), QStringLiteral("assistant"));
    EXPECT_EQ(sent[1].toObject().value(QStringLiteral("content")), QStringLiteral("A chair/\"quoted\"."));
}

TEST_F(HelperProtocolTest, ChatOutcomesFollowTheEventsRead) {
    struct Case {
        const char* name;
        QJsonValue reply;
        QString text;      // the reply, when it succeeds
        std::string error; // the error, when it fails
    };
    const QString done = QStringLiteral("{\"event\":\"done\",\"id\":{id},\"text\":\"%1\"}\n");
    const std::vector<Case> cases{
        {"plain answer", QStringLiteral("Hello there."), QStringLiteral("Hello there."), ""},
        {"error with message",
         QJsonObject{{QStringLiteral("error"), QStringLiteral("Out of memory.")}},
         {},
         "Out of memory."},
        {"error without message",
         QJsonObject{{QStringLiteral("error"), QJsonValue::Null}},
         {},
         "The assistant failed."},
        {"done without text", raw({QStringLiteral("{\"event\":\"done\",\"id\":{id}}\n")}), QString(), ""},
        {"reply split over three reads",
         raw({QStringLiteral("{\"event\":\"do"), QStringLiteral("ne\",\"id\":{id},\"te"),
              QStringLiteral("xt\":\"joined\"}\n")}),
         QStringLiteral("joined"), ""},
        // Noise never ends a chat: empty and non-JSON lines, a non-object, a cancel meant for
        // pictures, a status and a progress with its id.
        {"noise before the answer",
         raw({QStringLiteral("\n"), QStringLiteral("not json\n[1,2]\n"),
              QStringLiteral(
                  "{\"event\":\"cancelled\",\"id\":{id}}\n{\"event\":\"status\",\"id\":{id},\"text\":\"Thinking\"}\n"),
              QStringLiteral("{\"event\":\"progress\",\"id\":{id},\"step\":1}\n") +
                  done.arg(QStringLiteral("still answered"))}),
         QStringLiteral("still answered"), ""},
    };
    QJsonArray script;
    for (const Case& c : cases) script.append(c.reply);
    chatScript(script);
    AIEngine engine({}, resourcesFolder(), capableMachine());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error.empty())
            EXPECT_EQ(runTask(engine.chat({}, question(QStringLiteral("hi")))), c.text);
        else
            EXPECT_EQ(failure(engine.chat({}, question(QStringLiteral("hi")))), c.error);
    }
    EXPECT_EQ(engine.status(), QStringLiteral("Thinking")); // a status line counts whatever its id
}

TEST_F(HelperProtocolTest, StatusWithoutTextClearsIt) {
    chatScript(
        {raw({QStringLiteral("{\"event\":\"status\",\"text\":\"Loading\"}\n{\"event\":\"done\",\"id\":{id}}\n")}),
         raw({QStringLiteral("{\"event\":\"status\"}\n{\"event\":\"done\",\"id\":{id}}\n")})});
    AIEngine engine({}, resourcesFolder(), capableMachine());
    runTask(engine.chat({}, question(QStringLiteral("one"))));
    EXPECT_EQ(engine.status(), QStringLiteral("Loading"));
    runTask(engine.chat({}, question(QStringLiteral("two"))));
    EXPECT_EQ(engine.status(), std::nullopt);
}

TEST_F(HelperProtocolTest, TwoRepliesInOneReadAndALateSecondDone) {
    // The first reply answers both waiting chats, the second of them split over two reads; the
    // helper's own later answer to the second is dropped.
    chatScript(
        {raw({QStringLiteral("{\"event\":\"done\",\"id\":1,\"text\":\"first\"}\n{\"event\":\"done\",\"id\":2,\"te"),
              QStringLiteral("xt\":\"second\"}\n")}),
         raw({QStringLiteral("{\"event\":\"done\",\"id\":2,\"text\":\"late\"}\n")}), QStringLiteral("third")});
    AIEngine engine({}, resourcesFolder(), capableMachine());
    auto first = engine.chat({}, question(QStringLiteral("a")));
    auto second = engine.chat({}, question(QStringLiteral("b")));
    EXPECT_EQ(runTask(std::move(first)), QStringLiteral("first"));
    EXPECT_EQ(runTask(std::move(second)), QStringLiteral("second"));
    EXPECT_EQ(runTask(engine.chat({}, question(QStringLiteral("c")))), QStringLiteral("third"));
}

TEST_F(HelperProtocolTest, PictureReportsProgressAndIsWritten) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    const QString out = root / QStringLiteral("picture.png");
    std::vector<double> fractions;
    std::optional<QString> statusWhileMaking;
    const QString made =
        runTask(engine.image({referenceImage()}, QStringLiteral("a bright room"), 8, 4, 4, 7, out, [&](double f) {
            fractions.push_back(f);
            statusWhileMaking = engine.status();
        }));
    EXPECT_EQ(made, out);
    EXPECT_EQ(fractions, (std::vector<double>{0.25, 0.5, 0.75, 1.0}));
    EXPECT_EQ(statusWhileMaking, QStringLiteral("Making the picture"));
    EXPECT_EQ(engine.status(), std::nullopt); // cleared when the picture is done

    // The test backend's fixed transform: the reference scaled to the size asked for, inverted.
    const QImage picture(out), reference(root / QStringLiteral("render.png"));
    ASSERT_EQ(picture.size(), QSize(8, 4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const QRgb r = reference.pixel(x / 2, y / 2);
            EXPECT_EQ(picture.pixel(x, y), qRgb(255 - qRed(r), 255 - qGreen(r), 255 - qBlue(r))) << x << "," << y;
        }
}

TEST_F(HelperProtocolTest, PicturesKeepTheProductsOwnPixels) {
    // A render whose alpha is the product's coverage: covered in the middle, a soft edge, and
    // open backdrop around; and a room picture.
    QImage render(8, 4, QImage::Format_ARGB32);
    QImage room(8, 4, QImage::Format_RGB32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const int alpha = x >= 2 && x <= 5 ? 255 : x == 1 ? 128 : 0;
            render.setPixel(x, y, qRgba(30 * x + 7, 50 * y + 3, 200 - 20 * x, alpha));
            room.setPixel(x, y, qRgb(10 + 5 * x, 90 + 30 * y, 60 + 9 * x));
        }
    ASSERT_TRUE(render.save(root / QStringLiteral("render.png")));
    ASSERT_TRUE(room.save(root / QStringLiteral("room.png")));
    const auto overWhite = [](QRgb p) {
        const int a = qAlpha(p);
        const auto c = [a](int v) { return (v * a + 255 * (255 - a) + 127) / 255; };
        return qRgb(c(qRed(p)), c(qGreen(p)), c(qBlue(p)));
    };

    struct Case {
        const char* name;
        QStringList refs;
        QString start; // the picture the test backend paints from (inverted)
    };
    const QString first = root / QStringLiteral("lifestyle-1.png");
    const std::vector<Case> cases{
        {"new room: painted from the render", {root / QStringLiteral("render.png")}, {}},
        {"same room: painted from the room picture",
         {root / QStringLiteral("render.png"), root / QStringLiteral("room.png")},
         root / QStringLiteral("room.png")},
        // An edit sends only the picture: its product layer, kept beside it, brings the product.
        {"edit of the first picture", {first}, first},
    };
    AIEngine engine({}, resourcesFolder(), capableMachine());
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = n == 0 ? first : root / QStringLiteral("picture-%1.png").arg(n);
        ++n;
        const QImage start = c.start.isEmpty() ? QImage() : QImage(c.start);
        runTask(engine.image(c.refs, QStringLiteral("a room"), 8, 4, 2, 1, out, {}));
        const QImage picture(out);
        ASSERT_EQ(picture.size(), QSize(8, 4));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x) {
                const QRgb product = render.pixel(x, y);
                const QRgb base = start.isNull() ? overWhite(product) : start.pixel(x, y);
                const QRgb painted = qRgb(255 - qRed(base), 255 - qGreen(base), 255 - qBlue(base));
                const int a = qAlpha(product);
                const auto mix = [a](int p, int g) { return (p * a + g * (255 - a) + 127) / 255; };
                const QRgb expected = qRgb(mix(qRed(product), qRed(painted)), mix(qGreen(product), qGreen(painted)),
                                           mix(qBlue(product), qBlue(painted)));
                EXPECT_EQ(picture.pixel(x, y), expected) << x << "," << y;
                if (a == 255) {
                    EXPECT_EQ(picture.pixel(x, y), qRgb(qRed(product), qGreen(product), qBlue(product)));
                }
            }
    }
}

TEST_F(HelperProtocolTest, PictureProgressDivisorsAndErrors) {
    imageScript({raw({QStringLiteral("{\"event\":\"progress\",\"id\":{id},\"step\":4}\n"
                                     "{\"event\":\"progress\",\"id\":{id},\"step\":4,\"steps\":0}\n"
                                     "{\"event\":\"progress\",\"id\":{id},\"step\":\"x\",\"steps\":8}\n"
                                     "{\"event\":\"error\",\"id\":{id}}\n")}),
                 QJsonObject{{QStringLiteral("error"), QStringLiteral("The image model ran out of memory.")}}});
    AIEngine engine({}, resourcesFolder(), capableMachine());
    std::vector<double> fractions;
    const auto picture = [&] {
        return engine.image({referenceImage()}, {}, 8, 4, 8, 1, root / QStringLiteral("p.png"),
                            [&](double f) { fractions.push_back(f); });
    };
    EXPECT_EQ(failure(picture()), "The picture failed.");
    // No "steps": the request's own 8; "steps" 0: a divisor of 1; a step that is not a number: 0.
    EXPECT_EQ(fractions, (std::vector<double>{0.5, 4.0, 0.0}));
    EXPECT_EQ(failure(picture()), "The image model ran out of memory.");
}

TEST_F(HelperProtocolTest, CancelStopsTheRunningPictureOnly) {
    AIEngine engine({}, resourcesFolder(), capableMachine());
    engine.cancelImage(); // nothing runs: nothing is written and no helper starts
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("helper.log")));

    imageScript({}, 0.2);
    chatScript({QStringLiteral("still here")});
    const QString out = root / QStringLiteral("picture.png");
    EXPECT_THROW(runTask(engine.image({referenceImage()}, {}, 8, 4, 40, 1, out, [&](double) { engine.cancelImage(); })),
                 Cancelled);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(runTask(engine.chat({}, question(QStringLiteral("and now?")))), QStringLiteral("still here"));
}

TEST_F(HelperProtocolTest, ChatThatGetsNoAnswerInTimeFails) {
    using namespace std::chrono_literals;
    // The helper starts a line and leaves it unfinished for longer than the limit, and never
    // answers that chat.
    chatScript({raw({QStringLiteral("{\"event\":\"progress\",\"id\":{id}"), QStringLiteral("}\n")}, 8),
                QStringLiteral("answered")});
    imageScript({}, 0.1);
    AIEngine engine({}, resourcesFolder(), capableMachine());
    engine.setChatTimeLimit(3s);
    EXPECT_EQ(failure(engine.chat({}, question(QStringLiteral("hi")))),
              "The assistant took too long to answer. Try again.");

    // A picture sent first is made first (here after the helper has finished with the first
    // chat): that time does not count against the chat.
    auto picture = engine.image({referenceImage()}, {}, 8, 4, 8, 1, root / QStringLiteral("p.png"), {});
    auto chat = engine.chat({}, question(QStringLiteral("after the picture")));
    EXPECT_EQ(runTask(std::move(chat)), QStringLiteral("answered"));
    EXPECT_EQ(runTask(std::move(picture)), root / QStringLiteral("p.png"));
}

TEST_F(HelperProtocolTest, StoppedChatEndsAtOnceAndTheNextIsAnswered) {
    // The first reply would come only after a long pause; the user stops it before.
    chatScript({raw({QStringLiteral("{\"event\":\"status\",\"id\":{id},\"text\":\"Thinking\"}\n"),
                     QStringLiteral("{\"event\":\"done\",\"id\":{id},\"text\":\"late\"}\n")}, 1.5),
                QStringLiteral("next")});
    AIEngine engine({}, resourcesFolder(), capableMachine());
    auto first = engine.chat({}, question(QStringLiteral("one")));
    ASSERT_TRUE(runUntil([&] { return engine.status() == QStringLiteral("Thinking"); }));
    engine.stopChat();
    EXPECT_THROW(runTask(std::move(first)), Cancelled);
    EXPECT_EQ(runTask(engine.chat({}, question(QStringLiteral("two")))), QStringLiteral("next"));
}

TEST_F(HelperProtocolTest, HelperThatBreaksEndsEveryWaitingRequest) {
    struct Case {
        const char* name;
        QJsonArray script; // for the chat requests
        int code;
    };
    const std::vector<Case> cases{
        {"dies mid-request", {QJsonObject{{QStringLiteral("exit"), 7}}}, 7},
        {"writes garbage, then dies",
         {raw({QStringLiteral("garbage\n{\"event\":")}), QJsonObject{{QStringLiteral("exit"), 3}}},
         3},
        // A line past the cap is never buffered whole: the engine ends the helper.
        {"writes a huge line", {QJsonObject{{QStringLiteral("flood"), 3 << 20}}}, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chatScript(c.script);
        imageScript({}, 0.5);
        AIEngine engine({}, resourcesFolder(), capableMachine());
        auto chat1 = engine.chat({}, question(QStringLiteral("one")));
        auto chat2 = engine.chat({}, question(QStringLiteral("two")));
        auto picture = engine.image({referenceImage()}, {}, 8, 4, 8, 1, root / QStringLiteral("p.png"), {});
        const std::string stopped = "The AI engine stopped (code " + std::to_string(c.code) +
                                    "). Its log: " + (root / QStringLiteral("helper.log")).toStdString();
        EXPECT_EQ(failure(std::move(chat1)), stopped);
        EXPECT_EQ(failure(std::move(chat2)), stopped);
        EXPECT_EQ(failure(std::move(picture)), stopped);
        const pid_t first = helperPid();

        // The next request starts a new helper with a fresh log, and identifiers go on.
        chatScript({QJsonObject{{QStringLiteral("echo"), true}}});
        const QString echo = runTask(engine.chat({}, question(QStringLiteral("four"))));
        EXPECT_EQ(QJsonDocument::fromJson(echo.toUtf8()).object().value(QStringLiteral("id")), 4);
        EXPECT_EQ(readFile(root / QStringLiteral("helper.log")).count("started, pid"), 1);
        EXPECT_NE(helperPid(), first);
    }
}

TEST_F(HelperProtocolTest, RequestsNeedAnInstalledRuntimeAndAHelperThatStarts) {
    QFile::remove(root / QStringLiteral(".installed-v2"));
    {
        AIEngine engine({}, resourcesFolder(), capableMachine());
        EXPECT_EQ(failure(engine.chat({}, question(QStringLiteral("hi")))), "The AI models are not installed yet.");
        EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("helper.log")));
    }
    // Installed, but the interpreter is gone: the launch error, every time, and nothing waits.
    writeFile(root / QStringLiteral(".installed-v2"), "today");
    QFile::remove(root / QStringLiteral("env/bin/python"));
    AIEngine engine({}, resourcesFolder(), capableMachine());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string error = failure(engine.chat({}, question(QStringLiteral("hi"))));
        EXPECT_FALSE(error.empty());
        EXPECT_NE(error, "(no error)");
    }
}

TEST_F(HelperProtocolTest, HelperEndsWithStopAndWithTheEngine) {
    chatScript({QJsonObject{{QStringLiteral("echo"), true}}, QJsonObject{{QStringLiteral("echo"), true}}});
    pid_t pid = 0;
    {
        AIEngine engine({}, resourcesFolder(), capableMachine());
        runTask(engine.chat({}, question(QStringLiteral("hi"))));
        pid = helperPid();
        ASSERT_GT(pid, 0);
        engine.stop();
        EXPECT_TRUE(runUntil([&] { return ::kill(pid, 0) != 0; }));

        runTask(engine.chat({}, question(QStringLiteral("again")))); // a new helper
        pid = helperPid();
        ASSERT_GT(pid, 0);
    } // the application quits without stop(): the engine ends its helper itself
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(HelperProtocolTest, CalibrationKeepsThePictureTimeForLaterRuns) {
    AIEngine engine({}, resourcesFolder(), {QStringLiteral("x86_64"), 32ull << 30, 8, true});
    EXPECT_FALSE(engine.measuredPictureSeconds());
    EXPECT_EQ(engine.pictureSeconds(), AIEngine::estimatedPictureSeconds({QStringLiteral("x86_64"), 32ull << 30, 8, true}));
    imageScript({}, 0.01, 123.5);
    EXPECT_EQ(runTask(engine.calibrate()), 123.5);
    EXPECT_EQ(engine.pictureSeconds(), 123.5);
    // The next run of the program knows it without timing again.
    AIEngine later({}, resourcesFolder(), capableMachine());
    EXPECT_EQ(later.measuredPictureSeconds(), 123.5);

    // A figure that is no time is not kept: the one before stays.
    struct Case {
        const char* name;
        QJsonValue seconds;
    };
    for (const Case& c : {Case{"negative", -1}, Case{"not a number", QStringLiteral("fast")}}) {
        SCOPED_TRACE(c.name);
        imageScript({}, 0.01, c.seconds);
        engine.stop();
        EXPECT_THROW(runTask(engine.calibrate()), LibraryError);
        EXPECT_EQ(engine.pictureSeconds(), 123.5);
        EXPECT_EQ(AIEngine({}, resourcesFolder(), capableMachine()).measuredPictureSeconds(), 123.5);
    }
}

} // namespace
