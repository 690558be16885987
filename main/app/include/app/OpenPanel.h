// The editor's open panel: Qt's own file dialog, so that it wears the editor's dark look, modal
// over the editor window.
#pragma once

#include "studio/FileRequest.h"

#include <functional>

class QWidget;

namespace kestrava {

class OpenPanel final : public FileChooser {
public:
    // `window` gives the window the panel opens over; none before there is one.
    explicit OpenPanel(std::function<QWidget*()> window);

    // Offers the request's extensions under "Supported files" with its message as the title
    // ("Open" without one); where the request takes scenes, a scene package is listed as a scene
    // and chosen, never gone into.
    QList<QUrl> chooseFiles(const FileRequest& request) override;

private:
    std::function<QWidget*()> m_window;
};

} // namespace kestrava
