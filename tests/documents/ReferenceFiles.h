// Written JSON compared with reference files checked in beside the tests. A mismatch keeps the
// actual bytes in the build tree and prints a unified diff against the reference, so the change
// reads as the file would change. KESTRAVA_UPDATE_REFERENCES=1 rewrites the references instead.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrava::test {

inline std::filesystem::path referenceFile(const std::string& name) {
    return std::filesystem::path(KESTRAVA_SOURCE_DIR) / "tests/documents/references" / name;
}

inline ::testing::AssertionResult matchesReference(const QByteArray& actual, const std::string& name) {
    const std::filesystem::path reference = referenceFile(name);
    if (const char* update = std::getenv("KESTRAVA_UPDATE_REFERENCES"); update && std::string(update) == "1") {
        std::filesystem::create_directories(reference.parent_path());
        QFile out(QString::fromStdString(reference.string()));
        if (!out.open(QIODevice::WriteOnly) || out.write(actual) != actual.size())
            return ::testing::AssertionFailure() << "could not update " << reference;
        return ::testing::AssertionSuccess();
    }
    QFile in(QString::fromStdString(reference.string()));
    if (!in.open(QIODevice::ReadOnly)) return ::testing::AssertionFailure() << "no reference file " << reference;
    if (in.readAll() == actual) return ::testing::AssertionSuccess();

    const auto kept = std::filesystem::path(KESTRAVA_BINARY_DIR) / "test-output" / "documents" / name;
    std::filesystem::create_directories(kept.parent_path());
    QFile out(QString::fromStdString(kept.string()));
    if (out.open(QIODevice::WriteOnly)) out.write(actual);
    out.close();
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), QString::fromStdString(reference.string()),
                                        QString::fromStdString(kept.string())});
    diff.waitForFinished();
    return ::testing::AssertionFailure() << name << " differs from its reference (actual kept at " << kept << "):\n"
                                         << diff.readAllStandardOutput().toStdString();
}

} // namespace kestrava::test
