// Products enter the studio: files (converted first when they are not GLB), primitives, the
// recent list and the choice of a material variant.
#include "import/ModelImport.h"
#include "modelreading/LoadGLB.h"
#include "studio/ErrorText.h"
#include "studio/FilePaths.h"
#include "studio/Ranges.h"
#include "studio/StudioModel.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <atomic>
#include <memory>

namespace kestrava {

namespace {

float halfWidth(const ProductInfo& info) {
    return 0.5f * std::max(info.boundsMax.x - info.boundsMin.x, info.boundsMax.z - info.boundsMin.z);
}

struct ReadInfo {
    std::optional<ProductInfo> info;
    std::exception_ptr error;
};

struct Converted {
    std::optional<QUrl> glb;
    std::optional<QString> note;
    QString error;
};

// Sets `cancelled` when it goes. A child of the model for the time of one conversion: a
// conversion the model no longer waits for stops at its next step, so quitting never waits for a
// long one.
class ConversionGuard : public QObject {
public:
    ConversionGuard(QObject* parent, std::shared_ptr<std::atomic<bool>> cancelled)
        : QObject(parent), m_cancelled(std::move(cancelled)) {}
    ~ConversionGuard() override { m_cancelled->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

} // namespace

void StudioModel::add(const QUrl& url, bool remember, const std::optional<LibraryModel>& library,
                      const std::optional<AmazonRef>& amazon, std::optional<float3> at) {
    // The file itself is remembered, not its converted copy.
    if (remember) m_document->rememberRecent(url);
    if (ModelImport::handles(nativePath(localPath(url))))
        addConverted(url, at);
    else
        addGLB(url, library, amazon, at, false);
}

QCoro::Task<> StudioModel::addConverted(QUrl url, std::optional<float3> at) {
    QPointer<StudioModel> self(this);
    m_host->beginLoading();
    // GCC 12 mishandles temporaries inside a co_await expression: the work and its future are
    // named first.
    const std::string path = nativePath(localPath(url));
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto* const guard = new ConversionGuard(this, cancelled);
    QFuture<Converted> work = QtConcurrent::run([path, cancelled]() -> Converted {
        try {
            const ModelImport::Result result = ModelImport::glb(path, cancelled.get());
            std::optional<QString> note;
            if (result.note) note = QString::fromStdString(*result.note);
            return {QUrl::fromLocalFile(pathText(result.glb)), note, {}};
        } catch (...) {
            return {std::nullopt, std::nullopt, describe(std::current_exception())};
        }
    });
    const Converted converted = co_await work;
    if (!self) co_return;
    guard->deleteLater();
    if (converted.glb) {
        add(*converted.glb, false, std::nullopt, std::nullopt, at);
        if (converted.note) setError(converted.note);
    } else {
        setError(QStringLiteral("Could not open ") + fileName(url) + QStringLiteral(": ") + converted.error);
    }
    m_host->endLoading(); // after the add has taken over, so the flag does not drop in between
}

QCoro::Task<> StudioModel::addGLB(QUrl url, std::optional<LibraryModel> library, std::optional<AmazonRef> amazon,
                                  std::optional<float3> at, bool stage) {
    QPointer<StudioModel> self(this);
    // The whole add shows as loading, up to the reload it asks for.
    m_host->beginLoading();
    QCoro::Task<std::optional<ProductInfo>> reading = info(url);
    const std::optional<ProductInfo> facts = co_await reading;
    if (!self) co_return;
    if (!facts) {
        m_host->endLoading();
        co_return;
    }
    SceneItem item;
    item.url = url;
    item.info = *facts;
    item.library = library;
    item.amazon = amazon;
    if (amazon) item.title = amazon->name;
    // A stage stands centred on the origin, around the products; it is never moved aside.
    if (!stage) item.position = at ? float3(at->x, 0, at->z) : placeBeside(*facts);
    addItem(item);
    m_host->endLoading();
}

void StudioModel::addItem(const SceneItem& item) {
    checkpoint();
    m_items.append(item);
    // Placed beside many large products, or dropped far off, it still stands within reach.
    m_items.last().position = withinReach(item.position);
    Q_EMIT itemsChanged();
    setSelection(item.id);
    // The first product frames the camera; later ones leave it where it is.
    reload(m_items.size() > 1);
}

float3 StudioModel::placeBeside(const ProductInfo& info) const {
    bool any = false;
    float rightEdge = 0;
    for (const SceneItem& item : m_items) {
        if (item.isStage()) continue;
        any = true;
        rightEdge = std::max(rightEdge, item.position.x + item.scale * halfWidth(item.info));
    }
    if (!any) return {0, 0, 0};
    return {rightEdge + halfWidth(info) + 0.2f, 0, 0};
}

QCoro::Task<std::optional<ProductInfo>> StudioModel::info(QUrl url) {
    QPointer<StudioModel> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<ProductInfo> reading = productInfo(url);
        co_return co_await std::move(reading);
    } catch (const LoadCancelled&) {
        co_return std::nullopt; // read for a scene that has closed: nobody waits for it
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) setError(QStringLiteral("Could not open ") + fileName(url) + QStringLiteral(": ") + describe(failure));
    co_return std::nullopt;
}

QCoro::Task<ProductInfo> StudioModel::productInfo(QUrl url) {
    if (const auto it = m_infoCache.constFind(url); it != m_infoCache.cend()) co_return *it;
    QPointer<StudioModel> self(this);
    m_host->beginLoading();
    const std::string path = nativePath(localPath(url));
    QFuture<ReadInfo> work = QtConcurrent::run([path, cancelled = m_host->sceneCancellation()]() -> ReadInfo {
        try {
            return {kestrava::productInfo(loadGLB(path, std::nullopt, {}, {}, cancelled.get())), nullptr};
        } catch (...) {
            return {std::nullopt, std::current_exception()};
        }
    });
    const ReadInfo read = co_await work;
    if (!self) throw std::runtime_error("the studio closed while the model was read");
    m_host->endLoading();
    if (!read.info) std::rethrow_exception(read.error);
    m_infoCache.insert(url, *read.info);
    co_return *read.info;
}

void StudioModel::addPrimitive(Primitive primitive) {
    QUrl url;
    try {
        url = QUrl::fromLocalFile(pathText(primitive.file()));
    } catch (...) {
        setError(QStringLiteral("Could not add ") +
                 QString::fromUtf8(primitive.title().data(), qsizetype(primitive.title().size())) +
                 QStringLiteral(": ") + describe(std::current_exception()));
        return;
    }
    if (primitive.isStage())
        addGLB(url, std::nullopt, std::nullopt, std::nullopt, true);
    else
        add(url, false);
}

void StudioModel::chooseVariant(std::optional<QString> variant) {
    const std::optional<int> index = selectedIndex();
    if (!index || m_items[*index].variant == variant) return;
    checkpoint();
    m_items[*index].variant = variant;
    Q_EMIT itemsChanged();
    reload(true);
}

} // namespace kestrava
