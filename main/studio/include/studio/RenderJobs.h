// The state of the final renders the studio runs: whether a job runs, how far it is, the files
// the last one wrote and whether the user asked it to stop. The job runner hands each step over
// here; the render dialog reads and cancels it here.
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

namespace kestrava {

// Images (or frames) done and planned of the running final render.
struct StillProgress {
    int done = 0;
    int total = 0;
    double within = 0; // how much of the image or frame under way is done, 0 … 1
    bool operator==(const StillProgress&) const = default;
};

class RenderJobs : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A final render job is running (on a renderer of its own): its progress is present.
    bool stillRendering() const { return m_stillProgress.has_value(); }
    // Present while a job runs.
    std::optional<StillProgress> stillProgress() const { return m_stillProgress; }
    // The outputs of the last job.
    const QList<QUrl>& stillOutputs() const { return m_stillOutputs; }
    // The user asked the running job to stop.
    bool cancelStills() const { return m_cancelStills; }

    // A job of `total` images or frames starts: no cancel, no outputs yet, nothing done.
    void begin(int total);
    // `done` images or frames are finished; nothing while no job runs.
    void reportDone(int done);
    // This much of the image or frame under way is done; nothing while no job runs.
    void reportWithin(double share);
    // The job ended, having written these files.
    void finish(const QList<QUrl>& outputs);
    // Asks the running job to stop; the image or frame under way is left unwritten.
    void cancel();

Q_SIGNALS:
    void stillProgressChanged();
    void stillOutputsChanged();
    void cancelRequested();

private:
    void setStillProgress(std::optional<StillProgress> progress);
    void setStillOutputs(const QList<QUrl>& outputs);

    std::optional<StillProgress> m_stillProgress;
    QList<QUrl> m_stillOutputs;
    bool m_cancelStills = false;
};

} // namespace kestrava
