#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

// Chain values as GetNextCluster reports them.
constexpr uint32_t FATChainEnd = 0x0FFFFFF8;   // end markers other than all ones
constexpr uint32_t FATAllOnes = 0xFFFFFFFF;     // FAT12/16 all-ones marker, and a raw FAT32 value
constexpr uint32_t FATLastClusterValue = 0x0FFFFFF7;

// Whether a GetNextCluster value marks its cluster as used (chain link, end marker or bad cluster).
// FAT32 ignores the top four bits, so 0xF0000000 is free and 0x0FFFFFF8 an end like 0xFFFFFFFF.
inline bool FATEntryInUse(uint32_t value) { return (value & 0x0FFFFFFF) != 0; }

class IFATTable {
public:
    virtual ~IFATTable() = default;
    // 0 for a cluster outside the table.
    virtual uint32_t GetNextCluster(uint32_t cluster) const = 0;
};

// One copy of an allocation table, read whole at construction.
class CFATTable : public IFATTable {
public:
    virtual bool IsValid() const = 0;
    uint64_t FirstSector() const { return m_firstSector; }
    uint32_t EntryCount() const { return m_entries; }

protected:
    CFATTable(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors, uint32_t minSectors, uint32_t maxSectors,
              uint32_t entries);
    // Entry scan and chain scan of the 16- and 32-bit tables.
    bool ChainsAreSound(uint32_t lastChainValue) const;

    IStorageDev* m_dev;
    uint64_t m_firstSector;
    uint32_t m_fatSectors;
    uint32_t m_entries = 0;  // entries the loaded buffer holds
    std::vector<uint8_t> m_buffer;  // empty: not loaded
};

class CFAT12Table : public CFATTable {
public:
    CFAT12Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;
};

class CFAT16Table : public CFATTable {
public:
    CFAT16Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;
};

class CFAT32Table : public CFATTable {
public:
    CFAT32Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors);
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool IsValid() const override;
};

// Up to two copies; the first that exists answers.
class CTwoFATTable : public IFATTable {
public:
    CTwoFATTable(std::unique_ptr<CFATTable> first, std::unique_ptr<CFATTable> second)
        : m_first(std::move(first)), m_second(std::move(second)) {}
    uint32_t GetNextCluster(uint32_t cluster) const override;
    bool HasFirst() const { return m_first != nullptr; }
    bool HasSecond() const { return m_second != nullptr; }
    bool HasAny() const { return m_first || m_second; }

private:
    std::unique_ptr<CFATTable> m_first;
    std::unique_ptr<CFATTable> m_second;
};

// Null for an unknown type or a copy that fails IsValid.
std::unique_ptr<CFATTable> CreateFATTable(IStorageDev* dev, int type, uint64_t firstSector, uint32_t fatSectors);
// The second copy is only loaded when the first is not wanted or not usable.
std::unique_ptr<CTwoFATTable> CreateTwoFATTable(IStorageDev* dev, uint64_t firstFATSector, int type,
                                                uint32_t fatSectors, bool useFirst, bool useSecond);

}  // namespace quarra
