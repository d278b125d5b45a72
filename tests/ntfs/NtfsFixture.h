/*
 * Helpers shared by the NTFS tests: they find and unpack the fixture image, read the expected
 * listing, and turn a built tree into values that can be compared. PathMap gives each node a
 * slash-joined UTF-8 path. ReadContent rebuilds a file's bytes from its runs using a local LZNT1
 * decoder, Fnv hashes them, and UnixSeconds converts FILETIME values, so a node can be compared
 * with a listing row field by field. Disk wraps a volume image in a larger zero-filled disk.
 */
#pragma once
// The NTFS fixture volume (tools/ntfs/make_fixture.sh) and helpers to compare a built tree
// with the Sleuth Kit listing stored beside it.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/IDataRunList.h"
#include "ntfs/NTFSFileProperties.h"
#include "storage/IStorageDev.h"

namespace quarra::test {

// One row of expected.tsv. The path is relative to the volume root and uses '/' separators.
struct ExpectedFile {
    bool deleted = false;
    uint64_t record = 0;
    uint64_t size = 0;
    int64_t mtime = 0;   // Unix seconds
    int64_t crtime = 0;
    uint64_t hash = 0;   // FNV-1a 64 of the content
    std::string path;
};

// The environment variable overrides the source path compiled into the tests.
inline std::string SourceDir() {
    const char* dir = std::getenv("QUARRA_SOURCE_DIR");
    return dir ? dir : QUARRA_SOURCE_DIR;
}

// The fixture image bytes, or empty when zstd is missing. Unpacked once per process.
inline std::vector<uint8_t> UnpackFixtureImage() {
    // The file name is per process, so parallel test processes don't overwrite each other's image.
    // The file is removed once read.
    const std::string out = "/tmp/quarra-ntfs-fixture-" + std::to_string(::getpid()) + ".img";
    const std::string cmd = "zstd -q -d -f '" + SourceDir() + "/tests/data/ntfs/volume.img.zst' -o '" + out + "'";
    // Any non-zero exit, including zstd not being installed, gives an empty image, which SetUp
    // turns into a skip.
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(out.c_str());
    return bytes;
}
inline const std::vector<uint8_t>& LoadFixtureImage() {
    static const std::vector<uint8_t> image = UnpackFixtureImage();
    return image;
}

// Each line holds the state, record, size, mtime, crtime and hex hash, then a tab and the path.
// The path is read with getline, so it may contain spaces. A missing file gives an empty list.
inline std::vector<ExpectedFile> LoadExpected() {
    std::ifstream in(SourceDir() + "/tests/data/ntfs/expected.tsv");
    std::vector<ExpectedFile> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        ExpectedFile e;
        std::string state, hash;
        std::getline(s, state, '\t');
        s >> e.record >> e.size >> e.mtime >> e.crtime >> hash;
        // Drops the tab before the path.
        s.get();
        std::getline(s, e.path);
        // Any state other than "deleted" counts as live.
        e.deleted = state == "deleted";
        e.hash = std::stoull(hash, nullptr, 16);
        out.push_back(e);
    }
    return out;
}

inline std::string Utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by another unit is combined with it: D83D DE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600, encoded in four bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (c < 0x80) out += char(c);
        else if (c < 0x800) out += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
        else if (c < 0x10000) out += {char(0xE0 | c >> 12), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
        else out += {char(0xF0 | c >> 18), char(0x80 | ((c >> 12) & 0x3F)), char(0x80 | ((c >> 6) & 0x3F)), char(0x80 | (c & 0x3F))};
    }
    return out;
}

// Every node below `top` by its path ("a/b/c"), children of `top` first.
inline std::map<std::string, CFileNode*> PathMap(CFileNode* top) {
    std::map<std::string, CFileNode*> out;
    std::vector<std::pair<CFileNode*, std::string>> stack{{top, ""}};
    while (!stack.empty()) {
        // Copied out before pop_back, since a reference would dangle once the element is removed.
        auto [n, prefix] = stack.back();
        stack.pop_back();
        for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) {
            const std::string path = prefix + Utf8(c->GetFileProperties()->GetName());
            // emplace keeps the first node on a duplicate path, so of two same-named siblings only
            // the earlier one is mapped.
            out.emplace(path, c);
            stack.emplace_back(c, path + "/");
        }
    }
    return out;
}

// FNV-1a 64: start from the offset basis, then xor and multiply by the FNV prime per byte. An
// empty vector hashes to the basis.
inline uint64_t Fnv(const std::vector<uint8_t>& data) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : data) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// FILETIME counts 100-ns ticks. Dividing by 10^7 gives seconds, and subtracting the epoch gap
// moves them to Unix time, dropping sub-second parts.
inline int64_t UnixSeconds(uint64_t filetime) { return int64_t(filetime / 10000000) - 11644473600LL; }

// LZNT1 for the test's own check of compressed files.
inline void Lznt1Unit(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    size_t pos = 0;
    while (pos + 2 <= in.size()) {
        // Chunk header: the low 12 bits hold the chunk size minus 3, counting the header, and bit
        // 15 marks it compressed. 0xB005 is a compressed chunk ending 3 + 5 = 8 bytes after the
        // header start.
        const uint16_t header = uint16_t(in[pos] | in[pos + 1] << 8);
        // A zero header ends the input, as in the padding after the last chunk.
        if (header == 0) break;
        const size_t end = std::min(in.size(), pos + 3 + (header & 0x0FFF));
        pos += 2;
        // Back-references reach only into the current chunk's output, so positions are measured
        // from chunkStart.
        const size_t chunkStart = out.size();
        if (!(header & 0x8000)) {
            out.insert(out.end(), in.begin() + pos, in.begin() + end);
        } else {
            while (pos < end) {
                // Each flag byte governs the next eight items. A clear bit is a literal byte, and
                // a set bit is a two-byte back-reference.
                const uint8_t flags = in[pos++];
                for (int bit = 0; bit < 8 && pos < end; ++bit) {
                    if (!(flags & (1 << bit))) {
                        out.push_back(in[pos++]);
                        continue;
                    }
                    if (pos + 2 > end) { pos = end; break; }
                    const uint16_t token = uint16_t(in[pos] | in[pos + 1] << 8);
                    pos += 2;
                    int shift = 12;
                    // The offset field widens as the chunk grows. After 20 output bytes p = 19,
                    // one halving reaches 9, so shift = 11. Token 0x0803 then gives back = 2 and
                    // length = 6, and the byte-by-byte copy repeats the last two bytes three
                    // times.
                    for (size_t p = out.size() - chunkStart - 1; p >= 0x10; p >>= 1) --shift;
                    const size_t back = (token >> shift) + 1;
                    const size_t length = (token & ((1u << shift) - 1)) + 3;
                    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - back]);
                }
            }
        }
        // Jumps to the chunk's end even when a token ran short, keeping the next header aligned.
        pos = end;
    }
}

// The file's bytes as its runs give them (resident data through the reader's service).
inline std::vector<uint8_t> ReadContent(CFileNode* node, IStorageDev& dev) {
    auto* p = dynamic_cast<CNTFSFileProperties*>(node->GetFileProperties());
    std::vector<uint8_t> out;
    if (!p || !p->GetDataRunList()) return out;
    IDataRunList* runs = p->GetDataRunList();
    if (runs->IsResident()) {
        // Resident data is read into a 4096-byte buffer. A failed read gives an empty result.
        out.resize(4096);
        uint64_t len = 0;
        if (!p->ReadResidentData(*node, dev, out.data(), out.size(), len)) len = 0;
        out.resize(len);
        return out;
    }
    uint64_t start = 0;
    uint32_t spc = 0;
    node->GetPartitionLocation(start, spc);
    const size_t cluster = spc * 512;
    std::vector<int64_t> lcns;
    for (const DataRun& r : runs->GetRuns()) {
        // One entry per cluster, -1 for sparse ones, so compression units of 16 clusters can be
        // cut out by index.
        for (uint64_t i = 0; i < r.length; ++i) lcns.push_back(r.start < 0 ? -1 : r.start + int64_t(i));
    }
    // Sparse clusters stay zero-filled without a device read.
    auto readCluster = [&](int64_t lcn, std::vector<uint8_t>& into) {
        const size_t at = into.size();
        into.resize(at + cluster, 0);
        if (lcn >= 0) dev.ReadSectors(into.data() + at, start + uint64_t(lcn) * spc, spc);
    };
    const bool compressed = p->GetAttributes() & FileAttrCompressed;
    // Compressed files are handled in units of 16 clusters, others one cluster at a time.
    const size_t unit = compressed ? 16 : 1;
    for (size_t u = 0; u < lcns.size(); u += unit) {
        const size_t n = std::min(unit, lcns.size() - u);
        size_t real = 0;
        for (size_t i = 0; i < n; ++i) real += lcns[u + i] >= 0;
        // A unit with no sparse cluster is stored as is, and an all-sparse unit is zeros, so only
        // mixed units are decoded.
        if (!compressed || real == n || real == 0) {
            for (size_t i = 0; i < n; ++i) readCluster(lcns[u + i], out);
        } else {
            std::vector<uint8_t> packed;
            // Reads the first `real` clusters of the unit, the real clusters being expected ahead
            // of the sparse ones.
            for (size_t i = 0; i < real; ++i) readCluster(lcns[u + i], packed);
            const size_t before = out.size();
            Lznt1Unit(packed, out);
            // The decoded unit is padded or cut to n × cluster bytes, so later units keep their
            // offsets.
            out.resize(before + n * cluster, 0);
        }
    }
    // Cut to the file size, then zero-padded when the runs held less, so the result is always
    // exactly GetSize bytes.
    out.resize(std::min<size_t>(out.size(), p->GetSize()), 0);
    out.resize(p->GetSize(), 0);
    return out;
}

// Counted in 512-byte sectors: 2048 × 512 puts the volume at byte 1 MiB of the disk built by Disk.
constexpr uint64_t kVolumeStart = 2048;

// The fixture volume at sector 2048 of a disk with 1 MiB of zeros behind it.
inline std::vector<uint8_t> Disk(const std::vector<uint8_t>& volume) {
    std::vector<uint8_t> disk(kVolumeStart * 512, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (1 << 20), 0);
    return disk;
}

}  // namespace quarra::test
