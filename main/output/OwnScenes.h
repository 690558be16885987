// The scenes of stills that have their own (a shot's look, a combination's configurator states),
// made on the main thread when a job's thread asks for one: the studio's products as they were when
// the job started, prepared by the product configurator in the image's states, on a renderer built
// in the background and kept while the next image's scene key stays the same.
#pragma once

#include "configurator/ConfiguredProducts.h"
#include "output/ImagePlan.h"
#include "studio/SceneItem.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

namespace kestrava {

class Renderer;
class StudioModel;

class OwnScenes {
public:
    OwnScenes(StudioModel& model, ConfiguredProducts* configured);

    // The renderer of the plan's scene, set up for its look; null when the model went away
    // meanwhile. Throws LibraryError ("Configured products need the product configurator." when
    // there is none), the configurator's errors, or the reason the renderer could not be built.
    static QCoro::Task<std::shared_ptr<Renderer>> sceneFor(std::shared_ptr<OwnScenes> scenes, StillPlan plan);

private:
    QPointer<StudioModel> m_model;
    QPointer<ConfiguredProducts> m_configured;
    QList<SceneItem> m_products;
    std::string m_shaderSource;
    QString m_key; // the scene key of m_renderer
    std::shared_ptr<Renderer> m_renderer;
};

} // namespace kestrava
