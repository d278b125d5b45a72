/*
 * Decodes found files into pictures without writing them anywhere: PictureSource reads bytes on
 * demand through a FileBytesReader, clipped to the file's size and refused once cancellation is
 * asked. DecodePicture reads the first 64 bytes, tries each decoder family that recognises them or
 * the suffix, with Qt's readers last, and fits the first non-empty picture into the bound. The
 * decoder list is built once, on first use, and shared by all later calls.
 */
#include "ui/PictureDecoder.h"

#include <QFileInfo>
#include <cmath>
#include <memory>
#include <vector>

#include "model/FileNode.h"
#include "model/IFileProperties.h"
#include "ui/PictureDecoders.h"

namespace quarra {

namespace {

// Empty without properties or a name, and for names without a dot; "a.b.JPG" gives "jpg" and
// "photo." gives "".
QString LowerSuffix(const CFileNode& node) {
    const IFileProperties* properties = node.GetFileProperties();
    if (!properties || !properties->GetName()) return {};
    const QString name = QString::fromUtf16(properties->GetName(), properties->GetNameLength());
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

const std::vector<std::unique_ptr<IPictureDecoder>>& Decoders() {
    // A function-local static, so the list is built once even when the first calls come from
    // several threads; its order is the order in which decoders are tried.
    static const auto decoders = [] {
        std::vector<std::unique_ptr<IPictureDecoder>> list;
        list.push_back(MakeRawPictureDecoder());
        list.push_back(MakeHeifPictureDecoder());
        list.push_back(MakeClipFrameDecoder());
        list.push_back(MakeQtPictureDecoder());
        return list;
    }();
    return decoders;
}

}  // namespace

PictureSource::PictureSource(FileBytesReader reader, const CFileNode& node, std::function<bool()> cancelled)
    : m_reader(std::move(reader)), m_node(node), m_cancelled(std::move(cancelled)), m_suffix(LowerSuffix(node)) {
    if (const IFileProperties* properties = node.GetFileProperties()) m_size = properties->GetSize();
}

int64_t PictureSource::Read(uint64_t offset, void* buffer, size_t length) {
    // Checked before every read, so a decoder stops at its next read; a missing reader also gives
    // -1.
    if (Cancelled() || !m_reader) return -1;
    if (offset >= m_size) return 0;
    // Reads never pass the file's end: size 100, offset 90 and length 64 ask the reader for 10
    // bytes.
    length = static_cast<size_t>(std::min<uint64_t>(length, m_size - offset));
    const int64_t got = m_reader(m_node, offset, static_cast<uint8_t*>(buffer), length);
    // Only positive counts are added; failed reads and reads at the end add nothing.
    if (got > 0) m_bytesRead += static_cast<uint64_t>(got);
    return got;
}

QByteArray PictureSource::Head(size_t count) {
    QByteArray head(static_cast<qsizetype>(count), '\0');
    const int64_t got = Read(0, head.data(), count);
    // A failed or empty read leaves an empty array, which DecodePicture treats as an unreadable
    // file.
    head.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    return head;
}

QSize FitInside(const QSize& size, const QSize& bound) {
    // Empty sizes come back unchanged, so the divisions below never divide by a zero height.
    if (size.isEmpty() || bound.isEmpty()) return size;
    // Strictly smaller in both sides stays as it is; a picture touching the bound on one side is
    // scaled, which gives its size back when the other side already fits.
    if (size.width() < bound.width() && size.height() < bound.height()) return size;
    const double aspect = double(size.width()) / size.height();
    // The wider of the two fixes the width: 4000x3000 into 800x800 has aspect 1.333 > 1, so it
    // becomes 800 x lround(600) = 800x600.
    if (aspect > double(bound.width()) / bound.height()) {
        return {bound.width(), std::max(1, int(std::lround(bound.width() / aspect)))};
    }
    return {std::max(1, int(std::lround(bound.height() * aspect))), bound.height()};
}

QImage DecodePicture(PictureSource& source, const QSize& bound) {
    if (source.Size() == 0) return {};
    const QByteArray head = source.Head(64);
    if (head.isEmpty()) return {};
    const auto& decoders = Decoders();
    // The recognising families, then Qt's readers, which also know formats by their bytes alone.
    // Other families never see bytes they did not recognise: probing random data costs too much.
    std::vector<const IPictureDecoder*> order;
    for (const auto& d : decoders)
        if (d->Recognises(head, source.Suffix()) || &d == &decoders.back()) order.push_back(d.get());
    for (const IPictureDecoder* decoder : order) {
        // Cancellation is also checked between decoders, not only inside their reads.
        if (source.Cancelled()) return {};
        QImage image;
        try {
            image = decoder->Decode(source, bound);
        } catch (...) {
            image = {};
        }
        if (image.isNull() || image.width() == 0 || image.height() == 0) continue;
        // An invalid bound, such as a default QSize, keeps the natural size; otherwise a decoder's
        // larger result is scaled down here.
        if (bound.isValid()) {
            const QSize fit = FitInside(image.size(), bound);
            // FitInside already kept the aspect ratio, so the exact fitted size is requested.
            if (fit != image.size()) image = image.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        return image;
    }
    return {};
}

bool IsRawSuffix(const QString& suffix) {
    static const QStringList kinds = {"3fr", "arw", "cr2", "cr3", "crw", "dcr", "dng", "erf", "kdc", "mef", "mos", "mrw",
                                      "nef", "nrw", "orf", "pef", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};
    return kinds.contains(suffix);
}

bool IsClipSuffix(const QString& suffix) {
    static const QStringList kinds = {"3g2", "3gp", "avi", "m2ts", "m4v", "mkv", "mov", "mp4", "mts", "mxf"};
    return kinds.contains(suffix);
}

// Only raw and clip suffixes; HEIF and ordinary picture suffixes answer false.
bool ReadsOnlyWhatItNeeds(const QString& suffix) { return IsRawSuffix(suffix) || IsClipSuffix(suffix); }

}  // namespace quarra
