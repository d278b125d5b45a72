/*
 * Rebuilds the cluster chains of deleted or lost ISO media clips (ftyp, moov and mdat boxes) on
 * FAT-like file systems, where a clip's clusters may not follow one another. ReassembleFileSystem
 * picks files whose first cluster opens with an ftyp box, marks the clusters of live and already
 * settled files as taken, and runs a Clip on each candidate. Clip lays the file over the next free
 * clusters, walks its top-level boxes, expands moov's sample tables and checks the NAL length
 * prefixes of every H.264 or HEVC sample. Where a box header or a sample fails, it looks for a
 * continuation among nearby free clusters and keeps a join only when samples on both sides of the
 * cut check out. Accepted chains replace the file's runs and are marked taken before later
 * candidates are tried.
 */
#include "recovery/IsoMediaReassembly.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "recovery/ClusterMarks.h"
#include "model/FATDataRunList.h"
#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/FileSystemType.h"
#include "model/IFileProperties.h"
#include "model/MyFileProperties.h"
#include "model/TreeWalk.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

// All sector arithmetic here assumes 512-byte sectors.
constexpr uint64_t kSector = 512;
// Cap on cached cluster bytes; on reaching it the whole cache is dropped rather than trimmed.
constexpr uint64_t kCacheBytes = 64ull << 20;
// Run gives up at once on clusters larger than this.
constexpr uint64_t kMaxClusterBytes = 4ull << 20;
// Sentinel for "no cluster" or "no offset" in mappings and evaluations.
constexpr uint64_t kNone = UINT64_MAX;
// A top-level walk needing more boxes than this marks the clip broken instead of running on.
constexpr uint32_t kMaxTopBoxes = 4096;
// A NAL unit walk of one sample stops here; real samples hold a handful.
constexpr uint32_t kMaxNalsPerSample = 4096;

// Big-endian read: bytes 00 00 01 00 give 256.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
// High word first, as 64-bit box sizes are stored.
uint64_t Be64(const uint8_t* p) { return uint64_t(Be32(p)) << 32 | Be32(p + 4); }
// Compares exactly four bytes, so every name passed must have at least four characters.
bool TypeIs(const uint8_t* t, const char* name) { return std::memcmp(t, name, 4) == 0; }

// Box types accepted at the top level; a header of any other type ends the walk at that offset.
bool IsTopLevelType(const uint8_t* t) {
    static const char* const kTypes[] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid", "meta",
                                         "pdin", "moof", "mfra", "styp", "sidx", "udta", "pnot", "junk"};
    for (const char* k : kTypes)
        if (TypeIs(t, k)) return true;
    return false;
}

// Boxes whose bodies ParseBoxes walks as nested boxes; every other type is a leaf.
bool IsContainer(const uint8_t* t) {
    static const char* const kTypes[] = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "mvex"};
    for (const char* k : kTypes)
        if (TypeIs(t, k)) return true;
    return false;
}

// Each byte of a box type must be printable ASCII or 0xA9; anything else rejects the box as
// garbage.
bool PrintableType(const uint8_t* t) {
    for (int i = 0; i < 4; ++i)
        if ((t[i] < 0x20 || t[i] > 0x7E) && t[i] != 0xA9) return false;
    return true;
}

// One H.264 or HEVC sample: where it lies in the file and how its NAL units are prefixed.
struct Sample {
    // Absolute offset of the sample in the file, as given by the chunk table.
    uint64_t offset = 0;
    uint32_t size = 0;
    // Bytes of the big-endian length before each NAL unit.
    uint8_t lengthSize = 4;
    bool hevc = false;
};

// What ParseBoxes gathers from one trak: handler, length prefix and the tables that place samples.
struct Track {
    bool video = false;
    uint8_t lengthSize = 0;  // 0: samples of a format whose data is not checked
    bool hevc = false;
    // Set once an stsz was read; tracks without it are skipped when samples are expanded.
    bool haveStsz = false;
    // Nonzero means every sample has this size and sizes stays empty; zero means sizes holds one
    // entry per sample.
    uint32_t fixedSize = 0;
    uint64_t sampleCount = 0;
    std::vector<uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> stsc;  // first chunk (from 1), samples per chunk
    // Chunk offsets from stco or co64, absolute in the file.
    std::vector<uint64_t> chunks;
};

// The parts of moov that ReadMoov needs; mvhd only records that one was seen at moov level.
struct Moov {
    bool mvhd = false;
    std::vector<Track> tracks;
};

// The length prefix of an avcC or hvcC among the boxes of a sample entry.
void ReadSampleEntry(const uint8_t* e, uint64_t n, Track& t) {
    // e points at the first sample entry including its 8-byte header, so its format code sits at e
    // + 4.
    const bool avc = TypeIs(e + 4, "avc1") || TypeIs(e + 4, "avc3");
    const bool hevc = TypeIs(e + 4, "hvc1") || TypeIs(e + 4, "hev1");
    if (!avc && !hevc) return;
    for (uint64_t at = 86; at + 8 <= n;) {  // visual sample entry fields end at 86
        const uint64_t sz = Be32(e + at);
        // A child that is smaller than a header or overruns the entry stops the scan; lengthSize
        // keeps what was already found.
        if (sz < 8 || sz > n - at) return;
        const uint8_t* body = e + at + 8;
        if (avc && TypeIs(e + at + 4, "avcC") && sz >= 8 + 5) {
            // The low two bits of avcC byte 4 hold the prefix length minus one: 0xFF gives 4.
            t.lengthSize = uint8_t((body[4] & 3) + 1);
        } else if (hevc && TypeIs(e + at + 4, "hvcC") && sz >= 8 + 22) {
            // hvcC keeps the same two bits in byte 21; only a found hvcC marks the track as HEVC.
            t.lengthSize = uint8_t((body[21] & 3) + 1);
            t.hevc = true;
        }
        at += sz;
    }
    // A 3-byte prefix leaves the track unchecked, like a format with no avcC or hvcC.
    if (t.lengthSize == 3) t.lengthSize = 0;
}

// Boxes must fill their parent exactly; sample tables must hold as many entries as they say.
bool ParseBoxes(const uint8_t* p, uint64_t n, int depth, int track, Moov& out, uint64_t maxSamples) {
    // Nesting deeper than 8 is refused, which also bounds the recursion.
    if (depth > 8) return false;
    uint64_t at = 0;
    while (at < n) {
        if (n - at < 8) return false;
        // Size 1 means a 64-bit size follows the type.
        uint64_t sz = Be32(p + at), hdr = 8;
        if (sz == 1) {
            if (n - at < 16) return false;
            sz = Be64(p + at + 8);
            hdr = 16;
        }
        // Size 0 (box runs to the end) is not accepted inside moov, since sz < hdr then fails.
        if (sz < hdr || sz > n - at || !PrintableType(p + at + 4)) return false;
        const uint8_t* type = p + at + 4;
        const uint8_t* b = p + at + hdr;
        const uint64_t bn = sz - hdr;
        if (IsContainer(type)) {
            int inner = track;
            // trak is taken only directly inside moov and at most 256 times; its index goes down
            // so its tables land in the new Track.
            if (TypeIs(type, "trak")) {
                if (depth != 1 || out.tracks.size() >= 256) return false;
                out.tracks.emplace_back();
                inner = int(out.tracks.size()) - 1;
            }
            if (!ParseBoxes(b, bn, depth + 1, inner, out, maxSamples)) return false;
        } else if (TypeIs(type, "mvhd") && depth == 1) {
            out.mvhd = true;
        } else if (track >= 0) {
            Track& t = out.tracks[size_t(track)];
            // The handler type lies 8 bytes into the body, after version, flags and a pre-defined
            // word.
            if (TypeIs(type, "hdlr")) {
                if (bn < 12) return false;
                // QuickTime has a second hdlr in minf, for the data reference.
                if (depth == 3) t.video = TypeIs(b + 8, "vide");
            } else if (TypeIs(type, "stsd")) {
                // Only the first sample entry is read; it starts after version, flags and the
                // entry count.
                if (bn < 16) return false;
                const uint64_t esz = Be32(b + 8);
                if (esz < 8 || esz > bn - 8) return false;
                ReadSampleEntry(b + 8, esz, t);
            } else if (TypeIs(type, "stsz")) {
                // Body layout: version and flags, fixed sample size at 4, sample count at 8, then
                // per-sample sizes.
                if (bn < 12) return false;
                t.fixedSize = Be32(b + 4);
                t.sampleCount = Be32(b + 8);
                if (t.sampleCount > maxSamples) return false;
                if (t.fixedSize == 0) {
                    // sampleCount is already capped by maxSamples, so 4 * sampleCount cannot
                    // overflow.
                    if (bn < 12 + 4 * t.sampleCount) return false;
                    t.sizes.resize(t.sampleCount);
                    for (uint64_t i = 0; i < t.sampleCount; ++i) t.sizes[i] = Be32(b + 12 + 4 * i);
                }
                t.haveStsz = true;
            } else if (TypeIs(type, "stsc")) {
                // Each entry is 12 bytes: first chunk, samples per chunk, and a description index
                // that is ignored.
                if (bn < 8) return false;
                const uint64_t count = Be32(b + 4);
                if (count > (bn - 8) / 12) return false;
                for (uint64_t i = 0; i < count; ++i) {
                    const uint32_t firstChunk = Be32(b + 8 + 12 * i);
                    // Runs of chunks from chunk 1 on, in order.
                    if (firstChunk <= (t.stsc.empty() ? 0 : t.stsc.back().first) || (i == 0 && firstChunk != 1))
                        return false;
                    t.stsc.emplace_back(firstChunk, Be32(b + 12 + 12 * i));
                }
            } else if (TypeIs(type, "stco") || TypeIs(type, "co64")) {
                // stco holds 32-bit offsets, co64 64-bit ones; both are capped by maxSamples as
                // well as by the body length.
                const uint64_t w = TypeIs(type, "stco") ? 4 : 8;
                if (bn < 8) return false;
                const uint64_t count = Be32(b + 4);
                if (count > (bn - 8) / w || count > maxSamples) return false;
                for (uint64_t i = 0; i < count; ++i)
                    t.chunks.push_back(w == 4 ? Be32(b + 8 + 4 * i) : Be64(b + 8 + 8 * i));
            }
        }
        at += sz;
    }
    return at == n;
}

// The clusters of one file: index in the file -> cluster, as a kept head, a piece found around an
// anchor cluster (`back`, down from it) and the free clusters after the anchor.
struct Mapping {
    // Points at the caller's chain and does not own it, so a Mapping must not outlive that vector.
    const std::vector<uint64_t>* head = nullptr;
    uint64_t cut = 0;  // indices below come from head
    // kNone makes a plain mapping where every index comes from head.
    uint64_t anchorIndex = kNone;
    std::vector<uint64_t> back;  // back[i] is the cluster of anchorIndex - i
    std::vector<uint64_t> tail;  // tail[i] is the cluster of anchorIndex + 1 + i
    uint64_t next = 0;           // next cluster number looked at for the tail
    uint64_t limit = 0;          // and where looking stops
};

// Checks and reassembles one clip. Holds the area by reference, so the area must outlive it;
// Finish moves its result out, so each Clip serves one Run.
class Clip {
public:
    // A zero SectorsPerCluster is treated as one sector per cluster.
    Clip(const JpegClusterArea& area, uint64_t size, const IsoMediaReassemblyLimits& limits)
        : m_area(area), m_size(size), m_limits(limits),
          m_clusterBytes(uint64_t(std::max<uint32_t>(1, area.SectorsPerCluster)) * kSector) {}

    // Each round evaluates the current chain; a failing header or sample triggers one join, which
    // rewrites chain and records a cut, and the next round checks the result again.
    IsoMediaReassemblyResult Run(uint64_t first) {
        std::vector<uint64_t> chain;
        // Bad area, tiny file, oversized clusters, or too few free clusters from first: the result
        // carries whatever chain was laid.
        if (!m_area.Device || m_area.ClusterCount == 0 || m_size < 8 || m_clusterBytes > kMaxClusterBytes ||
            first >= m_area.ClusterCount || !LayAsFound(first, chain))
            return Finish(chain);
        // Kept so that a failed reassembly reports the clusters as first laid, not a half-joined
        // chain.
        const std::vector<uint64_t> original = chain;
        std::vector<uint64_t> cuts;
        // Each join takes at most one round, so this bounds rounds by the piece limit as well as
        // the work budget.
        for (uint32_t round = 0; round < 2 * m_limits.MaxPieces + 2 && !OutOfWork(); ++round) {
            const Eval e = Evaluate(Plain(chain));
            if (round == 0) {
                if (e.failAt == 0) return Finish(chain);  // no ftyp box: not for this check
                m_result.State = EJpegReassemblyState::Damaged;
            }
            m_result.MoovFound = e.moov;
            if (e.broken) break;
            if (e.failAt != kNone || e.firstBad != kNone) {
                // Pieces are cuts plus one; a join that would reach MaxPieces is not tried.
                if (cuts.size() + 1 >= m_limits.MaxPieces) break;
                const bool joined = e.failAt != kNone ? HeaderJoin(chain, e, cuts) : SampleJoin(chain, e, cuts);
                if (!joined) {
                    // Only the first round records where the data first broke: the missing
                    // header's offset or the bad sample's start.
                    if (round == 0) m_result.BreakOffset = e.failAt != kNone ? e.failAt : e.samples[e.firstBad].offset;
                    break;
                }
                // After a first-round join the break is the cut's byte offset: cut 5 with
                // 4096-byte clusters gives 20480.
                if (round == 0) m_result.BreakOffset = uint64_t(cuts.back()) * m_clusterBytes;
                continue;
            }
            m_result.CheckedSamples = e.samples.size();
            bool proven = true;
            // Every cut needs checked data in both the cluster before it and the cluster after it.
            for (uint64_t c : cuts) proven = proven && e.vouched[c - 1] && e.vouched[c];
            if (!proven) break;
            m_result.State = cuts.empty() ? EJpegReassemblyState::Whole : EJpegReassemblyState::Reassembled;
            m_result.Pieces = uint32_t(cuts.size() + 1);
            return Finish(chain);
        }
        m_result.State = EJpegReassemblyState::Damaged;
        return Finish(original);
    }

private:
    struct Eval {
        uint64_t failAt = kNone;  // a top-level box header was expected here and is not there
        bool broken = false;      // moov or its tables do not hold together: no join mends that
        bool moov = false;
        std::vector<Sample> samples;  // checked H.264/HEVC samples, by offset
        uint64_t firstBad = kNone;    // index of the first sample that its NAL units do not fill
        std::vector<bool> vouched;    // clusters holding a checked header, moov, or NAL length
    };

    // Clusters the file spans, rounded up: 10000 bytes over 4096-byte clusters gives 3.
    uint64_t Count() const { return (m_size + m_clusterBytes - 1) / m_clusterBytes; }
    // An empty IsTaken function means no cluster is taken.
    bool Taken(uint64_t c) const { return m_area.IsTaken && m_area.IsTaken(c); }
    // Any exhausted budget ends the search; the counts run over every evaluation of this clip.
    bool OutOfWork() const {
        return m_result.Probes >= m_limits.MaxProbes || m_result.Checks >= m_limits.MaxChecks ||
               m_fields >= m_limits.MaxFields;
    }

    // Takes the next Count() free clusters from first on, skipping taken ones; false if the area
    // ends first.
    bool LayAsFound(uint64_t first, std::vector<uint64_t>& chain) const {
        const uint64_t n = Count();
        for (uint64_t c = first; c < m_area.ClusterCount && chain.size() < n; ++c)
            if (!Taken(c)) chain.push_back(c);
        return chain.size() == n;
    }

    // Index of each chain cluster, so FreeFor can tell which head clusters a join would keep.
    void SetHead(const std::vector<uint64_t>& chain) {
        m_position.clear();
        for (size_t i = 0; i < chain.size(); ++i) m_position.emplace(chain[i], i);
    }
    // Neither taken nor among the first `cut` clusters of the head.
    bool FreeFor(uint64_t c, uint64_t cut) const {
        if (c >= m_area.ClusterCount || Taken(c)) return false;
        const auto it = m_position.find(c);
        return it == m_position.end() || it->second >= cut;
    }

    // The chain as it stands, every index taken from head.
    Mapping Plain(const std::vector<uint64_t>& chain) const {
        Mapping m;
        m.head = &chain;
        m.cut = chain.size();
        return m;
    }
    // Indices below cut come from chain, anchor sits at anchorIndex; back grows down through
    // GrowBack and tail is filled lazily.
    Mapping Joined(const std::vector<uint64_t>& chain, uint64_t cut, uint64_t anchorIndex, uint64_t anchor) const {
        Mapping m;
        m.head = &chain;
        m.cut = cut;
        m.anchorIndex = anchorIndex;
        m.back = {anchor};
        m.next = anchor + 1;
        // The tail may look Count() + MaxDistance clusters past the anchor, no further than the
        // area's end.
        m.limit = std::min(m_area.ClusterCount, anchor + 1 + Count() + m_limits.MaxDistance);
        return m;
    }

    // Example: cut 5, anchorIndex 5, anchor 100: index 4 gives chain[4], index 5 gives 100, index
    // 6 the first free cluster above 100.
    uint64_t At(Mapping& m, uint64_t index) const {
        if (index < m.cut) return index < m.head->size() ? (*m.head)[index] : kNone;
        if (m.anchorIndex == kNone || index >= Count()) return kNone;
        if (index <= m.anchorIndex) {
            const uint64_t i = m.anchorIndex - index;
            return i < m.back.size() ? m.back[i] : kNone;
        }
        const uint64_t i = index - m.anchorIndex - 1;
        // Tail clusters are gathered only as far as asked, using the mapping's current cut, so
        // head clusters at or above the cut may be reused.
        while (m.tail.size() <= i && m.next < m.limit) {
            if (FreeFor(m.next, m.cut)) m.tail.push_back(m.next);
            ++m.next;
        }
        return i < m.tail.size() ? m.tail[i] : kNone;
    }

    // One more free cluster below the piece's lowest; false when none is near.
    bool GrowBack(Mapping& m, uint64_t cut) const {
        uint64_t c = m.back.back();
        // Looks at most MaxDistance + 1 clusters down and never below cluster 0.
        for (uint64_t steps = 0; steps <= m_limits.MaxDistance && c > 0; ++steps) {
            --c;
            if (FreeFor(c, cut)) {
                m.back.push_back(c);
                return true;
            }
        }
        return false;
    }

    // Clusters are read once and cached; only a cache miss counts as a probe. A returned reference
    // holds only until the next call, which may clear the cache.
    const std::vector<uint8_t>& Cluster(uint64_t index) {
        auto it = m_cache.find(index);
        if (it != m_cache.end()) return it->second;
        ++m_result.Probes;
        if (m_cache.size() * m_clusterBytes >= kCacheBytes) m_cache.clear();
        std::vector<uint8_t>& data = m_cache[index];
        data.assign(m_clusterBytes, 0);
        const uint64_t spc = m_clusterBytes / kSector;
        const uint64_t sector = m_area.FirstSector + index * spc;
        // A cluster that cannot be read stays zeros, which no check accepts.
        if (sector + spc > m_area.Device->GetSectorCount() || !m_area.Device->ReadSectors(data.data(), sector, spc))
            std::fill(data.begin(), data.end(), 0);
        return data;
    }

    // All or nothing: false if the range passes the file's size or any index maps to no cluster.
    bool Read(Mapping& m, uint64_t offset, uint8_t* buffer, uint64_t length) {
        if (offset > m_size || length > m_size - offset) return false;
        while (length > 0) {
            const uint64_t c = At(m, offset / m_clusterBytes);
            if (c == kNone) return false;
            const std::vector<uint8_t>& data = Cluster(c);
            const uint64_t in = offset % m_clusterBytes;
            const uint64_t n = std::min(length, m_clusterBytes - in);
            std::copy_n(data.data() + in, n, buffer);
            buffer += n;
            offset += n;
            length -= n;
        }
        return true;
    }

    // Marks every cluster the range touches: offset 4000, length 200, 4096-byte clusters mark
    // clusters 0 and 1.
    static void Vouch(std::vector<bool>& v, uint64_t offset, uint64_t length, uint64_t clusterBytes) {
        if (length == 0) return;
        for (uint64_t i = offset / clusterBytes; i <= (offset + length - 1) / clusterBytes && i < v.size(); ++i)
            v[i] = true;
    }

    // The NAL units of a sample, each behind its big-endian length, fill it exactly; their fields
    // (length and NAL header) are added to `fields`.
    bool CheckSample(Mapping& m, const Sample& s, std::vector<std::pair<uint64_t, uint64_t>>& fields) {
        // AVC NAL headers are one byte, HEVC ones two.
        const uint64_t end = s.offset + s.size;
        const uint64_t header = s.hevc ? 2 : 1;
        uint64_t at = s.offset;
        for (uint32_t units = 0; at < end; ++units) {
            uint8_t f[6];
            // f holds at most a 4-byte prefix and a 2-byte header; every field read counts against
            // MaxFields.
            if (++m_fields > m_limits.MaxFields || units >= kMaxNalsPerSample || end - at < s.lengthSize + header) return false;
            if (!Read(m, at, f, s.lengthSize + header)) return false;
            uint64_t len = 0;
            for (uint8_t i = 0; i < s.lengthSize; ++i) len = len << 8 | f[i];
            const uint8_t* h = f + s.lengthSize;
            // The length must cover the NAL header, stay inside the sample, and the forbidden zero
            // bit must be clear.
            if (len < header || len > end - at - s.lengthSize || (h[0] & 0x80) != 0) return false;
            // HEVC: NAL type at most 40 and a nonzero temporal id field; AVC: type 0 fails.
            if (s.hevc ? (((h[0] >> 1) & 0x3F) > 40 || (h[1] & 7) == 0) : (h[0] & 0x1F) == 0) return false;
            fields.emplace_back(at, s.lengthSize + header);
            // A 4-byte prefix saying 10 moves the walk 14 bytes on.
            at += s.lengthSize + len;
        }
        return at == end;
    }

    // Parses moov's body, vouches its clusters, then expands every track's tables into samples and
    // chunk ranges.
    bool ReadMoov(Mapping& m, uint64_t at, uint64_t size, uint64_t hdr, Eval& e) {
        // Bounds the allocation below before any moov byte is read.
        if (size > m_limits.MaxMoovBytes) return false;
        std::vector<uint8_t> bytes(size - hdr);
        if (!Read(m, at + hdr, bytes.data(), bytes.size())) return false;
        Moov moov;
        if (!ParseBoxes(bytes.data(), bytes.size(), 1, -1, moov, m_limits.MaxSamples) || !moov.mvhd ||
            moov.tracks.empty())
            return false;
        Vouch(e.vouched, at, size, m_clusterBytes);
        for (const Track& t : moov.tracks) {
            if (!t.haveStsz || t.chunks.empty()) continue;
            uint64_t sampleIndex = 0;
            size_t entry = 0;
            for (uint64_t chunk = 0; chunk < t.chunks.size(); ++chunk) {
                while (entry + 1 < t.stsc.size() && t.stsc[entry + 1].first <= chunk + 1) ++entry;
                // A track with chunks but no stsc entry for chunk 1 makes the moov invalid.
                if (t.stsc.empty() || t.stsc[entry].first > chunk + 1) return false;
                uint64_t offset = t.chunks[chunk];
                // Stops at sampleCount, so sizes is never indexed past its length when fixedSize
                // is 0.
                for (uint32_t k = 0; k < t.stsc[entry].second && sampleIndex < t.sampleCount; ++k, ++sampleIndex) {
                    if (e.samples.size() >= m_limits.MaxSamples) return false;
                    const uint32_t sz = t.fixedSize ? t.fixedSize : t.sizes[sampleIndex];
                    // Every sample, checked or not, must lie inside the file's size.
                    if (offset > m_size || sz > m_size - offset) return false;
                    // Only video samples with a known prefix length get their NAL units checked.
                    if (t.video && t.lengthSize) e.samples.push_back({offset, sz, t.lengthSize, t.hevc});
                    offset += sz;
                }
                // Chunk ranges of every track are kept to test against the mdat payloads once the
                // walk is done.
                m_chunkEnds.emplace_back(t.chunks[chunk], offset);
            }
        }
        return true;
    }

    // Walks the top-level boxes through the mapping from offset 0, then checks every sample before
    // the first failure; each call counts as one check.
    Eval Evaluate(Mapping m) {
        ++m_result.Checks;
        Eval e;
        // Vouched flags and chunk ranges start fresh for each mapping tried.
        e.vouched.assign(Count(), false);
        m_chunkEnds.clear();
        std::vector<std::pair<uint64_t, uint64_t>> mdats;  // payload ranges
        uint64_t at = 0;
        for (uint32_t boxes = 0; at < m_size; ++boxes) {
            uint8_t h[16];
            if (boxes >= kMaxTopBoxes) {
                e.broken = true;
                return e;
            }
            // The first box must be ftyp; a missing or unknown header records failAt and ends the
            // walk.
            if (m_size - at < 8 || !Read(m, at, h, 8) || !IsTopLevelType(h + 4) ||
                (at == 0 && !TypeIs(h + 4, "ftyp"))) {
                e.failAt = at;
                break;
            }
            uint64_t sz = Be32(h), hdr = 8;
            if (sz == 1) {
                if (m_size - at < 16 || !Read(m, at + 8, h + 8, 8)) {
                    e.failAt = at;
                    break;
                }
                sz = Be64(h + 8);
                hdr = 16;
            } else if (sz == 0 && TypeIs(h + 4, "mdat")) {
                sz = m_size - at;
            }
            if (sz < hdr || sz > m_size - at) {
                e.failAt = at;
                break;
            }
            // ftyp is vouched whole, other boxes only for their header; moov is vouched inside
            // ReadMoov.
            Vouch(e.vouched, at, TypeIs(h + 4, "ftyp") ? sz : hdr, m_clusterBytes);
            if (TypeIs(h + 4, "moov")) {
                // A second moov, or one that does not parse, breaks the clip outright.
                if (e.moov || !ReadMoov(m, at, sz, hdr, e)) {
                    e.broken = true;
                    return e;
                }
                e.moov = true;
            } else if (TypeIs(h + 4, "mdat")) {
                mdats.emplace_back(at + hdr, at + sz);
            }
            at += sz;
        }
        const auto inMdat = [&mdats](uint64_t from, uint64_t to) {
            for (const auto& r : mdats)
                if (from >= r.first && to <= r.second) return true;
            return false;
        };
        // Once the walk ends at the size, every chunk must lie in an mdat.
        if (e.failAt == kNone)
            for (const auto& c : m_chunkEnds)
                if (!inMdat(c.first, std::max(c.first + 1, c.second))) {
                    e.broken = true;
                    return e;
                }
        // Offset order lets BoundaryProven binary-search samples near a cut.
        std::sort(e.samples.begin(), e.samples.end(),
                  [](const Sample& a, const Sample& b) { return a.offset < b.offset; });
        std::vector<std::pair<uint64_t, uint64_t>> fields;
        for (uint64_t i = 0; i < e.samples.size(); ++i) {
            const Sample& s = e.samples[i];
            // Beyond a missing header nothing is known yet.
            if (e.failAt != kNone && s.offset + s.size > e.failAt) break;
            fields.clear();
            if (CheckSample(m, s, fields)) {
                for (const auto& f : fields) Vouch(e.vouched, f.first, f.second, m_clusterBytes);
            } else if (e.firstBad == kNone) {
                e.firstBad = i;
            }
        }
        return e;
    }

    // Every sample touching the clusters either side of the cut is filled by its NAL units, and
    // NAL fields lie in both: the cut is where the data says.
    bool BoundaryProven(Mapping& m, const std::vector<Sample>& samples, uint64_t maxSample, uint64_t cut) {
        const uint64_t from = (cut - 1) * m_clusterBytes, to = (cut + 1) * m_clusterBytes;
        auto it = std::lower_bound(samples.begin(), samples.end(), from > maxSample ? from - maxSample : 0,
                                   [](const Sample& s, uint64_t o) { return s.offset < o; });
        bool before = false, after = false;
        std::vector<std::pair<uint64_t, uint64_t>> fields;
        for (; it != samples.end() && it->offset < to; ++it) {
            if (it->offset + it->size <= from) continue;
            fields.clear();
            // One failing sample near the cut rejects it.
            if (!CheckSample(m, *it, fields)) return false;
            for (const auto& f : fields) {
                const uint64_t a = f.first / m_clusterBytes, b = (f.first + f.second - 1) / m_clusterBytes;
                // before and after need a NAL field overlapping cluster cut - 1 and cluster cut
                // respectively.
                before |= a <= cut - 1 && b >= cut - 1;
                after |= a <= cut && b >= cut;
            }
        }
        return before && after;
    }

    static uint64_t MaxSampleSize(const std::vector<Sample>& samples) {
        uint64_t most = 0;
        for (const Sample& s : samples) most = std::max<uint64_t>(most, s.size);
        return most;
    }

    // The lowest cut left: past the last join and past every vouched cluster below `index`.
    uint64_t LowestCut(const Eval& e, const std::vector<uint64_t>& cuts, uint64_t index) const {
        // Cuts only move forward: with cuts {4} and cluster 6 vouched at or below index, lo
        // becomes 7.
        uint64_t lo = std::max<uint64_t>(1, cuts.empty() ? 1 : cuts.back() + 1);
        for (uint64_t i = 0; i <= index && i < e.vouched.size(); ++i)
            if (e.vouched[i]) lo = std::max(lo, i + 1);
        return lo;
    }

    // Turns the mapping into a full chain; fails if any index has no cluster, leaving chain and
    // cuts as they were.
    bool Accept(std::vector<uint64_t>& chain, Mapping& m, uint64_t cut, std::vector<uint64_t>& cuts) {
        std::vector<uint64_t> joined(Count());
        for (uint64_t i = 0; i < joined.size(); ++i)
            if ((joined[i] = At(m, i)) == kNone) return false;
        chain = std::move(joined);
        cuts.push_back(cut);
        return true;
    }

    // A box header expected at `failAt` is missing: the free cluster holding a plausible one at
    // that offset within the cluster, nearest first, continues the file; the samples then say
    // where in the clusters before it the pieces meet.
    bool HeaderJoin(std::vector<uint64_t>& chain, const Eval& e, std::vector<uint64_t>& cuts) {
        const uint64_t pos = e.failAt, k = pos / m_clusterBytes;
        // A header missing in cluster 0 cannot be reached by a join.
        if (k == 0) return false;
        const uint64_t lo = LowestCut(e, cuts, k - 1);
        if (lo > k) return false;
        SetHead(chain);
        // Candidates are searched around the cluster now at index k: with 50 there, 50 is skipped,
        // then 49, 51, 48, 52 and so on.
        const uint64_t expected = chain[k];
        for (uint64_t d = 0; d <= m_limits.MaxDistance; ++d) {
            for (int side = 0; side < 2; ++side) {
                if (OutOfWork()) return false;
                if (side == 1 && d + 1 > expected) continue;
                const uint64_t s = side == 0 ? expected + d : expected - d - 1;
                // A candidate must be free of taken clusters and of the head clusters below the
                // lowest allowed cut.
                if (s == chain[k] || !FreeFor(s, lo)) continue;
                Mapping m = Joined(chain, k, k, s);
                uint8_t h[16];
                // A cheap look for a plausible header at the same offset comes before a full
                // evaluation.
                if (m_size - pos < 8 || !Read(m, pos, h, 8) || !IsTopLevelType(h + 4)) continue;
                uint64_t sz = Be32(h), hdr = 8;
                if (sz == 1) {
                    if (m_size - pos < 16 || !Read(m, pos + 8, h + 8, 8)) continue;
                    sz = Be64(h + 8);
                    hdr = 16;
                } else if (sz == 0 && TypeIs(h + 4, "mdat")) {
                    sz = m_size - pos;
                }
                if (sz < hdr || sz > m_size - pos) continue;
                const Eval ek = Evaluate(m);
                // The join helps only if the evaluation gets past the offset that failed before.
                if (ek.broken || (ek.failAt != kNone && ek.failAt <= pos)) continue;
                const uint64_t most = MaxSampleSize(ek.samples);
                // The cut moves down from k; each step below k grows the piece one free cluster
                // downward first.
                for (uint64_t cut = k; cut >= lo && !OutOfWork(); --cut) {
                    if (cut < k && !GrowBack(m, cut)) break;
                    m.cut = cut;
                    // The piece may not reach back into the clusters kept.
                    if (!FreeFor(s, cut) || !FreeFor(m.back.back(), cut)) continue;
                    if (BoundaryProven(m, ek.samples, most, cut)) return Accept(chain, m, cut, cuts);
                }
            }
        }
        return false;
    }

    // A sample is not filled by its NAL units: the data breaks between the last vouched cluster and
    // the end of that sample. The free cluster nearest the piece's end where the samples across the
    // cut go on cleanly continues it.
    bool SampleJoin(std::vector<uint64_t>& chain, const Eval& e, std::vector<uint64_t>& cuts) {
        const Sample& bad = e.samples[e.firstBad];
        // hi is the last cluster of the failing sample, clamped to the file's last cluster.
        const uint64_t hi = std::min(Count() - 1, (bad.offset + bad.size - 1) / m_clusterBytes);
        const uint64_t lo = LowestCut(e, cuts, bad.offset / m_clusterBytes);
        if (lo > hi) return false;
        SetHead(chain);
        const uint64_t most = MaxSampleSize(e.samples);
        for (uint64_t d = 0; d <= m_limits.MaxDistance; ++d) {
            for (uint64_t cut = lo; cut <= hi; ++cut) {
                // Candidates are searched around the cluster that would follow index cut - 1 if
                // the data ran on contiguously.
                const uint64_t expected = chain[cut - 1] + 1;
                for (int side = 0; side < 2; ++side) {
                    if (OutOfWork()) return false;
                    if (side == 1 && d + 1 > expected) continue;
                    const uint64_t s = side == 0 ? expected + d : expected - d - 1;
                    // The candidate may not be a head cluster kept below this cut.
                    if (s == chain[cut] || !FreeFor(s, cut)) continue;
                    Mapping m = Joined(chain, cut, cut, s);
                    if (BoundaryProven(m, e.samples, most, cut)) return Accept(chain, m, cut, cuts);
                }
            }
        }
        return false;
    }

    // Folds the chain into runs: clusters 10, 11, 12, 20 give (10, 3) and (20, 1).
    IsoMediaReassemblyResult Finish(const std::vector<uint64_t>& chain) {
        m_result.Runs.clear();
        for (uint64_t c : chain) {
            if (!m_result.Runs.empty() && uint64_t(m_result.Runs.back().start) + m_result.Runs.back().length == c)
                ++m_result.Runs.back().length;
            else
                m_result.Runs.push_back({int64_t(c), 1});
        }
        // Reassembled already set Pieces to cuts plus one; otherwise it is the number of runs.
        if (m_result.State != EJpegReassemblyState::Reassembled) m_result.Pieces = uint32_t(m_result.Runs.size());
        return std::move(m_result);
    }

    const JpegClusterArea& m_area;
    uint64_t m_size;
    IsoMediaReassemblyLimits m_limits;
    uint64_t m_clusterBytes;
    // Cluster to its index in the head, rebuilt by SetHead before each join search.
    std::unordered_map<uint64_t, size_t> m_position;
    std::unordered_map<uint64_t, std::vector<uint8_t>> m_cache;
    std::vector<std::pair<uint64_t, uint64_t>> m_chunkEnds;  // every track's chunks, start and end
    uint64_t m_fields = 0;  // NAL fields read, over every check
    IsoMediaReassemblyResult m_result;
};

struct Candidate {
    CFileNode* node;
    CMyFileProperties* props;
    // Index of the clip's first cluster within the area.
    uint64_t first;
};

// Finds candidate clips in one file system, marks taken clusters, then settles clips: whole ones
// first, then joins in repeated rounds.
void ReassembleFileSystem(CFileSystemNode* fs, IStorageDev* device, const std::vector<CFileNode*>& proven,
                          const IsoMediaReassemblyLimits& limits, const std::function<bool(size_t, size_t)>& progress,
                          std::vector<JpegReassemblyOutcome>& outcomes) {
    uint64_t firstSector = 0;
    uint32_t spc = 0;
    // Without a partition location and a nonzero cluster size the file system is skipped.
    if (!fs->GetPartitionLocation(firstSector, spc) || spc == 0) return;
    const uint64_t sectors = device->GetSectorCount();
    if (firstSector >= sectors) return;
    const uint64_t clusterBytes = uint64_t(spc) * kSector;
    // Cluster count is capped at 2^28, which bounds the taken bitmap.
    const uint64_t clusterCount = std::min<uint64_t>((sectors - firstSector) / spc, uint64_t{1} << 28);
    std::vector<const IFileProperties*> live;
    std::vector<Candidate> candidates;
    std::vector<CFileNode*> stack{fs};
    std::vector<uint8_t> head(kSector);
    // Depth-first over the tree, not descending into nested file system nodes.
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling())
            if (!c->IsFileSystemNode()) stack.push_back(c);
        if (n == fs || IsFolderNode(n)) continue;
        IFileProperties* p = n->GetFileProperties();
        IDataRunList* runs = p ? p->GetDataRunList() : nullptr;
        // Only non-resident files with runs and a nonzero size take part.
        if (!runs || runs->IsResident() || runs->GetRuns().empty() || p->GetSize() == 0) continue;
        const bool deleted = (p->GetState() & (FileStateDeleted | FileStateLostItem)) != 0;
        // Live files and already proven ones only mark clusters; they are never reassembled.
        if (!deleted || std::find(proven.begin(), proven.end(), n) != proven.end()) {
            live.push_back(p);
            continue;
        }
        // Only CMyFileProperties can take a new run list, so other property types are passed over.
        auto* mine = dynamic_cast<CMyFileProperties*>(p);
        const int64_t first = runs->GetRuns().front().start;
        if (!mine || first < 0 || uint64_t(first) >= clusterCount) continue;
        if (!device->ReadSectors(head.data(), firstSector + uint64_t(first) * spc, 1)) continue;
        const uint32_t box = Be32(head.data());
        // The first sector must open with an ftyp box of 8 to 512 bytes.
        if (!TypeIs(head.data() + 4, "ftyp") || box < 8 || box > kSector) continue;
        candidates.push_back({n, mine, uint64_t(first)});
    }
    if (candidates.empty()) return;
    // Clips are tried in order of their first cluster.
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
    // Replaces the run list and marks its clusters, so later candidates treat them as taken.
    auto apply = [&](const Candidate& c, const JpegReassemblyResult& r) {
        auto list = std::make_unique<CFATDataRunList>();
        for (const DataRun& run : r.Runs) list->AddRun(run);
        c.props->SetDataRunList(std::move(list));
        MarkRuns(taken, r.Runs, c.props->GetSize(), clusterBytes);
    };
    // Clips whole as they lie first: their clusters are no continuation of the others.
    IsoMediaReassemblyLimits checkOnly = limits;
    // With one piece allowed, Run stops at the first failure, so this pass only proves clips
    // whole.
    checkOnly.MaxPieces = 1;
    std::vector<size_t> broken;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // The first pass reports as the first half of twice the candidate count.
        if (progress && !progress(i, candidates.size() * 2)) return;
        const IsoMediaReassemblyResult r =
            ReassembleIsoMedia(area, candidates[i].first, candidates[i].props->GetSize(), checkOnly);
        if (r.State == EJpegReassemblyState::Whole) {
            apply(candidates[i], r);
            outcomes.push_back({candidates[i].node, r.State, r.Pieces});
        } else if (r.State == EJpegReassemblyState::Damaged) {
            broken.push_back(i);
        } else {
            // Results neither Whole nor Damaged are recorded at once with 0 pieces and not
            // retried.
            outcomes.push_back({candidates[i].node, r.State, 0});
        }
    }
    // A clip joined takes its clusters, which may leave another one whole or provable: again while
    // that helps, a few rounds at most.
    std::vector<uint32_t> pieces(candidates.size(), 0);
    for (int round = 0; round < 4 && !broken.empty(); ++round) {
        std::vector<size_t> still;
        for (size_t k = 0; k < broken.size(); ++k) {
            if (progress && !progress(candidates.size() + k, candidates.size() + broken.size())) return;
            const Candidate& c = candidates[broken[k]];
            const IsoMediaReassemblyResult r = ReassembleIsoMedia(area, c.first, c.props->GetSize(), limits);
            // A clip proven whole in a later round is applied too, as other clips' claimed
            // clusters may have left it contiguous.
            if (r.State == EJpegReassemblyState::Reassembled || r.State == EJpegReassemblyState::Whole) {
                apply(c, r);
                outcomes.push_back({c.node, r.State, r.Pieces});
            } else {
                // The piece count of the latest try is kept for the final Damaged outcome.
                pieces[broken[k]] = r.Pieces;
                still.push_back(broken[k]);
            }
        }
        const bool helped = still.size() < broken.size();
        broken = std::move(still);
        // A round that settles nothing ends the retries.
        if (!helped) break;
    }
    // Clips left unsettled are reported Damaged.
    for (size_t i : broken) outcomes.push_back({candidates[i].node, EJpegReassemblyState::Damaged, pieces[i]});
}

}  // namespace

// One Clip per call; the area must stay valid for the call.
IsoMediaReassemblyResult ReassembleIsoMedia(const JpegClusterArea& area, uint64_t firstIndex, uint64_t size,
                                            const IsoMediaReassemblyLimits& limits) {
    Clip clip(area, size, limits);
    return clip.Run(firstIndex);
}

std::vector<JpegReassemblyOutcome> ReassembleFragmentedIsoMedia(
    CFileNode* root, IStorageDev* device, const std::vector<JpegReassemblyOutcome>& proven,
    const IsoMediaReassemblyLimits& limits, const std::function<bool(size_t, size_t)>& progress) {
    std::vector<JpegReassemblyOutcome> outcomes;
    if (!root || !device) return outcomes;
    std::vector<CFileNode*> settled;
    // Only nodes proven Whole or Reassembled count as settled; their clusters are never taken for
    // a join.
    for (const JpegReassemblyOutcome& o : proven)
        if (o.Node && (o.State == EJpegReassemblyState::Whole || o.State == EJpegReassemblyState::Reassembled))
            settled.push_back(o.Node);
    std::vector<CFileSystemNode*> systems;
    // Collects every FAT-like file system node under root before any reassembly.
    ForEachBreadthFirst(root, [&](CFileNode* n) {
        if (n->IsFileSystemNode() && IsFatLike(n->GetFileSystemType())) systems.push_back(static_cast<CFileSystemNode*>(n));
    });
    // Outcomes from all file systems are appended into one list.
    for (CFileSystemNode* fs : systems) ReassembleFileSystem(fs, device, settled, limits, progress, outcomes);
    return outcomes;
}

}  // namespace quarra
