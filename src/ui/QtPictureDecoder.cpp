/*
 * Decodes the common picture formats with Qt's image readers, which read the found file through a
 * random-access QIODevice that passes each read on to the PictureSource at the device's current
 * position. Recognises matches the file head against fixed leading bytes. Decode takes the
 * reader's natural size and, when a bound is given, asks for a scaled size that fits it, allowing
 * for an orientation that swaps width and height.
 */
#include <QIODevice>
#include <QImageReader>

#include "ui/PictureDecoders.h"

namespace quarra {

namespace {

// A found file as a random-access device, so Qt's readers fetch only what they ask for.
class PictureSourceDevice : public QIODevice {
public:
    // Opened read-only at construction, so QImageReader can read from it at once.
    explicit PictureSourceDevice(PictureSource& source) : m_source(source) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return false; }
    qint64 size() const override { return static_cast<qint64>(m_source.Size()); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (maxSize <= 0) return 0;
        const int64_t got = m_source.Read(static_cast<uint64_t>(pos()), data, static_cast<size_t>(maxSize));
        // A negative count from the source becomes -1, which Qt treats as a read error; a short
        // count is passed on unchanged.
        return got < 0 ? -1 : got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    PictureSource& m_source;
};

class QtPictureDecoder : public IPictureDecoder {
public:
    bool Recognises(const QByteArray& head, const QString&) const override {
        static const QByteArray signatures[] = {QByteArray("\xFF\xD8\xFF"), QByteArray("\x89PNG"), QByteArray("GIF8"),
                                                QByteArray("BM"), QByteArray("II*\0", 4), QByteArray("MM\0*", 4),
                                                QByteArray("\0\0\1\0", 4)};
        for (const QByteArray& signature : signatures)
            if (head.startsWith(signature)) return true;
        return head.startsWith("RIFF") && head.mid(8, 4) == "WEBP";
    }

    QImage Decode(PictureSource& source, const QSize& bound) const override {
        PictureSourceDevice device(source);
        QImageReader reader(&device);
        reader.setAutoTransform(true);
        const QSize natural = reader.size();
        if (bound.isValid() && natural.isValid()) {
            // The bound is for the turned picture; the reader scales before it turns.
            const bool turned = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
            // The fit is worked out on the size as shown (transposed when turned a quarter) and
            // transposed back, because setScaledSize applies before the turn.
            const QSize fit = FitInside(turned ? natural.transposed() : natural, bound);
            if (fit.isValid() && fit != natural) reader.setScaledSize(turned ? fit.transposed() : fit);
        }
        QImage image;
        // Any read failure gives a null QImage.
        if (!reader.read(&image)) return {};
        return image;
    }
};

}  // namespace

std::unique_ptr<IPictureDecoder> MakeQtPictureDecoder() { return std::make_unique<QtPictureDecoder>(); }

}  // namespace quarra
