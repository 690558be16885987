#include "output/VideoWriter.h"

#include "kestrava/core/AtomicFile.h"
#include "kestrava/core/FileError.h"
#include "renderer/RenderError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kestrava {

namespace {

std::string describe(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

} // namespace

// The FFmpeg state of one file. The muxer writes through our own I/O into an AtomicFile, so the
// temporary is cleaned up with it and only a finished video is renamed into place.
struct VideoWriter::Encoder {
    AtomicFile file;
    int ioError = 0; // errno of the first failed write or seek
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* scaler = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> opaque;

    explicit Encoder(const std::filesystem::path& url) : file(url) {}
    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&picture);
        sws_freeContext(scaler);
        avcodec_free_context(&codec);
        if (format) avformat_free_context(format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    static int write(void* self, uint8_t* data, int size) {
        auto* e = static_cast<Encoder*>(self);
        try {
            e->file.write(data, size_t(size));
            return size;
        } catch (const FileError& error) {
            if (!e->ioError) e->ioError = error.error() ? error.error() : EIO;
            return AVERROR(e->ioError);
        }
    }

    static int64_t seek(void* self, int64_t offset, int whence) {
        auto* e = static_cast<Encoder*>(self);
        const int fd = e->file.descriptor();
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
        }
        const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : int64_t(at);
    }

    // The reason behind a failed FFmpeg call: the file's own error when there was one.
    std::string reason(int error) const { return ioError ? std::string(std::strerror(ioError)) : describe(error); }

    // Hands every packet the encoder has ready to the muxer.
    int drain() {
        for (;;) {
            int result = avcodec_receive_packet(codec, packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
            if (result < 0) return result;
            if (packet->duration == 0) packet->duration = 1;
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            result = av_interleaved_write_frame(format, packet);
            if (result < 0) return result;
        }
    }
};

VideoWriter::VideoWriter(const std::filesystem::path& url, int width, int height, int fps)
    : m_width(width), m_height(height) {
    auto fail = [](const std::string& why) { return RenderError("could not start the video: " + why); };
    if (width <= 0 || height <= 0 || width % 2 || height % 2)
        throw fail("the frame size " + std::to_string(width) + " × " + std::to_string(height) + " is not even");
    if (fps <= 0) throw fail("the frame rate must be above 0");
    av_log_set_level(AV_LOG_ERROR);

    try {
        m_encoder = std::make_unique<Encoder>(url);
    } catch (const FileError& e) {
        throw fail(e.what());
    }
    Encoder& e = *m_encoder;
    int result = avformat_alloc_output_context2(&e.format, nullptr, "mp4", nullptr);
    if (result < 0 || !e.format) throw fail(describe(result));
    const int ioSize = 1 << 16;
    auto* ioBuffer = static_cast<uint8_t*>(av_malloc(ioSize));
    e.io = avio_alloc_context(ioBuffer, ioSize, 1, &e, nullptr, &Encoder::write, &Encoder::seek);
    if (!e.io) {
        av_free(ioBuffer);
        throw fail("out of memory");
    }
    e.io->seekable = AVIO_SEEKABLE_NORMAL;
    e.format->pb = e.io;
    e.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) throw fail("no H.264 encoder");
    e.stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(h264);
    if (!e.stream || !e.codec) throw fail("out of memory");
    AVCodecContext& c = *e.codec;
    c.width = width;
    c.height = height;
    c.time_base = {1, fps};
    c.framerate = {fps, 1};
    c.pix_fmt = AV_PIX_FMT_YUV420P;
    c.bit_rate = bitRate(width, height);
    c.color_primaries = AVCOL_PRI_BT709;
    c.color_trc = AVCOL_TRC_BT709;
    c.colorspace = AVCOL_SPC_BT709;
    c.color_range = AVCOL_RANGE_MPEG;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(c.priv_data, "profile", "high", 0);
    if ((result = avcodec_open2(&c, h264, nullptr)) < 0) throw fail(describe(result));
    if ((result = avcodec_parameters_from_context(e.stream->codecpar, &c)) < 0) throw fail(describe(result));
    e.stream->time_base = c.time_base;
    e.stream->avg_frame_rate = c.framerate;
    if ((result = avformat_write_header(e.format, nullptr)) < 0) throw fail(e.reason(result));

    // Full-range RGB in, limited-range BT.709 YUV out: what the stream says it holds.
    e.scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                              nullptr, nullptr);
    e.picture = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.scaler || !e.picture || !e.packet) throw fail("out of memory");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(e.scaler, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    e.picture->format = AV_PIX_FMT_YUV420P;
    e.picture->width = width;
    e.picture->height = height;
    e.picture->color_primaries = AVCOL_PRI_BT709;
    e.picture->color_trc = AVCOL_TRC_BT709;
    e.picture->colorspace = AVCOL_SPC_BT709;
    e.picture->color_range = AVCOL_RANGE_MPEG;
    if ((result = av_frame_get_buffer(e.picture, 0)) < 0) throw fail(describe(result));
    e.opaque.resize(size_t(width) * size_t(height) * 4);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::opaquePixels(std::span<const uint8_t> rgba, bool overWhite, std::span<uint8_t> out) {
    const size_t n = std::min(rgba.size(), out.size()) / 4 * 4;
    for (size_t i = 0; i < n; i += 4) {
        const unsigned a = rgba[i + 3];
        for (size_t c = 0; c < 3; ++c)
            out[i + c] = overWhite ? uint8_t(((255 - a) * 255 + a * rgba[i + c]) / 255) : rgba[i + c];
        out[i + 3] = 255;
    }
}

void VideoWriter::append(std::span<const uint8_t> rgba, bool overWhite) {
    const std::string failure = "could not write frame " + std::to_string(m_frame) + ": ";
    if (!m_encoder) throw RenderError(failure + "the video was cancelled");
    Encoder& e = *m_encoder;
    if (rgba.size() < e.opaque.size()) throw RenderError(failure + "the frame is smaller than the video");
    opaquePixels(rgba, overWhite, e.opaque);

    int result = av_frame_make_writable(e.picture);
    if (result < 0) throw RenderError(failure + describe(result));
    const uint8_t* source[1] = {e.opaque.data()};
    const int sourceStride[1] = {m_width * 4};
    sws_scale(e.scaler, source, sourceStride, 0, m_height, e.picture->data, e.picture->linesize);
    e.picture->pts = m_frame;
    if ((result = avcodec_send_frame(e.codec, e.picture)) < 0 || (result = e.drain()) < 0)
        throw RenderError(failure + e.reason(result));
    ++m_frame;
}

void VideoWriter::finish() {
    const std::string failure = "the video did not finish: ";
    if (!m_encoder) throw RenderError(failure + "it was cancelled");
    Encoder& e = *m_encoder;
    int result = avcodec_send_frame(e.codec, nullptr);
    if (result < 0 || (result = e.drain()) < 0 || (result = av_write_trailer(e.format)) < 0)
        throw RenderError(failure + e.reason(result));
    avio_flush(e.io);
    if (e.io->error < 0 || e.ioError) throw RenderError(failure + e.reason(e.io->error));
    try {
        e.file.commit();
    } catch (const FileError& error) {
        throw RenderError(failure + error.what());
    }
    m_encoder.reset();
}

void VideoWriter::cancel() { m_encoder.reset(); }

} // namespace kestrava
