#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "model/IDataRunList.h"

namespace quarra {

// One file's facts as a reader collects them before it creates the file's properties.
// The name length is the name's size; readers add their own fields in their own types.
struct CCommonFileRecordInfo {
    std::u16string name;
    uint64_t size = 0;
    uint16_t attributes = 0;
    uint64_t creationTime = 0;
    uint64_t lastWriteTime = 0;
    uint64_t lastAccessTime = 0;
    uint8_t state = 0;
    uint8_t checkState = 0;
    uint8_t mark = 0;
    // The reader's own value (NTFS: record reference; FAT: start and parent cluster).
    uint64_t readerValue = 0;
    std::unique_ptr<IDataRunList> runList;  // owned until handed to the properties
};

}  // namespace quarra
