#pragma once
#include <QImage>
#include <QObject>
#include <QSize>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "ui/PictureDecoder.h"

namespace quarra {

// Thumbnails of the rows of one folder, made on a loader thread: the newest request first, at most
// MaxQueued waiting (fast scrolling drops the stale ones), each row decoded once until Clear.
// Bytes come through the reader into memory; nothing is written to disk.
class ThumbThreadCache : public QObject {
    Q_OBJECT
public:
    static constexpr size_t MaxQueued = 40;
    // Larger files get no thumbnail, except kinds whose decoder reads only a preview or a frame.
    static constexpr uint64_t MaxPictureBytes = 15ull * 1024 * 1024;

    ThumbThreadCache(FileBytesReader reader, QSize thumbnailSize, QObject* parent = nullptr);
    ~ThumbThreadCache() override;  // asks the loader to stop and joins it

    // Queues a row's thumbnail in front of the others. Rows that can have none (folders, encrypted,
    // empty or too large files) are marked failed at once; rows done or waiting are left alone.
    void Request(int row, const CFileNode* node);
    QImage Thumbnail(int row) const;  // null until ready
    bool Failed(int row) const;       // no decoder could read it: show the type icon
    // A new folder: queue and cache forgotten. Waits for a thumbnail being made to be given up, so
    // the nodes of the old rows may be freed once it returns.
    void Clear();
    void Pause();  // the loader finishes the thumbnail it is making and then waits
    void Resume();
    void Stop();  // asks the loader to stop and joins it; Request does nothing afterwards
    size_t Queued() const;

    // Whether a node can have a thumbnail at all.
    static bool Wanted(const CFileNode* node);

signals:
    // A row's entry is ready (a picture or failed); emitted on the cache's own thread.
    void ThumbnailReady(int row);

private:
    void Run();
    void Deliver(int row, uint64_t generation);

    FileBytesReader m_reader;
    QSize m_size;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the loader waits for work or stop
    std::condition_variable m_idle;  // Clear waits for the current thumbnail to be given up
    std::deque<std::pair<int, const CFileNode*>> m_queue;
    std::unordered_map<int, QImage> m_cache;  // a null image marks a failed row
    bool m_paused = false;
    bool m_stop = false;
    uint64_t m_generation = 0;  // moves on every Clear
    int m_current = -1;         // row being made, -1 when none
    std::thread m_loader;
};

}  // namespace quarra
