/*
 * Keeps log text in a named shared-memory block that several processes map. Each access takes a
 * named inter-process lock whose name comes from the block name. The creator maps the block and
 * zeroes the used length. Write appends under the lock, and SaveAsFile copies the text out and
 * resets the length. Only the creator removes the name when it is destroyed.
 */
#include "log/FMappingLog.h"

#include <cstring>
#include <utility>

#include "log/FileLog.h"
#include "platform/InterProcessLock.h"
#include "platform/StateDirectory.h"

namespace quarra {
namespace {

// The block starts with a 4-byte used length; the text gets the remaining 131068 bytes.
constexpr uint32_t HeaderSize = 4;
constexpr uint32_t TextCapacity = CFMappingLog::BlockSize - HeaderSize;

}  // namespace

std::string CFMappingLog::DefaultName() { return "/" + PerUserName("quarra-log"); }

CFMappingLog::CFMappingLog(int mode, std::string name) : m_name(std::move(name)), m_mode(mode) {
    // For example, "/quarra-log-u" gives "quarra-log-u.lock". A name of one character or less
    // falls back to "quarra-log.lock".
    m_lockName = (m_name.size() > 1 ? m_name.substr(1) : std::string("quarra-log")) + ".lock";
    // Any other mode leaves the block unmapped, so every method then returns false or 0.
    if (mode != ModeCreate && mode != ModeOpen) return;
    const auto how = mode == ModeCreate ? CSharedMemory::Mode::Create : CSharedMemory::Mode::OpenExisting;
    // Only a creator that mapped the block resets it; an opener keeps the text already there.
    if (m_block.Map(m_name, BlockSize, how) != 0 || mode != ModeCreate) return;
    CInterProcessLock lock;
    // If the lock is not had in time, the length is left as it was.
    if (lock.Lock(m_lockName, LockWait)) StoreUsed(0);
}

CFMappingLog::~CFMappingLog() {
    if (m_mode == ModeCreate && IsMapped()) CSharedMemory::Remove(m_name);
}

uint32_t CFMappingLog::LoadUsed() const {
    const uint8_t* p = m_block.Data();
    // Reads byte by byte, so the result does not depend on host byte order or alignment.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void CFMappingLog::StoreUsed(uint32_t used) {
    uint8_t* p = m_block.Data();
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(used >> (8 * i));
}

bool CFMappingLog::Write(const void* bytes, size_t length) {
    if (!IsMapped()) return false;
    CInterProcessLock lock;
    if (!lock.Lock(m_lockName, LockWait)) return false;
    // The used length is another process's word: never trust it past the block.
    const uint32_t used = LoadUsed();
    // Comparing against TextCapacity - used cannot overflow the way used + length could. For
    // example, used 131000 leaves 68 bytes, so a 100-byte message is dropped.
    if (used > TextCapacity || length > TextCapacity - used) return false;
    std::memcpy(m_block.Data() + HeaderSize + used, bytes, length);
    StoreUsed(used + static_cast<uint32_t>(length));
    return true;
}

bool CFMappingLog::SaveAsFile(CFileLog& file) {
    if (!file.IsOpen() || !IsMapped()) return false;
    CInterProcessLock lock;
    if (!lock.Lock(m_lockName, LockWait)) return false;
    const uint32_t used = LoadUsed();
    // The block is emptied even when the write fails or the length was out of range, so that text
    // is lost.
    const bool written = used <= TextCapacity && file.Write(m_block.Data() + HeaderSize, used);
    StoreUsed(0);
    return written;
}

uint32_t CFMappingLog::UsedLength() {
    if (!IsMapped()) return 0;
    CInterProcessLock lock;
    // A lock timeout reads as an empty block.
    return lock.Lock(m_lockName, LockWait) ? LoadUsed() : 0;
}

}  // namespace quarra
