// Configured products in the studio: products whose model file and load overrides follow from
// their configurator state. Adding one, choosing variants (applied in the background; only the
// newest choice reaches the scene) and setting render picks (stored at once, no reload).
//
// It is the studio model's configured choices, so that applying a shot's look and comparing picks
// go through the configurator too. Everything runs on the main thread; downloads
// and model loading are awaited there.
#pragma once

#include "configurator/ConfiguredFiles.h"
#include "configurator/KestravaConfig.h"

#include "modelreading/GLBOverrides.h"
#include "studio/StudioModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

namespace kestrava {

class ConfiguredProducts : public QObject, public ConfiguredChoices {
    Q_OBJECT
public:
    // A configured product's local model file and its final load overrides.
    struct Prepared {
        QUrl url;
        GLBOverrides overrides;
    };

    // Installs itself as the model's configured choices. `files` must outlive this object, which
    // the model owns as its child.
    ConfiguredProducts(StudioModel& model, ConfiguredFiles& files);
    ~ConfiguredProducts() override; // takes itself back

    // Resolves the state and downloads its model, part models (through the model's library
    // downloads) and fabric textures. Throws LibraryError ("Sign in to open configured products."
    // without them, "This configurator has no model.") or a download's error.
    QCoro::Task<Prepared> prepare(ConfiguredState state);

    // The variants and bounds of a prepared model, loaded in the background. Throws the model
    // reader's error; LoadCancelled once `cancelled` (when given) is set.
    static QCoro::Task<ProductInfo> configuredInfo(QUrl url, GLBOverrides overrides,
                                                   std::shared_ptr<const std::atomic<bool>> cancelled = nullptr);

    // Adds the configurator's product with its default picks beside the others, as one undo step.
    // Returns at once; a failure shows as "Could not open <title>: <message>".
    void addConfigured(ConfigRef config);

    // Picks `variants` for `option` of the product `item` and applies it in the background, as one
    // undo step; a failure shows as "Could not apply that choice: <message>".
    void choose(const QString& option, const QStringList& variants, const QUuid& item);

    // Sets the product's render picks for `option` (an empty list removes them). Immediate.
    void setBulk(const QString& option, const QStringList& variants, const QUuid& item);

    // Applies new states to products in one background update under a new generation of choices.
    // A product's state from an update that a newer update of the same product overtakes is not
    // applied; the update's other products still are, so a choice on one product never drops
    // a choice still loading on another. Render picks changed while an update runs are kept.
    void updateConfigured(const QList<ConfiguredUpdate>& updates, bool undoable) override;

    // The state's picks after its configurator's defaults and rules.
    Picks effectivePicks(const ConfiguredState& state) const override;

private:
    QCoro::Task<> add(ConfigRef config);
    QCoro::Task<> update(QList<ConfiguredUpdate> updates, bool undoable, qint64 generation);

    QPointer<StudioModel> m_model;
    ConfiguredFiles& m_files;
    QHash<QUuid, qint64> m_newestUpdate; // per product, the generation of its latest update
};

} // namespace kestrava
