// What the AI runtime's tests share: an AI root of their own, a machine that can run the models,
// and small file helpers.
#pragma once

#include "ai/AIEngine.h"

#include "TestFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>

#include <ostream>
#include <stdexcept>

namespace kestrava::ai {

// Readable failures: "installing(Getting the installer, 0.01, uv 0.12.10)".
inline void PrintTo(const AIEngine::State& state, std::ostream* os) {
    static const char* names[] = {"unavailable", "installing", "failed", "notInstalled", "ready"};
    *os << names[int(state.kind)] << "(" << state.reason.toStdString() << state.message.toStdString();
    if (state.kind == AIEngine::State::Case::installing)
        *os << state.step.toStdString() << ", " << state.fraction << ", " << state.detail.toStdString();
    *os << ")";
}

} // namespace kestrava::ai

namespace kestrava::testing {

// Points KESTRAVA_STUDIO_AI_ROOT at a fresh folder for the life of the object.
class AIRootFolder {
public:
    AIRootFolder() : m_folder("ai-root") { qputenv("KESTRAVA_STUDIO_AI_ROOT", m_folder.path().c_str()); }
    ~AIRootFolder() { qunsetenv("KESTRAVA_STUDIO_AI_ROOT"); }
    QString path() const { return QString::fromStdString(m_folder.path().string()); }
    QString operator/(const QString& relative) const { return path() + QLatin1Char('/') + relative; }

private:
    TestFolder m_folder;
};

inline ai::Machine capableMachine() { return {QStringLiteral("x86_64"), 32ull << 30}; }

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write " + path.toStdString());
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs a command to its end and returns its standard output; throws when it fails.
inline QByteArray runCommand(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("failed: " + program.toStdString() + " " +
                                 process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}

// The Python tools that scripts/install-python-tools puts in place: the real package manager and
// bin/ai-python, a Python 3.11 or 3.12 interpreter. The test main points KESTRAVA_TOOLS at the
// user's own when it is not set.
inline QString toolsFolder() { return qEnvironmentVariable("KESTRAVA_TOOLS"); }

inline QString resourcesFolder() { return QStringLiteral(KESTRAVA_SOURCE_DIR "/resources/ai"); }
inline QString testsFolder() { return QStringLiteral(KESTRAVA_SOURCE_DIR "/tests/ai"); }

} // namespace kestrava::testing
