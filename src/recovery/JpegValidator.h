#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace quarra {

// Copies up to length bytes of the candidate file from offset into buffer and answers how many it
// copied; fewer than asked (or 0) means the data ends there. Offsets only grow between calls, except
// that the validator may ask again for bytes it was already given.
using JpegReadFunction = std::function<size_t(uint64_t offset, uint8_t* buffer, size_t length)>;

enum class EJpegVerdict {
    Whole,       // every scan decoded cleanly up to EOI, and EOI ends where the size says
    Broken,      // decoding broke at BreakOffset: the suspected end of the first piece
    CleanSoFar,  // the data given decoded cleanly up to its end (or up to StopAfter) without reaching EOI
    NotJpeg,     // no JPEG header at offset 0
    Unchecked,   // a header the library does not decode, or a picture too large to check
};

enum class EJpegBreakCause {
    None,
    DecodeError,      // the entropy-coded data or a marker segment made the library complain
    RestartOrder,     // a restart marker out of its order
    DcJump,           // the DC values of the block rows turn a corner where the pixels show a seam
    DataEnded,        // the data ended before EOI (a Broken verdict only when a size was given)
    SizeMismatch,     // EOI was reached, but not where the size says (not reported yet)
};

struct JpegValidateOptions {
    // The size the file is said to have (directory entry or carver); 0 decodes to EOI, however far.
    uint64_t Size = 0;
    // Stop as soon as decoding has gone cleanly past this offset (verdict CleanSoFar); 0 never stops
    // early. Lets a caller ask cheaply whether the data goes on cleanly a little past a join.
    uint64_t StopAfter = 0;
    // The DC plausibility check across block rows.
    bool CheckDc = true;
    // Pictures with more pixels are not decoded (Unchecked): the coefficient buffers grow with them.
    uint64_t MaxPixels = 120'000'000;
};

struct JpegValidation {
    EJpegVerdict Verdict = EJpegVerdict::Unchecked;
    EJpegBreakCause Cause = EJpegBreakCause::None;
    // Bytes from offset 0 that decoded cleanly: for Broken the offset where decoding first broke,
    // moved back to where the DC values stopped fitting the row above when the pixels show a seam
    // there (mostly within a cluster after the real join, a few clusters for data the tables decode
    // as flat blocks); for Whole the offset just past EOI (data behind it, such as a second MPF
    // picture, is not judged).
    uint64_t CleanBytes = 0;
    uint64_t BreakOffset = 0;  // equals CleanBytes for Broken, else 0
    uint32_t Width = 0;
    uint32_t Height = 0;
    bool Progressive = false;
    uint32_t RestartInterval = 0;  // in MCUs, 0 without restart markers
    uint32_t Scans = 0;            // scans begun
    std::string Message;           // the library's text or ours for the first fault
};

// Decodes the entropy-coded data of a JPEG with libjpeg-turbo (at 1/8 scale in grey, the cheapest output),
// MCU row by MCU row, treating every warning of the library as a stop, and checks what the library
// does not: restart-marker order, DC continuity between block rows, EOI where the size says. EXIF and
// other APPn segments, thumbnails inside them included, are stepped over by their lengths. DC values
// that do not fit are only a suspicion: when the data decodes to its EOI, or the library stops later,
// the rows around it are decoded at full size and only a seam in the pixels makes it the break. A
// library fault or data that ends before EOI is always a break.
class CJpegValidator {
public:
    static JpegValidation Validate(std::span<const uint8_t> bytes, const JpegValidateOptions& options = {});
    static JpegValidation Validate(const JpegReadFunction& read, const JpegValidateOptions& options = {});
};

const char* JpegVerdictName(EJpegVerdict verdict);
const char* JpegBreakCauseName(EJpegBreakCause cause);

}  // namespace quarra
