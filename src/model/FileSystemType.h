#pragma once

namespace quarra {

// File system type codes of CFileSystemNode and the search controllers. 4 and 5 are not
// produced.
enum FileSystemTypeCode : int {
    FsTypeFat12 = 0,
    FsTypeFat16 = 1,
    FsTypeFat32 = 2,
    FsTypeNtfs = 3,
    FsTypeRaw = 6,   // the "Raw Files" root of carved files
    FsTypeNone = 7,  // no file system: default, top node
    FsTypeExFat = 8,
};

}  // namespace quarra
