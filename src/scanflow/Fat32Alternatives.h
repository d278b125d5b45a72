#pragma once
#include <cstdint>

#include "model/FileNode.h"
#include "model/FoundFileSet.h"

namespace quarra {

struct Fat32Geometry {
    uint32_t sectorsPerCluster = 0;
    uint64_t cluster0Sector = 0;  // sector where cluster 0 of the data area would lie
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
};

// A deleted FAT32 entry may keep only the low 16 bits of its start cluster. For each deleted file of
// the tree whose start sector shares its low 16 bits with a carved file of the same type elsewhere in
// the partition, adds a sibling "name#2.ext" that reads the carved file's position instead, marked
// as found by carving (FileStateRawAlt). Live files are left alone. Returns the number of copies added.
int AddFat32Alternatives(CFileNode* tree, const CFoundFileSet& found, const Fat32Geometry& geometry);

}  // namespace quarra
