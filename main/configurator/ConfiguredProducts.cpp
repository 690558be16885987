/*
 * Adds configured products to the scene and applies new choices to those already there. Both
 * routes resolve the picks, download the model, parts and textures, read the facts of the file on
 * a worker thread, and change the scene only at the end. Changes to existing items carry a
 * generation number, and a finished update reaches an item only while its number is the one last
 * recorded for that item. Since this object or the model may vanish during an await, add and
 * update look at both again before changing the scene.
 */
#include "configurator/ConfiguredProducts.h"

#include "configurator/ConfigResolver.h"

#include "kestrava/core/LibraryError.h"
#include "modelreading/LoadGLB.h"
#include "studio/ErrorText.h"

#include <QFileInfo>
#include <QHash>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <exception>

namespace kestrava {

namespace {

// Either the facts or the exception of a worker thread. Carrying the exception as a value lets
// configuredInfo rethrow it with its own type, which add needs to tell LoadCancelled from a real
// failure.
struct LoadedInfo {
    ProductInfo info;
    std::exception_ptr error;
};

// The pointer leads into the caller's list, so it holds only until that list is resized or
// replaced.
SceneItem* findItem(QList<SceneItem>& items, const QUuid& id) {
    for (SceneItem& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

} // namespace

// The model becomes the QObject parent, so this object never outlives it.
ConfiguredProducts::ConfiguredProducts(StudioModel& model, ConfiguredFiles& files)
    : QObject(&model), m_model(&model), m_files(files) {
    model.setConfiguredChoices(this);
}

ConfiguredProducts::~ConfiguredProducts() {
    // Withdrawn only while the model still points here, so a successor that has registered itself
    // stays in place.
    if (m_model && m_model->configuredChoices() == this) m_model->setConfiguredChoices(nullptr);
}

Picks ConfiguredProducts::effectivePicks(const ConfiguredState& state) const {
    return ConfigResolver::resolve(state).effective;
}

// Gathers everything one state needs before an item can show it. Any failed step throws, so the
// caller gets a complete result or none.
QCoro::Task<ConfiguredProducts::Prepared> ConfiguredProducts::prepare(ConfiguredState state) {
    const ConfigRef config = kestravaConfig(state);
    const ResolvedConfiguration resolved = ConfigResolver::resolve(state);
    // Read once: the same downloads serve this whole preparation whatever happens meanwhile.
    LibraryDownloads* const downloads = m_model ? m_model->libraryDownloads() : nullptr;
    if (!downloads) throw LibraryError("Sign in to open configured products.");

    // GCC 12 destroys temporaries of a co_await expression twice: every task is named first.
    Prepared prepared;
    // The base is the configurator's own model if it has one, else an empty scene when part copies
    // will fill it. With neither there is nothing to show. The title may be empty because the
    // config can be null after the cast in kestravaConfig.
    if (resolved.modelURL) {
        QCoro::Task<QUrl> downloading = downloads->download(*resolved.modelURL, config ? config->title() : QString());
        prepared.url = co_await std::move(downloading);
    } else if (!resolved.partCopies.isEmpty())
        prepared.url = QUrl::fromLocalFile(QString::fromStdString(m_files.emptyGLB().string()));
    else
        throw LibraryError("This configurator has no model.");

    QCoro::Task<GLBOverrides> preparing = m_files.prepare(resolved);
    // This replaces the overrides as a whole, so the part copies must be appended after it.
    prepared.overrides = co_await std::move(preparing);

    QHash<QUrl, QUrl> downloaded; // each part model once, however many copies use it
    for (const ResolvedConfiguration::PartCopy& copy : resolved.partCopies) {
        // Three copies that share two URLs cause two downloads but still three entries below.
        // Hidden copies are fetched and listed like the others.
        if (!downloaded.contains(copy.url)) {
            QCoro::Task<QUrl> downloading =
                downloads->download(copy.url, QFileInfo(copy.url.path(QUrl::FullyDecoded)).completeBaseName());
            const QUrl local = co_await std::move(downloading);
            downloaded.insert(copy.url, local);
        }
        prepared.overrides.partCopies.push_back(
            {downloaded.value(copy.url).toLocalFile().toStdString(), copy.transform, copy.hidden});
    }
    co_return prepared;
}

QCoro::Task<ProductInfo> ConfiguredProducts::configuredInfo(QUrl url, GLBOverrides overrides,
                                                            std::shared_ptr<const std::atomic<bool>> cancelled) {
    const std::string path = url.toLocalFile().toStdString();
    // The lambda holds its own copies, including a share of the cancellation flag, so the worker
    // touches nothing of this object and the flag lasts as long as the read.
    QFuture<LoadedInfo> work = QtConcurrent::run([path, overrides, cancelled]() -> LoadedInfo {
        try {
            return {productInfo(loadGLB(path, std::nullopt, overrides, {}, cancelled.get())), nullptr};
        } catch (...) {
            return {{}, std::current_exception()};
        }
    });
    const LoadedInfo loaded = co_await work;
    if (loaded.error) std::rethrow_exception(loaded.error);
    co_return loaded.info;
}

void ConfiguredProducts::addConfigured(ConfigRef config) {
    if (config) add(std::move(config));
}

QCoro::Task<> ConfiguredProducts::add(ConfigRef config) {
    // Turns null when this object is destroyed. It has to be tested before m_model, since reading
    // a member already needs a living object.
    QPointer<ConfiguredProducts> self(this);
    // Matched by endLoading at the end, after success, failure and cancellation alike. The early
    // returns skip it only once this object or the model is gone.
    m_model->rendererHost().beginLoading();
    std::exception_ptr failure;
    try {
        const ConfiguredState state{config, {}, {}};
        QCoro::Task<Prepared> preparing = prepare(state);
        const Prepared prepared = co_await std::move(preparing);
        if (!self || !m_model) co_return;
        QCoro::Task<ProductInfo> reading =
            configuredInfo(prepared.url, prepared.overrides, m_model->rendererHost().sceneCancellation());
        const ProductInfo info = co_await std::move(reading);
        if (!self || !m_model) co_return;
        // The item is built only when its file and facts are known, so the scene never holds a
        // half-loaded one; placeBeside needs the facts to find room for it.
        SceneItem item;
        item.url = prepared.url;
        item.info = info;
        item.configured = state;
        item.overrides = prepared.overrides;
        item.position = m_model->placeBeside(info);
        m_model->addItem(item);
    } catch (const LoadCancelled&) {
        // Added to a scene that has closed since: nobody waits for it.
    } catch (...) {
        // Kept for later, because the model may be used for reporting only after the check below.
        failure = std::current_exception();
    }
    if (!self || !m_model) co_return;
    if (failure) m_model->setError(QStringLiteral("Could not open ") + config->title() + ": " + describe(failure));
    m_model->rendererHost().endLoading();
}

// Replaces the pick of one option and leaves the others alone. The item keeps its old state until
// the update has succeeded; an unknown id or an item without a configuration is ignored.
void ConfiguredProducts::choose(const QString& option, const QStringList& variants, const QUuid& item) {
    for (const SceneItem& existing : m_model->items()) {
        if (existing.id != item || !existing.configured) continue;
        ConfiguredState state = *existing.configured;
        state.selections.insert(option, variants);
        updateConfigured({{item, state}}, true);
        return;
    }
}

// Stored directly on the item, with no preparation, reload or checkpoint. An empty list removes
// the entry instead of storing an empty one.
void ConfiguredProducts::setBulk(const QString& option, const QStringList& variants, const QUuid& item) {
    QList<SceneItem> items = m_model->items();
    SceneItem* found = findItem(items, item);
    if (!found || !found->configured) return;
    if (variants.isEmpty())
        found->configured->bulk.remove(option);
    else
        found->configured->bulk.insert(option, variants);
    m_model->setItems(items);
}

void ConfiguredProducts::updateConfigured(const QList<ConfiguredUpdate>& updates, bool undoable) {
    // One number serves the whole batch but is recorded for each item, before any work starts. If
    // batch 7 covers A and B and batch 8 then covers A, the end of 7 still updates B and skips A.
    const qint64 generation = m_model->advanceConfigureGeneration();
    for (const ConfiguredUpdate& u : updates) m_newestUpdate.insert(u.id, generation);
    update(updates, undoable, generation);
}

QCoro::Task<> ConfiguredProducts::update(QList<ConfiguredUpdate> updates, bool undoable, qint64 generation) {
    QPointer<ConfiguredProducts> self(this);
    m_model->rendererHost().beginLoading();
    struct Result {
        QUuid id;
        ConfiguredState state;
        Prepared prepared;
        ProductInfo info;
    };
    // All states are prepared before one is applied, so a failure in any of them leaves every item
    // of the batch as it was.
    QList<Result> results;
    std::exception_ptr failure;
    try {
        for (const ConfiguredUpdate& u : updates) {
            QCoro::Task<Prepared> preparing = prepare(u.state);
            Prepared prepared = co_await std::move(preparing);
            QCoro::Task<ProductInfo> reading = configuredInfo(prepared.url, prepared.overrides);
            const ProductInfo info = co_await std::move(reading);
            results.append({u.id, u.state, std::move(prepared), info});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !m_model) co_return;
    if (failure) {
        // Reported whatever the generation: the user made this choice.
        m_model->setError(QStringLiteral("Could not apply that choice: ") + describe(failure));
    } else {
        // Everything below happens with no await in between: the item's state, overrides, file and
        // facts always come from one preparation.
        QList<SceneItem> items = m_model->items();
        bool applied = false;
        for (const Result& r : results) {
            if (m_newestUpdate.value(r.id) != generation) continue; // a newer choice is on its way
            // Dropped before the item is looked up, so the entry of an item removed meanwhile goes
            // too.
            m_newestUpdate.remove(r.id);
            SceneItem* item = findItem(items, r.id);
            if (!item) continue; // removed meanwhile
            ConfiguredState state = r.state;
            // Render picks are stored at once and never wait for an update: the ones the product
            // holds now win over those copied when this update started.
            if (item->configured && item->configured->config == state.config) state.bulk = item->configured->bulk;
            item->configured = state;
            item->overrides = r.prepared.overrides;
            // An unchanged file, as when only overrides differ, keeps the material edits made to
            // it.
            if (item->url != r.prepared.url) {
                item->url = r.prepared.url;
                item->materials.clear(); // edits of another file's materials
            }
            item->info = r.info;
            applied = true;
        }
        // Without an applied result there is no checkpoint and no reload. The checkpoint comes
        // while the model still holds the old items, and once for the whole batch.
        if (applied) {
            if (undoable) m_model->checkpoint();
            m_model->setItems(items);
            m_model->reload(true);
        }
    }
    m_model->rendererHost().endLoading();
}

} // namespace kestrava
