/*
 * Tests the video writer from single pixels up to finished MP4 files. A writer is opened on a
 * path, fed RGBA frames in order and then finished; only finishing puts the video at its path,
 * while cancelling or destroying the writer leaves the folder as it was. Finished files are judged
 * by ffprobe, and the folder's listing shows whether a temporary file stayed behind. Starts and
 * writes that fail have to arrive as RenderError.
 */
#include "output/VideoWriter.h"

#include "renderer/RenderError.h"

#include "TestFolder.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/resource.h>

using namespace kestrava;
namespace fs = std::filesystem;

namespace {

// What ffprobe (FFmpeg's own reader, a separate program) says about the file's one video stream.
nlohmann::json probe(const fs::path& file) {
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_streams -show_format "
                                "-of json '" +
                                file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (pipe) ::pclose(pipe);
    // Output that is not JSON gives a discarded value instead of an exception; contains() is false
    // on it.
    return nlohmann::json::parse(out, nullptr, false);
}

// A frame whose colours move with k, so the encoder has real pictures to code.
std::vector<uint8_t> frame(int w, int h, int k, uint8_t alpha = 255) {
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgba[(size_t(y) * w + x) * 4];
            // The bytes wrap past 255: x = 63 with k = 4 gives 256, stored as 0.
            p[0] = uint8_t(x * 4 + k);
            p[1] = uint8_t(y * 4);
            p[2] = uint8_t(128 + k * 2);
            p[3] = alpha;
        }
    return rgba;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    return out;
}

class VideoFiles : public testing::Test {
protected:
    TestFolder folder{"video"};
    const fs::path& dir = folder.path();
};

TEST(VideoWriter, PixelsOverWhiteOrOpaque) {
    struct Row {
        std::array<uint8_t, 4> in;
        bool overWhite;
        std::array<uint8_t, 4> out;
    };
    // Over white, a channel becomes c * a / 255 + 255 - a: 200 at alpha 128 gives 100.4 + 127,
    // stored as 227. Otherwise the colour is kept whatever the alpha, and only the alpha becomes
    // 255.
    const Row rows[] = {
        {{200, 100, 0, 0}, true, {255, 255, 255, 255}},   {{200, 100, 0, 255}, true, {200, 100, 0, 255}},
        {{200, 100, 0, 128}, true, {227, 177, 127, 255}}, {{200, 100, 0, 0}, false, {200, 100, 0, 255}},
        {{9, 8, 7, 77}, false, {9, 8, 7, 255}},
    };
    for (const Row& row : rows) {
        std::array<uint8_t, 4> out{};
        VideoWriter::opaquePixels(row.in, row.overWhite, out);
        EXPECT_EQ(out, row.out) << int(row.in[3]) << " " << row.overWhite;
    }
}

TEST(VideoWriter, BitRateIsEightBitsPerPixel) {
    // 1920 * 1080 * 8 = 16588800; the frame rate is not part of it.
    EXPECT_EQ(VideoWriter::bitRate(1920, 1080), 16588800);
    EXPECT_EQ(VideoWriter::bitRate(1080, 1350), 11664000);
}

TEST_F(VideoFiles, FfprobeReadsHighProfileBt709AtTheRightSizeAndLength) {
    struct Row {
        int width, height, fps, frames;
    };
    const Row rows[] = {{64, 48, 30, 60}, {48, 80, 24, 12}};
    for (const Row& row : rows) {
        const fs::path file = dir / ("Chair \u2013 Orbit " + std::to_string(row.fps) + ".mp4");
        VideoWriter writer(file, row.width, row.height, row.fps);
        // Alpha climbs by 9 a frame and wraps, 29 * 9 = 261 giving 5, while the last argument
        // alternates, so one video mixes both settings with changing transparency.
        for (int k = 0; k < row.frames; ++k) writer.append(frame(row.width, row.height, k, uint8_t(k * 9)), k % 2);
        EXPECT_EQ(writer.frame(), row.frames);
        writer.finish();

        const nlohmann::json info = probe(file);
        ASSERT_TRUE(info.contains("streams") && info["streams"].size() == 1) << info.dump();
        const nlohmann::json& v = info["streams"][0];
        EXPECT_EQ(v["codec_name"], "h264");
        EXPECT_EQ(v["profile"], "High");
        EXPECT_EQ(v["pix_fmt"], "yuv420p");
        EXPECT_EQ(v["color_space"], "bt709");
        EXPECT_EQ(v["color_transfer"], "bt709");
        EXPECT_EQ(v["color_primaries"], "bt709");
        EXPECT_EQ(v["color_range"], "tv");
        EXPECT_EQ(v["width"], row.width);
        EXPECT_EQ(v["height"], row.height);
        EXPECT_EQ(v["nb_read_frames"], std::to_string(row.frames));
        EXPECT_EQ(v["r_frame_rate"], std::to_string(row.fps) + "/1");
        // 60 frames at 30 a second last 2 s, 12 at 24 last 0.5 s.
        EXPECT_NEAR(std::stod(v["duration"].get<std::string>()), double(row.frames) / row.fps, 1e-6);
        EXPECT_NE(info["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
    }
    EXPECT_EQ(filesIn(dir).size(), 2u) << "no temporary file is left behind";
}

TEST_F(VideoFiles, CancelledVideoLeavesNothingAndKeepsAnEarlierFile) {
    const fs::path file = dir / "Lamp \u2013 Swing.mp4";
    {
        VideoWriter writer(file, 32, 32, 30);
        for (int k = 0; k < 10; ++k) writer.append(frame(32, 32, k), false);
        // After a cancel the writer takes no more frames. The folder is listed once the block has
        // destroyed the writer, so neither step may leave a file.
        writer.cancel();
        EXPECT_THROW(writer.append(frame(32, 32, 10), false), RenderError);
    }
    EXPECT_TRUE(filesIn(dir).empty());

    std::ofstream(file) << "an earlier video";
    {
        VideoWriter writer(file, 32, 32, 30);
        writer.append(frame(32, 32, 0), false);
        // Dropped without finishing, as after a failed frame.
    }
    // The unfinished writer must have removed its own file and left the earlier one alone, still
    // 16 bytes long.
    ASSERT_EQ(filesIn(dir), std::vector<fs::path>{file.filename()});
    EXPECT_EQ(fs::file_size(file), std::string("an earlier video").size());

    VideoWriter writer(file, 32, 32, 30);
    for (int k = 0; k < 3; ++k) writer.append(frame(32, 32, k), false);
    writer.finish();
    EXPECT_EQ(probe(file)["streams"][0]["nb_read_frames"], "3") << "a finished video replaces it";
}

TEST_F(VideoFiles, RefusedStarts) {
    std::ofstream(dir / "file") << "x";
    struct Row {
        fs::path file;
        int width, height, fps;
    };
    // Each row has one reason to be refused: an odd width, no height, no frame rate, and a folder
    // that is really a file. The constructor itself has to throw, before any frame.
    const Row rows[] = {{dir / "a.mp4", 33, 32, 30},
                        {dir / "a.mp4", 32, 0, 30},
                        {dir / "a.mp4", 32, 32, 0},
                        {dir / "file" / "a.mp4", 32, 32, 30}};
    for (const Row& row : rows) {
        try {
            VideoWriter writer(row.file, row.width, row.height, row.fps);
            ADD_FAILURE() << row.file << " " << row.width << "x" << row.height;
        } catch (const RenderError& e) {
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(std::string(e.what()).rfind("could not start the video: ", 0), 0u) << e.what();
        }
    }
    EXPECT_EQ(filesIn(dir), std::vector<fs::path>{"file"});
}

TEST_F(VideoFiles, FullDiskEndsWithTheReasonAndLeavesNoPartialFile) {
    // A file size limit stands in for a full disk: writes past it fail as they would on one.
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the limit raises SIGXFSZ, which by default ends the process; when it is
    // ignored, the write fails with EFBIG, the "File too large" looked for below.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit drops; the hard one stays, so the old value can be set again afterwards.
    small.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Kept outside the try block so that the limit and the signal handling, which hold for the
    // whole process, are put back before anything is checked.
    std::string message;
    try {
        VideoWriter writer(dir / "Big.mp4", 256, 256, 30);
        for (int k = 0; k < 90; ++k) writer.append(frame(256, 256, k * 3), false);
        writer.finish();
    } catch (const RenderError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    // Either message will do, as the limit may be met while a frame is appended or only in
    // finish().
    EXPECT_TRUE(message.rfind("could not write frame ", 0) == 0 || message.rfind("the video did not finish: ", 0) == 0)
        << message;
    EXPECT_TRUE(filesIn(dir).empty());
}

} // namespace
