// Saving and opening a large scene: 20 products (copies of the sample product), 10 lights, 10
// shots with thumbnails and 50 MB of the user's textures on the products' materials. Times, as
// medians in milliseconds: the first save into a new package (every file copied), saving the
// unchanged scene again in place (nothing copied: the textures' copies must keep their inodes),
// and opening the package. Peers, measured alternately in the same run: copying the same files
// with std::filesystem::copy_file for the first save, and reading the product information of the
// 20 files straight for the open. No renderer is built: neither saving nor opening needs one.
//
// Usage: bench_documents [runs]   (default 5)
#include "../Load.h"
#include "../Median.h"
#include "documents/SceneDocument.h"
#include "documents/SceneDocuments.h"
#include "studio/StudioModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Runs the event loop until the task is done.
template <typename T>
T wait(QCoro::Task<T> task) {
    return QCoro::waitFor(task);
}

struct Scene {
    std::vector<fs::path> products, textures;
};

Scene writeUserFiles(const fs::path& user) {
    Scene scene;
    fs::create_directories(user / "products");
    fs::create_directories(user / "textures");
    for (int i = 0; i < 20; ++i) {
        scene.products.push_back(user / "products" / ("product " + std::to_string(i) + ".glb"));
        fs::copy_file(KESTRAVA_SOURCE_DIR "/examples/GlamVelvetSofa.glb", scene.products.back());
    }
    // 20 textures of 2.5 MB: 50 MB. Their content is never decoded by saving or opening.
    std::mt19937 noise(1);
    for (int i = 0; i < 20; ++i) {
        std::vector<char> bytes(size_t(5) << 19);
        for (char& b : bytes) b = char(noise());
        scene.textures.push_back(user / "textures" / ("texture " + std::to_string(i) + ".png"));
        QFile out(QString::fromStdString(scene.textures.back().string()));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
            throw std::runtime_error("could not write a texture");
    }
    return scene;
}

void restore(StudioModel& model, const Scene& scene) {
    QList<SceneItem> items;
    for (size_t i = 0; i < scene.products.size(); ++i) {
        SceneItem item;
        item.url = QUrl::fromLocalFile(QString::fromStdString(scene.products[i].string()));
        item.position = {float(i % 5) * 3, 0, float(i / 5) * 3};
        item.info.boundsMin = {-1, 0, -1};
        item.info.boundsMax = {1, 1, 1};
        MaterialEdit edit;
        edit.baseTexture = QString::fromStdString(scene.textures[i].string());
        edit.roughness = 0.4f;
        item.materials.insert(0, edit);
        items.append(item);
    }
    QList<StudioLight> lights;
    for (int i = 0; i < 10; ++i)
        lights.append(StudioLight::make(StudioLight::Kind(i % 3), {float(i), 2, 1}, 0.5f));
    QList<Shot> shots;
    for (int i = 0; i < 10; ++i) {
        Shot shot;
        shot.name = QStringLiteral("Shot %1").arg(i + 1);
        shot.camera = OrbitCamera{{0, 0.5f, 0}, 6, float(i) * 36, 12, 30};
        shot.look = model.currentLook();
        shot.thumbnail = QImage(320, 240, QImage::Format_RGBA8888);
        shot.thumbnail.fill(QColor::fromHsv(i * 36, 200, 200));
        shots.append(shot);
    }
    model.restore(items, lights, model.currentLook(), std::nullopt, 35.0f, shots, std::nullopt);
}

void withoutRenderer(StudioModel& model) {
    model.rendererHost().setRendererBuilder([](const Settings&, const std::string&) -> std::shared_ptr<Renderer> {
        throw std::runtime_error("no renderer in the benchmark");
    });
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true); // the recovery file the saves remove is the test one
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir temporary;
    const fs::path root = temporary.path().toStdString();
    const Scene files = writeUserFiles(root / "user");

    StudioModel model;
    withoutRenderer(model);
    // The program's scene fingerprint, and the copies each save leaves for the next one.
    SceneDocuments document(model, {}, SceneDocuments::Clock::manual);
    SceneDocument::SavedCopies copies;
    restore(model, files);

    std::vector<double> firstSave, peerCopy, saveAgain, open, peerInfo;
    bool copiedAgain = false;
    for (int run = 0; run < runs; ++run) {
        const fs::path package = root / ("Scene " + std::to_string(run) + ".kestrava");
        double t0 = now();
        SceneDocument::save(model, QUrl::fromLocalFile(QString::fromStdString(package.string())), copies);
        firstSave.push_back((now() - t0) * 1000);

        const fs::path copy = root / ("copy " + std::to_string(run));
        t0 = now();
        fs::create_directories(copy);
        for (const auto& list : {files.products, files.textures})
            for (const fs::path& file : list) fs::copy_file(file, copy / file.filename());
        peerCopy.push_back((now() - t0) * 1000);
        fs::remove_all(copy);

        const ino_t before = inode(package / "files/texture 0.png");
        t0 = now();
        SceneDocument::save(model, QUrl::fromLocalFile(QString::fromStdString(package.string())), copies);
        saveAgain.push_back((now() - t0) * 1000);
        copiedAgain = copiedAgain || inode(package / "files/texture 0.png") != before;

        StudioModel opened;
        withoutRenderer(opened);
        t0 = now();
        wait(SceneDocument::open(QUrl::fromLocalFile(QString::fromStdString(package.string())), &opened, false, {}));
        open.push_back((now() - t0) * 1000);
        if (opened.items().size() != 20 || opened.shotList().shots().size() != 10 || opened.lights().size() != 10) {
            std::fprintf(stderr, "the package did not open whole: %s\n", qPrintable(opened.error().value_or("")));
            return 1;
        }

        StudioModel peer;
        t0 = now();
        for (const fs::path& product : files.products)
            if (!wait(peer.info(QUrl::fromLocalFile(QString::fromStdString(product.string()))))) return 1;
        peerInfo.push_back((now() - t0) * 1000);
        fs::remove_all(package);
    }

    std::printf("load average: %s\n", loadAverage().c_str());
    std::printf("scene: 20 products (%.1f MB), 10 lights, 10 shots, 20 textures (%.1f MB); %d runs\n",
                double(fs::file_size(files.products[0])) * 20 / 1e6, double(fs::file_size(files.textures[0])) * 20 / 1e6,
                runs);
    std::printf("first save into a new package: %8.1f ms (copy_file of the same files: %.1f ms, ratio %.2f)\n",
                median(firstSave), median(peerCopy), median(firstSave) / median(peerCopy));
    std::printf("saving the unchanged scene again: %6.1f ms (textures copied again: %s)\n", median(saveAgain),
                copiedAgain ? "yes" : "no");
    std::printf("opening the package:            %8.1f ms (product information of the 20 files: %.1f ms, ratio %.2f)\n",
                median(open), median(peerInfo), median(open) / median(peerInfo));
    return copiedAgain ? 1 : 0;
}
