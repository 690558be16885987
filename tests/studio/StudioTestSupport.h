// What the studio tests share: a headless application, a fixture with its own folder and settings,
// small product files written by the tests, waiting for background work on the event loop, and the
// services above the studio answered by the tests themselves.
#pragma once

#include "../modelreading/GlbBuilder.h"
#include "ServiceAnswers.h"
#include "studio/Conversions.h"
#include "studio/EditorState.h"
#include "studio/StudioModel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace kestrava::test {

inline QCoreApplication& studioApplication() {
    // Widget tests make their QApplication first.
    if (QCoreApplication* running = QCoreApplication::instance()) return *running;
    static int argc = 1;
    static char name[] = "studio_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds; false after the timeout.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 120000) {
    return QTest::qWaitFor(done, milliseconds);
}

inline std::string asset(const std::string& relative) {
    std::string path = KESTRAVA_ASSETS_DIR "/";
    path += relative;
    return path;
}

inline QUrl fileURL(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string()));
}

inline std::vector<uint8_t> pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// A checker picture for texture slots.
inline std::vector<uint8_t> checkerPNG(QColor a = Qt::white, QColor b = Qt::black) {
    QImage image(8, 8, QImage::Format_RGBA8888);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) image.setPixelColor(x, y, (x / 4 + y / 4) % 2 ? a : b);
    return pngBytes(image);
}

inline std::filesystem::path writeCheckerPNG(const std::filesystem::path& path) {
    GlbBuilder::writeBytes(path, checkerPNG());
    return path;
}

// The twelve triangles of the box [lo, hi], as one primitive.
inline json boxPrimitive(GlbBuilder& glb, float3 lo, float3 hi, std::optional<int> material, bool withUVs = false) {
    std::vector<float> p;
    for (int corner = 0; corner < 8; ++corner)
        p.insert(p.end(), {corner & 1 ? hi.x : lo.x, corner & 2 ? hi.y : lo.y, corner & 4 ? hi.z : lo.z});
    const std::vector<uint32_t> indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                           2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    json primitive = glb.primitive(p, indices, material);
    if (withUVs) {
        std::vector<float> uv;
        for (int corner = 0; corner < 8; ++corner) uv.insert(uv.end(), {float(corner & 1), float((corner >> 1) & 1)});
        primitive["attributes"]["TEXCOORD_0"] = glb.addFloats(uv, "VEC2", 2);
    }
    return primitive;
}

// A plain box product of the given bounds with one grey material.
inline std::filesystem::path writeBoxGLB(const std::filesystem::path& path, float3 lo, float3 hi) {
    GlbBuilder glb;
    const int material = glb.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {0.5, 0.5, 0.5, 1}}}}});
    const int mesh = glb.addMesh({boxPrimitive(glb, lo, hi, material)});
    glb.gltf["scenes"] = json::array({{{"nodes", {glb.addNode({{"mesh", mesh}})}}}});
    glb.gltf["scene"] = 0;
    return glb.write(path);
}

// A box with the material variants "Red" and "Blue" (KHR_materials_variants).
inline std::filesystem::path writeVariantsGLB(const std::filesystem::path& path) {
    GlbBuilder glb;
    const int red = glb.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {1, 0, 0, 1}}}}});
    const int blue = glb.addMaterial({{"pbrMetallicRoughness", {{"baseColorFactor", {0, 0, 1, 1}}}}});
    json primitive = boxPrimitive(glb, {-0.5f, 0, -0.5f}, {0.5f, 1, 0.5f}, red);
    primitive["extensions"]["KHR_materials_variants"]["mappings"] = {{{"material", red}, {"variants", {0}}},
                                                                     {{"material", blue}, {"variants", {1}}}};
    const int mesh = glb.addMesh({primitive});
    glb.gltf["extensionsUsed"] = {"KHR_materials_variants"};
    glb.gltf["extensions"]["KHR_materials_variants"]["variants"] = {{{"name", "Red"}}, {{"name", "Blue"}}};
    glb.gltf["scenes"] = json::array({{{"nodes", {glb.addNode({{"mesh", mesh}})}}}});
    glb.gltf["scene"] = 0;
    return glb.write(path);
}

// A product with three materials side by side: "Plain" (factors only), "Mapped" (a metallic-
// roughness map) and "Tiled" (a base-colour and a normal map repeated four times along u).
inline std::filesystem::path writeMaterialsGLB(const std::filesystem::path& path) {
    GlbBuilder glb;
    const int mr = glb.addTexture(checkerPNG());
    const int base = glb.addTexture(checkerPNG(Qt::red, Qt::blue));
    const int normal = glb.addTexture(checkerPNG(QColor(128, 128, 255), QColor(128, 128, 255)));
    const json repeat = {{"KHR_texture_transform", {{"scale", {4, 1}}}}};
    glb.addMaterial({{"name", "Plain"},
                     {"pbrMetallicRoughness",
                      {{"baseColorFactor", {0.2, 0.4, 0.6, 1}}, {"metallicFactor", 0.25}, {"roughnessFactor", 0.75}}}});
    glb.addMaterial(
        {{"name", "Mapped"},
         {"pbrMetallicRoughness",
          {{"metallicFactor", 0.6}, {"roughnessFactor", 0.4}, {"metallicRoughnessTexture", {{"index", mr}}}}}});
    glb.addMaterial({{"name", "Tiled"},
                     {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", base}, {"extensions", repeat}}}}},
                     {"normalTexture", {{"index", normal}, {"extensions", repeat}}}});
    glb.gltf["extensionsUsed"] = {"KHR_texture_transform"};
    std::vector<json> primitives;
    for (int m = 0; m < 3; ++m)
        primitives.push_back(boxPrimitive(glb, {float(m), 0, 0}, {float(m) + 0.8f, 0.5f, 0.5f}, m, true));
    const int mesh = glb.addMesh(primitives);
    glb.gltf["scenes"] = json::array({{{"nodes", {glb.addNode({{"mesh", mesh}})}}}});
    glb.gltf["scene"] = 0;
    return glb.write(path);
}

// Every studio test runs with its own folder, its own settings and a small viewport.
class StudioTest : public testing::Test {
protected:
    StudioTest() {
        studioApplication();
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("kestrava-studio-test-%1").arg(::getpid()));
        QCoreApplication::setApplicationName(
            QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name()));
        QSettings().clear();
    }
    ~StudioTest() override {
        model.reset();
        // A renderer still being built for the model finishes now: left running, it would meet the
        // program's exit, whose static destructors run before the application's (a static here)
        // waits for its thread pool.
        QThreadPool::globalInstance()->waitForDone();
        QSettings settings;
        settings.clear();
        settings.sync();
        const QFileInfo file(settings.fileName());
        QFile::remove(file.filePath());
        QDir().rmdir(file.path());
    }

    std::filesystem::path dir() const { return m_dir.path().toStdString(); }

    StudioModel& makeModel(const StudioResources& resources = StudioResources::bundled()) {
        model = std::make_unique<StudioModel>(resources);
        model->rendererHost().setViewportPixels({32, 24});
        return *model;
    }

    // Adds a file and waits until its product is in the scene and the renderer has it.
    void addAndWait(const QUrl& url, std::optional<float3> at = std::nullopt) {
        const qsizetype before = model->items().size();
        model->add(url, false, std::nullopt, std::nullopt, at);
        ASSERT_TRUE(waitUntil([&] { return model->items().size() > before; }));
        waitForRenderer();
    }

    // Waits until no reload is pending and the renderer has every product.
    void waitForRenderer() {
        ASSERT_TRUE(waitUntil([&] { return !model->rendererHost().loading(); }));
        ASSERT_FALSE(model->error()) << model->error()->toStdString();
        ASSERT_EQ(model->rendererHost().itemIDs().size(), model->items().size());
    }

    QUrl box(const std::string& name, float3 lo = {-0.5f, 0, -0.5f}, float3 hi = {0.5f, 1, 0.5f}) const {
        return fileURL(writeBoxGLB(dir() / name, lo, hi));
    }

    std::unique_ptr<StudioModel> model;

private:
    QTemporaryDir m_dir;
};

} // namespace kestrava::test
