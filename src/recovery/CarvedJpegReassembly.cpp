#include "recovery/CarvedJpegReassembly.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "model/FileNode.h"
#include "model/FileSystemType.h"
#include "model/IFileProperties.h"
#include "model/RAWFileProperties.h"
#include "model/TreeWalk.h"
#include "recovery/JpegValidator.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kCacheBytes = 64ull << 20;
constexpr uint64_t kMaxGranuleBytes = 4ull << 20;
// Granule where no file system tells the cluster size: what cameras and most cards use.
constexpr uint32_t kDefaultGranuleSectors = 8;
// Bytes of one row of 16-line MCUs per pixel of width, generously: a fine camera picture stays
// under 6 bits a pixel.
constexpr uint64_t kRowBytesPerPixel = 12;
// Granules past the reported break tried as the end of a piece, up to where the library stopped.
constexpr uint64_t kMaxCutsAhead = 3;
// Ends of a piece searched at once: each multiplies the decodes spent on every candidate.
constexpr size_t kMaxCuts = 5;

// The granules of a picture in file order: a fixed prefix, then the granules from a tail start on.
struct Layout {
    std::vector<uint64_t> fixed;
    uint64_t tailStart = 0;
};

class CarvedJoiner {
public:
    CarvedJoiner(const JpegClusterArea& area, const JpegReassemblyLimits& limits)
        : m_area(area), m_limits(limits),
          m_granule(uint64_t(std::max<uint32_t>(1, area.SectorsPerCluster)) * kSector) {}

    CarvedJpegResult Run(uint64_t first) {
        if (!m_area.Device || first >= m_area.ClusterCount || m_granule > kMaxGranuleBytes) return Finish();
        Layout laid;
        laid.fixed = {first};
        laid.tailStart = first + 1;
        SetPrefix(laid.fixed);
        const JpegValidation v = Decode(laid, MaxCarvedJpegBytes, {});
        m_width = v.Width;
        if (v.Verdict == EJpegVerdict::NotJpeg || v.Verdict == EJpegVerdict::Unchecked) return Finish();
        if (v.Verdict == EJpegVerdict::Whole) return Done(laid, v.CleanBytes, EJpegReassemblyState::Whole);
        // The DC check may take a sharp edge for a join: a picture that decodes to EOI as it lies
        // without any other fault is not searched.
        if (v.Cause == EJpegBreakCause::DcJump) {
            JpegValidateOptions noDc;
            noDc.CheckDc = false;
            const JpegValidation w = Decode(laid, MaxCarvedJpegBytes, noDc);
            if (w.Verdict == EJpegVerdict::Whole) return Done(laid, w.CleanBytes, EJpegReassemblyState::Whole);
        }
        m_result.BreakOffset = v.Verdict == EJpegVerdict::Broken ? v.BreakOffset : v.CleanBytes;
        m_result.State = EJpegReassemblyState::Damaged;
        // Later scans of a progressive picture refine blocks all over it: no join shows in its rows.
        if (v.Progressive || m_result.BreakOffset < m_granule) return Finish();
        Search(laid, m_result.BreakOffset, v.Cause);
        return Finish();
    }

private:
    bool Taken(uint64_t g) const { return m_area.IsTaken && m_area.IsTaken(g); }
    bool Free(uint64_t g) const { return g < m_area.ClusterCount && !Taken(g) && !m_prefix.count(g); }
    bool OutOfWork() const {
        return m_result.Decodes >= m_limits.MaxDecodes || m_result.Probes >= m_limits.MaxProbes;
    }
    void SetPrefix(const std::vector<uint64_t>& fixed) { m_prefix = {fixed.begin(), fixed.end()}; }

    // The granule at place k of the layout; false past its end. A piece runs on over granules others
    // take: skipping them would be a join no seam test has seen, so the search finds what follows.
    bool GranuleAt(const Layout& l, uint64_t k, uint64_t& g) const {
        if (k < l.fixed.size()) {
            g = l.fixed[k];
            return true;
        }
        k -= l.fixed.size();
        if (k >= m_area.ClusterCount || l.tailStart >= m_area.ClusterCount - k) return false;
        g = l.tailStart + k;
        return true;
    }

    const std::vector<uint8_t>& Granule(uint64_t index) {
        auto it = m_cache.find(index);
        if (it != m_cache.end()) return it->second;
        if (m_cache.size() * m_granule >= kCacheBytes) m_cache.clear();
        std::vector<uint8_t>& data = m_cache[index];
        data.assign(m_granule, 0);
        const uint64_t spc = m_granule / kSector;
        const uint64_t sector = m_area.FirstSector + index * spc;
        // A granule that cannot be read stays zeros, which no join accepts.
        if (sector + spc > m_area.Device->GetSectorCount() || !m_area.Device->ReadSectors(data.data(), sector, spc))
            std::fill(data.begin(), data.end(), 0);
        return data;
    }

    JpegValidation Decode(Layout& l, uint64_t limit, const JpegValidateOptions& options) {
        ++m_result.Decodes;
        const JpegReadFunction read = [&](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            size_t done = 0;
            while (done < length && offset < limit) {
                uint64_t g = 0;
                if (!GranuleAt(l, offset / m_granule, g)) break;
                const std::vector<uint8_t>& data = Granule(g);
                const uint64_t in = offset % m_granule;
                const size_t n = size_t(std::min<uint64_t>({length - done, m_granule - in, limit - offset}));
                std::copy_n(data.data() + in, n, buffer + done);
                done += n;
                offset += n;
            }
            return done;
        };
        return CJpegValidator::Validate(read, options);
    }

    // The layout's first `end` bytes, for the seam test.
    void Copy(Layout& l, uint64_t end) {
        m_bytes.clear();
        for (uint64_t k = 0; k * m_granule < end; ++k) {
            uint64_t g = 0;
            if (!GranuleAt(l, k, g)) break;
            const std::vector<uint8_t>& data = Granule(g);
            m_bytes.insert(m_bytes.end(), data.begin(),
                           data.begin() + std::ptrdiff_t(std::min(m_granule, end - k * m_granule)));
        }
    }

    uint64_t RowBytes() const { return std::max<uint64_t>(m_width, 16) * kRowBytesPerPixel; }
    uint64_t SeamWindow(uint64_t join) const {
        return join + std::min<uint64_t>(std::max(2 * m_granule, 3 * RowBytes()), 8ull << 20);
    }

    // The ends of the trusted part tried as the end of the piece, most likely first: the granule of
    // the break, the ones before it (a wrong continuation may decode for a while), and up to where
    // the library itself stopped (the DC check may place the break before the join).
    std::vector<uint64_t> Cuts(Layout& laid, size_t fixed, uint64_t breakOffset, EJpegBreakCause cause) {
        uint64_t back = m_limits.BackTrack;
        // A DC jump is noticed up to a row of blocks after the join.
        if (cause == EJpegBreakCause::DcJump)
            back = std::max<uint64_t>(back, std::max<uint64_t>(m_width, 16) * kRowBytesPerPixel / m_granule + 2);
        const uint64_t kb = breakOffset / m_granule;
        uint64_t upper = kb;
        JpegValidateOptions noDc;
        noDc.CheckDc = false;
        const JpegValidation v = Decode(laid, MaxCarvedJpegBytes, noDc);
        // A DC jump lies at or after the join; a library error may have been moved back before it.
        if (cause != EJpegBreakCause::DcJump && (v.Verdict == EJpegVerdict::Broken || v.Verdict == EJpegVerdict::CleanSoFar))
            upper = std::clamp<uint64_t>(v.CleanBytes / m_granule, kb, kb + kMaxCutsAhead);
        // Most likely first: the break's granule, then nearer ones before those after it. A cut where
        // the picture as it lies shows no seam is no join: the data after it is the picture's own.
        const uint64_t lowest = std::max<uint64_t>(std::max<size_t>(fixed, 1), kb > back ? kb - back : 0);
        std::vector<uint64_t> order;
        if (kb >= lowest) order.push_back(kb);
        for (uint64_t i = 1; i <= std::max(back, upper - kb); ++i) {
            if (kb >= i && kb - i >= lowest) order.push_back(kb - i);
            if (kb + i <= upper) order.push_back(kb + i);
        }
        std::vector<uint64_t> cuts;
        for (const uint64_t cut : order) {
            if (OutOfWork()) break;
            ++m_result.Decodes;
            Copy(laid, SeamWindow(cut * m_granule));
            if (JpegSeamAt(m_bytes.data(), m_bytes.size(), cut * m_granule) != EJpegSeam::None) cuts.push_back(cut);
            if (cuts.size() >= kMaxCuts) break;
        }
        return cuts;
    }

    struct Piece {
        uint64_t cut = 0;
        std::vector<uint64_t> prefix;
        uint64_t asLaid = UINT64_MAX;
    };

    // Tries s as the start of the piece after p.cut; on success laid holds the joined picture, and
    // next is 0 when it reached EOI (end its size), else where it broke again.
    bool TryPiece(Layout& laid, const Piece& p, uint64_t s, uint64_t& next, EJpegBreakCause& nextCause, uint64_t& end) {
        if (s == p.asLaid || !Free(s)) return false;
        ++m_result.Probes;
        const std::vector<uint8_t>& head = Granule(s);
        if (!LooksLikeJpegScanData(head.data(), head.size())) return false;
        const uint64_t join = p.cut * m_granule;
        const uint64_t window = SeamWindow(join);
        Layout candidate;
        candidate.fixed = p.prefix;
        candidate.tailStart = s;
        JpegValidateOptions o;
        o.StopAfter = window;
        JpegValidation w = Decode(candidate, MaxCarvedJpegBytes, o);
        // A DC jump before the join is a sharp edge of the picture's own, nothing said about the join.
        if (w.Cause == EJpegBreakCause::DcJump && w.BreakOffset < join && !OutOfWork()) {
            o.CheckDc = false;
            w = Decode(candidate, MaxCarvedJpegBytes, o);
        }
        // A row of blocks and two granules past the join at least, or EOI: a little foreign data
        // decodes too often, and the seam test needs the rows below the join.
        const uint64_t least = join + std::max(2 * m_granule, RowBytes());
        const bool onward = w.Verdict == EJpegVerdict::CleanSoFar ||
                            (w.Verdict == EJpegVerdict::Whole && w.CleanBytes > join) ||
                            (w.Verdict == EJpegVerdict::Broken && w.BreakOffset >= least);
        if (!onward || OutOfWork()) return false;
        // No size vouches for any piece: every join must be seen to hold.
        uint64_t clean = window;
        if (w.Verdict == EJpegVerdict::Broken) clean = std::min(clean, w.BreakOffset / m_granule * m_granule);
        if (w.Verdict == EJpegVerdict::Whole) clean = std::min(clean, w.CleanBytes);
        Copy(candidate, clean);
        if (JpegSeamAt(m_bytes.data(), m_bytes.size(), join) != EJpegSeam::None) return false;
        JpegValidation v = Decode(candidate, MaxCarvedJpegBytes, {});
        if (v.Cause == EJpegBreakCause::DcJump && !OutOfWork()) {
            JpegValidateOptions noDc;
            noDc.CheckDc = false;
            const JpegValidation u = Decode(candidate, MaxCarvedJpegBytes, noDc);
            // Whole without it: the one join here has been seen to hold. Else the DC break places
            // the next join best, unless it lies before this one's piece has begun.
            if (u.Verdict == EJpegVerdict::Whole || v.BreakOffset < join) v = u;
        }
        if (v.Verdict == EJpegVerdict::Whole && v.CleanBytes > join) {
            laid = std::move(candidate);
            next = 0;
            end = v.CleanBytes;
            return true;
        }
        if (v.Verdict != EJpegVerdict::Broken || v.BreakOffset < least) return false;
        laid = std::move(candidate);
        next = v.BreakOffset;
        nextCause = v.Cause;
        return true;
    }

    bool AfterBoundary(uint64_t s) {
        if (s == 0 || Taken(s - 1)) return true;
        ++m_result.Probes;
        const std::vector<uint8_t>& before = Granule(s - 1);
        for (size_t i = 0; i + 1 < before.size(); ++i)
            if (before[i] == 0xFF && before[i + 1] == 0xD9) return true;
        return !LooksLikeJpegScanData(before.data(), before.size());
    }

    // The nearest candidates of every cut first: a wrong cut must not spend the work of the right one.
    bool FindPiece(Layout& laid, const std::vector<uint64_t>& cuts, uint64_t& cutFound, uint64_t& next,
                   EJpegBreakCause& nextCause, uint64_t& end) {
        std::vector<Piece> pieces;
        for (uint64_t cut : cuts) {
            Piece p;
            p.cut = cut;
            bool ok = true;
            for (uint64_t k = 0; k < cut && ok; ++k) {
                uint64_t g = 0;
                ok = GranuleAt(laid, k, g);
                p.prefix.push_back(g);
            }
            if (!ok) continue;
            if (!GranuleAt(laid, cut, p.asLaid)) p.asLaid = UINT64_MAX;
            pieces.push_back(std::move(p));
        }
        // Granules where something else ends first (a taken area, data that is no scan data, an EOI):
        // a piece begins there more often than amid other scan data.
        for (int pass = 0; pass < 2; ++pass) {
            for (uint64_t d = 0; d <= m_limits.MaxDistance; ++d) {
                for (const Piece& p : pieces) {
                    SetPrefix(p.prefix);
                    const uint64_t anchor = p.prefix.back() + 1;
                    for (int side = 0; side < 2; ++side) {
                        if (OutOfWork()) return false;
                        if (side == 1 && d + 1 > anchor) continue;
                        const uint64_t s = side == 0 ? anchor + d : anchor - d - 1;
                        if (s == p.asLaid || !Free(s) || AfterBoundary(s) != (pass == 0)) continue;
                        if (TryPiece(laid, p, s, next, nextCause, end)) {
                            cutFound = p.cut;
                            return true;
                        }
                    }
                }
            }
        }
        return false;
    }

    void Search(Layout& laid, uint64_t breakOffset, EJpegBreakCause cause) {
        size_t fixed = 1;
        for (uint32_t pieces = 1; pieces < m_limits.MaxPieces && !OutOfWork(); ++pieces) {
            uint64_t next = 0, end = 0, cut = 0;
            EJpegBreakCause nextCause = EJpegBreakCause::None;
            const std::vector<uint64_t> cuts = Cuts(laid, fixed, breakOffset, cause);
            if (cuts.empty() || !FindPiece(laid, cuts, cut, next, nextCause, end)) return;
            if (next == 0) {
                Done(laid, end, EJpegReassemblyState::Reassembled);
                return;
            }
            fixed = size_t(cut) + 1;  // the new piece is trusted up to its first granule
            breakOffset = next;
            cause = nextCause;
        }
    }

    CarvedJpegResult Done(Layout& l, uint64_t size, EJpegReassemblyState state) {
        std::vector<DataRun> runs;
        for (uint64_t k = 0; k * m_granule < size; ++k) {
            uint64_t g = 0;
            if (!GranuleAt(l, k, g)) return Finish();
            if (!runs.empty() && uint64_t(runs.back().start) + runs.back().length == g)
                ++runs.back().length;
            else
                runs.push_back({int64_t(g), 1});
        }
        m_result.Runs = std::move(runs);
        m_result.Size = size;
        m_result.State = state;
        m_result.Pieces = uint32_t(m_result.Runs.size());
        return Finish();
    }

    CarvedJpegResult Finish() { return m_result; }

    const JpegClusterArea& m_area;
    JpegReassemblyLimits m_limits;
    uint64_t m_granule;
    uint32_t m_width = 0;
    std::unordered_set<uint64_t> m_prefix;
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_cache;
    std::vector<uint8_t> m_bytes;
    CarvedJpegResult m_result;
};

// Sector ranges [start, end), kept apart and merged.
class SectorRanges {
public:
    void Add(uint64_t start, uint64_t end) {
        if (start >= end) return;
        auto it = m_ranges.upper_bound(start);
        if (it != m_ranges.begin() && std::prev(it)->second >= start) {
            --it;
            start = it->first;
            end = std::max(end, it->second);
        }
        while (it != m_ranges.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = m_ranges.erase(it);
        }
        m_ranges[start] = end;
    }
    bool Overlaps(uint64_t start, uint64_t end) const {
        auto it = m_ranges.lower_bound(end);
        return it != m_ranges.begin() && std::prev(it)->second > start;
    }

private:
    std::map<uint64_t, uint64_t> m_ranges;
};

struct Carved {
    CFileNode* node;
    CRAWFileProperties* props;
    uint64_t start;  // sector
    uint64_t base;   // sector of granule 0
    uint32_t spc;    // sectors a granule
};

// The granule of the file system a carved file was found in, else the default from the file's start.
void GranuleOf(const CFileNode& node, uint64_t start, uint64_t& base, uint32_t& spc) {
    spc = kDefaultGranuleSectors;
    base = start % spc;
    const CFileNode* raw = &node;
    while (raw && !(raw->IsFileSystemNode() && raw->GetFileSystemType() == FsTypeRaw)) raw = raw->GetParent();
    const CFileNode* fs = raw ? raw->GetParent() : nullptr;
    while (fs && !fs->IsFileSystemNode()) fs = fs->GetParent();
    if (!fs) return;
    const int type = fs->GetFileSystemType();
    uint64_t first = 0;
    uint32_t perCluster = 0;
    if (type == FsTypeNone || type == FsTypeRaw || !fs->GetPartitionLocation(first, perCluster) ||
        perCluster == 0 || uint64_t(perCluster) * kSector > kMaxGranuleBytes)
        return;
    spc = perCluster;
    // A file off the cluster grid was not written by this file system: its own start sets the grid.
    base = start >= first && (start - first) % spc == 0 ? first % spc : start % spc;
    // Granule 0 at the first whole granule of the device keeps the index arithmetic unsigned.
    base %= spc;
}

bool StartsLikeJpeg(IStorageDev* device, uint64_t sector) {
    uint8_t head[kSector];
    return sector < device->GetSectorCount() && device->ReadSectors(head, sector, 1) && head[0] == 0xFF &&
           head[1] == 0xD8 && head[2] == 0xFF;
}

// The sectors of live files of every file system in the tree, carved files not counted.
void MarkLiveFiles(CFileNode* root, SectorRanges& taken) {
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        if (n->IsFileSystemNode() || n->GetFirstChild() || n->GetFileSystemType() == FsTypeRaw) return;
        const IFileProperties* p = n->GetFileProperties();
        const IDataRunList* runs = p ? p->GetDataRunList() : nullptr;
        if (!runs || runs->IsResident() || (p->GetAttributes() & FileAttrDirectory) || p->GetSize() == 0) return;
        const uint16_t state = (p->GetValidMask() & ValidState) ? p->GetState() : 0;
        if (state & (FileStateDeleted | FileStateLostItem | FileStateCarved | FileStateRawAlt)) return;
        uint64_t first = 0;
        uint32_t spc = 0;
        if (!n->GetPartitionLocation(first, spc) || spc == 0) return;
        const uint64_t clusterBytes = uint64_t(spc) * kSector;
        uint64_t counted = 0;
        for (const DataRun& r : runs->GetRuns()) {
            if (counted >= p->GetSize()) break;
            const uint64_t n = std::min(r.length, (p->GetSize() - counted + clusterBytes - 1) / clusterBytes);
            counted += n * clusterBytes;
            uint64_t s = 0, len = 0, e = 0;
            if (r.start < 0 || __builtin_mul_overflow(uint64_t(r.start), spc, &s) || __builtin_add_overflow(s, first, &s) ||
                __builtin_mul_overflow(n, spc, &len) || __builtin_add_overflow(s, len, &e))
                continue;
            taken.Add(s, e);
        }
    });
}

JpegValidation DecodeAsItLies(IStorageDev* device, uint64_t start) {
    const uint64_t sectors = device->GetSectorCount();
    std::vector<uint8_t> sector(kSector);
    uint64_t held = UINT64_MAX;
    JpegValidateOptions options;
    return CJpegValidator::Validate(
        [&](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            size_t done = 0;
            while (done < length && offset < MaxCarvedJpegBytes) {
                const uint64_t s = start + offset / kSector;
                if (s >= sectors) break;
                if (s != held) {
                    if (!device->ReadSectors(sector.data(), s, 1)) break;
                    held = s;
                }
                const size_t in = size_t(offset % kSector);
                const size_t n = std::min(length - done, size_t(kSector) - in);
                std::copy_n(sector.data() + in, n, buffer + done);
                done += n;
                offset += n;
            }
            return done;
        },
        options);
}

}  // namespace

CarvedJpegResult ReassembleCarvedJpeg(const JpegClusterArea& area, uint64_t firstIndex,
                                      const JpegReassemblyLimits& limits) {
    return CarvedJoiner(area, limits).Run(firstIndex);
}

std::vector<JpegReassemblyOutcome> ReassembleCarvedJpegs(CFileNode* root, IStorageDev* device,
                                                         const JpegReassemblyLimits& limits,
                                                         const std::function<bool(size_t, size_t)>& progress) {
    std::vector<JpegReassemblyOutcome> outcomes;
    if (!root || !device) return outcomes;
    std::vector<Carved> carved;
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        if (n->IsFileSystemNode() || n->GetFirstChild()) return;
        auto* p = dynamic_cast<CRAWFileProperties*>(n->GetFileProperties());
        if (!p || (p->GetAttributes() & FileAttrDirectory) || p->GetSize() == 0) return;
        const std::vector<DataRun>& runs = p->GetDataRunList()->GetRuns();
        if (runs.size() != 1 || runs[0].start < 0) return;
        Carved c{n, p, uint64_t(runs[0].start), 0, 0};
        GranuleOf(*n, c.start, c.base, c.spc);
        if (StartsLikeJpeg(device, c.start)) carved.push_back(c);
    });
    if (carved.empty()) return outcomes;
    std::sort(carved.begin(), carved.end(), [](const Carved& a, const Carved& b) { return a.start < b.start; });

    SectorRanges taken;
    MarkLiveFiles(root, taken);
    // Pictures whole as they lie first: their sectors are no one else's continuation.
    std::vector<size_t> broken;
    const size_t total = carved.size() * 2;
    for (size_t i = 0; i < carved.size(); ++i) {
        if (progress && !progress(i, total)) return outcomes;
        const JpegValidation v = DecodeAsItLies(device, carved[i].start);
        if (v.Verdict == EJpegVerdict::Whole) {
            taken.Add(carved[i].start, carved[i].start + (v.CleanBytes + kSector - 1) / kSector);
        } else if (v.Verdict == EJpegVerdict::Broken || v.Verdict == EJpegVerdict::CleanSoFar) {
            broken.push_back(i);
            // The picture's own up to well before its break (the DC check may notice a join a row of
            // blocks late): no other picture's continuation starts there.
            const uint64_t margin = 2 * std::max<uint64_t>(v.Width, 16) * kRowBytesPerPixel + uint64_t(carved[i].spc) * kSector;
            const uint64_t end = v.Verdict == EJpegVerdict::Broken ? v.BreakOffset : v.CleanBytes;
            if (end > margin) taken.Add(carved[i].start, carved[i].start + (end - margin) / kSector);
        }
    }
    const uint64_t sectors = device->GetSectorCount();
    for (size_t k = 0; k < broken.size(); ++k) {
        if (progress && !progress(carved.size() + k, total)) return outcomes;
        const Carved& c = carved[broken[k]];
        if (c.base >= sectors || c.start < c.base) continue;
        JpegClusterArea area;
        area.Device = device;
        area.FirstSector = c.base;
        area.SectorsPerCluster = c.spc;
        area.ClusterCount = (sectors - c.base) / c.spc;
        area.IsTaken = [&taken, &c](uint64_t g) {
            const uint64_t s = c.base + g * c.spc;
            return taken.Overlaps(s, s + c.spc);
        };
        const CarvedJpegResult r = ReassembleCarvedJpeg(area, (c.start - c.base) / c.spc, limits);
        if (r.State == EJpegReassemblyState::Reassembled) {
            std::vector<DataRun> sectorRuns;
            uint64_t left = (r.Size + kSector - 1) / kSector;
            for (const DataRun& run : r.Runs) {
                const uint64_t n = std::min(left, run.length * c.spc);
                const uint64_t s = c.base + uint64_t(run.start) * c.spc;
                sectorRuns.push_back({int64_t(s), n});
                taken.Add(s, s + n);
                left -= n;
            }
            c.props->SetExtent(sectorRuns, r.Size);
        }
        outcomes.push_back({c.node, r.State, r.Pieces});
    }
    if (progress) progress(total, total);
    return outcomes;
}

}  // namespace quarra
