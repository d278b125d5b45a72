#pragma once
#include <cstddef>
#include <cstdint>

#include "raw/RawByteReader.h"

// The JPEG marker walk: from SOI through every segment and scan to EOI, checking the frame, table and scan
// parameters on the way, then past the pictures (MPF) or the video (motion photo) the file says follow it.
namespace quarra::jpeg {

// Whether a sector starts a JPEG: every marker segment that lies in it, wholly or in part, is checked.
bool LooksLikeJpegStart(const uint8_t* sector, size_t size);

enum class WalkEnd {
    Complete,     // end is the file's size: past EOI and what it announces after it
    ScanUnended,  // a scan started, but no sound marker follows its data (cut off, or damaged after it)
    Broken,       // the segments before the first scan do not hold together
};

struct WalkResult {
    WalkEnd status = WalkEnd::Broken;
    uint64_t end = 0;
    uint64_t scanData = 0;  // first byte of the first scan's entropy-coded data
    uint64_t width = 0;
    uint64_t height = 0;
};

// Walks the JPEG at offset 0 of reader; nothing is read past the reader's limit.
WalkResult WalkJpeg(CRawByteReader& reader);

}  // namespace quarra::jpeg
