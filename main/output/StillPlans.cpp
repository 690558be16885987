#include "StillPlans.h"

#include "configurator/Combinations.h"
#include "output/OutputNames.h"
#include "studio/StudioModel.h"

namespace kestrava {

namespace {

// How every image of the batch is made, with the names its mask legend and light layers take.
StillImage stillImage(const StillJob& job, Backdrop backdrop, const QList<SceneItem>& items,
                      const QList<StudioLight>& lights) {
    StillImage image;
    image.samples = job.samples;
    image.backdrop = backdrop;
    image.idMasks = job.idMasks;
    image.lightLayers = job.lightLayers;
    for (const SceneItem& item : items) image.productNames.push_back(item.name().toStdString());
    for (const StudioLight& light : lights) image.lightNames.push_back(light.name().toStdString());
    return image;
}

// An image's configurator states: the shot's own picks decide each product, except the options
// the combination varies, which keep the combination's variants.
QMap<QUuid, ConfiguredState> statesOf(const QList<SceneItem>& items, const ShotLook& look,
                                      const SceneCombination& combination) {
    QMap<QUuid, ConfiguredState> states = combination.states;
    if (look.selections.isEmpty()) return states;
    for (const SceneItem& item : items) {
        const bool varied = combination.states.contains(item.id);
        const std::optional<ConfiguredState> state =
            varied ? std::optional(combination.states.value(item.id)) : item.configured;
        if (!state || !look.selections.contains(item.id)) continue;
        Picks picks = look.selections.value(item.id);
        if (varied)
            for (auto bulk = state->bulk.cbegin(); bulk != state->bulk.cend(); ++bulk)
                if (!bulk.value().isEmpty() && state->selections.contains(bulk.key()))
                    picks.insert(bulk.key(), state->selections.value(bulk.key()));
        states.insert(item.id, ConfiguredState{state->config, picks, state->bulk});
    }
    return states;
}

} // namespace

std::vector<ImagePlan> stillPlans(const StudioModel& model, const StillJob& job) {
    const QList<SceneItem>& items = model.items();
    const QList<SceneCombination> combinations =
        job.ignoreBulk ? QList<SceneCombination>{SceneCombination{}} : sceneCombinations(items);
    bool ownScenes = combinations.size() > 1 || (combinations.size() == 1 && !combinations.front().states.isEmpty());
    for (const StillJob::Camera& camera : job.cameras) ownScenes = ownScenes || camera.look;

    // A camera without a look of its own takes the studio's look as it is now: an edit made while
    // the batch runs does not reach it.
    const ShotLook current = model.currentLook();
    const std::filesystem::path folder = job.folder.toLocalFile().toStdString();
    const std::string sceneName = model.sceneName().toStdString();
    std::vector<ImagePlan> plans;
    for (const StillJob::Camera& camera : job.cameras)
        for (const SceneCombination& combination : combinations) {
            StillPlan plan;
            plan.file =
                folder / (outputName({sceneName, camera.name.toStdString(), combination.label.toStdString()}) + ".png");
            plan.camera = camera.camera;
            plan.width = int(job.width);
            plan.height = int(job.height);
            if (!ownScenes) {
                plan.image = stillImage(job, job.backdrop, items, model.lights());
            } else {
                const ShotLook look = camera.look.value_or(current);
                if (look.size) {
                    plan.width = look.size->width();
                    plan.height = look.size->height();
                }
                plan.image = stillImage(job, look.backdrop, items, look.lights);
                plan.scene = OwnScene{look, statesOf(items, look, combination)};
                // The image's shot and combination, as they were named, before its failure.
                plan.failurePrefix = camera.name.toStdString();
                if (!combination.label.isEmpty())
                    plan.failurePrefix += std::string(outputNameSeparator) + combination.label.toStdString();
                plan.failurePrefix += ": ";
            }
            plans.push_back(std::move(plan));
        }
    return plans;
}

} // namespace kestrava
