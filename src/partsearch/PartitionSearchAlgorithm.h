#pragma once
#include <cstdint>

namespace quarra {

enum PartitionSearchKind : int {
    SearchKind255Head = 0,
    SearchKind240Head = 1,
    SearchKindCustom = 3,
    SearchKindAligned = 4,  // every 1 MiB: what partitioning tools have written since about 2008
};

// Generates the probe positions counter × sectors per step, from 0.
class IPartitionSearchAlgorithm {
public:
    virtual ~IPartitionSearchAlgorithm() = default;
    virtual uint64_t GetStepCount() const = 0;
    // The current position; then advances.
    uint64_t NextPosition() { return m_step++ * SectorsPerStep(); }
    virtual int GetAlgorithmKind() const = 0;
    uint64_t CurrentPosition() const { return m_step * SectorsPerStep(); }
    virtual uint64_t SectorsPerStep() const = 0;

private:
    uint64_t m_step = 0;
};

// Cylinder boundaries of a heads × sectors-per-track geometry.
class CPartitionSearchCylinders : public IPartitionSearchAlgorithm {
public:
    CPartitionSearchCylinders(uint64_t diskSectors, uint64_t heads, uint64_t sectorsPerTrack, int kind)
        : m_diskSectors(diskSectors), m_heads(heads), m_sectorsPerTrack(sectorsPerTrack), m_kind(kind) {}
    uint64_t GetStepCount() const override;
    int GetAlgorithmKind() const override { return m_kind; }
    uint64_t SectorsPerStep() const override { return m_heads * m_sectorsPerTrack; }
    uint64_t SectorsPerTrack() const { return m_sectorsPerTrack; }

private:
    uint64_t m_diskSectors, m_heads, m_sectorsPerTrack;
    int m_kind;
};

class CPartitionSearchAccordingTo255Head : public CPartitionSearchCylinders {
public:
    explicit CPartitionSearchAccordingTo255Head(uint64_t diskSectors)
        : CPartitionSearchCylinders(diskSectors, 255, 63, SearchKind255Head) {}
};

class CPartitionSearchAccordingTo240Head : public CPartitionSearchCylinders {
public:
    explicit CPartitionSearchAccordingTo240Head(uint64_t diskSectors)
        : CPartitionSearchCylinders(diskSectors, 240, 63, SearchKind240Head) {}
};

// The disk's own geometry; the engine also probes one track after each of its boundaries.
class CPartitionSearchCustomTracksAndSectors : public CPartitionSearchCylinders {
public:
    CPartitionSearchCustomTracksAndSectors(uint64_t diskSectors, uint64_t heads, uint64_t sectorsPerTrack)
        : CPartitionSearchCylinders(diskSectors, heads, sectorsPerTrack, SearchKindCustom) {}
};

class CPartitionSearchAligned : public IPartitionSearchAlgorithm {
public:
    static constexpr uint64_t kAlignment = 2048;  // 1 MiB in 512-byte sectors
    explicit CPartitionSearchAligned(uint64_t diskSectors) : m_diskSectors(diskSectors) {}
    uint64_t GetStepCount() const override { return m_diskSectors / kAlignment; }
    int GetAlgorithmKind() const override { return SearchKindAligned; }
    uint64_t SectorsPerStep() const override { return kAlignment; }

private:
    uint64_t m_diskSectors;
};

}  // namespace quarra
