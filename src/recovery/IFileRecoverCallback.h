#pragma once
#include <cstdint>
#include <string_view>

namespace quarra {

// Progress sink of a recovery; every operation is called on the writer's thread. Any
// operation that returns an int stops the recovery by returning RecoverCancel.
class IFileRecoverCallback {
public:
    static constexpr int RecoverCancel = -1;

    // Called by the front end before it starts the writer.
    virtual void BeginRecovery(int fileCount, uint64_t totalBytes) = 0;
    // count more files finished.
    virtual int FilesDone(int count) = 0;
    virtual int BytesDone(uint64_t bytes) = 0;
    // Takes back bytes reported too many (an encrypted file's rounding to whole sectors).
    virtual void BytesUndone(int bytes) = 0;
    // The file about to be written: its path below the destination, UTF-8.
    virtual int FileStarted(std::string_view name) = 0;
    virtual int Poll() = 0;

protected:
    ~IFileRecoverCallback() = default;
};

}  // namespace quarra
