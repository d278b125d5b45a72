#include "recovery/JpegReassembly.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <span>
#include <unordered_map>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "recovery/ClusterMarks.h"
#include "model/FATDataRunList.h"
#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/FileSystemType.h"
#include "model/IFileProperties.h"
#include "model/MyFileProperties.h"
#include "model/TreeWalk.h"
#include "recovery/JpegValidator.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

constexpr uint64_t kSector = 512;
// Cluster bytes kept in memory for one picture before the cache starts over.
constexpr uint64_t kCacheBytes = 64ull << 20;
// Largest cluster handled: exFAT allows 32 MB, which no camera uses.
constexpr uint64_t kMaxClusterBytes = 4ull << 20;

// Entropy-coded data: no marker but restarts (and the EOI that ends it), and bytes of all kinds.
// Zero-filled or text clusters would otherwise decode as long runs of flat blocks.
bool LooksLikeScanData(const uint8_t* p, size_t n) {
    bool seen[256] = {};
    size_t distinct = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!seen[p[i]]) seen[p[i]] = true, ++distinct;
        if (p[i] != 0xFF || i + 1 >= n) continue;
        const uint8_t m = p[i + 1];
        if (m == 0xD9) break;  // EOI: what follows is slack
        if (m != 0x00 && (m < 0xD0 || m > 0xD7)) return false;
    }
    return distinct >= std::min<size_t>(64, n / 8);
}

// Whether the picture goes on across a join without a seam. A wrong continuation that happens to
// decode (the data of another picture from the same camera) shows as a line where the pixels above
// and below no longer belong together: at the top of the row of MCUs holding the join to the right
// of it, and at the top of the next row to the left of it. Both are compared, full size, with the
// row boundaries of the picture before the join.
struct SeamDecoder {
    jpeg_decompress_struct ci{};
    jpeg_error_mgr err{};
    std::jmp_buf jump{};
};

void SeamStop(j_common_ptr cinfo) { std::longjmp(static_cast<SeamDecoder*>(cinfo->client_data)->jump, 1); }
void SeamMessage(j_common_ptr cinfo, int level) {
    if (level < 0) SeamStop(cinfo);
}
void SeamQuiet(j_common_ptr) {}

struct SeamRows {
    std::vector<double> boundaryMeans;  // mean difference across each row boundary before the join row
    std::vector<uint8_t> aboveJoinRow, joinRowTop, joinRowBottom, nextRowTop;
    uint64_t joinRowStart = 0, joinRowEnd = 0;
    uint32_t width = 0;
    bool complete = false;
};

// Decodes rows of MCUs until the one after the row holding the join; plain locals only, as the
// library leaves by a long jump. Never inlined: the caller's locals it fills would be indeterminate
// after the jump (GCC inlines it under the sanitizers, and the joins then failed).
__attribute__((noinline)) void DecodeSeamRows(SeamDecoder& d, const uint8_t* data, size_t size, uint64_t join, uint64_t maxPixels,
                    SeamRows& rows, std::vector<uint8_t>& block, std::vector<uint8_t>& lastLine) {
    if (setjmp(d.jump) != 0) return;
    jpeg_decompress_struct& ci = d.ci;
    jpeg_mem_src(&ci, data, static_cast<unsigned long>(size));
    jpeg_read_header(&ci, TRUE);
    if (ci.progressive_mode || uint64_t(ci.image_width) * ci.image_height > maxPixels) return;
    ci.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&ci);
    const uint32_t w = ci.output_width;
    const uint32_t lines = uint32_t(std::max(1, ci.max_v_samp_factor)) * DCTSIZE;
    rows.width = w;
    block.assign(size_t(w) * lines, 0);
    lastLine.assign(w, 0);
    uint64_t rowStart = size - ci.src->bytes_in_buffer;
    bool inJoinRow = false;
    for (uint32_t r = 0; ci.output_scanline < ci.output_height; ++r) {
        uint32_t got = 0;
        while (got < lines && ci.output_scanline < ci.output_height) {
            JSAMPROW line = block.data() + size_t(got) * w;
            got += jpeg_read_scanlines(&ci, &line, 1);
        }
        const uint64_t rowEnd = size - ci.src->bytes_in_buffer;
        const uint8_t* top = block.data();
        if (inJoinRow) {
            rows.nextRowTop.assign(top, top + w);
            rows.complete = true;
            return;
        }
        if (rowEnd > join && r > 0) {
            inJoinRow = true;
            rows.aboveJoinRow = lastLine;
            rows.joinRowTop.assign(top, top + w);
            rows.joinRowBottom.assign(block.data() + size_t(got - 1) * w, block.data() + size_t(got) * w);
            rows.joinRowStart = rowStart;
            rows.joinRowEnd = rowEnd;
        } else if (r > 0) {
            double sum = 0;
            for (uint32_t x = 0; x < w; ++x) sum += std::abs(int(top[x]) - int(lastLine[x]));
            rows.boundaryMeans.push_back(sum / std::max<uint32_t>(1, w));
        }
        std::copy_n(block.data() + size_t(got - 1) * w, w, lastLine.data());
        rowStart = rowEnd;
    }
}

enum class Seam { None, Shown, Unknown };

// Unknown when the rows around the join cannot be decoded from what is given.
Seam SeamAt(const uint8_t* data, size_t size, uint64_t join, uint64_t maxPixels) {
    SeamDecoder d;
    d.ci.err = jpeg_std_error(&d.err);
    d.err.error_exit = SeamStop;
    d.err.emit_message = SeamMessage;
    d.err.output_message = SeamQuiet;
    jpeg_create_decompress(&d.ci);
    d.ci.client_data = &d;
    SeamRows rows;
    std::vector<uint8_t> block, lastLine;
    DecodeSeamRows(d, data, size, join, maxPixels, rows, block, lastLine);
    jpeg_destroy_decompress(&d.ci);
    if (rows.boundaryMeans.size() < 2 || rows.joinRowTop.empty()) return Seam::Unknown;
    std::vector<double> base(rows.boundaryMeans.end() - std::ptrdiff_t(std::min<size_t>(8, rows.boundaryMeans.size())),
                             rows.boundaryMeans.end());
    std::nth_element(base.begin(), base.begin() + std::ptrdiff_t(base.size() / 2), base.end());
    const double natural = base[base.size() / 2];
    // Where in the row the join lies, from the bytes; a quarter of the width either side is left out.
    const uint32_t w = rows.width;
    const double f = rows.joinRowEnd > rows.joinRowStart
                         ? double(join - std::min(join, rows.joinRowStart)) / double(rows.joinRowEnd - rows.joinRowStart)
                         : 0.5;
    const int64_t at = int64_t(std::clamp(f, 0.0, 1.0) * w), margin = w / 4;
    double sum = 0;
    uint64_t count = 0;
    for (int64_t x = 0; x < int64_t(w); ++x) {
        if (x >= at - margin && x < at + margin) continue;
        if (x < at) {
            if (!rows.complete) continue;
            sum += std::abs(int(rows.nextRowTop[size_t(x)]) - int(rows.joinRowBottom[size_t(x)]));
        } else {
            sum += std::abs(int(rows.joinRowTop[size_t(x)]) - int(rows.aboveJoinRow[size_t(x)]));
        }
        ++count;
    }
    if (count < 8) return Seam::Unknown;
    const double seam = sum / double(count);
    return seam <= 2 * natural + 2 ? Seam::None : Seam::Shown;
}

class Reassembler {
public:
    Reassembler(const JpegClusterArea& area, uint64_t size, const JpegReassemblyLimits& limits)
        : m_area(area), m_size(size), m_limits(limits),
          m_clusterBytes(uint64_t(std::max<uint32_t>(1, area.SectorsPerCluster)) * kSector) {}

    bool Usable() const {
        return m_area.Device && m_area.ClusterCount > 0 && m_size > 0 && m_clusterBytes <= kMaxClusterBytes;
    }
    uint64_t ClusterCountOfFile() const { return (m_size + m_clusterBytes - 1) / m_clusterBytes; }

    // The clusters from first on that nobody takes, as many as the size needs; false when the area
    // ends first.
    bool LayAsFound(uint64_t first, std::vector<uint64_t>& chain) {
        chain.clear();
        const uint64_t n = ClusterCountOfFile();
        for (uint64_t c = first; c < m_area.ClusterCount && chain.size() < n; ++c)
            if (!Taken(c)) chain.push_back(c);
        return chain.size() == n;
    }

    JpegValidation Decode(const std::vector<uint64_t>& chain, uint64_t limit, const JpegValidateOptions& options) {
        ++m_result.Decodes;
        const JpegReadFunction read = [&](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            size_t done = 0;
            while (done < length && offset < limit) {
                const uint64_t k = offset / m_clusterBytes;
                if (k >= chain.size()) break;
                const std::vector<uint8_t>& data = Cluster(chain[k]);
                const uint64_t in = offset % m_clusterBytes;
                const size_t n = size_t(std::min<uint64_t>({length - done, m_clusterBytes - in, limit - offset}));
                std::copy_n(data.data() + in, n, buffer + done);
                done += n;
                offset += n;
            }
            return done;
        };
        return CJpegValidator::Validate(read, options);
    }

    // No seam where the piece after the first cut clusters of chain begins.
    // Only the bytes before `clean` count: a short piece is followed by data that is not the picture's.
    Seam SeamAfter(const std::vector<uint64_t>& chain, size_t cut, uint64_t clean = UINT64_MAX) {
        const uint64_t join = cut * m_clusterBytes;
        const uint64_t end = std::min({m_size, join + std::max(2 * m_clusterBytes, 3 * McuRowBytes()), clean});
        m_bytes.resize(end);
        for (uint64_t at = 0, k = 0; at < end && k < chain.size(); at += m_clusterBytes, ++k) {
            const std::vector<uint8_t>& data = Cluster(chain[k]);
            std::copy_n(data.data(), std::min(m_clusterBytes, end - at), m_bytes.data() + at);
        }
        return SeamAt(m_bytes.data(), m_bytes.size(), join, JpegValidateOptions{}.MaxPixels);
    }

    bool EndsWhere(const JpegValidation& v) const {
        return v.Verdict == EJpegVerdict::Whole && v.CleanBytes <= m_size && m_size - v.CleanBytes < m_clusterBytes;
    }

    JpegReassemblyResult Run(uint64_t first) {
        std::vector<uint64_t> chain;
        if (!Usable() || first >= m_area.ClusterCount || !LayAsFound(first, chain)) return Finish(chain);
        JpegValidateOptions whole;
        whole.Size = m_size;
        const JpegValidation v = Decode(chain, m_size, whole);
        m_width = v.Width;
        m_height = v.Height;
        if (v.Verdict == EJpegVerdict::NotJpeg || v.Verdict == EJpegVerdict::Unchecked) return Finish(chain);
        // The DC check may take a sharp edge of the picture for a join; a picture that decodes without
        // a fault to an EOI exactly where the size says is whole all the same.
        if (EndsWhere(v) || (v.Cause == EJpegBreakCause::DcJump && EndsWhere(Decode(chain, m_size, WithoutDc())))) {
            m_result.State = EJpegReassemblyState::Whole;
            return Finish(chain);
        }
        m_result.BreakOffset = v.Verdict == EJpegVerdict::Broken ? v.BreakOffset : v.CleanBytes;
        m_result.State = EJpegReassemblyState::Damaged;
        // Later scans of a progressive picture refine blocks all over it: no join shows in its rows.
        if (v.Progressive) return Finish(chain);
        std::vector<uint64_t> joined = chain;
        if (Search(joined, m_result.BreakOffset, v.Cause, 1)) {
            m_result.State = EJpegReassemblyState::Reassembled;
            return Finish(joined);
        }
        return Finish(chain);
    }

private:
    JpegValidateOptions WithoutDc() const {
        JpegValidateOptions o;
        o.Size = m_size;
        o.CheckDc = false;
        return o;
    }
    bool Taken(uint64_t c) const { return m_area.IsTaken && m_area.IsTaken(c); }
    // Neither taken nor among the first m_cut clusters of the chain being extended.
    bool Free(uint64_t c) const {
        if (c >= m_area.ClusterCount || Taken(c)) return false;
        const auto it = m_position.find(c);
        return it == m_position.end() || it->second >= m_cut;
    }
    bool OutOfWork() const {
        return m_result.Decodes >= m_limits.MaxDecodes || m_result.Probes >= m_limits.MaxProbes;
    }

    const std::vector<uint8_t>& Cluster(uint64_t index) {
        auto it = m_cache.find(index);
        if (it != m_cache.end()) return it->second;
        if (m_cache.size() * m_clusterBytes >= kCacheBytes) m_cache.clear();
        std::vector<uint8_t>& data = m_cache[index];
        data.assign(m_clusterBytes, 0);
        const uint64_t spc = m_clusterBytes / kSector;
        const uint64_t sector = m_area.FirstSector + index * spc;
        // A cluster that cannot be read stays zeros, which no join accepts.
        if (sector < m_area.Device->GetSectorCount() && !m_area.Device->ReadSectors(data.data(), sector, spc))
            std::fill(data.begin(), data.end(), 0);
        return data;
    }

    // Whether cluster index holds `want` (at most two bytes) at offset, read by the sector; false for
    // bytes that would not lie inside the cluster.
    bool BytesAre(uint64_t index, uint64_t offset, std::span<const uint8_t> want) {
        if (want.size() > 2 || offset > m_clusterBytes || want.size() > m_clusterBytes - offset) return false;
        ++m_result.Probes;
        auto cached = m_cache.find(index);
        if (cached != m_cache.end())
            return std::equal(want.begin(), want.end(), cached->second.begin() + std::ptrdiff_t(offset));
        uint8_t buf[2 * kSector];
        const uint64_t sector = m_area.FirstSector + index * (m_clusterBytes / kSector) + offset / kSector;
        const uint64_t count = (offset % kSector + want.size() > kSector) ? 2 : 1;
        if (sector + count > m_area.Device->GetSectorCount() || !m_area.Device->ReadSectors(buf, sector, count))
            return false;
        return std::equal(want.begin(), want.end(), buf + offset % kSector);
    }

    void SetChain(const std::vector<uint64_t>& chain) {
        m_position.clear();
        for (size_t i = 0; i < chain.size(); ++i) m_position.emplace(chain[i], i);
    }

    // count free clusters from s upward (or downward, ending at s), in file order.
    bool WalkFree(uint64_t s, uint64_t count, bool down, std::vector<uint64_t>& out) {
        out.clear();
        uint64_t c = s;
        for (uint64_t steps = 0; out.size() < count; ++steps) {
            if (steps > count + m_limits.MaxDistance || c >= m_area.ClusterCount) return false;
            if (Free(c)) out.push_back(c);
            if (out.size() == count) break;
            if (down) {
                if (c == 0) return false;
                --c;
            } else {
                ++c;
            }
        }
        if (down) std::reverse(out.begin(), out.end());
        return true;
    }

    // Bytes of one row of MCUs, from the size and the height (16-line rows at most).
    uint64_t McuRowBytes() const {
        const uint64_t rows = std::max<uint64_t>(1, (uint64_t(m_height) + 15) / 16);
        return m_size / rows + 1;
    }

    // The ends of the trusted part tried as the end of the piece, most likely first.
    std::vector<size_t> Cuts(size_t fixed, uint64_t breakOffset, EJpegBreakCause cause, size_t chainSize) const {
        const size_t kb = size_t(std::min<uint64_t>(breakOffset / m_clusterBytes, chainSize - 1));
        uint64_t back = m_limits.BackTrack;
        // A DC jump is noticed a row of blocks after the join at worst.
        if (cause == EJpegBreakCause::DcJump) back = std::max<uint64_t>(back, McuRowBytes() / m_clusterBytes + 2);
        std::vector<size_t> cuts;
        // A break is placed at the start of the block that failed, which may have begun in the
        // cluster before the join: that cluster may be whole.
        if (breakOffset % m_clusterBytes != 0 && kb + 1 < chainSize && kb + 1 >= fixed) cuts.push_back(kb + 1);
        for (size_t cut = kb; cut >= std::max<size_t>(fixed, 1); --cut) {
            cuts.push_back(cut);
            if (kb - cut >= back || cut == 0) break;
        }
        return cuts;
    }

    // The last piece: its last cluster must hold EOI where the size says, so clusters are
    // looked at by two bytes before anything is decoded.
    bool FindLastPiece(std::vector<uint64_t>& chain, const std::vector<size_t>& cuts) {
        if (m_size < 2) return false;
        const uint64_t n = ClusterCountOfFile();
        // The EOI's bytes that lie in the last cluster: a size one byte into a cluster leaves its 0xFF at
        // the end of the cluster before, which the decode of the joined picture checks.
        static constexpr uint8_t kEoi[2] = {0xFF, 0xD9};
        const uint64_t tail = m_size - (n - 1) * m_clusterBytes;
        const std::span<const uint8_t> eoi = tail >= 2 ? std::span(kEoi) : std::span(kEoi).last(1);
        const uint64_t eoiAt = tail - eoi.size();
        const size_t kb = cuts.front();
        const uint64_t expected = chain[kb - 1] + (n - kb);
        std::vector<uint64_t> piece, candidate;
        for (uint64_t d = 0; d <= m_limits.MaxDistance; ++d) {
            for (int side = 0; side < 2; ++side) {
                if (OutOfWork()) return false;
                if (side == 1 && d + 1 > expected) continue;
                const uint64_t last = side == 0 ? expected + d : expected - d - 1;
                if (last >= m_area.ClusterCount) continue;
                m_cut = cuts.back();
                if (!Free(last) || !BytesAre(last, eoiAt, eoi)) continue;
                for (size_t cut : cuts) {
                    if (OutOfWork()) return false;
                    m_cut = cut;
                    if (!Free(last) || !WalkFree(last, n - cut, true, piece)) continue;
                    if (cut < chain.size() && piece.front() == chain[cut]) continue;  // as it lay: broken
                    candidate.assign(chain.begin(), chain.begin() + std::ptrdiff_t(cut));
                    candidate.insert(candidate.end(), piece.begin(), piece.end());
                    // An EOI exactly where the size says, reached without a fault, is proof enough: the DC
                    // check would only add its false alarms at the picture's own edges.
                    if (!EndsWhere(Decode(candidate, m_size, WithoutDc())) || SeamAfter(candidate, cut) == Seam::Shown)
                        continue;
                    chain = std::move(candidate);
                    return true;
                }
            }
        }
        return false;
    }

    // A piece in the middle: the nearest free cluster whose data decodes on cleanly, with plausible
    // DC values, for a cluster at least past the join.
    bool FindMiddlePiece(std::vector<uint64_t>& chain, const std::vector<size_t>& cuts, uint64_t& nextBreak,
                         EJpegBreakCause& nextCause) {
        const uint64_t n = ClusterCountOfFile();
        std::vector<uint64_t> piece, candidate;
        for (size_t cut : cuts) {
            m_cut = cut;
            const uint64_t join = cut * m_clusterBytes;
            const uint64_t window = std::min(m_size, join + std::max(2 * m_clusterBytes, 3 * McuRowBytes()));
            const uint64_t anchor = chain[cut - 1] + 1;
            for (uint64_t d = 0; d <= m_limits.MaxDistance; ++d) {
                for (int side = 0; side < 2; ++side) {
                    if (OutOfWork()) return false;
                    if (side == 1 && d + 1 > anchor) continue;
                    const uint64_t s = side == 0 ? anchor + d : anchor - d - 1;
                    if (!Free(s) || (cut < chain.size() && s == chain[cut])) continue;
                    ++m_result.Probes;
                    const std::vector<uint8_t>& head = Cluster(s);
                    if (!LooksLikeScanData(head.data(), head.size())) continue;
                    if (!WalkFree(s, n - cut, false, piece)) continue;
                    candidate.assign(chain.begin(), chain.begin() + std::ptrdiff_t(cut));
                    candidate.insert(candidate.end(), piece.begin(), piece.end());
                    JpegValidateOptions o;
                    o.StopAfter = window;
                    const JpegValidation w = Decode(candidate, window, o);
                    const bool onward = w.Verdict == EJpegVerdict::CleanSoFar ||
                                        (w.Verdict == EJpegVerdict::Broken && w.BreakOffset >= join + m_clusterBytes);
                    if (!onward || OutOfWork()) continue;
                    const uint64_t clean = w.Verdict == EJpegVerdict::Broken
                                               ? w.BreakOffset / m_clusterBytes * m_clusterBytes
                                               : UINT64_MAX;
                    // A middle piece has no EOI to vouch for it: its join must be seen to hold.
                    if (SeamAfter(candidate, cut, clean) != Seam::None) continue;
                    JpegValidateOptions full;
                    full.Size = m_size;
                    const JpegValidation v = Decode(candidate, m_size, full);
                    if (EndsWhere(v)) {
                        chain = std::move(candidate);
                        nextBreak = 0;
                        return true;
                    }
                    if (v.Verdict != EJpegVerdict::Broken || v.BreakOffset < join + m_clusterBytes) continue;
                    chain = std::move(candidate);
                    nextBreak = v.BreakOffset;
                    nextCause = v.Cause;
                    return true;
                }
            }
        }
        return false;
    }

    bool Search(std::vector<uint64_t>& chain, uint64_t breakOffset, EJpegBreakCause cause, size_t fixed) {
        for (uint32_t pieces = 1; pieces < m_limits.MaxPieces && !OutOfWork(); ++pieces) {
            SetChain(chain);
            const std::vector<size_t> cuts = Cuts(fixed, breakOffset, cause, chain.size());
            if (cuts.empty()) return false;
            if (FindLastPiece(chain, cuts)) {
                m_result.Pieces = pieces + 1;
                return true;
            }
            if (pieces + 1 >= m_limits.MaxPieces) return false;
            const std::vector<uint64_t> before = chain;
            uint64_t next = 0;
            EJpegBreakCause nextCause = EJpegBreakCause::None;
            if (!FindMiddlePiece(chain, cuts, next, nextCause)) return false;
            if (next == 0) {
                m_result.Pieces = pieces + 1;
                return true;
            }
            // The new piece is trusted up to its first cluster.
            size_t same = 0;
            while (same < before.size() && same < chain.size() && before[same] == chain[same]) ++same;
            fixed = same + 1;
            breakOffset = next;
            cause = nextCause;
        }
        return false;
    }

    JpegReassemblyResult Finish(const std::vector<uint64_t>& chain) {
        m_result.Runs.clear();
        for (uint64_t c : chain) {
            if (!m_result.Runs.empty() && uint64_t(m_result.Runs.back().start) + m_result.Runs.back().length == c)
                ++m_result.Runs.back().length;
            else
                m_result.Runs.push_back({int64_t(c), 1});
        }
        if (m_result.State == EJpegReassemblyState::Whole || m_result.State == EJpegReassemblyState::Damaged)
            m_result.Pieces = uint32_t(m_result.Runs.size());
        return std::move(m_result);
    }

    const JpegClusterArea& m_area;
    uint64_t m_size;
    JpegReassemblyLimits m_limits;
    uint64_t m_clusterBytes;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::unordered_map<uint64_t, size_t> m_position;  // cluster -> place in the chain being extended
    size_t m_cut = 0;
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_cache;
    std::vector<uint8_t> m_bytes;  // the picture up to a little past a join
    JpegReassemblyResult m_result;
};

struct Candidate {
    CFileNode* node;
    CMyFileProperties* props;
    uint64_t first;
};

void ReassembleFileSystem(CFileSystemNode* fs, IStorageDev* device, const JpegReassemblyLimits& limits,
                          const std::function<bool(size_t, size_t)>& progress,
                          std::vector<JpegReassemblyOutcome>& outcomes) {
    uint64_t firstSector = 0;
    uint32_t spc = 0;
    if (!fs->GetPartitionLocation(firstSector, spc) || spc == 0) return;
    const uint64_t sectors = device->GetSectorCount();
    if (firstSector >= sectors) return;
    const uint64_t clusterBytes = uint64_t(spc) * kSector;
    // As many clusters as FAT32 can count (32 MB of bits); exFAT clusters beyond are not searched.
    const uint64_t clusterCount = std::min<uint64_t>((sectors - firstSector) / spc, uint64_t{1} << 28);
    std::vector<const IFileProperties*> live;

    // The files of this file system only: a file system below it (its "Raw Files") is its own.
    std::vector<Candidate> candidates;
    std::vector<CFileNode*> stack{fs};
    std::vector<uint8_t> head(kSector);
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling())
            if (!c->IsFileSystemNode()) stack.push_back(c);
        if (n == fs || IsFolderNode(n)) continue;
        IFileProperties* p = n->GetFileProperties();
        IDataRunList* runs = p ? p->GetDataRunList() : nullptr;
        if (!runs || runs->IsResident() || runs->GetRuns().empty() || p->GetSize() == 0) continue;
        if (!(p->GetState() & (FileStateDeleted | FileStateLostItem))) {
            live.push_back(p);
            continue;
        }
        auto* mine = dynamic_cast<CMyFileProperties*>(p);
        const int64_t first = runs->GetRuns().front().start;
        if (!mine || first < 0 || uint64_t(first) >= clusterCount) continue;
        if (!device->ReadSectors(head.data(), firstSector + uint64_t(first) * spc, 1)) continue;
        if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) continue;
        candidates.push_back({n, mine, uint64_t(first)});
    }
    if (candidates.empty()) return;
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.first < b.first; });
    std::vector<bool> taken(clusterCount, false);
    for (const IFileProperties* p : live) MarkRuns(taken, p->GetDataRunList()->GetRuns(), p->GetSize(), clusterBytes);

    JpegClusterArea area;
    area.Device = device;
    area.FirstSector = firstSector;
    area.SectorsPerCluster = spc;
    area.ClusterCount = clusterCount;
    area.IsTaken = [&taken](uint64_t c) { return c < taken.size() && taken[c]; };
    auto apply = [&](const Candidate& c, const JpegReassemblyResult& r) {
        auto list = std::make_unique<CFATDataRunList>();
        for (const DataRun& run : r.Runs) list->AddRun(run);
        c.props->SetDataRunList(std::move(list));
        MarkRuns(taken, r.Runs, c.props->GetSize(), clusterBytes);
    };

    // Pictures that decode as they lie first: their clusters are not free for the others.
    JpegReassemblyLimits checkOnly = limits;
    checkOnly.MaxPieces = 1;
    std::vector<size_t> broken;
    const size_t total = candidates.size() * 2;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (progress && !progress(i, total)) return;
        const JpegReassemblyResult r = ReassembleJpeg(area, candidates[i].first, candidates[i].props->GetSize(), checkOnly);
        if (r.State == EJpegReassemblyState::Whole) {
            apply(candidates[i], r);
            outcomes.push_back({candidates[i].node, r.State, r.Pieces});
        } else if (r.State == EJpegReassemblyState::Damaged) {
            broken.push_back(i);
        } else {
            outcomes.push_back({candidates[i].node, r.State, 0});
        }
    }
    for (size_t k = 0; k < broken.size(); ++k) {
        if (progress && !progress(candidates.size() + k, candidates.size() + broken.size())) return;
        const Candidate& c = candidates[broken[k]];
        const JpegReassemblyResult r = ReassembleJpeg(area, c.first, c.props->GetSize(), limits);
        // Whole now that the pictures proven before it no longer count as its continuation.
        if (r.State == EJpegReassemblyState::Reassembled || r.State == EJpegReassemblyState::Whole) apply(c, r);
        outcomes.push_back({c.node, r.State, r.Pieces});
    }
}

}  // namespace

JpegReassemblyResult ReassembleJpeg(const JpegClusterArea& area, uint64_t firstIndex, uint64_t size,
                                    const JpegReassemblyLimits& limits) {
    Reassembler r(area, size, limits);
    return r.Run(firstIndex);
}

std::vector<JpegReassemblyOutcome> ReassembleFragmentedJpegs(CFileNode* root, IStorageDev* device,
                                                             const JpegReassemblyLimits& limits,
                                                             const std::function<bool(size_t, size_t)>& progress) {
    std::vector<JpegReassemblyOutcome> outcomes;
    if (!root || !device) return outcomes;
    std::vector<CFileSystemNode*> systems;
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        if (n->IsFileSystemNode() && IsFatLike(n->GetFileSystemType())) systems.push_back(static_cast<CFileSystemNode*>(n));
    });
    for (CFileSystemNode* fs : systems) ReassembleFileSystem(fs, device, limits, progress, outcomes);
    return outcomes;
}

EJpegSeam JpegSeamAt(const uint8_t* data, size_t size, uint64_t join) {
    switch (SeamAt(data, size, join, JpegValidateOptions{}.MaxPixels)) {
    case Seam::None: return EJpegSeam::None;
    case Seam::Shown: return EJpegSeam::Shown;
    case Seam::Unknown: break;
    }
    return EJpegSeam::Unknown;
}

bool LooksLikeJpegScanData(const uint8_t* data, size_t size) { return LooksLikeScanData(data, size); }

const char* JpegReassemblyStateName(EJpegReassemblyState state) {
    switch (state) {
    case EJpegReassemblyState::Whole: return "whole";
    case EJpegReassemblyState::Reassembled: return "reassembled";
    case EJpegReassemblyState::Damaged: return "damaged";
    case EJpegReassemblyState::Unchecked: return "unchecked";
    }
    return "?";
}

}  // namespace quarra
