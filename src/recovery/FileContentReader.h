#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarra {

class CFileNode;
class IStorageDev;
struct DataRun;

// The bytes of one found file, read through the device its tree lies on: its runs, sparse holes
// as zeros, data kept inside its record, compressed units decoded. Sectors that cannot be read,
// and sectors a damaged run places outside the device, give zeros; the two are counted apart, so
// a damaged record is not taken for a failing disk. The writer, the
// preview and the thumbnails all read files through it.
class CFileContentReader {
public:
    static constexpr uint32_t MaxCompressedSectorsPerCluster = 8;

    explicit CFileContentReader(IStorageDev* device) : m_device(device) {}

    // False for a folder, a node outside any file system, or data this reader cannot follow.
    bool Open(const CFileNode& node);
    // Bytes the file holds (its size); SetLength reads further into the runs (an encrypted file
    // is kept raw up to its last sector).
    uint64_t Length() const { return m_length; }
    void SetLength(uint64_t length) { m_length = length; }

    // Copies up to length bytes from offset; fewer only at the end of the file or of its runs.
    // -1 when nothing was opened.
    int64_t Read(uint64_t offset, uint8_t* buffer, size_t length);

    // Sectors whose read failed.
    uint64_t UnreadableSectors() const { return m_unreadable; }
    // Sectors of runs that point past the device's end or past any sector number.
    uint64_t OutsideSectors() const { return m_outside; }

private:
    enum class Kind { None, Runs, Compressed, Resident };
    size_t ReadRuns(uint64_t offset, uint8_t* buffer, size_t length);
    size_t ReadCompressed(uint64_t offset, uint8_t* buffer, size_t length);
    bool DecodeUnit(uint64_t unit);
    // count sectors from offset sectors into the cluster run at cluster; zeros where unreadable.
    void ReadClusters(uint8_t* buffer, int64_t cluster, uint64_t offset, uint64_t count);
    void ReadSectorsOrZeros(uint8_t* buffer, uint64_t firstSector, uint64_t count);

    IStorageDev* m_device;
    Kind m_kind = Kind::None;
    uint64_t m_length = 0;
    uint64_t m_firstSector = 0;
    uint32_t m_sectorsPerCluster = 1;
    const std::vector<DataRun>* m_runs = nullptr;
    // Sequential reads continue from the run the last one ended in.
    size_t m_runIndex = 0;
    uint64_t m_runOffset = 0;  // byte offset in the file where m_runIndex begins
    std::vector<uint8_t> m_resident;
    std::vector<uint8_t> m_unit;  // the last decoded compression unit
    uint64_t m_unitIndex = UINT64_MAX;
    std::vector<uint8_t> m_sectors;
    uint64_t m_unreadable = 0;
    uint64_t m_outside = 0;
};

}  // namespace quarra
