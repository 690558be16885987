// The assistant's reference pictures: renders of a shot or the current view with a transparent
// backdrop, one per combination when asked, made by the ordinary still batch. Their alpha is the
// products' coverage (and the floor's shadow), which the image model paints around.
#include "output/FinalRenders.h"

#include "configurator/ConfiguredProducts.h"
#include "kestrava/core/LibraryError.h"
#include "output/OutputNames.h"
#include "renderer/Renderer.h"
#include "studio/StudioModel.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace kestrava {

namespace {

// A side of a reference picture: at least 256, otherwise a multiple of 16.
qint64 referenceSide(qint64 side) { return side < 256 ? 256 : side / 16 * 16; }

// Carries the end of one job to the coroutine waiting for it.
class JobEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void ended(kestrava::JobOutcome outcome);
};

} // namespace

QCoro::Task<QList<ReferencePicture>> renderReferences(StudioModel& model, ConfiguredProducts* configured,
                                                      std::optional<Shot> shot, qint64 edge, uint32_t samples,
                                                      bool everyCombination, QUrl folder) {
    QPointer<StudioModel> guard(&model);
    const QPointer<ConfiguredProducts> configurator(configured); // it may go away while this waits
    using namespace std::chrono_literals;
    // Awaited tasks are named first: GCC 12 destroys temporaries inside a co_await expression twice.
    for (int wait = 0; wait < 600 && model.renderJobs().stillProgress(); ++wait) {
        QCoro::Task<> pause = QCoro::sleepFor(300ms);
        co_await std::move(pause);
        if (!guard) co_return {};
    }
    if (!model.renderer()) throw LibraryError("Open a product first.");

    ShotLook look = shot ? shot->look : model.currentLook();
    double aspect;
    if (look.size) {
        aspect = double(look.size->width()) / double(look.size->height());
    } else {
        const QSize pixels = model.rendererHost().viewportPixels();
        aspect = double(pixels.width()) / double(std::max(1, pixels.height()));
    }
    const qint64 width = referenceSide(aspect >= 1 ? edge : qint64(double(edge) * aspect));
    const qint64 height = referenceSide(aspect >= 1 ? qint64(double(edge) / aspect) : edge);
    if (!QDir().mkpath(folder.toLocalFile()))
        throw LibraryError("Could not create the folder " + folder.toLocalFile().toStdString() + ".");

    look.backdrop = Backdrop::transparent;
    look.skyBehind = false;
    look.size = QSize(int(width), int(height));
    const QString name = shot ? shot->name : QStringLiteral("View");
    const StillJob job{{{name, shot ? shot->camera : model.renderer()->camera(), look}},
                       width,
                       height,
                       samples,
                       Backdrop::transparent,
                       folder,
                       !everyCombination,
                       false,
                       false};

    // Wait for this job's own end: its outcome, not the text of a message, says how it went.
    JobEnd end;
    std::optional<JobOutcome> outcome;
    QObject::connect(&end, &JobEnd::ended, &end, [&](const JobOutcome& o) { outcome = o; });
    if (!render(model, configurator, job, [&end](const JobOutcome& o) { Q_EMIT end.ended(o); }))
        throw LibraryError("Render failed: another render is still running.");
    while (!outcome) {
        auto ending = qCoro(&end, &JobEnd::ended);
        co_await std::move(ending);
        if (!guard) co_return {};
    }
    if (outcome->end == JobOutcome::End::failed) throw LibraryError("Render failed: " + outcome->failure);

    const QString prefix = QString::fromStdString(outputName({model.sceneName().toStdString(), name.toStdString()}));
    const QString dash = QString::fromUtf8("\u2013");
    QList<ReferencePicture> pictures;
    for (const std::filesystem::path& file : outcome->outputs) {
        const QString base = QFileInfo(QString::fromStdString(file.string())).completeBaseName();
        QString label;
        if (base.startsWith(prefix)) {
            label = base.mid(prefix.size());
            while (!label.isEmpty() && (label.front() == QLatin1Char(' ') || label.front() == dash.front()))
                label.remove(0, 1);
            while (!label.isEmpty() && (label.back() == QLatin1Char(' ') || label.back() == dash.front()))
                label.chop(1);
        }
        pictures.append({QUrl::fromLocalFile(QString::fromStdString(file.string())), label});
    }
    co_return pictures;
}

} // namespace kestrava

#include "ReferenceRenders.moc"
