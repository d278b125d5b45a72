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

// Short name of a type code for lists and reports ("none" for no file system).
inline const char* FileSystemTypeName(int type) {
    switch (type) {
        case FsTypeFat12: return "FAT12";
        case FsTypeFat16: return "FAT16";
        case FsTypeFat32: return "FAT32";
        case FsTypeNtfs: return "NTFS";
        case FsTypeRaw: return "RAW";
        case FsTypeExFat: return "exFAT";
        default: return "none";
    }
}

}  // namespace quarra
