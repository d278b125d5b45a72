extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "ui/PictureDecoders.h"

namespace quarra {

namespace {

constexpr int kIoBufferSize = 64 * 1024;
// A clip whose first picture is not among its first packets is not worth reading further for a thumbnail.
constexpr int kMaxPackets = 600;

// The read cursor shared by FFmpeg's callbacks: ReadPacket moves it forward by what it got and
// SeekTo sets it, while the source is read at that absolute offset each time.
struct Reading {
    PictureSource& source;
    int64_t position = 0;
};

// Maps the source's answer to FFmpeg's codes: a negative result becomes EIO, zero bytes becomes
// end of file, anything else is the count read.
int ReadPacket(void* opaque, uint8_t* buffer, int size) {
    auto* r = static_cast<Reading*>(opaque);
    if (size <= 0) return 0;
    const int64_t got = r->source.Read(uint64_t(r->position), buffer, size_t(size));
    if (got < 0) return AVERROR(EIO);
    if (got == 0) return AVERROR_EOF;
    r->position += got;
    return int(got);
}

int64_t SeekTo(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<Reading*>(opaque);
    const int64_t size = int64_t(r->source.Size());
    // AVSEEK_SIZE only asks for the total size; the cursor stays where it is.
    if (whence & AVSEEK_SIZE) return size;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = r->position; break;
    case SEEK_END: base = size; break;
    default: return -1;
    }
    // Rejects a target that would overflow int64 or fall before 0; e.g. SEEK_CUR at 100 with
    // offset -200 gives -100, so -1 is returned and the cursor stays at 100.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    r->position = base + offset;
    return r->position;
}

struct IoFree {
    void operator()(AVIOContext* io) const {
        if (!io) return;
        // The buffer is freed through the context's own pointer, since FFmpeg may have swapped the
        // buffer it was given for another.
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct InputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

QImage ToImage(const AVFrame& frame, const QSize& bound) {
    if (frame.width <= 0 || frame.height <= 0) return {};
    // An invalid bound means full size, otherwise FitInside chooses the size; swscale converts any
    // pixel format to packed RGB24 in the same pass.
    const QSize size = bound.isValid() ? FitInside(QSize(frame.width, frame.height), bound) : QSize(frame.width, frame.height);
    std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format),
                                                                 size.width(), size.height(), AV_PIX_FMT_RGB24,
                                                                 SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return {};
    QImage image(size, QImage::Format_RGB888);
    if (image.isNull()) return {};
    // RGB24 has a single plane, so only the first plane and stride are set; the stride comes from
    // QImage, which pads each line to 4 bytes.
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    // Fewer rows than the target height count as failure rather than yielding a partly filled
    // image.
    if (sws_scale(scale.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) != size.height()) return {};
    return image;
}

// The first picture of a clip: MP4, MOV, 3GP, AVI, MTS and whatever else FFmpeg reads.
class ClipFrameDecoder : public IPictureDecoder {
public:
    ClipFrameDecoder() { av_log_set_level(AV_LOG_QUIET); }  // damaged clips would fill the terminal

    bool Recognises(const QByteArray& head, const QString& suffix) const override {
        if (IsClipSuffix(suffix)) return true;
        const QByteArray box = head.mid(4, 4);
        // An ftyp box also starts HEIF images and the 'crx ' brand, which this decoder declines.
        if (box == "ftyp") return !IsHeifBrand(head.mid(8, 4)) && head.mid(8, 4) != "crx ";
        if (box == "moov" || box == "mdat" || box == "wide" || box == "free") return true;
        return head.startsWith("RIFF") && head.mid(8, 4) == "AVI ";
    }

    QImage Decode(PictureSource& source, const QSize& bound) const override {
        Reading reading{source};
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
        if (!buffer) return {};
        // Read-only (write flag 0, no write callback), with reading as the callbacks' opaque
        // pointer; reading is declared first, so it outlives every FFmpeg object below.
        std::unique_ptr<AVIOContext, IoFree> io(avio_alloc_context(buffer, kIoBufferSize, 0, &reading, ReadPacket, nullptr, SeekTo));
        if (!io) {
            av_free(buffer);
            return {};
        }
        AVFormatContext* format = avformat_alloc_context();
        if (!format) return {};
        format->pb = io.get();
        // CUSTOM_IO marks pb as the caller's, so closing the input leaves io to its own deleter.
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_open_input(&format, nullptr, nullptr, nullptr) < 0) return {};  // frees format on failure
        std::unique_ptr<AVFormatContext, InputClose> input(format);
        if (avformat_find_stream_info(format, nullptr) < 0) return {};
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (stream < 0 || !codec) return {};
        std::unique_ptr<AVCodecContext, CodecFree> decoder(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), format->streams[stream]->codecpar) < 0) return {};
        // A single thread: with frame threading the first picture may come out only after several
        // more packets.
        decoder->thread_count = 1;
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return {};
        std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
        std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
        if (!frame || !packet) return {};
        // Every packet read counts, other streams' too, so a clip with many audio packets before
        // its first picture also stops after 600.
        for (int packets = 0; packets < kMaxPackets; ++packets) {
            const bool end = av_read_frame(format, packet.get()) < 0;
            if (!end && packet->stream_index != stream) {
                av_packet_unref(packet.get());
                continue;
            }
            // At the end a null packet puts the decoder into draining, so a frame it still holds
            // can come out.
            const int sent = avcodec_send_packet(decoder.get(), end ? nullptr : packet.get());
            av_packet_unref(packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && !end) continue;  // a damaged packet: try the next
            if (avcodec_receive_frame(decoder.get(), frame.get()) == 0) return ToImage(*frame, bound);
            if (end || source.Cancelled()) break;
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<IPictureDecoder> MakeClipFrameDecoder() { return std::make_unique<ClipFrameDecoder>(); }

}  // namespace quarra
