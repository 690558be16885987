// What the inspector reaches beyond the studio model, installed by the application as the
// subsystems that provide it exist. An empty entry leaves its buttons disabled.
#pragma once

#include "studio/FileRequest.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <functional>

class QWidget;

namespace kestrava {

// What the online browser is asked to show.
enum class OnlineKind { textures, hdris };

struct InspectorServices {
    // The open panel for texture, floor and sky files; without it those buttons do nothing.
    FileChooser* files = nullptr;
    // Opens the online texture or sky browser as a sheet over `anchor`'s window; for textures,
    // `forFloor` says whether a pick goes to the floor or to the selected material.
    std::function<void(QWidget* anchor, OnlineKind kind, bool forFloor)> showOnlineBrowser;
    // The configured products' two operations: apply picks (in the background) and store render
    // picks (at once), each for one option of one product.
    std::function<void(const QString& option, const QStringList& variants, const QUuid& item)> chooseVariants;
    std::function<void(const QString& option, const QStringList& variants, const QUuid& item)> setBulk;
    // Fetches a variant's thumbnail and hands its picture to `done` on the main thread (a null image
    // when there is none). The variant lists ask once per address and run.
    std::function<void(const QUrl& url, std::function<void(QImage)> done)> fetchThumbnail;
};

} // namespace kestrava
