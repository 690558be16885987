// How the studio reaches the subsystems above it. Each hook is installed once by its owner after
// start-up; until then it is empty and the studio's callers skip it (each operation says what it
// does then).
#pragma once

#include "renderer/Renderer.h"
#include "renderer/Settings.h"
#include "studio/ConfiguredState.h"
#include "studio/LibraryModel.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrava {

class StudioModel;

// What an open panel is asked to offer.
struct FileRequest {
    QStringList extensions; // the allowed file-name extensions, lower case
    QString message;        // shown in the panel; empty for none
    bool multiple = false;  // whether several files may be chosen
};

// A configured product's new state.
struct ConfiguredUpdate {
    QUuid id;
    ConfiguredState state;
};

struct StudioHooks {
    // Installed by the viewport: a picture of the live view 320 points wide, null when there is
    // none. Shot thumbnails and the assistant use it.
    std::function<QImage()> snapshot;

    // Installed by the application: fetches a cloud-storage file (URL, title) into a local file.
    // Configured products use it.
    std::function<QCoro::Task<QUrl>(QUrl, QString)> downloadModel;
    // Installed by the application: fetches a cloud-library model. Scene opening uses it.
    std::function<QCoro::Task<QUrl>(LibraryModel)> downloadLibraryModel;
    // Installed by the application: fetches a catalogue model (identifier, model path). Scene
    // opening uses it.
    std::function<QCoro::Task<QUrl>(QString, QString)> downloadAmazonModel;
    // Installed by the application: opens a scene document in place of the open scene.
    std::function<void(QUrl)> openScene;
    // Installed by the application: downloads a Poly Haven texture set and puts it on the
    // selected material (applyTexture) or on the floor (setFloorMaps).
    std::function<void(QString)> applyPolyHaven;
    std::function<void(QString)> applyPolyHavenToFloor;
    // Installed by the application: a modal open panel; returns the chosen files, none when
    // cancelled.
    std::function<QList<QUrl>(const FileRequest&)> chooseFiles;

    // Installed by scene documents: the scene file of the model's state without the camera, as
    // bytes that are equal exactly when the saved scene would be; none when it cannot be built.
    std::function<std::optional<QByteArray>(const StudioModel&)> fingerprint;

    // Installed by the product configurator: the effective picks of a state (its picks after the
    // configurator's defaults and rules). Without it a state's own picks stand for themselves.
    std::function<Picks(const ConfiguredState&)> resolveEffective;
    // Installed by the product configurator: applies new states to products in the background,
    // all under one generation of choices (undoable or not). Applying a shot look calls it with
    // every product whose picks it changes.
    std::function<void(QList<ConfiguredUpdate>, bool)> updateConfigured;

    // Builds a renderer; called off the main thread. The studio installs the real construction;
    // benchmarks and tests may wrap it.
    std::function<std::shared_ptr<Renderer>(const Settings&, const std::string& shaderSource)> buildRenderer;
};

} // namespace kestrava
