// What the library tests share: reading a failure's text, the files under a folder, small GLB
// files with progressive levels, the stand-in's request log, and running two tasks at once.
#pragma once

#include "import/GLBWriter.h"
#include "testsupport/RunTask.h"
#include "testsupport/StandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>

namespace kestrava::test {

// The failure's text, or "(no error)".
inline std::string errorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// Every file under `folder`, as paths relative to it, sorted; empty when the folder is missing.
inline QStringList filesUnder(const std::filesystem::path& folder) {
    QStringList names;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        if (it->is_regular_file())
            names.append(QString::fromStdString(std::filesystem::relative(it->path(), folder).string()));
    names.sort();
    return names;
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A GLB whose meshes and textures name progressive levels (each list the "path"s of one entry's
// levels, first level first).
inline std::string glbWithLevels(const QList<QStringList>& meshes, const QList<QStringList>& textures = {}) {
    const auto entries = [](const QList<QStringList>& levels) {
        QJsonArray array;
        for (const QStringList& paths : levels) {
            QJsonArray lods;
            for (const QString& path : paths) lods.append(QJsonObject{{"path", path}});
            array.append(QJsonObject{{"extensions", QJsonObject{{"NEEDLE_progressive", QJsonObject{{"lods", lods}}}}}});
        }
        return array;
    };
    const QJsonObject json{
        {"asset", QJsonObject{{"version", "2.0"}}}, {"meshes", entries(meshes)}, {"textures", entries(textures)}};
    const std::vector<uint8_t> bytes = glbContainer(QJsonDocument(json).toJson().toStdString(), std::nullopt);
    return {bytes.begin(), bytes.end()};
}

// "HOST PATH" of each request the stand-in received, in order.
inline QStringList requested(const kestrava::testing::StandIn& standIn) {
    QStringList seen;
    for (const QJsonObject& r : standIn.requests())
        seen.append(r.value("host").toString() + " " + r.value("path").toString());
    return seen;
}

// Runs two tasks at the same time and gives both results.
template <typename A, typename B>
QCoro::Task<std::tuple<A, B>> both(QCoro::Task<A> first, QCoro::Task<B> second) {
    A a = co_await std::move(first);
    B b = co_await std::move(second);
    co_return std::tuple<A, B>{std::move(a), std::move(b)};
}

} // namespace kestrava::test
