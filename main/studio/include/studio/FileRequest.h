// What an open panel is asked to offer, and the panel as the views reach it. The views show the
// panel and hand the chosen files to a model operation, so no operation waits on a panel; the
// requests of the studio's own operations are here, so that every panel for one operation offers
// the same files.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrava {

struct FileRequest {
    QStringList extensions; // the allowed file-name extensions, lower case
    QString message;        // shown in the panel; empty for none
    bool multiple = false;  // whether several files may be chosen
    // Scene packages are offered too, as the scenes they are: one chosen is the whole choice.
    bool scenes = false;

    // Products to add: GLB files and every format model import converts; several at once. Scene
    // packages are offered as scenes.
    static FileRequest products();
    // A replacement colour texture, or normal (bump) map, for the selected material.
    static FileRequest texture(bool normal);
    // An HDR sky to add to the list.
    static FileRequest sky();
};

// The open panel. The application implements it with a modal file dialog over its window.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen files; none when cancelled.
    virtual QList<QUrl> chooseFiles(const FileRequest& request) = 0;
};

} // namespace kestrava
