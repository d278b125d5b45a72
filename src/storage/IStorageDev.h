#pragma once
#include <cstdint>

namespace quarra {

// Every device delivers whole 512-byte sectors, whatever the medium's native sector.
constexpr uint32_t SectorSize = 512;

enum DeviceTypeCode : int {
    DevTypeDisk = 0,
    DevTypePartition = 1,
    DevTypeVolume = 3,
    DevTypeCache = 4,
    DevTypeDynamicVolume = 5,
    DevTypeBuffer = 7,
};

// The one way in which anything reaches a medium. Devices are only ever read.
class IStorageDev {
public:
    // True only if every requested sector was delivered.
    virtual bool ReadSectors(void* buffer, uint64_t first, uint64_t count) = 0;
    virtual uint64_t GetSectorCount() = 0;
    virtual int GetDeviceType() = 0;
    // The sectors where the device already holds them in memory, without a copy; valid until the
    // device's next read or window move. Null when it does not hold them all.
    virtual const uint8_t* PeekSectors(uint64_t /*first*/, uint64_t /*count*/) { return nullptr; }
    // A device that keeps a map of unreadable sectors (and a window on one) asks the medium once
    // here: a failed read is recorded whole as not yet trimmed, never retried in pieces. A read that
    // fails leaves zeros.
    virtual bool ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) {
        return ReadSectors(buffer, first, count);
    }
    // Sectors a reader skipped, unread, past a failing area: they read as zeros until they are tried.
    virtual void SkipUnread(uint64_t /*first*/, uint64_t /*count*/) {}
    // Recorded unreadable sectors among these; -1 from a device that keeps no map.
    virtual int64_t UnreadableIn(uint64_t /*first*/, uint64_t /*count*/) { return -1; }
    virtual ~IStorageDev() = default;
};

}  // namespace quarra
