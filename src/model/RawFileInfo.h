#pragma once
#include <cstdint>

namespace quarra {

class IRawFileAnalyser;

// One carved file: where it starts, how long it is, what it is and who recognised it.
struct CRawFileInfo {
    uint64_t startSector = 0;
    uint64_t size = 0;  // bytes; 0 while unknown
    int typeId = 0;     // the type the analyser found (an analyser may report several types)
    int analyserTypeId = 0xFFFF;
    // The size is a guess (the first end marker after damage), not where the file's structure ends:
    // such a file hides no other file inside its guessed extent.
    bool sizeGuessed = false;
    IRawFileAnalyser* analyser = nullptr;  // not owned
};

}  // namespace quarra
