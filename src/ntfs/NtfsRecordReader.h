#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ntfs/NtfsFileRecord.h"

namespace quarra {

class CFileNode;
class CNTFSFileProperties;
class IStorageDev;

// The file record of a node built from NTFS, read again from the device, with the
// extension records of its attribute list loaded on first use.
class CNtfsRecordReader {
public:
    // Null for file-system nodes, folders, foreign properties and unreadable records.
    static std::unique_ptr<CNtfsRecordReader> OpenNodeRecord(const CFileNode* node, IStorageDev* device);

    // The k-th attribute of `type`: the base record first, then the extension records.
    NtfsAttribute FindAttribute(uint32_t type, int occurrence);

private:
    CNtfsRecordReader(IStorageDev* device, const CNTFSFileProperties* properties) : m_device(device), m_properties(properties) {}
    const std::vector<uint8_t>* Extension(size_t index);

    IStorageDev* m_device;
    const CNTFSFileProperties* m_properties;
    std::vector<uint8_t> m_record;
    size_t m_recordBytes = 0;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_extensions;
    std::vector<bool> m_tried;
};

// Bytes a record with this header protects: (update sequence count - 1) sectors.
size_t ProtectedRecordBytes(const uint8_t* record, size_t available);

}  // namespace quarra
