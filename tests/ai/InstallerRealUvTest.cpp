// The installer with the real package manager (uv, from scripts/install-python-tools) against a
// stand-in package index of small wheels: the environment is made with the computer's Python and
// the requirements are installed with --require-hashes, which refuses a requirement without its
// digest or with a wrong one.
#include "InstallerFixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrava::testing;

namespace {

// Sets environment variables for the life of the object, and puts the old values back.
class Environment {
public:
    // Notes whether the variable existed as well as its value before overwriting it, so an unset
    // variable and an empty one are told apart later. The name is kept as a bare pointer, so it
    // must outlive the object; the string literals passed here do.
    void set(const char* name, const QByteArray& value) {
        m_old.append({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value);
    }
    // Goes through the records newest first, so a variable set twice ends with the value from
    // before the first call: set to A and then B over O, it gets A back and then O.
    ~Environment() {
        for (auto it = m_old.crbegin(); it != m_old.crend(); ++it) {
            if (it->wasSet)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Old {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    QList<Old> m_old;
};

// Gives 64 lowercase hex digits, the form that both the index links and the requirement pins need.
QString sha256Of(const QString& path) {
    return QString::fromLatin1(QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha256).toHex());
}

class InstallerRealUvTest : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        const QString uv = toolsFolder() + QStringLiteral("/bin/uv");
        const QString python = toolsFolder() + QStringLiteral("/bin/ai-python");
        // A fatal failure here makes GoogleTest skip the test body, so the cases never run without
        // a real uv and Python.
        ASSERT_TRUE(QFileInfo(uv).isExecutable() && QFileInfo(python).isExecutable())
            << "run scripts/install-deps: it installs uv and finds Python 3.11 or 3.12 in " << toolsFolder().toStdString();
        // Asks the interpreter itself: 3.12.4 prints "3.12". The value names the link made below
        // and is what each environment's Python is compared with.
        m_pythonVersion = QString::fromUtf8(
            runCommand(python, {QStringLiteral("-c"), QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")})
                .trimmed());
        useArchive(QStringLiteral("good"), uv);

        // Two wheels, one needing the other, served as a simple package index.
        const QString wheels = QString::fromStdString(m_resources.path().string()) + QStringLiteral("/wheels");
        QDir().mkpath(wheels);
        // The script prints the name of the wheel it wrote; trimming the newline and putting the
        // folder in front gives the path that is hashed and served.
        const auto wheel = [&](const QStringList& arguments) {
            const QString name = QString::fromUtf8(
                runCommand(QStringLiteral("python3"),
                           QStringList{testsFolder() + QStringLiteral("/make_wheel.py"), wheels} + arguments)
                    .trimmed());
            return wheels + QLatin1Char('/') + name;
        };
        // The probe needs exactly part 2.0, so installing it draws the part in, and a fault in the
        // part's pin has to stop the whole installation.
        m_probe = wheel({QStringLiteral("kestrava-probe"), QStringLiteral("1.0"), QStringLiteral("kestrava-part==2.0")});
        m_part = wheel({QStringLiteral("kestrava-part"), QStringLiteral("2.0")});
        for (const QString& path : {m_probe, m_part}) {
            const QString file = QFileInfo(path).fileName();
            // A wheel's file name writes dashes in the project name as underscores and uses the
            // first dash as a separator. So "kestrava_probe-1.0-..." is cut to "kestrava_probe"
            // and becomes "kestrava-probe", the name asked for under /simple/.
            const QString project = file.section(QLatin1Char('-'), 0, 0).replace(QLatin1Char('_'), QLatin1Char('-'));
            // The link carries the digest of the file really served, so index and file agree, and
            // in the wrong digest case only the requirement differs.
            m_indexRoutes.append(QJsonObject{
                {QStringLiteral("host"), QStringLiteral("index")},
                {QStringLiteral("path"), QStringLiteral("/simple/%1/").arg(project)},
                {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}}},
                {QStringLiteral("body"), QStringLiteral("<html><body><a href=\"/files/%1#sha256=%2\">%1</a></body></html>")
                                             .arg(file, sha256Of(path))}});
            m_indexRoutes.append(QJsonObject{{QStringLiteral("host"), QStringLiteral("index")},
                                             {QStringLiteral("path"), QStringLiteral("/files/") + file},
                                             {QStringLiteral("file"), path}});
        }
        setFaults({});

        // The package manager finds the index, trusts the stand-in, and finds the computer's Python
        // on the path instead of downloading one.
        ASSERT_TRUE(m_pythonLink.isValid());
        // The link bears the name uv searches the path for, such as python3.12.
        ASSERT_TRUE(QFile::link(python, m_pythonLink.path() + QStringLiteral("/python") + m_pythonVersion));
        m_environment.set("UV_DEFAULT_INDEX", (standIn->base(QStringLiteral("index")).toString() +
                                               QStringLiteral("/simple"))
                                                  .toUtf8());
        m_environment.set("SSL_CERT_FILE", (standIn->stateDir() + QStringLiteral("/ca.pem")).toUtf8());
        // With downloads off, a missing interpreter is an error instead of a fetch from the
        // network.
        m_environment.set("UV_PYTHON_DOWNLOADS", "never");
        // The link's folder goes in front, so its Python is found first, while the rest of the
        // path stays usable for other commands.
        m_environment.set("PATH", m_pythonLink.path().toUtf8() + ':' + qgetenv("PATH"));
    }

    // A null digest, passed as {}, means the wheel's real one; any other text is used unchanged,
    // which is how the test makes a wrong pin.
    QString pinned(const QString& wheel, const QString& requirement, const QString& digest) const {
        return requirement + QStringLiteral(" --hash=sha256:") + (digest.isNull() ? sha256Of(wheel) : digest);
    }

    QString m_probe, m_part;
    QString m_pythonVersion; // "3.11" or "3.12"
    QTemporaryDir m_pythonLink;
    // Declared after m_pythonLink and so destroyed before it: PATH gets its old value back before
    // the folder it names is deleted.
    Environment m_environment;
};

TEST_F(InstallerRealUvTest, RequirementsAreInstalledOnlyWithTheirDigests) {
    const QString probe = QStringLiteral("kestrava-probe==1.0");
    const QString part = QStringLiteral("kestrava-part==2.0");
    // As long as a real SHA-256 in hex, so the pin is well formed and is refused because it does
    // not match the file.
    const QString wrong = QString(64, QLatin1Char('0'));
    struct Case {
        const char* name;
        QString requirements;
        bool installs;
        QString says; // in the package manager's last lines, when it refuses
    };
    const std::vector<Case> cases{
        {"every requirement hashed", pinned(m_probe, probe, {}) + QLatin1Char('\n') + pinned(m_part, part, {}), true,
         {}},
        {"a dependency without its digest", pinned(m_probe, probe, {}) + QLatin1Char('\n') + part, false,
         QStringLiteral("--require-hashes")},
        {"a wrong digest", pinned(m_probe, probe, {}) + QLatin1Char('\n') + pinned(m_part, part, wrong), false,
         QStringLiteral("sha256:") + wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, so packages installed by the first cannot make the imports of
        // a later one succeed.
        AIRootFolder caseRoot;
        writeFile(resources() + QStringLiteral("/ai-requirements.txt"), c.requirements.toUtf8() + '\n');
        auto ai = engine();
        const State outcome = install(*ai).last();
        const QString python = caseRoot / QStringLiteral("env/bin/python");
        // The environment is made with the computer's Python in every case.
        EXPECT_EQ(QString::fromUtf8(runCommand(python, {QStringLiteral("-c"),
                                                         QStringLiteral("import sys; print('%d.%d' % sys.version_info[:2])")})
                                        .trimmed()),
                  m_pythonVersion);
        // Imports both modules, so a dependency left out shows up too.
        const QStringList import{QStringLiteral("-c"), QStringLiteral("import kestrava_probe, kestrava_part")};
        if (c.installs) {
            EXPECT_EQ(outcome, State::ready());
            EXPECT_NO_THROW(runCommand(python, import));
            EXPECT_EQ(readFile(caseRoot / QStringLiteral("env/.requirements")), c.requirements.toUtf8() + '\n' + kBuiltWith);
        } else {
            ASSERT_EQ(outcome.kind, State::Case::failed);
            EXPECT_TRUE(outcome.message.startsWith(QStringLiteral("Setup failed (uv): "))) << outcome.message.toStdString();
            // The expected text ties the refusal to the digest, so a failed download or a broken
            // environment does not pass for it.
            EXPECT_TRUE(outcome.message.simplified().contains(c.says)) << outcome.message.toStdString();
            EXPECT_THROW(runCommand(python, import), std::runtime_error);
            // This note is what later runs compare with the requirements, so a refused
            // installation must not leave one.
            EXPECT_FALSE(QFileInfo::exists(caseRoot / QStringLiteral("env/.requirements")));
        }
    }
}

} // namespace
