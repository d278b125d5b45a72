#pragma once
#include <cstddef>
#include <cstdint>

namespace quarra {

class CFileNode;
class IStorageDev;

// Bytes that only the reader of a file system can fetch again from the device: the data of
// a file kept inside its record, and the encryption metadata stream of an encrypted file.
// Properties objects of a reader that has them implement this beside IFileProperties; the
// writer finds it with dynamic_cast on the node's properties.
class IRecordDataSource {
public:
    // The content of a file whose data lie in its record (a resident run list). Copies at
    // most capacity bytes into buffer; fails when the content does not fit.
    virtual bool ReadResidentData(const CFileNode& node, IStorageDev& device, uint8_t* buffer, size_t capacity,
                                  uint64_t& length) = 0;
    // The $EFS stream of an encrypted file (attribute type 0x100), at most capacity bytes,
    // accepted only when it begins with its own length.
    virtual bool ReadEfsStream(const CFileNode& node, IStorageDev& device, uint8_t* buffer, size_t capacity,
                               uint64_t& length) = 0;
    // The records moved by sectors on the device they are read through (a tree built on a
    // partition window, then read through its whole disk).
    virtual void ShiftRecordSectors(uint64_t sectors) = 0;

protected:
    ~IRecordDataSource() = default;
};

}  // namespace quarra
