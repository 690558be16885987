// How a final-render job ended, as the job itself knows it: callers never read success out of the
// text of a message.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kestrava {

struct JobOutcome {
    enum class End { completed, cancelled, failed };
    End end = End::completed;
    std::vector<std::filesystem::path> outputs; // the files finished, in order
    std::string failure;                        // the failure's own text, when it failed
};

// What making one image or frame took, for the studio's measure of its speed.
struct ImageTiming {
    double samplePixels = 0, traceSeconds = 0; // samples × pixels traced, and the time that took
    double pixels = 0, finishSeconds = 0;      // the image's pixels, and the time after the tracing
};

// What a job asks of its caller while it runs on its own thread.
struct JobHooks {
    // Read before every image or frame, and every few milliseconds while its samples are traced.
    std::function<bool()> cancelled;
    std::function<void(int64_t done)> progress;    // after every image or frame
    std::function<void(double share)> within;      // how much of the image or frame under way is done
    std::function<void(const ImageTiming&)> timed; // after every image or frame
};

} // namespace kestrava
