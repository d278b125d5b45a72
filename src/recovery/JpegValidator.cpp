#include "recovery/JpegValidator.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

// clang-format off
#include <jpeglib.h>
#include <jpegint.h>
#include <jerror.h>
// clang-format on

namespace quarra {
namespace {

constexpr size_t kReadChunk = 64 * 1024;
// libjpeg-turbo decodes on a fast path when it holds enough input at once, and that path takes a bad
// Huffman code for a zero without a warning. Slices this small keep it on the checked path.
constexpr size_t kSliceBytes = 256;
constexpr long kMaxDecoderMemory = 512L * 1024 * 1024;

enum class Stop { None, Broken, DataEnded, StopReached, Unchecked };

struct Context {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    jpeg_source_mgr src{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};

    const JpegReadFunction* read = nullptr;
    JpegValidateOptions options;
    uint64_t limit = std::numeric_limits<uint64_t>::max();

    std::vector<uint8_t> chunk;
    uint64_t chunkOffset = 0;
    size_t chunkLength = 0;
    uint64_t next = 0;  // file offset of the first byte not yet handed to the library
    uint64_t dataEnd = std::numeric_limits<uint64_t>::max();

    Stop stop = Stop::None;
    EJpegBreakCause cause = EJpegBreakCause::None;
    uint64_t stopOffset = 0;
    std::string message;

    void (*origStartPass)(j_decompress_ptr) = nullptr;
    boolean (*origDecodeMcu)(j_decompress_ptr, JBLOCKROW*) = nullptr;
    uint32_t scans = 0;
    uint64_t mcuInScan = 0;

    // DC plausibility: the mean luma level of every MCU of the first scan that holds all DC values,
    // and the offset where its data began.
    bool checkDc = false;
    bool dcScan = false;
    uint32_t mcusPerRow = 0;
    std::vector<int16_t> level;
    std::vector<uint64_t> mcuOffset;
    std::vector<double> rowMedians;  // median vertical step of each row checked so far
    std::vector<double> scratch;
    std::vector<uint8_t> line;  // one output scanline

    // The first places where the DC values did not fit (MCU indices). Only suspicions: a sharp edge
    // of a picture can turn the same corner, so decoding goes on and the pixels decide.
    std::vector<uint64_t> suspects;

    uint64_t Position() const { return next - src.bytes_in_buffer; }
};

Context& Ctx(j_common_ptr cinfo) { return *static_cast<Context*>(cinfo->client_data); }
Context& Ctx(j_decompress_ptr cinfo) { return *static_cast<Context*>(cinfo->client_data); }

[[noreturn]] void StopAt(Context& c, Stop stop, EJpegBreakCause cause, uint64_t offset) {
    c.stop = stop;
    c.cause = cause;
    c.stopOffset = offset;
    std::longjmp(c.jump, 1);
}

uint64_t RefinedBreak(Context& c);
void RecordDc(Context& c, j_decompress_ptr cinfo, JBLOCKROW* blocks, uint64_t index, uint64_t at);

std::string FormatMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    return text;
}

void OnErrorExit(j_common_ptr cinfo) {
    Context& c = Ctx(cinfo);
    c.message = FormatMessage(cinfo);
    const int code = cinfo->err->msg_code;
    // What the library cannot decode, or would need too much memory for, says nothing of the data.
    const bool unchecked = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ||
                           code == JERR_NOT_COMPILED || code == JERR_ARITH_NOTIMPL || code == JERR_CONVERSION_NOTIMPL ||
                           code == JERR_IMAGE_TOO_BIG;
    StopAt(c, unchecked ? Stop::Unchecked : Stop::Broken, EJpegBreakCause::DecodeError,
           unchecked ? c.Position() : RefinedBreak(c));
}

void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace texts
    const int code = cinfo->err->msg_code;
    // Warnings about the header's optional parts say nothing about the coded data.
    if (code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
    Context& c = Ctx(cinfo);
    c.message = FormatMessage(cinfo);
    const EJpegBreakCause cause = code == JWRN_MUST_RESYNC ? EJpegBreakCause::RestartOrder : EJpegBreakCause::DecodeError;
    uint64_t at = RefinedBreak(c);
    // Bytes skipped while looking for a marker were bad from their first one on.
    if (code == JWRN_EXTRANEOUS_DATA) {
        const uint64_t skipped = uint64_t(std::max(0, cinfo->err->msg_parm.i[0])) + 2;
        at = std::min(at, c.Position() > skipped ? c.Position() - skipped : 0);
    }
    StopAt(c, Stop::Broken, cause, at);
}

void OnOutputMessage(j_common_ptr) {}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    Context& c = Ctx(cinfo);
    const uint64_t at = c.next;
    if (at >= c.limit || at >= c.dataEnd) StopAt(c, Stop::DataEnded, EJpegBreakCause::DataEnded, std::min({at, c.limit, c.dataEnd}));
    if (at < c.chunkOffset || at >= c.chunkOffset + c.chunkLength) {
        const size_t want = size_t(std::min<uint64_t>(kReadChunk, c.limit - at));
        const size_t got = (*c.read)(at, c.chunk.data(), want);
        c.chunkOffset = at;
        c.chunkLength = std::min(got, want);
        if (c.chunkLength < want) c.dataEnd = at + c.chunkLength;  // a short read is the end of the data
        if (c.chunkLength == 0) StopAt(c, Stop::DataEnded, EJpegBreakCause::DataEnded, at);
    }
    const size_t inChunk = size_t(at - c.chunkOffset);
    const size_t n = std::min(kSliceBytes, c.chunkLength - inChunk);
    c.src.next_input_byte = c.chunk.data() + inChunk;
    c.src.bytes_in_buffer = n;
    c.next = at + n;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    Context& c = Ctx(cinfo);
    const uint64_t n = uint64_t(count);
    if (n <= c.src.bytes_in_buffer) {
        c.src.next_input_byte += n;
        c.src.bytes_in_buffer -= size_t(n);
        return;
    }
    const uint64_t beyond = n - c.src.bytes_in_buffer;
    c.src.bytes_in_buffer = 0;
    c.next = (c.limit - c.next < beyond) ? c.limit : c.next + beyond;
}

boolean HookDecodeMcu(j_decompress_ptr cinfo, JBLOCKROW* blocks) {
    Context& c = Ctx(cinfo);
    const uint64_t at = c.Position();
    if (c.options.StopAfter != 0 && at > c.options.StopAfter) StopAt(c, Stop::StopReached, EJpegBreakCause::None, at);
    const uint64_t index = c.mcuInScan++;
    const boolean ok = c.origDecodeMcu(cinfo, blocks);
    if (ok && c.dcScan) RecordDc(c, cinfo, blocks, index, at);
    return ok;
}

// The first scan that carries every component's first DC values is the one the check reads.
void BeginScan(Context& c, j_decompress_ptr cinfo) {
    ++c.scans;
    c.mcuInScan = 0;
    const bool wanted = c.checkDc && c.level.empty() && cinfo->Ss == 0 && cinfo->Ah == 0 &&
                        cinfo->comps_in_scan == cinfo->num_components && cinfo->cur_comp_info[0] == &cinfo->comp_info[0];
    c.dcScan = false;
    if (!wanted) return;
    const uint64_t count = uint64_t(cinfo->MCUs_per_row) * cinfo->MCU_rows_in_scan;
    if (count == 0 || count > c.options.MaxPixels / 64 + 1) return;
    c.mcusPerRow = cinfo->MCUs_per_row;
    c.level.assign(size_t(count), 0);
    c.mcuOffset.assign(size_t(count), 0);
    c.dcScan = true;
}

void HookStartPass(j_decompress_ptr cinfo) {
    Context& c = Ctx(cinfo);
    c.origStartPass(cinfo);
    // The progressive decoder picks its MCU routine per scan.
    c.origDecodeMcu = cinfo->entropy->decode_mcu;
    cinfo->entropy->decode_mcu = HookDecodeMcu;
    BeginScan(c, cinfo);
}

// Called before every chunk of decoding: puts the hooks in place once the entropy decoder exists.
void OnProgress(j_common_ptr common) {
    auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
    Context& c = Ctx(common);
    jpeg_entropy_decoder* entropy = cinfo->entropy;
    if (!entropy || entropy->start_pass == HookStartPass) return;
    c.origStartPass = entropy->start_pass;
    entropy->start_pass = HookStartPass;
    if (entropy->decode_mcu != HookDecodeMcu) {
        c.origDecodeMcu = entropy->decode_mcu;
        entropy->decode_mcu = HookDecodeMcu;
        if (c.scans == 0) BeginScan(c, cinfo);
    }
}

double Median(std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto mid = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// Mean level of a block: 8 times the DC coefficient is the block's sum around 128, per pixel.
constexpr int kMinStep = 16;       // levels: a step smaller than this between block rows is never a join
constexpr int kLevelMargin = 24;   // rounding of coarse quantisers lets a mean stray this far out of range

int VerticalStep(const Context& c, uint64_t i) {
    return std::abs(int(c.level[i]) - int(c.level[i - c.mcusPerRow]));
}

double StepThreshold(Context& c) {
    c.scratch = c.rowMedians;
    return std::max(double(kMinStep), 3.0 * Median(c.scratch));
}

// Walks back from MCU end over at most one row for where the run of MCUs that do not fit the row
// above begins: the join. end when no such run stands out.
uint64_t JoinBefore(Context& c, uint64_t end, double threshold) {
    const uint64_t w = c.mcusPerRow;
    if (w == 0 || end <= w) return end;
    const uint64_t first = std::max<uint64_t>(w, end > w ? end - w : 0);
    double run = 0, best = 0;
    uint64_t at = end;
    for (uint64_t i = end; i-- > first;) {
        run += VerticalStep(c, i) - 2 * threshold;
        if (run > best) best = run, at = i;
    }
    return best > 8 * threshold ? at : end;
}

// Each one costs a decode to its row when decoding does not confirm the first.
constexpr size_t kMaxSuspects = 4;

void Suspect(Context& c, uint64_t mcu) {
    if (c.suspects.size() >= kMaxSuspects || mcu >= c.mcuOffset.size()) return;
    if (!c.suspects.empty() && mcu <= c.suspects.back()) return;
    c.suspects.push_back(mcu);
}

void SuspectJoinBefore(Context& c, uint64_t end) {
    const uint64_t join = JoinBefore(c, end, StepThreshold(c));
    Suspect(c, join < end ? join : end);
}

// Row r + 1 is complete: is there a join in row r? Data of another file continued from ours shows as
// a step from some column s to the end of row r and from the start of row r + 1 up to s, while the
// start of row r still fits the row above. An edge of the picture does not turn such a corner.
void CheckRowPair(Context& c, uint32_t r) {
    const uint64_t w = c.mcusPerRow;
    if (r == 0 || w < 8) return;
    const uint64_t rowStart = uint64_t(r) * w;
    const double threshold = StepThreshold(c);
    // The start of the longest suffix of row r whose steps stand out.
    double run = 0, best = 0;
    uint64_t s = w;
    for (uint64_t x = w; x-- > 0;) {
        run += VerticalStep(c, rowStart + x) - threshold;
        if (run > best) best = run, s = x;
    }
    if (s > 0 && s + 2 <= w && s >= 2) {
        double before = 0, below = 0, belowStart = 0;
        const uint64_t head = std::min<uint64_t>(s, 8);
        for (uint64_t x = 0; x < s; ++x) {
            before += VerticalStep(c, rowStart + x);
            below += VerticalStep(c, rowStart + w + x);
            if (x < head) belowStart += VerticalStep(c, rowStart + w + x);
        }
        before /= double(s);
        below /= double(s);
        belowStart /= double(head);
        // The next row must step from its very start, or the join lies in it and not here.
        if (best / double(w - s) > threshold && before < 0.5 * threshold && below > threshold &&
            belowStart > threshold)
            Suspect(c, rowStart + s);
    }
    c.scratch.clear();
    for (uint64_t x = 0; x < w; ++x) c.scratch.push_back(VerticalStep(c, rowStart + x));
    c.rowMedians.push_back(Median(c.scratch));
}

// The library notices foreign data late, when a code or marker cannot be; the blocks decoded before
// it often show where that data began.
uint64_t RefinedBreak(Context& c) {
    const uint64_t at = c.Position();
    if (!c.dcScan || c.mcuInScan < 2) return at;
    const uint64_t end = std::min<uint64_t>(c.mcuInScan - 1, c.level.size());
    const uint64_t join = JoinBefore(c, end, StepThreshold(c));
    return join < end ? c.mcuOffset[join] : at;
}

void RecordDc(Context& c, j_decompress_ptr cinfo, JBLOCKROW* blocks, uint64_t index, uint64_t at) {
    if (index >= c.level.size()) return;
    const JQUANT_TBL* q = cinfo->cur_comp_info[0]->quant_table;
    const int quant = q ? q->quantval[0] : 1;
    long sum = 0;
    int n = 0;
    for (int b = 0; b < cinfo->blocks_in_MCU; ++b) {
        if (cinfo->MCU_membership[b] != 0) continue;
        sum += blocks[b][0][0];
        ++n;
    }
    const long mean = n ? sum * quant / (8L * n) : 0;
    c.level[index] = int16_t(std::clamp<long>(mean, -4096, 4096));
    c.mcuOffset[index] = at;
    if (mean < -128 - kLevelMargin - quant / 16 || mean > 127 + kLevelMargin + quant / 16)
        SuspectJoinBefore(c, index);
    const uint64_t w = c.mcusPerRow;
    if (w && index % w == w - 1 && index / w >= 1) CheckRowPair(c, uint32_t(index / w - 1));
}

// The decode itself: only plain locals here, so that the library's long jumps skip no destructor.
bool Decode(Context& c, bool checkDc) {
    if (setjmp(c.jump) != 0) return false;
    jpeg_decompress_struct& ci = c.cinfo;
    jpeg_create_decompress(&ci);
    ci.client_data = &c;
    ci.err = &c.err;
    ci.src = &c.src;
    ci.progress = &c.progress;
    ci.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_read_header(&ci, TRUE);
    if (uint64_t(ci.image_width) * ci.image_height > c.options.MaxPixels) {
        c.message = "picture too large to check";
        StopAt(c, Stop::Unchecked, EJpegBreakCause::None, c.Position());
    }
    ci.scale_num = 1;
    ci.scale_denom = 8;
    ci.do_fancy_upsampling = FALSE;
    ci.do_block_smoothing = FALSE;
    ci.dct_method = JDCT_IFAST;
    if (ci.jpeg_color_space == JCS_YCbCr || ci.jpeg_color_space == JCS_GRAYSCALE) ci.out_color_space = JCS_GRAYSCALE;
    c.checkDc = checkDc;
    jpeg_start_decompress(&ci);
    c.line.assign(size_t(ci.output_width) * size_t(std::max(1, ci.output_components)), 0);
    while (ci.output_scanline < ci.output_height) {
        JSAMPROW line = c.line.data();
        if (jpeg_read_scanlines(&ci, &line, 1) != 1) break;
    }
    jpeg_finish_decompress(&ci);
    return true;
}

}  // namespace

namespace {

// Where IFD1 of an Exif block says its thumbnail lies (tags 0x201 and 0x202), inside the block.
bool ExifThumbnail(std::span<const uint8_t> tiff, uint64_t& offset, uint64_t& length) {
    if (tiff.size() < 8) return false;
    const bool le = tiff[0] == 'I' && tiff[1] == 'I';
    if (!le && !(tiff[0] == 'M' && tiff[1] == 'M')) return false;
    auto u16 = [&](uint64_t at) -> uint32_t {
        return le ? uint32_t(tiff[at]) | uint32_t(tiff[at + 1]) << 8 : uint32_t(tiff[at]) << 8 | tiff[at + 1];
    };
    auto u32 = [&](uint64_t at) -> uint64_t { return le ? u16(at) | uint64_t(u16(at + 2)) << 16 : uint64_t(u16(at)) << 16 | u16(at + 2); };
    const uint64_t ifd0 = u32(4);
    if (ifd0 + 2 > tiff.size()) return false;
    const uint64_t next = ifd0 + 2 + 12 * uint64_t(u16(ifd0));
    if (next + 4 > tiff.size()) return false;
    const uint64_t ifd1 = u32(next);
    if (ifd1 == 0 || ifd1 + 2 > tiff.size()) return false;
    offset = length = 0;
    const uint32_t count = u16(ifd1);
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t e = ifd1 + 2 + 12 * uint64_t(i);
        if (e + 12 > tiff.size()) return false;
        if (u16(e) == 0x201) offset = u32(e + 8);
        if (u16(e) == 0x202) length = u32(e + 8);
    }
    return offset >= 8 && length >= 4 && offset < tiff.size() && length <= tiff.size() - offset;
}

// The pictures an Exif segment carries (thumbnail, previews) are JPEGs of their own that the library
// steps over; a piece that ends inside the segment shows first as one of them breaking.
bool ThumbnailBroken(const JpegReadFunction& read, uint64_t limit, JpegValidation& result) {
    uint64_t pos = 2;
    std::vector<uint8_t> segment;
    for (int n = 0; n < 32; ++n) {
        uint8_t m[4] = {};
        if (limit - pos < 4 || read(pos, m, 4) != 4 || m[0] != 0xFF) return false;
        const bool app = (m[1] >= 0xE0 && m[1] <= 0xEF) || m[1] == 0xFE;
        if (!app) return false;
        const uint32_t length = uint32_t(m[2]) << 8 | m[3];
        if (length < 2) return false;
        const uint64_t body = pos + 4;
        const uint64_t end = std::min<uint64_t>(pos + 2 + length, limit);
        if (m[1] == 0xE1 && end > body + 6) {
            segment.resize(size_t(end - body));
            segment.resize(read(body, segment.data(), segment.size()));
            uint64_t thumb = 0, thumbLength = 0;
            if (segment.size() > 6 && std::equal(segment.begin(), segment.begin() + 6, "Exif\0\0") &&
                ExifThumbnail(std::span<const uint8_t>(segment).subspan(6), thumb, thumbLength)) {
                JpegValidateOptions o;
                o.Size = thumbLength;
                o.CheckDc = false;
                const JpegValidation t =
                    CJpegValidator::Validate(std::span<const uint8_t>(segment).subspan(size_t(6 + thumb)), o);
                // A thumbnail that does not even start as one: the join lies before it.
                if (t.Verdict == EJpegVerdict::Broken || t.Verdict == EJpegVerdict::NotJpeg) {
                    result.Verdict = EJpegVerdict::Broken;
                    result.Cause = t.Verdict == EJpegVerdict::Broken ? t.Cause : EJpegBreakCause::DecodeError;
                    result.CleanBytes = result.BreakOffset = body + 6 + thumb + t.CleanBytes;
                    result.Message = "Exif thumbnail: " + t.Message;
                    return true;
                }
            }
        }
        if (pos + 2 + length > limit) return false;
        pos += 2 + length;
    }
    return false;
}

// The seam test: a picture continued by another file's data shows, at full size, a line where the
// pixels above and below stop belonging together: at the top of the row of MCUs holding the join to
// the right of it, and at the top of the next row to the left of it. An edge of the picture itself
// crosses a row boundary on one side of the join, rarely on both.
struct SeamSource {
    jpeg_decompress_struct ci{};
    jpeg_error_mgr err{};
    jpeg_source_mgr src{};
    std::jmp_buf jump{};
    const JpegReadFunction* read = nullptr;
    uint64_t limit = 0;
    uint64_t next = 0;
    std::vector<uint8_t> chunk;
};

constexpr uint8_t kFakeEoi[2] = {0xFF, 0xD9};

boolean SeamFill(j_decompress_ptr cinfo) {
    auto& s = *static_cast<SeamSource*>(cinfo->client_data);
    const size_t want = size_t(std::min<uint64_t>(s.chunk.size(), s.limit - std::min(s.limit, s.next)));
    const size_t got = want ? std::min(want, (*s.read)(s.next, s.chunk.data(), want)) : 0;
    if (got == 0) {
        // The data was decoded to its EOI once already; running out now only ends the rows.
        s.src.next_input_byte = kFakeEoi;
        s.src.bytes_in_buffer = sizeof kFakeEoi;
        return TRUE;
    }
    s.src.next_input_byte = s.chunk.data();
    s.src.bytes_in_buffer = got;
    s.next += got;
    return TRUE;
}

void SeamSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto& s = *static_cast<SeamSource*>(cinfo->client_data);
    const uint64_t n = uint64_t(count);
    if (n <= s.src.bytes_in_buffer) {
        s.src.next_input_byte += n;
        s.src.bytes_in_buffer -= size_t(n);
        return;
    }
    const uint64_t beyond = n - s.src.bytes_in_buffer;
    s.src.bytes_in_buffer = 0;
    s.next = s.limit - s.next < beyond ? s.limit : s.next + beyond;
}

void SeamStop(j_common_ptr cinfo) { std::longjmp(static_cast<SeamSource*>(cinfo->client_data)->jump, 1); }
void SeamQuiet(j_common_ptr) {}
void SeamIgnore(j_common_ptr, int) {}
void SeamNothing(j_decompress_ptr) {}

struct SeamLines {
    uint32_t width = 0;     // pixels
    uint32_t mcuWidth = 0;  // pixels of one MCU across
    std::vector<uint8_t> aboveJoinRow, joinRowTop, joinRowBottom, nextRowTop;
    std::vector<double> boundaryMeans;  // mean step across the row boundaries before the join row
};

// Decodes at full size in grey to a few rows past joinRow, keeping the lines around it and the mean
// steps across nearby row boundaries. Plain locals only, never inlined: the library leaves by a long
// jump.
__attribute__((noinline)) void DecodeSeamLines(SeamSource& s, uint64_t joinRow, SeamLines& out,
                                               std::vector<uint8_t>& line, std::vector<uint8_t>& previous) {
    if (setjmp(s.jump) != 0) return;
    jpeg_decompress_struct& ci = s.ci;
    jpeg_read_header(&ci, TRUE);
    if (ci.jpeg_color_space != JCS_YCbCr && ci.jpeg_color_space != JCS_GRAYSCALE) return;
    ci.out_color_space = JCS_GRAYSCALE;
    ci.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&ci);
    const uint32_t w = ci.output_width;
    const bool single = ci.num_components == 1;
    const uint64_t mcuHeight = single ? DCTSIZE : uint64_t(std::max(1, ci.max_v_samp_factor)) * DCTSIZE;
    out.mcuWidth = single ? DCTSIZE : uint32_t(std::max(1, ci.max_h_samp_factor)) * DCTSIZE;
    const uint64_t first = joinRow > 8 ? joinRow - 8 : 1, last = joinRow + 1;
    line.assign(w, 0);
    previous.assign(w, 0);
    while (ci.output_scanline < ci.output_height && ci.output_scanline < (last + 1) * mcuHeight) {
        const uint64_t y = ci.output_scanline;
        JSAMPROW row = line.data();
        if (jpeg_read_scanlines(&ci, &row, 1) != 1) return;
        const uint64_t r = y / mcuHeight;
        if (y == joinRow * mcuHeight) out.aboveJoinRow = previous, out.joinRowTop = line;
        if (y == (joinRow + 1) * mcuHeight) out.joinRowBottom = previous, out.nextRowTop = line;
        if (y % mcuHeight == 0 && r >= first && r < joinRow) {
            double sum = 0;
            for (uint32_t x = 0; x < w; ++x) sum += std::abs(int(line[x]) - int(previous[x]));
            out.boundaryMeans.push_back(sum / std::max<uint32_t>(1, w));
        }
        std::swap(line, previous);
    }
    out.width = w;
}

// Whether the pixels show the join the DC values suggested at MCU (row, column). No when they
// cannot say: the picture decoded cleanly to its EOI, and only a seam makes it a join.
bool SeamConfirms(const JpegReadFunction& read, uint64_t limit, uint64_t row, uint64_t column) {
    if (row == 0) return false;
    auto s = std::make_unique<SeamSource>();
    s->read = &read;
    s->limit = limit;
    s->chunk.assign(kReadChunk, 0);
    s->ci.err = jpeg_std_error(&s->err);
    s->err.error_exit = SeamStop;
    s->err.emit_message = SeamIgnore;
    s->err.output_message = SeamQuiet;
    jpeg_create_decompress(&s->ci);
    s->ci.client_data = s.get();
    s->ci.mem->max_memory_to_use = kMaxDecoderMemory;
    s->src.init_source = SeamNothing;
    s->src.term_source = SeamNothing;
    s->src.fill_input_buffer = SeamFill;
    s->src.skip_input_data = SeamSkip;
    s->src.resync_to_restart = jpeg_resync_to_restart;
    s->ci.src = &s->src;
    SeamLines lines;
    std::vector<uint8_t> line, previous;
    DecodeSeamLines(*s, row, lines, line, previous);
    jpeg_destroy_decompress(&s->ci);
    const uint64_t w = lines.width;
    if (w == 0 || lines.aboveJoinRow.size() != w || lines.joinRowTop.size() != w || lines.nextRowTop.size() != w ||
        lines.joinRowBottom.size() != w)
        return false;
    double natural = 0;
    if (!lines.boundaryMeans.empty()) {
        std::nth_element(lines.boundaryMeans.begin(),
                         lines.boundaryMeans.begin() + std::ptrdiff_t(lines.boundaryMeans.size() / 2), lines.boundaryMeans.end());
        natural = lines.boundaryMeans[lines.boundaryMeans.size() / 2];
    }
    // Two MCUs either side of the suspected column are left out: the DC values place it roughly.
    const uint64_t at = std::min<uint64_t>(w, column * lines.mcuWidth), margin = 2 * uint64_t(lines.mcuWidth);
    auto mean = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint64_t from, uint64_t to) {
        double sum = 0;
        for (uint64_t x = from; x < to; ++x) sum += std::abs(int(a[x]) - int(b[x]));
        return sum / double(to - from);
    };
    // Both sides must show it: an edge of the picture along one row boundary shows on one. Whole
    // pictures whose edges turn such a corner measured at most 8.4 grey levels on the weaker side;
    // joins to other pictures' data and to noise above 12 on both sides in 97 of 100, most 20 to 200.
    if (at < margin + 8 || at + margin + 8 > w) return false;
    const double seam = std::max(2 * natural + 2, 12.0);
    return mean(lines.joinRowTop, lines.aboveJoinRow, at + margin, w) > seam &&
           mean(lines.nextRowTop, lines.joinRowBottom, 0, at - margin) > seam;
}

}  // namespace

JpegValidation CJpegValidator::Validate(const JpegReadFunction& read, const JpegValidateOptions& options) {
    JpegValidation result;
    uint8_t head[3] = {};
    const size_t got = read ? read(0, head, sizeof head) : 0;
    if (got < 3 || head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) {
        result.Verdict = EJpegVerdict::NotJpeg;
        return result;
    }
    auto c = std::make_unique<Context>();
    c->read = &read;
    c->options = options;
    if (options.Size != 0) c->limit = options.Size;
    c->chunk.assign(kReadChunk, 0);
    jpeg_std_error(&c->err);
    c->err.error_exit = OnErrorExit;
    c->err.emit_message = OnMessage;
    c->err.output_message = OnOutputMessage;
    c->src.init_source = InitSource;
    c->src.fill_input_buffer = FillInput;
    c->src.skip_input_data = SkipInput;
    c->src.resync_to_restart = jpeg_resync_to_restart;
    c->src.term_source = TermSource;
    c->progress.progress_monitor = OnProgress;

    const bool finished = Decode(*c, options.CheckDc);
    const jpeg_decompress_struct& ci = c->cinfo;
    result.Width = ci.image_width;
    result.Height = ci.image_height;
    result.Progressive = ci.progressive_mode != 0;
    result.RestartInterval = ci.restart_interval;
    result.Scans = c->scans;
    result.Message = c->message;
    // A clean decode to EOI, or one stopped by the library, is broken at a suspicion only where the
    // pixels show a seam; a decode cut short keeps the first suspicion, as no later rows are there.
    const bool judged = finished || c->stop == Stop::Broken;
    uint64_t suspect = UINT64_MAX;
    for (const uint64_t mcu : c->suspects)
        if (!judged || SeamConfirms(read, c->limit, mcu / c->mcusPerRow, mcu % c->mcusPerRow)) {
            suspect = mcu;
            break;
        }
    if (suspect != UINT64_MAX && c->stop != Stop::Unchecked) {
        result.Verdict = EJpegVerdict::Broken;
        result.Cause = EJpegBreakCause::DcJump;
        result.CleanBytes = result.BreakOffset = c->mcuOffset[suspect];
        if (finished) result.Message = "a seam in the pixels where the DC values jump";
    } else if (finished) {
        result.Verdict = EJpegVerdict::Whole;
        result.CleanBytes = c->Position();
    } else {
        switch (c->stop) {
        case Stop::Broken:
            result.Verdict = EJpegVerdict::Broken;
            result.Cause = c->cause;
            result.CleanBytes = result.BreakOffset = c->stopOffset;
            break;
        case Stop::DataEnded:
            result.Cause = EJpegBreakCause::DataEnded;
            result.CleanBytes = c->stopOffset;
            if (options.Size != 0) {
                result.Verdict = EJpegVerdict::Broken;
                result.BreakOffset = c->stopOffset;
                if (result.Message.empty()) result.Message = "the data ends before EOI";
            } else {
                result.Verdict = EJpegVerdict::CleanSoFar;
            }
            break;
        case Stop::StopReached:
            result.Verdict = EJpegVerdict::CleanSoFar;
            result.CleanBytes = c->stopOffset;
            break;
        case Stop::Unchecked:
        case Stop::None:
            result.Verdict = EJpegVerdict::Unchecked;
            break;
        }
    }
    const bool beforeScan = c->scans == 0;
    jpeg_destroy_decompress(&c->cinfo);
    // A break before the first scan may lie further back, inside an Exif picture.
    if (result.Verdict == EJpegVerdict::Broken && beforeScan) {
        JpegValidation inner = result;
        if (ThumbnailBroken(read, std::min(c->limit, result.BreakOffset + 2), inner) &&
            inner.BreakOffset < result.BreakOffset)
            result = inner;
    }
    return result;
}

JpegValidation CJpegValidator::Validate(std::span<const uint8_t> bytes, const JpegValidateOptions& options) {
    JpegValidateOptions o = options;
    if (o.Size == 0 || o.Size > bytes.size()) o.Size = bytes.size();
    const JpegReadFunction read = [bytes](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
        if (offset >= bytes.size()) return 0;
        const size_t n = size_t(std::min<uint64_t>(length, bytes.size() - offset));
        std::copy_n(bytes.data() + offset, n, buffer);
        return n;
    };
    return Validate(read, o);
}

const char* JpegVerdictName(EJpegVerdict verdict) {
    switch (verdict) {
    case EJpegVerdict::Whole: return "whole";
    case EJpegVerdict::Broken: return "broken";
    case EJpegVerdict::CleanSoFar: return "clean so far";
    case EJpegVerdict::NotJpeg: return "not a JPEG";
    case EJpegVerdict::Unchecked: return "unchecked";
    }
    return "?";
}

const char* JpegBreakCauseName(EJpegBreakCause cause) {
    switch (cause) {
    case EJpegBreakCause::None: return "none";
    case EJpegBreakCause::DecodeError: return "decode error";
    case EJpegBreakCause::RestartOrder: return "restart marker out of order";
    case EJpegBreakCause::DcJump: return "implausible DC values";
    case EJpegBreakCause::DataEnded: return "data ended";
    case EJpegBreakCause::SizeMismatch: return "EOI not where the size says";
    }
    return "?";
}

}  // namespace quarra
