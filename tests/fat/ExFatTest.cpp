// The exFAT reader over a volume written by exfat-fuse, and damaged copies of it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fat/ExFatTree.h"
#include "fat/ExFatVolume.h"
#include "fat/FATFileProperties.h"
#include "model/FileSystemNode.h"
#include "TempFolder.h"

namespace quarra {
namespace {

// One manifest row for a path on the volume: a state (the tests compare it with "live" and
// "deleted"), the name of the original file beside the image, and a modification time in Unix
// seconds.
struct Expected {
    std::string state;
    std::string original;
    int64_t mtime = 0;
};

// A non-empty skip makes every test skip with that text; dir holds the image, the manifest and the
// originals, and bytes holds the whole image.
struct Volume {
    std::string skip;
    std::string dir;
    std::vector<uint8_t> bytes;
    std::map<std::string, Expected> manifest;  // by path on the volume
};

// Opening at the end lets tellg give the size in one step; a file that cannot be opened gives an
// empty vector.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// The function-local static runs the recipe script at most once per test process; the folder is
// static too, so the image and originals stay on disk for as long as the volume is used.
const Volume& TestVolume() {
    static const Volume volume = [] {
        Volume v;
        static const test::TempFolder folder("quarra-exfat");
        v.dir = folder.Path();
        // Both paths are single-quoted for the shell, and the script's output is discarded.
        const std::string cmd = std::string("'") + QUARRA_SOURCE_DIR + "/tools/exfat/make-exfat-images.sh' '" + v.dir +
                                "' >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        if (rc != 0) {
            // Exit status 77 means the tools or privileges are missing; any other non-zero status
            // sets a different text. Either way REQUIRE_VOLUME turns a non-empty skip into a skip,
            // not a failure.
            v.skip = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "needs mkfs.exfat, exfat-fuse, faketime, root and FUSE"
                                                            : "the exFAT recipe failed";
            return v;
        }
        v.bytes = ReadFile(v.dir + "/exfat.img");
        std::ifstream m(v.dir + "/exfat.manifest");
        // Each line holds four tab-separated fields: state, path, original and mtime. std::stoll
        // throws on an empty or non-numeric mtime, so a blank line ends the run with an exception.
        for (std::string line; std::getline(m, line);) {
            std::stringstream ss(line);
            std::string path, mtime;
            Expected e;
            std::getline(ss, e.state, '\t');
            std::getline(ss, path, '\t');
            std::getline(ss, e.original, '\t');
            std::getline(ss, mtime, '\t');
            e.mtime = std::stoll(mtime);
            // If a path appears twice, the later row replaces the earlier one.
            v.manifest[path] = e;
        }
        return v;
    }();
    return volume;
}

// Declares vol in the test body; GTEST_SKIP returns from the test, so the lines after it run only
// when the image exists.
#define REQUIRE_VOLUME()                                      \
    const Volume& vol = TestVolume();                         \
    if (!vol.skip.empty()) GTEST_SKIP() << vol.skip;          \
    ASSERT_FALSE(vol.bytes.empty())

// The test volume with some bytes changed, read without copying it.
class PatchedVolume : public IStorageDev {
public:
    // Only a reference is kept, so the image vector must outlive the device; changes live in
    // per-sector copies and the image itself is never written.
    explicit PatchedVolume(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        // Written as count > total - first so that first + count cannot overflow; with 100
        // sectors, first 99 and count 2 fails and first 99 and count 1 passes.
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t s = first; s < first + count; ++s, out += 512) {
            auto it = m_patched.find(s);
            // A sector that has been patched is served from its copy, and every other sector comes
            // straight from the image.
            std::memcpy(out, it != m_patched.end() ? it->second.data() : &m_bytes[size_t(s) * 512], 512);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    int GetDeviceType() override { return DevTypeVolume; }
    // Writable byte at a volume offset.
    uint8_t& At(uint64_t offset) {
        // The first access to a sector copies it into m_patched, even a read; later reads through
        // ReadSectors see any byte written through the returned reference.
        const uint64_t s = offset / 512;
        auto it = m_patched.find(s);
        if (it == m_patched.end())
            it = m_patched.emplace(s, std::vector<uint8_t>(&m_bytes[size_t(s) * 512], &m_bytes[size_t(s) * 512] + 512))
                     .first;
        return it->second[offset % 512];
    }
    // Little-endian: Put32(0, 0x11223344) writes 0x44, 0x33, 0x22, 0x11 at offsets 0 to 3.
    void Put32(uint64_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i) At(offset + uint64_t(i)) = uint8_t(v >> (8 * i));
    }
    uint32_t Get32(uint64_t offset) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(At(offset + uint64_t(i))) << (8 * i);
        return v;
    }
    // Sets the checksum of the entry set whose file entry is at offset again, after fields of it changed.
    void ResealSet(uint64_t offset) {
        // Byte 1 of a file entry is its secondary count; the set spans that many entries plus one,
        // of 32 bytes each, so a count of 2 covers 96 bytes.
        const uint64_t bytes = (uint64_t(At(offset + 1)) + 1) * 32;
        uint16_t sum = 0;
        for (uint64_t i = 0; i < bytes; ++i) {
            // Bytes 2 and 3 hold the checksum itself, so they are left out of the sum.
            if (i == 2 || i == 3) continue;
            // The first byte of each entry is summed with bit 0x80 set, so the result is the same
            // whether the set is marked in use or deleted.
            const uint8_t b = i % 32 == 0 ? uint8_t(At(offset + i) | 0x80) : At(offset + i);
            // Rotates the 16-bit sum right by one bit, then adds the byte.
            sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
        }
        At(offset + 2) = uint8_t(sum), At(offset + 3) = uint8_t(sum >> 8);
    }
    // The boot checksum over a patched region of 512-byte sectors, as a formatter writes it.
    void Reseal() {
        // Sums the first eleven 512-byte sectors and skips bytes 106, 107 and 112, the flags and
        // percent-in-use fields that the tests below patch without resealing.
        uint32_t sum = 0;
        for (uint64_t i = 0; i < 512 * 11; ++i) {
            if (i == 106 || i == 107 || i == 112) continue;
            sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + At(i);
        }
        // Fills the twelfth sector with the sum, repeated 128 times.
        for (uint64_t i = 512 * 11; i < 512 * 12; i += 4) Put32(i, sum);
    }

private:
    const std::vector<uint8_t>& m_bytes;
    std::map<uint64_t, std::vector<uint8_t>> m_patched;
};

struct Geometry {
    uint64_t clusterBytes, heap, fat, rootCluster;
    explicit Geometry(PatchedVolume& v) {
        // Byte 108 is log2 of the bytes per sector and byte 109 is log2 of the sectors per
        // cluster; 9 and 3 give 512-byte sectors and 4096-byte clusters. The FAT and heap offsets
        // are read in sectors and scaled to bytes.
        const uint32_t bps = 1u << v.At(108);
        clusterBytes = uint64_t(bps) << v.At(109);
        fat = uint64_t(v.Get32(80)) * bps;
        heap = uint64_t(v.Get32(88)) * bps;
        rootCluster = v.Get32(96);
    }
    // Cluster numbers start at 2, so cluster 2 is the first one in the heap.
    uint64_t Cluster(uint64_t c) const { return heap + (c - 2) * clusterBytes; }
};

// Offset of the file entry whose name is `name` in the root directory's first cluster.
uint64_t RootEntry(PatchedVolume& v, const std::u16string& name) {
    // Only the root's first cluster is searched. Masking bit 0x80 off matches file entries that
    // are in use as well as deleted ones.
    const Geometry g(v);
    const uint64_t start = g.Cluster(g.rootCluster);
    for (uint64_t e = start; e < start + g.clusterBytes; e += 32) {
        if ((v.At(e) & 0x7F) != 0x05) continue;
        std::u16string found;
        // Name entries begin at the third entry of the set, after the file and stream entries;
        // each holds 15 UTF-16 units from byte 2, and the name is cut at the first NUL.
        for (uint64_t n = e + 64; n < e + 32 * (1 + uint64_t(v.At(e + 1))); n += 32)
            for (int i = 0; i < 15; ++i) found.push_back(char16_t(v.At(n + 2 + 2 * i) | v.At(n + 3 + 2 * i) << 8));
        if (found.substr(0, found.find(u'\0')) == name) return e;
    }
    // The test is marked failed but goes on, and offset 0 is returned.
    ADD_FAILURE() << "no root entry for the name";
    return 0;
}

// Encodes each UTF-16 unit on its own, so a surrogate pair becomes two three-byte sequences; the
// names used here fit in that range.
std::string Utf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) {
        uint32_t c = *s;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

using NodeMap = std::map<std::string, const CFileNode*>;
// Depth-first walk that keys every node by its full path, such as "/DCIM/100PHOTO"; if two
// siblings share a name, the later one replaces the earlier.
void Collect(const CFileNode* node, const std::string& prefix, NodeMap& out) {
    for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const std::string path = prefix + "/" + Utf8(c->GetFileProperties()->GetName());
        out[path] = c;
        Collect(c, path, out);
    }
}

struct Tree {
    // The deleter frees the whole tree through DeleteSubtree and leaves a null root alone.
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> root{nullptr, [](CFileSystemNode* n) {
                                                                           if (n) DeleteSubtree(n);
                                                                       }};
    NodeMap nodes;
};
// When the build fails, root is null and nodes stays empty.
Tree Build(IStorageDev& device, IDIRBuildCallback* callback = nullptr) {
    Tree t;
    t.root.reset(BuildExFatTree(&device, callback));
    if (t.root) Collect(t.root.get(), "", t.nodes);
    return t;
}

// Converts to FILETIME ticks of 100 ns counted from the Windows epoch; 0 Unix seconds gives
// 116444736000000000.
uint64_t FileTime(int64_t unixSeconds) { return uint64_t(unixSeconds + 11644473600LL) * 10000000ULL; }

// Rebuilds a file's contents from its runs. GetPartitionLocation gives the heap's first sector and
// the sectors per cluster, and each run starts at a cluster relative to the heap.
std::vector<uint8_t> DataOf(const CFileNode* node, const CFileSystemNode* root, const std::vector<uint8_t>& image) {
    uint64_t first = 0;
    uint32_t spc = 0;
    root->GetPartitionLocation(first, spc);
    std::vector<uint8_t> out;
    const IFileProperties* p = node->GetFileProperties();
    if (!p->GetDataRunList()) return out;
    for (const DataRun& r : p->GetDataRunList()->GetRuns()) {
        // With first 2048, spc 8 and a run start of 3, the run begins at sector 2072, which is
        // byte 1060864.
        const uint64_t at = (first + uint64_t(r.start) * spc) * 512;
        const uint64_t len = r.length * spc * 512;
        // A run that passes the end of the image stops the copy; the bytes gathered so far are
        // kept and trimmed to the file size.
        if (at + len > image.size()) break;
        out.insert(out.end(), image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + len));
    }
    if (out.size() > p->GetSize()) out.resize(size_t(p->GetSize()));
    return out;
}

TEST(ExFat, ListsDeletedFilesWithTheirBytesAndTheFoldersLeadingToThem) {
    REQUIRE_VOLUME();
    PatchedVolume device(vol.bytes);
    Tree t = Build(device);
    ASSERT_NE(t.root, nullptr);
    EXPECT_EQ(std::u16string(t.root->GetFileProperties()->GetName()), u"1 exFAT");
    EXPECT_EQ(t.root->GetFileSystemType(), FsTypeExFat);
    EXPECT_EQ(std::u16string(t.root->GetLabel()), u"PHOTOS");
    const Geometry g(device);
    uint64_t first = 0;
    uint32_t spc = 0;
    t.root->GetPartitionLocation(first, spc);
    // The reported location must agree with the boot sector's heap offset and cluster size.
    EXPECT_EQ(first, g.heap / 512);
    EXPECT_EQ(spc, g.clusterBytes / 512);

    // Maps each folder path to whether it must be listed as deleted.
    std::map<std::string, bool> expectedFolders = {
        {"/DCIM", false}, {"/DCIM/100PHOTO", false}, {"/Old trip", true}, {"/Old trip/Sub", true}};
    for (const auto& [path, node] : t.nodes) {
        const IFileProperties* p = node->GetFileProperties();
        // 0x10 is the directory attribute.
        if (p->GetAttributes() & 0x10) {
            ASSERT_TRUE(expectedFolders.count(path)) << "unexpected folder " << path;
            EXPECT_EQ(p->GetState(), expectedFolders[path] ? FileStateDeleted : FileStateExisting) << path;
            continue;
        }
        auto it = vol.manifest.find(path);
        ASSERT_NE(it, vol.manifest.end()) << "unexpected file " << path;
        // Live files must not appear in the tree, only deleted files and the folders that lead to
        // them.
        ASSERT_NE(it->second.state, "live") << path;
        EXPECT_EQ(p->GetState(), FileStateDeleted) << path;
    }
    for (const auto& [path, deleted] : expectedFolders) EXPECT_TRUE(t.nodes.count(path)) << path;

    for (const auto& [path, e] : vol.manifest) {
        if (e.state != "deleted") continue;
        SCOPED_TRACE(path);
        auto it = t.nodes.find(path);
        ASSERT_NE(it, t.nodes.end());
        const IFileProperties* p = it->second->GetFileProperties();
        const std::vector<uint8_t> original = ReadFile(vol.dir + "/" + e.original);
        // The stored name length must match the NUL-terminated length.
        EXPECT_EQ(p->GetNameLength(), std::char_traits<char16_t>::length(p->GetName()));
        EXPECT_EQ(p->GetSize(), original.size());
        EXPECT_EQ(p->GetLastWriteTime(), FileTime(e.mtime));
        // The access time is expected to be cut to a whole day in Unix seconds: 90000 becomes
        // 86400.
        EXPECT_EQ(p->GetLastAccessTime(), FileTime(e.mtime - e.mtime % 86400));
        EXPECT_EQ(p->GetCreationTime(), FileTime(1714564800));  // the daemon's frozen clock
        EXPECT_TRUE(DataOf(it->second, t.root.get(), vol.bytes) == original);
    }
    const CFileNode* fragmented = t.nodes.at("/fragmented.jpg");
    EXPECT_GE(fragmented->GetFileProperties()->GetDataRunList()->GetRunCount(), 2u);
}

TEST(ExFat, RefusesUnsupportedOrDamagedBootRegions) {
    REQUIRE_VOLUME();
    struct Case {
        const char* what;
        uint64_t offset;
        uint8_t value;
    } cases[] = {
        {"second FAT", 110, 2},       {"revision 2.00", 105, 2},       {"revision 1.01", 104, 1},
        {"64 MiB clusters", 109, 17}, {"boot code changed", 200, 0x5A}, {"file system name", 3, 'F'},
    };
    // A new device for each case keeps one case's patch out of the next.
    for (const Case& c : cases) {
        PatchedVolume device(vol.bytes);
        device.At(c.offset) = c.value;
        ExFatVolume volume;
        int folders = -1;
        EXPECT_EQ(volume.MountExFat(&device, folders), kExFatBadVolume) << c.what;
        EXPECT_EQ(Build(device).root, nullptr) << c.what;
    }
    // Flags and percent in use are outside the checksum.
    PatchedVolume flags(vol.bytes);
    // These patches are made without Reseal, so a successful mount shows that the checksum skips
    // these bytes.
    flags.At(106) ^= 0x02;
    flags.At(112) = 99;
    ExFatVolume volume;
    int folders = -1;
    EXPECT_EQ(volume.MountExFat(&flags, folders), kExFatOk);
    EXPECT_EQ(folders, 3);  // DCIM, Live only and the deleted Old trip
}

// A cluster count from the medium must not make the reader allocate a bitmap larger than the device.
TEST(ExFat, BitmapLargerThanTheDeviceIsRefused) {
    REQUIRE_VOLUME();
    PatchedVolume device(vol.bytes);
    // Reseal assumes 512-byte sectors, so the test needs a sector-size shift of 9.
    ASSERT_EQ(device.At(108), 9);
    const Geometry g(device);
    const uint64_t root = g.Cluster(g.rootCluster);
    uint64_t entry = 0;
    // 0x81 is the type of the allocation bitmap entry.
    for (uint64_t at = root; at < root + g.clusterBytes && entry == 0; at += 32)
        if (device.At(at) == 0x81) entry = at;
    ASSERT_NE(entry, 0u);
    // Offset 92 holds the cluster count, and the bitmap entry's 64-bit length is written as a low
    // word and a zero high word. Resealing the boot region means only the size check is left to
    // refuse the volume.
    device.Put32(92, 0xFFFFFFF0);         // clusters: a 512 MiB bitmap
    device.Put32(entry + 24, 0x20000000);  // and a bitmap entry that claims that size
    device.Put32(entry + 28, 0);
    device.Reseal();
    ExFatVolume volume;
    int folders = -1;
    EXPECT_EQ(volume.MountExFat(&device, folders), kExFatBadVolume);
}

TEST(ExFat, MalformedEntriesAreDroppedOneByOne) {
    REQUIRE_VOLUME();
    {
        // An end-of-directory marker early in the root: the deleted entries after it are still found.
        PatchedVolume device(vol.bytes);
        // A type byte of 0 turns keep.txt's entry into an end-of-directory marker.
        device.At(RootEntry(device, u"keep.txt")) = 0x00;
        Tree t = Build(device);
        ASSERT_NE(t.root, nullptr);
        EXPECT_TRUE(t.nodes.count("/gone.jpg"));
        EXPECT_TRUE(t.nodes.count("/fragmented.jpg"));
    }
    {
        // A file entry with one secondary entry is skipped; its neighbours are not.
        PatchedVolume device(vol.bytes);
        // A count of 1 leaves only the stream entry, with no name entry.
        device.At(RootEntry(device, u"gone.jpg") + 1) = 1;
        Tree t = Build(device);
        ASSERT_NE(t.root, nullptr);
        EXPECT_FALSE(t.nodes.count("/gone.jpg"));
        EXPECT_TRUE(t.nodes.count("/fragmented.jpg"));
    }
    {
        // A label entry whose length reads 16 (at most 11 fit) is skipped; the volume and its files are not.
        PatchedVolume device(vol.bytes);
        const Geometry g(device);
        const uint64_t root = g.Cluster(g.rootCluster);
        uint64_t label = root;
        while (device.At(label) != 0x83 && label < root + g.clusterBytes) label += 32;
        ASSERT_EQ(device.At(label), 0x83);
        // Byte 1 of the label entry is its character count.
        device.At(label + 1) = 16;
        ExFatVolume volume;
        int folders = -1;
        EXPECT_EQ(volume.MountExFat(&device, folders), kExFatOk);
        EXPECT_EQ(folders, 3);
        Tree t = Build(device);
        ASSERT_NE(t.root, nullptr);
        EXPECT_EQ(std::u16string(t.root->GetLabel()), u"");
        EXPECT_TRUE(t.nodes.count("/gone.jpg"));
        EXPECT_TRUE(t.nodes.count("/fragmented.jpg"));
    }
}

TEST(ExFat, LoopsInChainsAndFoldersEnd) {
    REQUIRE_VOLUME();
    PatchedVolume device(vol.bytes);
    const Geometry g(device);
    // The fragmented file's chain turns back to its first cluster; DCIM points at the root.
    const uint64_t frag = RootEntry(device, u"fragmented.jpg");
    // The stream entry follows the file entry; its first cluster is at byte 20 and its data length
    // at byte 24.
    const uint32_t start = device.Get32(frag + 32 + 20);
    uint32_t last = start;
    // Walks the chain to its last cluster, at most 100 steps; values of 0xFFFFFFF7 and above end
    // the walk.
    for (int i = 0; i < 100; ++i) {
        const uint32_t next = device.Get32(g.fat + 4 * uint64_t(last));
        if (next >= 0xFFFFFFF7) break;
        last = next;
    }
    // The last link now points back to the start, which closes the chain into a loop.
    device.Put32(g.fat + 4 * uint64_t(last), start);
    // Changing the stream entry breaks the set's checksum, so ResealSet runs after it and the set
    // is not rejected for that reason.
    device.Put32(frag + 32 + 24, 0x7FFFFFFF);  // a size far beyond the chain
    device.ResealSet(frag);
    // Pointing DCIM at the root makes the folder contain its own ancestor.
    device.Put32(RootEntry(device, u"DCIM") + 32 + 20, uint32_t(g.rootCluster));
    device.ResealSet(RootEntry(device, u"DCIM"));
    Tree t = Build(device);
    ASSERT_NE(t.root, nullptr);
    const IDataRunList* runs = t.nodes.at("/fragmented.jpg")->GetFileProperties()->GetDataRunList();
    // The runs must stop at the loop instead of following the size; with 4096-byte clusters this
    // allows at most 10 clusters.
    EXPECT_LE(runs->GetTotalLength(), 40000 / g.clusterBytes + 1);
    EXPECT_FALSE(t.nodes.count("/DCIM"));
}

// Reports a cancel at every check, counts the stages that are finished, and keeps the total the
// reader sets.
class CancellingCallback : public IDIRBuildCallback {
public:
    int BeginStage(const std::u16string&, int64_t) override { return 0; }
    int Advance(int64_t) override { return 0; }
    int SetPosition(int64_t) override { return 0; }
    // The comma expression increments finished and returns 0.
    int FinishStage() override { return ++finished, 0; }
    int Poll() override { return 0; }
    int GetTotal() override { return total; }
    void SetTotal(int t) override { total = t; }
    bool IsCancelled() override { return true; }
    std::u16string GetText(int) override { return {}; }
    int total = 1;
    int finished = 0;
};

TEST(ExFat, CancelledBuildGivesNoTree) {
    REQUIRE_VOLUME();
    PatchedVolume device(vol.bytes);
    CancellingCallback callback;
    EXPECT_EQ(BuildExFatTree(&device, &callback), nullptr);
    // Exactly one stage is finished before the reader gives up.
    EXPECT_EQ(callback.finished, 1);
    EXPECT_GT(callback.total, 1);  // the root's folders were counted before the cancel
}

}  // namespace
}  // namespace quarra
