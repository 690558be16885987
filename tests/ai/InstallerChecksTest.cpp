// What the installer refuses: a damaged or escaping package-manager archive, a bad listing,
// hostile names in a listing and model files that do not match it.
#include "InstallerFixture.h"

#include <gtest/gtest.h>

using namespace kestrava::testing;

namespace {

TEST_F(InstallerTest, DamagedArchiveIsDeletedAndFetchedAgain) {
    const QString pinned = m_digest;
    // As long as a SHA-256 in hex, 64 digits, but not the archive's own digest. The served bytes
    // are intact, so only the comparison can fail.
    m_digest = QString(64, QLatin1Char('0'));
    auto damaged = engine();
    EXPECT_EQ(install(*damaged).last(), State::failed(kDamagedArchive));
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("uv.tar.gz")));
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("bin/uv")));

    // The first engine keeps the digest it was created with; the restored one reaches only an
    // engine made after this line.
    m_digest = pinned;
    auto intact = engine();
    EXPECT_EQ(install(*intact).last(), State::ready());
    // One request for each run. A count of 1 would mean that the second run reused the rejected
    // download.
    EXPECT_EQ(requestsTo("uv", QStringLiteral("/uv-x86_64.tar.gz")), 2);
}

TEST_F(InstallerTest, ArchiveThatWouldWriteOutsideBinIsRefused) {
    for (const char* kind : {"parent", "absolute", "symlink", "hardlink"}) {
        SCOPED_TRACE(kind);
        AIRootFolder caseRoot;
        useArchive(QString::fromLatin1(kind)); // pinned: the digest matches, the layout does not
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(kArchiveEscapes));
        // QDir::isEmpty() is also true for a folder that doesn't exist, so this holds whether or
        // not bin was created before the refusal.
        EXPECT_TRUE(QDir(caseRoot / QStringLiteral("bin")).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(caseRoot / QStringLiteral("uv.tar.gz")));
        // Beside bin, where a member that climbs one folder up would land.
        EXPECT_FALSE(QFileInfo::exists(caseRoot / QStringLiteral("escaped")));
        EXPECT_TRUE(QDir(outside()).isEmpty());
    }
}

TEST_F(InstallerTest, MissingCompilersAreNamedBeforeTheRuntimeIsBuilt) {
    // CMake builds with the compilers CC and CXX name; here they are not there.
    const QString missing = root / QStringLiteral("no-such-compiler");
    for (const char* variable : {"CC", "CXX"}) {
        SCOPED_TRACE(variable);
        AIRootFolder caseRoot;
        // qgetenv() gives a null array for an unset variable and an empty one for a variable set
        // to nothing. The isNull() test below relies on that to put back exactly what was there.
        const QByteArray before = qgetenv(variable);
        qputenv(variable, missing.toUtf8());
        // The outcome is kept and the environment restored before anything is asserted: a failed
        // ASSERT leaves the test at once and would leave the bad compiler path set for later
        // tests.
        const State outcome = install(*engine()).last();
        if (before.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, before);
        ASSERT_EQ(outcome.kind, State::Case::failed);
        EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Installing the AI runtime builds it for this computer's "
                                                              "processor, which needs a C and a C++ compiler.")))
            << outcome.message.toStdString();
        // Read before the second installation, so the count covers the failed run alone.
        EXPECT_EQ(readFile(caseRoot / QStringLiteral("standin-uv-calls.log")).count("pip install"), 0);
        // With them the same installation goes on where it stopped.
        EXPECT_EQ(install(*engine()).last(), State::ready());
    }
}

TEST_F(InstallerTest, BadListingFailsBeforeAnyModelFile) {
    struct Case {
        const char* name;
        QJsonObject answer;
        bool hubMessage; // else the JSON reader's own error
    };
    std::vector<Case> cases{
        {"status 503", {{QStringLiteral("status"), 503}}, true},
        {"not JSON", {{QStringLiteral("body"), QStringLiteral("<html>")}}, false},
        {"not an object", {{QStringLiteral("json"), QJsonArray{1, 2}}}, true},
        {"no siblings", {{QStringLiteral("json"), QJsonObject{{QStringLiteral("id"), QStringLiteral("x")}}}}, true},
        {"siblings not a list",
         {{QStringLiteral("json"), QJsonObject{{QStringLiteral("siblings"), QStringLiteral("x")}}}},
         true},
        {"siblings not objects",
         {{QStringLiteral("json"), QJsonObject{{QStringLiteral("siblings"), QJsonArray{1}}}}},
         true},
    };
    // A snapshot not pinned yet takes the commit its listing names, and only files with digests.
    if (kestrava::ai::chatRepo().revision.isEmpty()) {
        // Has a name and a size but no digest entry.
        const QJsonArray withoutDigest{QJsonObject{{QStringLiteral("rfilename"), kChatFile}, {QStringLiteral("size"), 5}}};
        cases.push_back({"no commit",
                         {{QStringLiteral("json"), QJsonObject{{QStringLiteral("sha"), QStringLiteral("main")},
                                                               {QStringLiteral("siblings"), QJsonArray{}}}}},
                         true});
        // The commit is well formed here, unlike "main" in the case above, so the missing digest
        // is what has to stop the installation.
        cases.push_back({"a file without its digest",
                         {{QStringLiteral("json"),
                           QJsonObject{{QStringLiteral("sha"), commit(kestrava::ai::chatRepo())},
                                       {QStringLiteral("siblings"), withoutDigest}}}},
                         true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIRootFolder caseRoot;
        // Without this, the count of file requests at the end of the pass would include those of
        // earlier cases.
        standIn->clearRequests();
        QJsonObject route = c.answer;
        // Host and path limit the bad answer to the chat model's listing; the image model's
        // listings still come from the hub fixtures. setFaults() replaces the routes, so the
        // previous case's answer is gone.
        route.insert(QStringLiteral("host"), QStringLiteral("hub"));
        route.insert(QStringLiteral("path"), listingPath(kestrava::ai::chatRepo()));
        setFaults({route});
        auto ai = engine();
        const State outcome = install(*ai).last();
        ASSERT_EQ(outcome.kind, State::Case::failed);
        if (c.hubMessage)
            EXPECT_EQ(outcome.message, kHubMessage);
        else
            EXPECT_FALSE(outcome.message.isEmpty() || outcome.message == kHubMessage) << outcome.message.toStdString();
        // Both listings come before any file.
        EXPECT_EQ(requestsTo("hubfiles", {}), 0);
    }
}

TEST_F(InstallerTest, HostileNamesInTheListingAreLeftOut) {
    // Hides the fixture's outside() within this test; the two are different folders.
    kestrava::TestFolder outside("ai-outside");
    const QString folder = root / (QStringLiteral("models/") + kestrava::ai::imageRepo().folder);
    // The link below can't be created unless its parent folder exists.
    QDir().mkpath(folder);
    // A folder of the snapshot that is a link out of it: the autoencoder's file, a name the helper
    // loads, would land outside.
    ASSERT_TRUE(QFile::link(QString::fromStdString(outside.path().string()), folder + QStringLiteral("/vae")));
    // Takes a QJsonValue rather than a string so that a number can stand as a name, as in
    // sibling(5).
    const auto sibling = [](const QJsonValue& name) {
        return QJsonObject{{QStringLiteral("rfilename"), name}, {QStringLiteral("size"), 3}};
    };
    // The 2 replaces the autoencoder's snapshot, whose files go into the image model's folder,
    // where the vae link is waiting. Unusable entries must be skipped, not fail the installation.
    setHub({{QStringLiteral("siblings"),
             QJsonArray{sibling(QString::fromStdString((outside / "hostile").string())),
                        sibling(QStringLiteral("../hostile")),
                        sibling(QStringLiteral("vae/../../hostile.json")), sibling(kImageConfig),
                        sibling(QStringLiteral("picture.png")), sibling(5), QJsonObject{{QStringLiteral("size"), 3}}}}},
           2);
    auto ai = engine();
    const QList<State> states = install(*ai);
    ASSERT_EQ(states.last(), State::ready());
    // The other snapshots' files arrive as listed.
    EXPECT_EQ(readFile(folder + QLatin1Char('/') + kTextEncoderFile), kTextEncoderText.toUtf8());
    EXPECT_EQ(requestsTo("hubfiles", QStringLiteral("hostile")), 0);
    EXPECT_EQ(requestsTo("hub", QStringLiteral("hostile")), 0);
    // An ordinary name, refused only because vae is a link. It must not even be requested, so
    // checking after the download would be too late.
    EXPECT_EQ(requestsTo("hubfiles", kImageConfig), 0);
    EXPECT_TRUE(QDir(QString::fromStdString(outside.path().string())).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root / QStringLiteral("models/hostile")));
    // Left out of the total too: the last report counts every byte listed.
    EXPECT_DOUBLE_EQ(states[states.size() - 2].fraction, 1.0);
}

TEST_F(InstallerTest, ModelFileIsCheckedAgainstTheListing) {
    struct Case {
        const char* name;
        // Keys that setHub() lays over the chat file's entry, which keeps its listed size of 5000.
        QJsonObject served;
        QString message;
    };
    // Against the 5000 bytes listed, 4000 served bytes give the damage message, while 6000 break
    // the size limit and give a message naming that limit.
    const std::vector<Case> cases{
        {"shorter",
         {{QStringLiteral("served"), 4000}},
         QStringLiteral("The AI model file %1 was damaged in the download. Try again.").arg(kChatFile)},
        {"longer",
         {{QStringLiteral("served"), 6000}},
         kChatFile + QStringLiteral(": the reply is larger than 5000 bytes.")},
        {"other bytes",
         {{QStringLiteral("corrupt"), true}},
         QStringLiteral("The AI model file %1 was damaged in the download. Try again.").arg(kChatFile)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AIRootFolder caseRoot;
        // Assigned whole, so no key of the previous case remains, and before setHub(), which
        // builds the fixtures from it.
        m_chatFileFixture = c.served;
        setHub({});
        auto ai = engine();
        EXPECT_EQ(install(*ai).last(), State::failed(c.message));
        // The list below must be completely empty, so the chat snapshot's config.json may not be
        // there either.
        const QString folder = caseRoot / (QStringLiteral("models/") + kestrava::ai::chatRepo().folder);
        // Nothing of the damaged file stays, not even its partial download.
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{});
    }
}

} // namespace
