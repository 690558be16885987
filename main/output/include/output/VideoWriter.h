// Encodes rendered RGBA frames into an H.264 MP4 file: High profile, BT.709, an average bit rate
// of 8 bits per pixel per second, frame k shown at k / fps seconds. The file is written under a
// temporary name beside its place and renamed there only when finish() completes it: a cancelled
// or failed video leaves no partial file, and a video already at that place stays until then.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace kestrava {

class VideoWriter {
public:
    // Prepares the file and starts writing. Width and height must be even (4:2:0 chroma) and fps
    // positive. Throws RenderError "could not start the video: …".
    VideoWriter(const std::filesystem::path& url, int width, int height, int fps);
    ~VideoWriter(); // without finish(): the video is abandoned
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // One frame of width × height × 4 bytes (red, green, blue, alpha, rows from the top). With
    // `overWhite` each pixel is laid over opaque white; otherwise its alpha is ignored. Throws
    // RenderError "could not write frame <n>: …" (n counting from 0).
    void append(std::span<const uint8_t> rgba, bool overWhite);

    // Completes the file and moves it into place. Throws RenderError "the video did not finish: …".
    void finish();

    // Abandons the video; nothing is left at its place that was not there before.
    void cancel();

    int width() const { return m_width; }
    int height() const { return m_height; }
    int64_t frame() const { return m_frame; }

    // The average bit rate for a frame size, in bits per second.
    static int64_t bitRate(int width, int height) { return int64_t(width) * height * 8; }

    // The frame's pixels as the video shows them: laid over white (integer arithmetic, truncating)
    // or made opaque.
    static void opaquePixels(std::span<const uint8_t> rgba, bool overWhite, std::span<uint8_t> out);

private:
    struct Encoder;
    std::unique_ptr<Encoder> m_encoder;
    int m_width = 0, m_height = 0;
    int64_t m_frame = 0;
};

} // namespace kestrava
