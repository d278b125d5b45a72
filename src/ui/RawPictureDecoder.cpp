/*
 * Shows camera raw files by asking LibRaw for the preview the camera embedded. LibRaw reads
 * through SourceStream, which keeps its own position and turns each stdio-style call into reads
 * from the PictureSource. A JPEG preview is decoded by Qt and scaled to fit the bound, an 8-bit
 * three-colour bitmap is copied into an RGB888 image, and the result is then turned by LibRaw's
 * flip value.
 */
#include <libraw/libraw.h>

#include <QBuffer>
#include <QImageReader>
#include <QTransform>
#include <cstring>

#include "ui/PictureDecoders.h"

namespace quarra {

namespace {

// LibRaw reads the found file through this, so only the parts it parses are fetched.
class SourceStream : public LibRaw_abstract_datastream {
public:
    explicit SourceStream(PictureSource& source) : m_source(source) {}
    int valid() override { return 1; }
    // Returns whole items, as fread does: with size 4 and 10 bytes got, it returns 2 yet advances
    // the position by all 10. A byte count that would overflow size_t, and any failed or empty
    // read, return 0.
    int read(void* buffer, size_t size, size_t count) override {
        if (size == 0 || count == 0) return 0;
        if (count > SIZE_MAX / size) return 0;
        const int64_t got = m_source.Read(uint64_t(m_position), buffer, size * count);
        if (got <= 0) return 0;
        m_position += got;
        return int(size_t(got) / size);
    }
    int seek(INT64 offset, int whence) override {
        // An unknown whence counts from 0. Overflow is checked before the addition; a negative
        // target fails, and one beyond the end is clamped to the size.
        INT64 base = whence == SEEK_CUR ? m_position : whence == SEEK_END ? size() : 0;
        if (offset > 0 && base > INT64_MAX - offset) return -1;
        const INT64 target = base + offset;
        if (target < 0) return -1;
        m_position = std::min<INT64>(target, size());
        return 0;
    }
    INT64 tell() override { return m_position; }
    INT64 size() override { return INT64(m_source.Size()); }
    int get_char() override {
        unsigned char c = 0;
        return read(&c, 1, 1) == 1 ? c : -1;
    }
    // Works like fgets: stops after a line feed or at capacity-1 bytes, always ends the text with
    // a zero, and returns null only when nothing was read.
    char* gets(char* text, int capacity) override {
        if (capacity <= 0) return nullptr;
        int n = 0;
        while (n < capacity - 1) {
            const int c = get_char();
            if (c < 0) break;
            text[n++] = char(c);
            if (c == '\n') break;
        }
        text[n] = '\0';
        return n ? text : nullptr;
    }
    int scanf_one(const char* format, void* value) override {
        // One whitespace-separated token, as the formats that ask for it write numbers.
        char token[64];
        int n = 0, c;
        // Leading whitespace is skipped and the token is cut at 63 characters; the character that
        // ends the token is consumed and not put back, and -1 means no token was left.
        while ((c = get_char()) >= 0 && std::strchr(" \t\r\n", c)) {}
        while (c >= 0 && !std::strchr(" \t\r\n", c) && n < int(sizeof token) - 1) {
            token[n++] = char(c);
            c = get_char();
        }
        token[n] = '\0';
        return n ? std::sscanf(token, format, value) : -1;
    }
    int eof() override { return m_position >= size(); }
    void* make_jas_stream() override { return nullptr; }

private:
    PictureSource& m_source;
    INT64 m_position = 0;
};

// Flip 3 turns half a turn, 5 and 6 a quarter turn each way; every other value, 0 included, leaves
// the image as it is.
QImage TurnAsShot(QImage image, int flip) {
    switch (flip) {
    case 3: return image.transformed(QTransform().rotate(180));
    case 5: return image.transformed(QTransform().rotate(270));
    case 6: return image.transformed(QTransform().rotate(90));
    default: return image;
    }
}

// Camera raw files show the preview the camera embedded; the sensor data is never developed.
class RawPictureDecoder : public IPictureDecoder {
public:
    bool Recognises(const QByteArray& head, const QString& suffix) const override {
        // A raw suffix is enough on its own; otherwise the head is matched against fixed leading
        // bytes.
        if (IsRawSuffix(suffix)) return true;
        static const QByteArray signatures[] = {QByteArray("FUJIFILMCCD-RAW"), QByteArray("IIRO"), QByteArray("IIRS"),
                                                QByteArray("IIU\0", 4), QByteArray("FOVb")};
        for (const QByteArray& s : signatures)
            if (head.startsWith(s)) return true;
        if (head.startsWith(QByteArray("II*\0", 4)) && head.mid(8, 2) == "CR") return true;  // CR2
        return head.mid(4, 8) == "ftypcrx ";                                                   // CR3
    }

    QImage Decode(PictureSource& source, const QSize& bound) const override {
        auto raw = std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE);
        SourceStream stream(source);
        // If either step fails, the result is a null image.
        if (raw->open_datastream(&stream) != LIBRAW_SUCCESS || raw->unpack_thumb() != LIBRAW_SUCCESS) return {};
        int error = 0;
        libraw_processed_image_t* thumb = raw->dcraw_make_mem_thumb(&error);
        if (!thumb) return {};
        QImage image;
        if (thumb->type == LIBRAW_IMAGE_JPEG) {
            // fromRawData does not copy, so the bytes stay owned by thumb, which is freed only
            // after the reader has finished.
            QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(thumb->data), qsizetype(thumb->data_size));
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer, "jpeg");
            const QSize natural = reader.size();
            if (bound.isValid() && natural.isValid()) reader.setScaledSize(FitInside(natural, bound));
            image = reader.read();
        } else if (thumb->type == LIBRAW_IMAGE_BITMAP && thumb->bits == 8 && thumb->colors == 3 &&
                   uint64_t(thumb->width) * thumb->height * 3 <= thumb->data_size) {
            image = QImage(thumb->data, thumb->width, thumb->height, thumb->width * 3, QImage::Format_RGB888).copy();
        }
        LibRaw::dcraw_clear_mem(thumb);
        // The flip is read after decoding and applied to whichever image came out.
        return TurnAsShot(std::move(image), raw->imgdata.sizes.flip);
    }
};

}  // namespace

std::unique_ptr<IPictureDecoder> MakeRawPictureDecoder() { return std::make_unique<RawPictureDecoder>(); }

}  // namespace quarra
