/*
 * Makes thumbnails on one loader thread started by the constructor. Request pushes a (row, node)
 * pair onto the front of a bounded deque. Run takes the front pair, decodes it outside the mutex,
 * stores the image in the row map and posts Deliver back to the object's thread, which emits
 * ThumbnailReady. One mutex guards the queue, map, flags, current row and generation. Clear moves
 * the generation on so that work in flight is discarded.
 */
#include "ui/ThumbThreadCache.h"

#include <QMetaObject>
#include <algorithm>

#include "model/FileNode.h"
#include "model/IFileProperties.h"

namespace quarra {

ThumbThreadCache::ThumbThreadCache(FileBytesReader reader, QSize thumbnailSize, QObject* parent)
    : QObject(parent), m_reader(std::move(reader)), m_size(thumbnailSize) {
    m_loader = std::thread([this] { Run(); });
}

ThumbThreadCache::~ThumbThreadCache() { Stop(); }

bool ThumbThreadCache::Wanted(const CFileNode* node) {
    const IFileProperties* properties = node ? node->GetFileProperties() : nullptr;
    // Missing properties and empty files get no thumbnail. The directory and encrypted bits count
    // only when the valid mask says the attributes were read.
    if (!properties || properties->GetSize() == 0) return false;
    if ((properties->GetValidMask() & ValidAttributes) &&
        (properties->GetAttributes() & (FileAttrDirectory | FileAttrEncrypted))) {
        return false;
    }
    if (properties->GetSize() <= MaxPictureBytes) return true;
    const QString name = QString::fromUtf16(properties->GetName(), properties->GetNameLength());
    const qsizetype dot = name.lastIndexOf(u'.');
    // Past the size limit only the lowercased extension after the last dot decides: "Shot.NEF"
    // checks "nef". A name without a dot gets nothing.
    return dot >= 0 && ReadsOnlyWhatItNeeds(name.mid(dot + 1).toLower());
}

void ThumbThreadCache::Request(int row, const CFileNode* node) {
    std::lock_guard lock(m_mutex);
    // A row already in the map, whether done or failed, is never queued twice; neither is the row
    // being decoded.
    if (m_stop || m_cache.count(row) || row == m_current) return;
    if (!Wanted(node)) {
        // Marked failed at once with a null image, so Failed is true without a trip through the
        // loader.
        m_cache.emplace(row, QImage());
        return;
    }
    // Asked again, the row is visible again: it moves to the front.
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [row](const auto& r) { return r.first == row; }),
                  m_queue.end());
    m_queue.emplace_front(row, node);
    // With more than MaxQueued waiting, the oldest request at the back is dropped without a cache
    // entry, so a later Request can queue it again.
    if (m_queue.size() > MaxQueued) m_queue.pop_back();
    m_wake.notify_one();
}

QImage ThumbThreadCache::Thumbnail(int row) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_cache.find(row);
    return it == m_cache.end() ? QImage() : it->second;
}

bool ThumbThreadCache::Failed(int row) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_cache.find(row);
    return it != m_cache.end() && it->second.isNull();
}

size_t ThumbThreadCache::Queued() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void ThumbThreadCache::Clear() {
    std::unique_lock lock(m_mutex);
    m_queue.clear();
    m_cache.clear();
    ++m_generation;  // the thumbnail being made gives up at its next read
    // Once this returns, Run has stopped using the old node: Run clears m_current and notifies
    // m_idle after every decode.
    m_idle.wait(lock, [this] { return m_current < 0; });
}

void ThumbThreadCache::Pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void ThumbThreadCache::Resume() {
    std::lock_guard lock(m_mutex);
    m_paused = false;
    m_wake.notify_one();
}

void ThumbThreadCache::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_queue.clear();
        m_wake.notify_one();
    }
    if (m_loader.joinable()) m_loader.join();
}

void ThumbThreadCache::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || (!m_paused && !m_queue.empty()); });
        if (m_stop) break;
        const int row = m_queue.front().first;
        const CFileNode* node = m_queue.front().second;
        m_queue.pop_front();
        // The generation is read under the lock before unlocking, so a Clear during decoding makes
        // the check below throw the result away.
        const uint64_t generation = m_generation;
        m_current = row;
        lock.unlock();

        // Decoded without the lock, so painting never waits for a picture.
        PictureSource source(m_reader, *node, [this, generation] {
            std::lock_guard guard(m_mutex);
            return m_stop || m_generation != generation;
        });
        QImage image = DecodePicture(source, m_size);

        lock.lock();
        m_current = -1;
        m_idle.notify_all();
        // A stopped or cleared cache keeps nothing. The row stays uncached, so it can be requested
        // afresh.
        if (m_stop || m_generation != generation) continue;
        m_cache[row] = std::move(image);
        // Queued to this object's thread, so ThumbnailReady is emitted there rather than on the
        // loader.
        QMetaObject::invokeMethod(this, [this, row, generation] { Deliver(row, generation); }, Qt::QueuedConnection);
    }
    // Reached only on stop; this releases any Clear still waiting.
    m_current = -1;
    m_idle.notify_all();
}

// Checked again because a Clear can come between posting and running, when the row number may
// already stand for another file.
void ThumbThreadCache::Deliver(int row, uint64_t generation) {
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation) return;  // the folder changed meanwhile
    }
    emit ThumbnailReady(row);
}

}  // namespace quarra
