#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/IDataRunList.h"
#include "model/IFileProperties.h"
#include "model/IRecordDataSource.h"

namespace quarra {

// One entry of a record's $ATTRIBUTE_LIST that points at another (extension) record.
struct NtfsAttrListEntry {
    uint32_t type = 0;
    uint64_t startVcn = 0;
    uint64_t recordReference = 0;
    uint8_t nameLength = 0;
    // Device sector of the extension record, when the MFT runs placed it.
    int64_t sector = -1;
};

// A file or folder read from an NTFS file record.
class CNTFSFileProperties : public IFileProperties, public IRecordDataSource {
public:
    CNTFSFileProperties() = default;

    uint16_t GetNameLength() const override { return static_cast<uint16_t>(m_name.size()); }
    const char16_t* GetName() const override { return m_name.c_str(); }
    uint64_t GetSize() const override { return m_size < 0 ? 0 : static_cast<uint64_t>(m_size); }
    uint16_t GetAttributes() const override { return m_attributes; }
    uint64_t GetCreationTime() const override { return m_creationTime; }
    uint64_t GetLastWriteTime() const override { return m_lastWriteTime; }
    uint64_t GetLastAccessTime() const override { return m_lastAccessTime; }
    uint16_t GetState() const override { return m_state; }
    uint8_t GetCheckState() const override { return m_checkState; }
    void SetCheckState(uint8_t state) override { m_checkState = state; }
    IDataRunList* GetDataRunList() const override { return m_extents.get(); }
    int GetValidMask() const override { return ValidMaskFileSystem; }
    uint8_t GetMark() const override { return m_mark; }
    int SetMark(uint8_t mark) override {
        const int old = m_mark;
        m_mark = mark;
        return old;
    }

    bool ReadResidentData(const CFileNode& node, IStorageDev& device, uint8_t* buffer, size_t capacity,
                          uint64_t& length) override;
    bool ReadEfsStream(const CFileNode& node, IStorageDev& device, uint8_t* buffer, size_t capacity,
                       uint64_t& length) override;
    void ShiftRecordSectors(uint64_t sectors) override;

    uint64_t GetRecordSector() const { return m_recordSector; }
    void SetRecordSector(uint64_t sector) { m_recordSector = sector; }
    int64_t GetSignedSize() const { return m_size; }
    void SetSize(int64_t size) { m_size = size; }
    const std::vector<NtfsAttrListEntry>* GetAttributeList() const { return m_attributeList.get(); }
    void SetAttributeList(std::unique_ptr<std::vector<NtfsAttrListEntry>> list) { m_attributeList = std::move(list); }
    void SetExtents(std::unique_ptr<IDataRunList> extents) { m_extents = std::move(extents); }
    // Compressed and encrypted bits of a $DATA attribute's flags (encrypted wins).
    void AddDataFlags(uint16_t attributeFlags);

    // Made-up folders of the tree builder.
    static std::unique_ptr<CNTFSFileProperties> MakeFolder(std::u16string name, uint8_t state);

private:
    friend std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(const uint8_t*, size_t, uint64_t,
                                                                         uint64_t*);
    std::u16string m_name;
    int64_t m_size = -1;
    uint16_t m_attributes = 0;
    uint64_t m_creationTime = 0;
    uint64_t m_lastWriteTime = 0;
    uint64_t m_lastAccessTime = 0;
    uint8_t m_state = 0;
    uint8_t m_checkState = 0;
    uint8_t m_mark = 0;
    uint64_t m_recordSector = 0;
    std::unique_ptr<IDataRunList> m_extents;
    std::unique_ptr<std::vector<NtfsAttrListEntry>> m_attributeList;
};

// Properties of a base record whose fixups are applied; null when it has no usable name.
// `parentReference` (optional) receives the 64-bit reference of the parent directory.
std::unique_ptr<CNTFSFileProperties> BuildNTFSFileProperties(const uint8_t* record, size_t recordBytes,
                                                             uint64_t recordSector, uint64_t* parentReference);

// When the size is unknown: the clusters of the runs in bytes.
void EstimateSizeFromRuns(CNTFSFileProperties& properties, uint32_t sectorsPerCluster);

// The entries of an $ATTRIBUTE_LIST value that live in records other than `ownNumber`.
std::vector<NtfsAttrListEntry> ParseAttributeList(const uint8_t* value, size_t bytes, int64_t ownNumber);

}  // namespace quarra
