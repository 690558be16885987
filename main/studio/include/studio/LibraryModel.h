// The record of one model of the user's cloud library. The online libraries make it; the studio
// keeps it in the product that came from it so that a saved scene can fetch the model again.
#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace kestrava {

struct LibraryModel {
    QString id;
    QString title;
    std::optional<QUrl> thumb;
    std::optional<QUrl> glbURL;
    std::optional<QUrl> sourceURL;

    bool operator==(const LibraryModel&) const = default;
};

} // namespace kestrava
