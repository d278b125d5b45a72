// The JPEG validator on hostile bytes: whole, through a reader with a stop offset, and with a size
// that the data does not reach.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "recovery/JpegValidator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quarra;
    const std::span<const uint8_t> bytes(data, size);
    const JpegValidation whole = CJpegValidator::Validate(bytes);
    if (whole.Verdict == EJpegVerdict::Broken && whole.BreakOffset > size) __builtin_trap();
    JpegValidateOptions options;
    options.StopAfter = size / 2;
    options.Size = size + 4096;
    options.MaxPixels = 4'000'000;
    CJpegValidator::Validate(
        [bytes](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            if (offset >= bytes.size()) return 0;
            const size_t n = length < bytes.size() - offset ? length : size_t(bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, n);
            return n;
        },
        options);
    return 0;
}
