#pragma once
#include <cstdint>

#include "storage/IStorageDev.h"

namespace quarra {

// A window from a given sector of another device to its end (the dynamic-disk
// volumes read their disks through it). Does not own its base.
class CVolumeDev : public IStorageDev {
public:
    CVolumeDev(IStorageDev* base, uint64_t startSector) : m_startSector(startSector), m_base(base) {}
    ~CVolumeDev() override = default;

    // Bounds are left to the base device.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    // 0 when the start lies past the base's end.
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return DevTypeVolume; }

private:
    uint64_t m_startSector;
    IStorageDev* m_base;
};

}  // namespace quarra
