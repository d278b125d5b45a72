/*
 * Loads one copy of an allocation table whole and decodes next-cluster values for 12-, 16- and
 * 32-bit entries. The constructor limits the size by type and device and leaves zeros after a
 * failed read. IsValid tests the table-start marker, and for 16 and 32 bits the chains as well.
 * CreateFATTable returns only valid copies; CreateTwoFATTable pairs them, and CTwoFATTable answers
 * from the first copy present.
 */
#include "fat/FATTable.h"

#include <new>

#include "fat/FATBootSector.h"
#include "storage/ByteView.h"

namespace quarra {

CFATTable::CFATTable(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors, uint32_t minSectors,
                     uint32_t maxSectors, uint32_t entries)
    : m_dev(dev), m_firstSector(firstSector), m_fatSectors(fatSectors) {
    // On an out-of-range size the buffer stays empty and m_entries 0, so IsValid fails and
    // GetNextCluster returns 0.
    if (!dev || fatSectors < minSectors || fatSectors > maxSectors) return;
    // A copy that does not fit on the device could not be read: leave it invalid without allocating.
    const uint64_t deviceSectors = dev->GetSectorCount();
    if (firstSector >= deviceSectors || fatSectors > deviceSectors - firstSector) return;
    try {
        m_buffer.assign(size_t(fatSectors) * SectorSize, 0);
    } catch (const std::bad_alloc&) {
        m_buffer.clear();
        return;
    }
    // A failed read leaves zeros, which the start test then rejects.
    if (!dev->ReadSectors(m_buffer.data(), firstSector, fatSectors)) std::fill(m_buffer.begin(), m_buffer.end(), 0);
    m_entries = entries;
}

bool CFATTable::ChainsAreSound(uint32_t lastChainValue) const {
    const uint32_t n = m_entries;
    // Entry scan: every successor must lie inside the table.
    for (uint32_t i = 2; i < n; ++i) {
        const uint32_t v = GetNextCluster(i);
        // Values from n up to lastChainValue point past the table; 1 is reserved; a self-link is a
        // loop.
        if ((v >= n && v <= lastChainValue) || v == 1 || v == i) return false;
    }
    // Chain scan in linear time: each cluster may be reached as a successor once, and a walk that
    // meets the head of an earlier walk stops there. Reaching a cluster twice is a cross-link or a loop.
    enum : uint8_t { Unseen = 0, Head = 1, Reached = 2 };
    std::vector<uint8_t> seen;
    try {
        seen.assign(n, Unseen);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (uint32_t i = 2; i < n; ++i) {
        if (seen[i] != Unseen) continue;
        seen[i] = Head;
        uint32_t cur = i;
        for (;;) {
            uint32_t s = GetNextCluster(cur);
            // Free clusters and end or bad markers stop the walk.
            if (s < 2 || s > lastChainValue) break;
            if (seen[s] == Reached) return false;
            // Meeting an earlier walk's head gives that head its one predecessor; its chain was
            // already checked. With 2→3, 3→end and 4→3, the walk from 4 finds 3 already reached
            // and fails as a cross-link.
            if (seen[s] == Head) {
                if (s == i) return false;  // the chain comes back to its own start
                seen[s] = Reached;
                break;
            }
            seen[s] = Reached;
            cur = s;
        }
    }
    return true;
}

CFAT12Table::CFAT12Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors)
    : CFATTable(dev, firstSector, fatSectors, 1, 12, uint32_t(uint64_t(fatSectors) * SectorSize * 2 / 3)) {}

uint32_t CFAT12Table::GetNextCluster(uint32_t n) const {
    // Entries share bytes: n = 2 reads bytes 3 and 4 and keeps the low 12 bits, n = 3 reads bytes
    // 4 and 5 and shifts right by 4.
    const uint64_t i = uint64_t(n) * 3 / 2;
    if (i + 1 >= m_buffer.size()) return 0;
    uint32_t v = Le16Unchecked(m_buffer.data() + i);
    v = (n & 1) ? v >> 4 : v & 0x0FFF;
    if (v == 0xFFF) return FATAllOnes;
    if (v >= 0xFF8) return FATChainEnd;
    return v;
}

bool CFAT12Table::IsValid() const { return !m_buffer.empty() && IsFAT12TableStart(m_buffer.data()); }

CFAT16Table::CFAT16Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors)
    : CFATTable(dev, firstSector, fatSectors, 12, 256, fatSectors * 256) {}

uint32_t CFAT16Table::GetNextCluster(uint32_t n) const {
    // Each sector holds 256 two-byte entries.
    if (m_buffer.empty() || n / 256 >= m_fatSectors) return 0;
    const uint32_t v = Le16Unchecked(m_buffer.data() + size_t(n) * 2);
    // 0xFFF8 to 0xFFFE become FATChainEnd, and smaller values, including 0xFFF7, pass through.
    if (v == 0xFFFF) return FATAllOnes;
    if (v >= 0xFFF8) return FATChainEnd;
    return v;
}

bool CFAT16Table::IsValid() const {
    return !m_buffer.empty() && IsFAT16TableStart(m_buffer.data()) && ChainsAreSound(0xFFF6);
}

CFAT32Table::CFAT32Table(IStorageDev* dev, uint64_t firstSector, uint32_t fatSectors)
    : CFATTable(dev, firstSector, fatSectors, 256, 128000, fatSectors * 128) {}

uint32_t CFAT32Table::GetNextCluster(uint32_t n) const {
    if (m_buffer.empty() || n / 128 >= m_fatSectors) return 0;
    // The raw value is returned, top four bits included.
    return Le32Unchecked(m_buffer.data() + size_t(n) * 4);
}

bool CFAT32Table::IsValid() const {
    return !m_buffer.empty() && IsFAT32TableStart(m_buffer.data()) && ChainsAreSound(0x0FFFFFF6);
}

uint32_t CTwoFATTable::GetNextCluster(uint32_t cluster) const {
    // The first copy answers every cluster; the second is never asked to fill gaps in it.
    if (m_first) return m_first->GetNextCluster(cluster);
    if (m_second) return m_second->GetNextCluster(cluster);
    return 0;
}

std::unique_ptr<CFATTable> CreateFATTable(IStorageDev* dev, int type, uint64_t firstSector, uint32_t fatSectors) {
    std::unique_ptr<CFATTable> table;
    switch (type) {
    case FATType12: table = std::make_unique<CFAT12Table>(dev, firstSector, fatSectors); break;
    case FATType16: table = std::make_unique<CFAT16Table>(dev, firstSector, fatSectors); break;
    case FATType32: table = std::make_unique<CFAT32Table>(dev, firstSector, fatSectors); break;
    default: return nullptr;
    }
    if (!table->IsValid()) return nullptr;
    return table;
}

std::unique_ptr<CTwoFATTable> CreateTwoFATTable(IStorageDev* dev, uint64_t firstFATSector, int type,
                                                uint32_t fatSectors, bool useFirst, bool useSecond) {
    auto first = useFirst ? CreateFATTable(dev, type, firstFATSector, fatSectors) : nullptr;
    auto second = (useSecond && !first) ? CreateFATTable(dev, type, firstFATSector + fatSectors, fatSectors) : nullptr;
    return std::make_unique<CTwoFATTable>(std::move(first), std::move(second));
}

}  // namespace quarra
