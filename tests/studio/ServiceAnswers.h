// The services of the subsystems above the studio, answered by a test's own functions where the
// test stands in for their owner, and the open panel answered by the test. Install one with its
// user's setter; it must outlive its use.
#pragma once

#include "studio/FileRequest.h"
#include "studio/StudioServices.h"

#include <functional>

namespace kestrava::test {

struct LibraryAnswers final : LibraryDownloads {
    std::function<QCoro::Task<QUrl>(LibraryModel)> model;
    std::function<QCoro::Task<QUrl>(QUrl, QString)> file;

    QCoro::Task<QUrl> download(LibraryModel m) override { return model(std::move(m)); }
    QCoro::Task<QUrl> download(QUrl url, QString title) override { return file(std::move(url), std::move(title)); }
    std::optional<QUrl> downloaded(const LibraryModel&) const override { return std::nullopt; }
};

struct CatalogueAnswers final : CatalogueDownloads {
    std::function<QCoro::Task<QUrl>(QString, QString)> model;

    QCoro::Task<QUrl> download(QString id, QString glb) override { return model(std::move(id), std::move(glb)); }
};

struct ChoicesAnswers final : ConfiguredChoices {
    std::function<Picks(const ConfiguredState&)> effective;
    std::function<void(QList<ConfiguredUpdate>, bool)> update;

    Picks effectivePicks(const ConfiguredState& state) const override { return effective(state); }
    void updateConfigured(const QList<ConfiguredUpdate>& updates, bool undoable) override { update(updates, undoable); }
};

struct FingerprintAnswers final : SceneFingerprint {
    std::function<std::optional<QByteArray>(const StudioModel&)> bytes;

    std::optional<QByteArray> fingerprint(const StudioModel& model) const override { return bytes(model); }
};

struct ViewAnswers final : LiveView {
    std::function<QImage()> picture;

    QImage snapshot() override { return picture(); }
};

// Records what it was asked and chooses `chosen`.
struct FileAnswers final : FileChooser {
    QList<FileRequest> asked;
    QList<QUrl> chosen;

    QList<QUrl> chooseFiles(const FileRequest& request) override {
        asked.append(request);
        return chosen;
    }
};

} // namespace kestrava::test
