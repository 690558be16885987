/*
 * Tracks a batch of still renders: begin sets the progress, the two reports update it, and finish
 * publishes the outputs and clears it.
 */
#include "studio/RenderJobs.h"

#include "Store.h"

namespace kestrava {

void RenderJobs::begin(int total) {
    m_cancelStills = false;
    setStillOutputs({});
    setStillProgress(StillProgress{0, total});
}

void RenderJobs::reportDone(int done) {
    // With no progress set, a late report is dropped; otherwise the total is kept but the share
    // from reportWithin is not.
    if (m_stillProgress) setStillProgress(StillProgress{done, m_stillProgress->total});
}

void RenderJobs::reportWithin(double share) {
    if (!m_stillProgress) return;
    StillProgress progress = *m_stillProgress;
    progress.within = share;
    setStillProgress(progress);
}

void RenderJobs::finish(const QList<QUrl>& outputs) {
    setStillOutputs(outputs);
    setStillProgress(std::nullopt);
}

void RenderJobs::cancel() {
    // Raised before the signal, so a directly connected slot that reads the flag finds it set.
    m_cancelStills = true;
    Q_EMIT cancelRequested();
}

void RenderJobs::setStillProgress(std::optional<StillProgress> progress) {
    store(this, m_stillProgress, progress, &RenderJobs::stillProgressChanged);
}

void RenderJobs::setStillOutputs(const QList<QUrl>& outputs) {
    // Every write announces itself, an empty list at a job's start included.
    m_stillOutputs = outputs;
    Q_EMIT stillOutputsChanged();
}

} // namespace kestrava
