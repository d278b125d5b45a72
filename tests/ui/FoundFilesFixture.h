/*
 * Keeps test files in memory as found-file nodes and hands out a reader over them, plus helpers
 * that load sample files from the source tree and compare two pictures. Add builds and owns each
 * node and stores its bytes under the node's address. Reader returns a closure that looks those
 * bytes up under the same mutex, so it can run on another thread while Add is called. Returned
 * node pointers stay valid for the life of the MemoryFiles object.
 */
#pragma once
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "model/FileNode.h"
#include "model/MyFileProperties.h"
#include "ui/PictureDecoder.h"

namespace quarra::test {

// Found files whose bytes live in memory, read the way ScanSession::ReadFileContents reads them:
// up to the declared size, zeros past the stored bytes, -1 for a file marked unreadable.
class MemoryFiles {
public:
    // size < 0: the size of data.
    const CFileNode* Add(const QString& name, QByteArray data, uint16_t attributes = 0, int64_t size = -1,
                         int validMask = ValidMaskFileSystem) {
        auto properties = std::make_unique<CMyFileProperties>();
        properties->SetName(name.toStdU16String());
        // A declared size above the data's length makes reads pad with zeros; a smaller one cuts
        // the data short.
        properties->SetSize(size < 0 ? uint64_t(data.size()) : uint64_t(size));
        properties->SetAttributes(attributes);
        properties->SetValidMask(validMask);
        auto node = std::make_unique<CFileNode>();
        node->SetFileProperties(std::move(properties));
        // The map and vector are shared with reader closures that may run on other threads.
        std::lock_guard lock(m_mutex);
        m_bytes[node.get()] = std::move(data);
        m_nodes.push_back(std::move(node));
        return m_nodes.back().get();
    }
    void MarkUnreadable(const CFileNode* node) { m_unreadable.push_back(node); }

    // Called before every read, on the reading thread (to slow or watch the reader).
    std::function<void(const CFileNode&)> beforeRead;
    std::atomic<int> reads{0};

    FileBytesReader Reader() {
        return [this](const CFileNode& node, uint64_t offset, uint8_t* buffer, size_t length) -> int64_t {
            ++reads;
            if (beforeRead) beforeRead(node);
            QByteArray data;
            {
                std::lock_guard lock(m_mutex);
                for (const CFileNode* u : m_unreadable)
                    if (u == &node) return -1;
                // The bytes are copied under the lock so the copying into the caller's buffer
                // happens after it is released.
                data = m_bytes.at(&node);
            }
            const uint64_t size = node.GetFileProperties()->GetSize();
            // Reads at or past the declared size return 0 bytes, as at end of file.
            if (offset >= size) return 0;
            // With size 16, 10 stored bytes, offset 8 and length 100: n is 8, all 8 are zeroed, 2
            // are copied, and 8 is returned.
            const size_t n = size_t(std::min<uint64_t>(length, size - offset));
            std::memset(buffer, 0, n);
            if (offset < uint64_t(data.size()))
                std::memcpy(buffer, data.constData() + offset, std::min<size_t>(n, size_t(data.size() - offset)));
            return int64_t(n);
        };
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CFileNode>> m_nodes;
    std::unordered_map<const CFileNode*, QByteArray> m_bytes;
    std::vector<const CFileNode*> m_unreadable;
};

// Yields an empty array when the file cannot be opened, which callers can test with isEmpty.
inline QByteArray ReadTestFile(const QString& relative) {
    QFile file(QStringLiteral(QUARRA_SOURCE_DIR "/tests/data/") + relative);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Mean difference per colour channel of two pictures of the same size (0 to 255).
inline double MeanDifference(const QImage& a, const QImage& b) {
    // Both pictures are converted so pixel() returns comparable RGB values; b must be at least as
    // large as a.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    // 0 means identical colour channels; 255 means every channel differs by the full range.
    return sum / (3.0 * x.width() * x.height());
}

}  // namespace quarra::test
