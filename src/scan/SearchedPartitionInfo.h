#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarra {

// A partition reconstructed by a search controller during the full scan. The controller that made it
// fills it; the scan flow ranks and selects it and hands it back to the controller to build its tree.
class CSearchedPartitionInfo {
public:
    static constexpr int UnknownFileSystem = 7;
    static constexpr int BaseKind = 3;

    CSearchedPartitionInfo() = default;
    virtual ~CSearchedPartitionInfo() = default;

    // 0 for NTFS candidates, 1 for FAT candidates.
    virtual int GetPartitionKind() const { return BaseKind; }

    // Label held as at most 16 UTF-16 units; longer labels are cut.
    void SetVolumeLabel(std::u16string_view label);
    std::u16string GetVolumeLabel() const;

    int FileSystemType = UnknownFileSystem;
    uint8_t SectorsPerCluster = 0;
    uint64_t DataStartSector = 0;
    uint64_t PartitionStartSector = 0;
    uint64_t FileMatchCount = 0;
    uint64_t FolderMatchCount = 0;
    uint64_t Reserved = 0;  // for the concrete candidate classes
    uint64_t TotalSectors = 0;
    uint64_t Score = 1;     // evidence collected by the controller
    double Rank = 0;        // set when the scan flow ranks the candidates
    int Suggested = 0;      // 1 when chosen as part of the suggested non-overlapping set
    std::array<char16_t, 16> VolumeLabel{};
};

}  // namespace quarra
