#pragma once
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>

namespace quarra {

class CFileNode;

// Reads a found file's bytes; the shape of ScanSession::ReadFileContents.
using FileBytesReader = std::function<int64_t(const CFileNode&, uint64_t offset, uint8_t* buffer, size_t length)>;

// The bytes of one found file for a decoder, read on demand through the reader, never copied to a
// file. Once cancelled() answers true every further read fails, so a decoder gives up at its next read.
class PictureSource {
public:
    PictureSource(FileBytesReader reader, const CFileNode& node, std::function<bool()> cancelled = {});

    uint64_t Size() const { return m_size; }
    // Lower-case text after the name's last dot ("" without one).
    const QString& Suffix() const { return m_suffix; }
    // Up to length bytes from offset; fewer at the end; -1 when cancelled or nothing could be read.
    int64_t Read(uint64_t offset, void* buffer, size_t length);
    // The first bytes (up to count), for telling formats apart.
    QByteArray Head(size_t count);
    // Bytes handed out so far (a progress figure; repeated reads count again).
    uint64_t BytesRead() const { return m_bytesRead; }
    bool Cancelled() const { return m_cancelled && m_cancelled(); }

private:
    FileBytesReader m_reader;
    const CFileNode& m_node;
    std::function<bool()> m_cancelled;
    uint64_t m_size = 0;
    uint64_t m_bytesRead = 0;
    QString m_suffix;
};

// One family of formats. A decoder reads only what it needs through the source.
class IPictureDecoder {
public:
    virtual ~IPictureDecoder() = default;
    // True when the first bytes or the suffix say the file is of this decoder's formats.
    virtual bool Recognises(const QByteArray& head, const QString& suffix) const = 0;
    // The picture, or a null image. bound, when valid, is the box the caller will fit the picture
    // into: a decoder may decode at a smaller size that still covers it.
    virtual QImage Decode(PictureSource& source, const QSize& bound) const = 0;
};

// The size a picture of size takes in bound: unchanged when it is smaller in both dimensions, else
// scaled to fit keeping its aspect ratio (each side rounded to the nearest pixel, at least 1).
QSize FitInside(const QSize& size, const QSize& bound);

// Decodes a found file with the first decoder that recognises it, then any other that may; the
// result is fitted into bound when bound is valid, else left at its natural size. Null when no
// decoder can read it. Never throws.
QImage DecodePicture(PictureSource& source, const QSize& bound);

// Thumbnails of files of these kinds are worth trying above the general size bound: their decoders
// read only an embedded preview or a first frame, not the whole file.
bool ReadsOnlyWhatItNeeds(const QString& suffix);

}  // namespace quarra
