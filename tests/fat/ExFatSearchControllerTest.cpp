// The exFAT controller of the full scan over a camera card built with the real tools
// (tools/exfat/make-exfat-card.sh): as the camera left it, after a quick format, and with both boot
// regions zeroed; and over hand-made hostile entry sets.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fat/ExFatFullScanTree.h"
#include "fat/ExFatSearchController.h"
#include "model/FileSystemNode.h"
#include "model/FoundFileSet.h"
#include "model/IDataRunList.h"
#include "model/SearchSettings.h"
#include "TempFolder.h"

namespace quarra {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MemoryDisk : public IStorageDev {
public:
    explicit MemoryDisk(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return false;
        std::memcpy(buffer, &m_bytes[size_t(first) * 512], size_t(count) * 512);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    int GetDeviceType() override { return DevTypeDisk; }

private:
    std::vector<uint8_t> m_bytes;
};

struct ManifestLine {
    std::string state, path, original, layout;
};

struct Card {
    std::string skip, dir;
    std::vector<ManifestLine> manifest;
};

const Card& TheCard() {
    static const Card card = [] {
        Card c;
        static const test::TempFolder folder("quarra-exfat-card");
        c.dir = folder.Path();
        const std::string cmd = std::string("'") + QUARRA_SOURCE_DIR + "/tools/exfat/make-exfat-card.sh' '" + c.dir +
                                "' >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        if (rc != 0) {
            c.skip = WIFEXITED(rc) && WEXITSTATUS(rc) == 77 ? "needs mkfs.exfat, exfat-fuse, sfdisk, root and FUSE"
                                                            : "the exFAT card recipe failed";
            return c;
        }
        std::ifstream m(c.dir + "/card.manifest");
        for (std::string line; std::getline(m, line);) {
            std::stringstream ss(line);
            ManifestLine e;
            std::getline(ss, e.state, '\t');
            std::getline(ss, e.path, '\t');
            std::getline(ss, e.original, '\t');
            std::getline(ss, e.layout, '\t');
            c.manifest.push_back(e);
        }
        return c;
    }();
    return card;
}

std::string Utf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) out += *s < 0x80 ? char(*s) : '?';
    return out;
}

void Collect(const CFileNode* node, const std::string& prefix, std::map<std::string, const CFileNode*>& out) {
    for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        const std::string path = prefix + "/" + Utf8(c->GetFileProperties()->GetName());
        out[path] = c;
        Collect(c, path, out);
    }
}

std::vector<uint8_t> DataOf(const CFileNode* node, const CFileSystemNode* root, const std::vector<uint8_t>& image) {
    uint64_t first = 0;
    uint32_t spc = 0;
    root->GetPartitionLocation(first, spc);
    std::vector<uint8_t> out;
    const IFileProperties* p = node->GetFileProperties();
    if (!p->GetDataRunList()) return out;
    for (const DataRun& r : p->GetDataRunList()->GetRuns()) {
        const uint64_t at = (first + uint64_t(r.start) * spc) * 512, len = r.length * spc * 512;
        if (at + len > image.size()) break;
        out.insert(out.end(), image.begin() + std::ptrdiff_t(at), image.begin() + std::ptrdiff_t(at + len));
    }
    if (out.size() > p->GetSize()) out.resize(size_t(p->GetSize()));
    return out;
}

struct Scan {
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    std::unique_ptr<CFileSystemNode, SubtreeDeleter> tree;
    std::map<std::string, const CFileNode*> nodes;
};

// The full scan of the image by the exFAT controller alone; the best candidate's tree.
void RunScan(CExFatSearchController& controller, MemoryDisk& disk, Scan& scan) {
    controller.SetStorageDevice(&disk);
    controller.BeginSearch();
    ScanStatistics stats;
    for (uint64_t s = 0; s < disk.GetSectorCount(); s += 1000)
        controller.SearchSectors(s, std::min<uint64_t>(1000, disk.GetSectorCount() - s), &stats);
    controller.EndSearch();
    controller.CollectFoundPartitions(scan.found);
    ASSERT_FALSE(scan.found.empty());
    CSearchedPartitionInfo* best = scan.found.front().get();
    for (auto& p : scan.found)
        if (p->Score + 30 * p->FolderMatchCount > best->Score + 30 * best->FolderMatchCount) best = p.get();
    scan.tree.reset(controller.BuildDirectoryTree(best, &disk, 0, nullptr));
    ASSERT_NE(scan.tree, nullptr);
    Collect(scan.tree.get(), "", scan.nodes);
}

// Finds the file by its path below "1 exFAT" or, for what a quick format cut off, by its path below
// the first folder under a lost-files folder.
const CFileNode* Find(const Scan& scan, const std::string& path, bool lostAllowed) {
    auto it = scan.nodes.find(path);
    if (it != scan.nodes.end()) return it->second;
    if (!lostAllowed) return nullptr;
    const std::string tail = path.substr(path.find('/', 1));
    for (const auto& [p, n] : scan.nodes)
        if (p.rfind("/LOST DIR/DIR", 0) == 0 && p.size() > tail.size() && p.compare(p.size() - tail.size(), tail.size(), tail) == 0 &&
            p.find('/', 10) == p.size() - tail.size())
            return n;
    return nullptr;
}

TEST(ExFatSearchController, CameraCardAsIsFormattedAndWithoutBootRegions) {
    const Card& card = TheCard();
    if (!card.skip.empty()) GTEST_SKIP() << card.skip;
    ASSERT_EQ(card.manifest.size(), 14u);
    struct Case {
        const char* image;
        bool boot;         // the winning candidate has a verified boot region
        bool fatHolds;     // the FAT still holds the chains of the fragmented files
        bool lostAllowed;  // folders the format cut off hang under the lost-files folder
    } cases[] = {{"card.img", true, true, false}, {"formatted.img", true, false, true}, {"noboot.img", false, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::vector<uint8_t> bytes = ReadAll(card.dir + "/" + c.image);
        MemoryDisk disk(bytes);
        CExFatSearchController controller;
        Scan scan;
        RunScan(controller, disk, scan);
        if (HasFailure()) return;
        uint64_t heap = 0;
        uint32_t spc = 0;
        scan.tree->GetPartitionLocation(heap, spc);
        EXPECT_EQ(heap, 2048u + 4096u);  // the recipe's partition start and mkfs.exfat's heap offset
        EXPECT_EQ(spc, 64u);
        EXPECT_EQ(scan.tree->GetFileSystemType(), FsTypeExFat);
        for (const auto& p : scan.found) {
            const auto* e = dynamic_cast<const CExFatSearchedPartitionInfo*>(p.get());
            ASSERT_NE(e, nullptr);
            // Where a verified boot region explains the folders, they make no second volume of their own.
            if (c.boot) {
                EXPECT_NE(e->EvidenceFlags & (ExFatEvidenceMainBoot | ExFatEvidenceBackupBoot), 0u);
            }
            if (e->DataStartSector != heap) continue;
            // Without a boot region the volume's start is not known; the FAT's start is its nearest proof.
            EXPECT_EQ(e->PartitionStartSector, c.boot ? 2048u : 2048u + 2048u);
            EXPECT_EQ((e->EvidenceFlags & ExFatEvidenceMainBoot) != 0, c.boot);
            // The partition list names the volume as the root's label entry does (the format wrote the same).
            EXPECT_EQ(e->GetVolumeLabel(), u"CAMERA");
        }
        for (const ManifestLine& m : card.manifest) {
            SCOPED_TRACE(m.state + " " + m.path + " " + m.layout);
            const CFileNode* node = Find(scan, m.path, c.lostAllowed);
            ASSERT_NE(node, nullptr) << "not in the tree";
            const IFileProperties* p = node->GetFileProperties();
            const std::vector<uint8_t> original = ReadAll(card.dir + "/" + m.original);
            EXPECT_EQ(p->GetSize(), original.size());
            const bool deleted = m.state == "deleted" || c.lostAllowed;
            EXPECT_EQ((p->GetState() & FileStateDeleted) != 0, deleted);
            if (m.layout == "contiguous" || (m.layout == "chained" && c.fatHolds)) {
                EXPECT_TRUE(DataOf(node, scan.tree.get(), bytes) == original) << "bytes differ";
                EXPECT_EQ(p->GetState() & FileStatePartial, 0);
            } else if (m.layout == "chained") {
                // The chain is gone: the first cluster is all that is proven, and the file says so.
                EXPECT_NE(p->GetState() & FileStatePartial, 0);
                const std::vector<uint8_t> data = DataOf(node, scan.tree.get(), bytes);
                ASSERT_EQ(data.size(), 64u * 512u);
                EXPECT_TRUE(std::equal(data.begin(), data.end(), original.begin()));
            }
        }
        if (!c.lostAllowed) {
            EXPECT_EQ(std::u16string(scan.tree->GetLabel()), u"CAMERA");
        }
    }
}

// A valid set of file, stream extension and one name entry, with its checksum and name hash.
std::vector<uint8_t> MakeSet(const std::u16string& name, bool inUse = true) {
    std::vector<uint8_t> b(3 * 32, 0);
    b[0] = 0x85;
    b[1] = 2;
    b[4] = 0x20;
    b[32] = 0xC0;
    b[33] = 0x03;
    b[35] = uint8_t(name.size());
    uint16_t hash = 0;
    auto rot = [](uint16_t s, uint8_t v) { return uint16_t(((s & 1) ? 0x8000 : 0) + (s >> 1) + v); };
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t up = name[i] >= u'a' && name[i] <= u'z' ? char16_t(name[i] - 32) : name[i];
        hash = rot(rot(hash, uint8_t(up & 0xFF)), uint8_t(up >> 8));
        b[64 + 2 + 2 * i] = uint8_t(name[i]);
        b[64 + 3 + 2 * i] = uint8_t(name[i] >> 8);
    }
    b[36] = uint8_t(hash);
    b[37] = uint8_t(hash >> 8);
    b[52] = 5;         // first cluster
    b[57] = 0x10;      // 4 KiB
    b[41] = 0x10;      // valid data length
    b[64] = 0xC1;
    uint16_t sum = 0;
    for (size_t i = 0; i < b.size(); ++i)
        if (i != 2 && i != 3) sum = rot(sum, b[i]);
    b[2] = uint8_t(sum);
    b[3] = uint8_t(sum >> 8);
    if (!inUse)
        for (size_t i = 0; i < b.size(); i += 32) b[i] &= 0x7F;
    return b;
}

TEST(ExFatSearchController, EntrySetsAreVerifiedAndHostileOnesRefused) {
    ExFatEntrySet set;
    const std::vector<uint8_t> good = MakeSet(u"img_01.jpg");
    ASSERT_TRUE(ParseExFatEntrySet(good.data(), good.size(), set));
    EXPECT_EQ(set.name, u"img_01.jpg");
    EXPECT_EQ(set.firstCluster, 5u);
    EXPECT_EQ(set.dataLength, 4096u);
    EXPECT_TRUE(set.contiguous);
    EXPECT_FALSE(set.deleted);
    const std::vector<uint8_t> gone = MakeSet(u"img_01.jpg", false);
    ASSERT_TRUE(ParseExFatEntrySet(gone.data(), gone.size(), set));
    EXPECT_TRUE(set.deleted);

    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;  // xored in
    } cases[] = {
        {"set checksum", 2, 0x01},        {"name hash", 36, 0x01},           {"a name character", 66, 0x01},
        {"secondary count 1", 1, 0x03},   {"secondary count 18+", 1, 0x12},  {"stream type", 32, 0x02},
        {"name entry in use mixed", 64, 0x80}, {"name length 0", 35, 10},   {"valid length past the end", 47, 0x01},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        b[c.offset] ^= c.value;
        EXPECT_FALSE(ParseExFatEntrySet(b.data(), b.size(), set)) << c.what;
    }
    EXPECT_FALSE(ParseExFatEntrySet(good.data(), good.size() - 1, set)) << "cut short";
    // Characters exFAT forbids come out as "_": the file is listed, never dropped.
    const std::vector<std::pair<std::u16string, std::u16string>> odd = {
        {u"a*b.jpg", u"a_b.jpg"}, {u"a\x01" u"b.jpg", u"a_b.jpg"}, {u"a/b\\c:d|e.jpg", u"a_b_c_d_e.jpg"},
        {u"<\"?>", u"____"},      {u".", u"_"},                   {u"..", u"__"}};
    for (const auto& [name, listed] : odd) {
        const std::vector<uint8_t> b = MakeSet(name);
        ASSERT_TRUE(ParseExFatEntrySet(b.data(), b.size(), set)) << Utf8(listed.c_str());
        EXPECT_TRUE(set.name == listed) << Utf8(listed.c_str());
    }

    // Hostile sectors through the scan: entry sets that run off the device, counts that point past
    // it, boot sectors whose fields contradict each other. Nothing is found, nothing breaks.
    std::vector<uint8_t> disk(64 * 512, 0);
    for (size_t s = 0; s < 64; ++s) {
        uint8_t* p = &disk[s * 512];
        for (size_t i = 0; i < 512; ++i) p[i] = uint8_t((s * 131 + i * 7) ^ (i >> 3));
        p[0] = s % 3 == 0 ? 0x85 : s % 3 == 1 ? 0xEB : 0xC1;
        if (s % 3 == 1) std::memcpy(p + 3, "EXFAT   ", 8);
    }
    std::memcpy(&disk[63 * 512 + 480], good.data(), 32);  // a set whose rest lies past the device end
    MemoryDisk device(disk);
    CExFatSearchController controller;
    Scan scan;
    controller.SetStorageDevice(&device);
    controller.SearchSectors(0, device.GetSectorCount(), nullptr);
    controller.EndSearch();
    controller.CollectFoundPartitions(scan.found);
    EXPECT_TRUE(scan.found.empty());
    EXPECT_EQ(controller.GetEntrySetCount(), 0u);
}

// Recomputes the set checksum after a field was changed.
void Reseal(std::vector<uint8_t>& b) {
    uint16_t sum = 0;
    for (size_t i = 0; i < b.size(); ++i)
        if (i != 2 && i != 3) sum = uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b[i]);
    b[2] = uint8_t(sum);
    b[3] = uint8_t(sum >> 8);
}

// A folder's set naming `cluster` with `length` bytes, its clusters in one run.
std::vector<uint8_t> MakeFolderSet(const std::u16string& name, uint32_t cluster, uint64_t length) {
    std::vector<uint8_t> b = MakeSet(name);
    b[4] = 0x10;
    for (int i = 0; i < 4; ++i) b[52 + i] = uint8_t(cluster >> (8 * i));
    for (int i = 0; i < 8; ++i) b[40 + i] = b[56 + i] = uint8_t(length >> (8 * i));
    Reseal(b);
    return b;
}

// A disk of `sectors` sectors that holds only its first bytes (the rest reads as zeros) and counts
// what is read.
class SparseDisk : public IStorageDev {
public:
    SparseDisk(std::vector<uint8_t> bytes, uint64_t sectors) : m_bytes(std::move(bytes)), m_sectors(sectors) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= m_sectors || count > m_sectors - first) return false;
        sectorsRead += count;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, size_t(count) * 512);
        const uint64_t from = first * 512, to = std::min<uint64_t>((first + count) * 512, m_bytes.size());
        if (from < to) std::memcpy(out, &m_bytes[size_t(from)], size_t(to - from));
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    int GetDeviceType() override { return DevTypeDisk; }
    uint64_t sectorsRead = 0;

private:
    std::vector<uint8_t> m_bytes;
    uint64_t m_sectors;
};

// Damaged lengths and loops in the tree of a volume: a folder claiming exFAT's largest size costs only
// the entries really there (read up to its end mark, not allocated whole), and a folder naming the root
// is not read twice.
TEST(ExFatSearchController, DamagedFolderLengthsReadOnlyWhatIsThere) {
    constexpr uint64_t heap = 64;
    std::vector<uint8_t> bytes(256 * 512, 0);
    auto put = [&](uint64_t sector, size_t entry, const std::vector<uint8_t>& set) {
        std::memcpy(&bytes[sector * 512 + entry * 32], set.data(), set.size());
    };
    put(heap, 0, MakeFolderSet(u"DCIM", 3, uint64_t(256) << 20));  // root (cluster 2)
    put(heap, 3, MakeFolderSet(u"LOOP", 2, 512));
    put(heap + 1, 0, MakeSet(u"img_01.jpg"));                       // DCIM (cluster 3), then an end mark
    put(heap + 3, 0, MakeSet(u"past_end.jpg"));                     // DCIM's run, but past its end mark
    SparseDisk disk(bytes, uint64_t(2) << 21);  // 1 GiB, room for the claimed run
    CExFatSearchedPartitionInfo candidate;
    candidate.DataStartSector = heap;
    candidate.ClusterSectors = 1;
    candidate.ClusterCount = uint32_t(disk.GetSectorCount() - heap);
    candidate.RootCluster = 2;
    const std::set<uint64_t> folderStarts{heap, heap + 1};
    std::unique_ptr<CFileSystemNode, SubtreeDeleter> tree(BuildExFatFullScanTree(&disk, candidate, folderStarts, 0, nullptr));
    ASSERT_NE(tree, nullptr);
    std::map<std::string, const CFileNode*> nodes;
    Collect(tree.get(), "", nodes);
    EXPECT_EQ(nodes.count("/DCIM/img_01.jpg"), 1u);
    EXPECT_EQ(nodes.count("/LOOP"), 1u);
    EXPECT_EQ(nodes.size(), 3u) << "nothing past the end mark, nothing read twice";
    EXPECT_LT(disk.sectorsRead, 16u);
}

// Carved files go below the volume where no listed file or folder lies, as on FAT and NTFS: one in
// free clusters is listed, those at the root folder, inside a live file, before the heap or past the
// volume are not.
TEST(ExFatSearchController, CarvedFilesInFreeClustersAreListedUnderTheVolume) {
    constexpr uint64_t heap = 64;
    std::vector<uint8_t> bytes(256 * 512, 0);
    const std::vector<uint8_t> file = MakeSet(u"img_01.jpg");  // clusters 5 to 12
    std::memcpy(&bytes[heap * 512], file.data(), file.size());
    MemoryDisk disk(bytes);
    CExFatSearchedPartitionInfo candidate;
    candidate.DataStartSector = heap;
    candidate.ClusterSectors = 1;
    candidate.ClusterCount = 128;
    candidate.RootCluster = 2;
    struct Restore {
        SearchSettings saved = GetSearchSettings();
        ~Restore() { GetSearchSettings() = saved; }
    } restore;
    GetSearchSettings().RawTypeSelection = {32};  // JPG
    CFoundFileSet found;
    for (const uint64_t sector : {uint64_t(10), heap, heap + 3, heap + 7, heap + 40, heap + 130}) {
        auto info = std::make_unique<CRawFileInfo>();
        info->startSector = sector;
        info->size = 1024;
        info->typeId = 32;
        found.Insert(std::move(info));
    }
    std::unique_ptr<CFileSystemNode, SubtreeDeleter> tree(
        BuildExFatFullScanTree(&disk, candidate, {heap}, 0, nullptr, &found));
    ASSERT_NE(tree, nullptr);
    std::map<std::string, const CFileNode*> nodes;
    Collect(tree.get(), "", nodes);
    EXPECT_EQ(nodes.count("/img_01.jpg"), 1u);
    std::vector<const CFileNode*> carved;
    for (const auto& [path, node] : nodes)
        if (path.rfind("/Raw Files/", 0) == 0 && !node->GetFirstChild()) carved.push_back(node);
    ASSERT_EQ(carved.size(), 1u);
    const DataRun* run = carved[0]->GetFileProperties()->GetDataRunList()->First();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->start, int64_t(heap + 40));

    // Without carved files no empty folder is added.
    tree.reset(BuildExFatFullScanTree(&disk, candidate, {heap}, 0, nullptr, nullptr));
    ASSERT_NE(tree, nullptr);
    nodes.clear();
    Collect(tree.get(), "", nodes);
    EXPECT_EQ(nodes.size(), 1u);
}

// Many folders and the entries naming them: shifts of the heap by a few clusters collect votes too,
// all of them when the folders lie in a row. Only the strongest guesses become volumes; where the
// folders lie apart, as on a card whose files sit between them, the right one has every folder.
TEST(ExFatSearchController, ManyFoldersMakeFewGuessedVolumesAndTheRightOneWins) {
    constexpr uint64_t heap = 100;
    constexpr uint32_t folders = 300;
    for (const bool inARow : {false, true}) {
        SCOPED_TRACE(inARow ? "in a row" : "apart");
        // Folder i lies at cluster at[i]; apart, 1 to 4 clusters of file data lie before the next one.
        std::vector<uint32_t> at(folders);
        uint32_t random = 12345;
        for (uint32_t i = 0, c = 2; i < folders; ++i) {
            at[i] = c;
            random = random * 1103515245u + 12345u;
            c += inARow ? 1 : 1 + (random >> 16) % 4;
        }
        std::vector<uint8_t> bytes((heap + at.back() + 10) * 512, 0);
        uint64_t references = 0;
        for (uint32_t i = 0; i < folders; ++i) {
            uint8_t* sector = &bytes[(heap + at[i] - 2) * 512];
            const std::vector<uint8_t> file = MakeSet(u"img.jpg");
            std::memcpy(sector, file.data(), file.size());
            // Folder i holds folders 2i + 1 and 2i + 2.
            for (uint32_t j = 1; j <= 2 && 2 * i + j < folders; ++j) {
                const std::vector<uint8_t> set =
                    MakeFolderSet(u"F" + std::u16string(1, char16_t(u'a' + j)), at[2 * i + j], 512);
                std::memcpy(sector + j * set.size(), set.data(), set.size());
                ++references;
            }
        }
        MemoryDisk disk(bytes);
        CExFatSearchController controller;
        controller.SetStorageDevice(&disk);
        controller.SearchSectors(0, disk.GetSectorCount(), nullptr);
        controller.EndSearch();
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
        controller.CollectFoundPartitions(found);
        ASSERT_FALSE(found.empty());
        EXPECT_LE(found.size(), 8u);
        if (inARow) continue;  // every shift that keeps the folders inside explains them all
        const CSearchedPartitionInfo* best = found.front().get();
        for (const auto& p : found)
            if (p->FolderMatchCount > best->FolderMatchCount) best = p.get();
        EXPECT_EQ(best->DataStartSector, heap);
        EXPECT_EQ(best->FolderMatchCount, references);
    }
}

}  // namespace
}  // namespace quarra
