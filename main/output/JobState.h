// The studio's final-render job state, shared by every job, and the background thread a direct
// job (stills of the studio's scene, videos) runs on. A job renders on a renderer of its own, so
// the live view and every edit go on meanwhile without reaching it.
#pragma once

#include "output/FinalRenders.h"

#include <QString>

#include <functional>

namespace kestrava {

// Puts the job state in place for a job of `total` images or frames: the cancel flag and the
// last outputs are cleared. False, with nothing changed, while another job runs.
bool beginJob(StudioModel& model, int total);

// Publishes how a job ended: its outputs, no progress, and the error (`failurePrefix` and the
// failure's text) when it failed.
void endJob(StudioModel& model, const JobOutcome& outcome, const QString& failurePrefix);

// Runs `work` on a background thread; whatever it renders on (a copy of the studio's renderer)
// belongs to that thread until it returns. Its hooks read the model's cancel flag and publish
// progress on the main thread; when it returns, the job ends on the main thread and `done` is
// called. If the model goes away first, the work is cancelled before its next image or frame.
void runJob(StudioModel& model, std::function<JobOutcome(const JobHooks&)> work, QString failurePrefix, JobDone done);

} // namespace kestrava
