// What the studio reaches in the subsystems above it. Each interface has one implementation, which
// is installed on the model after start-up: by the application for the libraries, by the
// implementation itself for the others, which take themselves back when they go. Until then the
// model has none and the operations that need it skip it (each says what it does then).
#pragma once

#include "studio/ConfiguredState.h"
#include "studio/LibraryModel.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrava {

class StudioModel;

// The signed-in user's cloud library, which also fetches files of the cloud storage. Implemented
// by the cloud library; configured products and scene opening download through it.
class LibraryDownloads {
public:
    virtual ~LibraryDownloads() = default;
    // A cloud-library model into a local file.
    virtual QCoro::Task<QUrl> download(LibraryModel model) = 0;
    // The model's completed earlier download, found without the network; none when there is none.
    virtual std::optional<QUrl> downloaded(const LibraryModel& model) const = 0;
    // A cloud-storage file (its address and a title for messages) into a local file.
    virtual QCoro::Task<QUrl> download(QUrl url, QString title) = 0;
};

// The Amazon catalogue. Implemented by the catalogue's library; scene opening downloads its
// products' models through it.
class CatalogueDownloads {
public:
    virtual ~CatalogueDownloads() = default;
    // A catalogue model (its identifier and its path in the catalogue) into a local file.
    virtual QCoro::Task<QUrl> download(QString id, QString glb) = 0;
};

// A configured product's new state.
struct ConfiguredUpdate {
    QUuid id;
    ConfiguredState state;
};

// The product configurator's choices. Implemented by the configured products; shot looks compare
// and apply picks through it.
class ConfiguredChoices {
public:
    virtual ~ConfiguredChoices() = default;
    // The effective picks of a state: its picks after the configurator's defaults and rules.
    virtual Picks effectivePicks(const ConfiguredState& state) const = 0;
    // Applies new states to products in the background, all under one generation of choices
    // (undoable or not).
    virtual void updateConfigured(const QList<ConfiguredUpdate>& updates, bool undoable) = 0;
};

// The scene as a document. Implemented by the scene documents; the dirty check compares it.
class SceneFingerprint {
public:
    virtual ~SceneFingerprint() = default;
    // The scene file of the model's state without the camera, as bytes that are equal exactly
    // when the saved scene would be; none when it cannot be built.
    virtual std::optional<QByteArray> fingerprint(const StudioModel& model) const = 0;
};

// The live view. Implemented by the viewport; shot thumbnails and the assistant use it.
class LiveView {
public:
    virtual ~LiveView() = default;
    // A picture of the view 320 points wide; null when there is none.
    virtual QImage snapshot() = 0;
};

} // namespace kestrava
