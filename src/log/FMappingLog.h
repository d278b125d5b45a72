#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "log/ILog.h"
#include "platform/SharedMemory.h"

namespace quarra {

class CFileLog;

// A log in a block of shared memory, so that the watchdog can save what the worker
// wrote even after the worker crashed. The block holds a 4-byte little-endian used
// length, then that many bytes of text. Every access holds an inter-process lock,
// waited for at most LockWait.
class CFMappingLog : public ILog {
public:
    static constexpr uint32_t BlockSize = 0x20000;
    static constexpr std::chrono::milliseconds LockWait{1000};
    enum Mode : int { ModeCreate = 0, ModeOpen = 1 };

    // ModeCreate makes the block (or takes over a stale one of this user) and empties
    // it; ModeOpen attaches to the block the creator made and keeps what it holds.
    explicit CFMappingLog(int mode, std::string name = DefaultName());
    // The creator removes the name; processes attached keep their mapping.
    ~CFMappingLog() override;
    CFMappingLog(const CFMappingLog&) = delete;
    CFMappingLog& operator=(const CFMappingLog&) = delete;

    // The block is chosen by name, not by path.
    bool OpenW(const wchar_t*) override { return true; }
    bool OpenA(const char*) override { return true; }
    // Appends when the bytes fit; a message that does not fit is dropped (false).
    bool Write(const void* bytes, size_t length) override;

    // Writes the text held to file and empties the block. False without a block or
    // an open file, when the lock is not had in time, or when not all was written.
    bool SaveAsFile(CFileLog& file);
    // The used length; 0 when the lock is not had in time.
    uint32_t UsedLength();
    bool IsMapped() const { return m_block.Data() != nullptr; }

    // The block name of this user.
    static std::string DefaultName();

private:
    uint32_t LoadUsed() const;
    void StoreUsed(uint32_t used);

    CSharedMemory m_block;
    std::string m_name;
    std::string m_lockName;
    int m_mode;
};

}  // namespace quarra
