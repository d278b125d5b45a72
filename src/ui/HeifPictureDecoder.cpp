/*
 * Decodes HEIF-family pictures (HEIC, AVIF and the related brands) through libheif. Reading feeds
 * libheif from a PictureSource via the kReader callbacks, keeping only a byte position. Decode
 * reads the container and takes the primary image, and lets Choose swap in a stored thumbnail when
 * a bound is given. It then decodes to interleaved RGBA and copies the pixels into a QImage. The
 * unique_ptr aliases release each libheif object on every early return.
 */
#include <libheif/heif.h>

#include <memory>

#include "ui/PictureDecoders.h"

namespace quarra {

namespace {

// The callbacks' user data: position is the next byte libheif reads, and source must outlive the
// context that reads from it.
struct Reading {
    PictureSource& source;
    int64_t position = 0;
};

int64_t Position(void* data) { return static_cast<Reading*>(data)->position; }

// Reads exactly size bytes at the position and advances it. 0 means success; -1 means the read
// would pass the source's end or the source returned fewer bytes.
int ReadBytes(void* buffer, size_t size, void* data) {
    auto* r = static_cast<Reading*>(data);
    if (uint64_t(r->position) + size > r->source.Size()) return -1;
    if (r->source.Read(uint64_t(r->position), buffer, size) != int64_t(size)) return -1;
    r->position += int64_t(size);
    return 0;
}

int Seek(int64_t position, void* data) {
    auto* r = static_cast<Reading*>(data);
    // Seeking to exactly Size() is allowed. A zero-byte read there then succeeds, while any larger
    // read fails.
    if (position < 0 || uint64_t(position) > r->source.Size()) return -1;
    r->position = position;
    return 0;
}

// The whole source is present up front, so each request is answered at once: reached for any size
// within Size(), beyond end of file otherwise.
heif_reader_grow_status WaitForSize(int64_t size, void* data) {
    return size >= 0 && uint64_t(size) <= static_cast<Reading*>(data)->source.Size()
               ? heif_reader_grow_status_size_reached
               : heif_reader_grow_status_size_beyond_eof;
}

// Version 1 of the reader interface, which has just these four callbacks.
const heif_reader kReader = {1, Position, ReadBytes, Seek, WaitForSize};

template <typename T, void (*Free)(T*)>
struct Releaser {
    void operator()(T* p) const { Free(p); }
};
using Context = std::unique_ptr<heif_context, Releaser<heif_context, heif_context_free>>;
using Handle = std::unique_ptr<heif_image_handle, Releaser<const heif_image_handle, heif_image_handle_release>>;
using Image = std::unique_ptr<heif_image, Releaser<const heif_image, heif_image_release>>;

// The smallest stored thumbnail that still covers bound, else the picture itself.
Handle Choose(heif_image_handle* primary, const QSize& bound) {
    Handle best;
    if (bound.isValid()) {
        const int count = heif_image_handle_get_number_of_thumbnails(primary);
        // A negative count becomes an empty list, so the loop does nothing.
        std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
        for (heif_item_id id : ids) {
            heif_image_handle* thumb = nullptr;
            if (heif_image_handle_get_thumbnail(primary, id, &thumb).code != heif_error_Ok) continue;
            Handle candidate(thumb);
            const QSize size(heif_image_handle_get_width(thumb), heif_image_handle_get_height(thumb));
            // A thumbnail qualifies when either side reaches the bound: for a 400x300 bound, a
            // 320x320 thumbnail qualifies by its height alone.
            const bool covers = size.width() >= bound.width() || size.height() >= bound.height();
            // Among qualifying thumbnails the narrowest wins; every candidate not kept is released
            // as it leaves scope.
            if (covers && (!best || size.width() < heif_image_handle_get_width(best.get()))) best = std::move(candidate);
        }
    }
    return best;
}

class HeifPictureDecoder : public IPictureDecoder {
public:
    bool Recognises(const QByteArray& head, const QString& suffix) const override {
        if (suffix == "heic" || suffix == "heif" || suffix == "avif" || suffix == "hif") return true;
        // In an ISO base media file, bytes 4 to 7 are the first box's type, "ftyp", and bytes 8 to
        // 11 are its major brand.
        return head.mid(4, 4) == "ftyp" && IsHeifBrand(head.mid(8, 4));
    }

    QImage Decode(PictureSource& source, const QSize& bound) const override {
        Reading reading{source};
        Context context(heif_context_alloc());
        if (!context || heif_context_read_from_reader(context.get(), &kReader, &reading, nullptr).code != heif_error_Ok)
            return {};
        heif_image_handle* primaryHandle = nullptr;
        if (heif_context_get_primary_image_handle(context.get(), &primaryHandle).code != heif_error_Ok) return {};
        Handle primary(primaryHandle);
        Handle chosen = Choose(primary.get(), bound);
        heif_image* decoded = nullptr;
        const heif_error e = heif_decode_image(chosen ? chosen.get() : primary.get(), &decoded, heif_colorspace_RGB,
                                               heif_chroma_interleaved_RGBA, nullptr);
        Image image(decoded);
        if (e.code != heif_error_Ok || !image) return {};
        int stride = 0;
        const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
        const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
        const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
        // RGBA takes four bytes per pixel, so a stride below width*4 cannot hold a row.
        if (!plane || width <= 0 || height <= 0 || stride < width * 4) return {};
        // The QImage only wraps libheif's plane, which is freed with image when Decode returns;
        // copy() gives the result its own pixels.
        return QImage(plane, width, height, stride, QImage::Format_RGBA8888).copy();
    }
};

}  // namespace

bool IsHeifBrand(const QByteArray& brand) {
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1", "avif", "avis"};
    for (const char* b : brands)
        if (brand == b) return true;
    return false;
}

std::unique_ptr<IPictureDecoder> MakeHeifPictureDecoder() { return std::make_unique<HeifPictureDecoder>(); }

}  // namespace quarra
