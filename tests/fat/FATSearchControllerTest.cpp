/*
 * Tests the FAT search controller and the directory-sector analysis it relies on, first with
 * hand-built sectors on a sparse all-zero device, then with full scans of recipe images. The
 * hand-built tests place '.' and '..' entries at chosen sectors, so the expected data start and
 * cluster size follow from the cluster numbers. A carved-file set lets file entries be matched
 * against typed file starts. FullScan runs the intelligent scan with one FAT controller and
 * collects its partitions, and the image tests build each volume's tree and compare it with the
 * manifest.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "fat/FATBootSector.h"
#include "fat/FATDirSector.h"
#include "fat/FATImages.h"
#include "fat/FATSearchController.h"
#include "model/FoundFileSet.h"
#include "scan/IntelligentSearchController.h"

namespace quarra {
namespace {
using namespace fattest;

// Little-endian stores of 16- and 32-bit values into a byte buffer.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// A large device that is all zeros except the sectors a test places.
class SparseDevice : public IStorageDev {
public:
    explicit SparseDevice(uint64_t sectors) : m_sectors(sectors) {}
    // Reading fails when the range runs past the device. Placed sectors are copied and all others
    // read as zeros, 512 bytes each.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= m_sectors || count > m_sectors - first) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t i = 0; i < count; ++i) {
            auto it = m_data.find(first + i);
            if (it != m_data.end()) std::memcpy(out + i * 512, it->second.data(), 512);
            else std::memset(out + i * 512, 0, 512);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    int GetDeviceType() override { return DevTypeDisk; }
    // Returns sector s for writing, creating it zero-filled on first use.
    std::vector<uint8_t>& At(uint64_t s) { return m_data.try_emplace(s, 512, 0).first->second; }

private:
    uint64_t m_sectors;
    std::map<uint64_t, std::vector<uint8_t>> m_data;
};

// Fills one 32-byte directory entry at e. The name takes 11 bytes, the attribute sits at 0x0B, and
// the cluster is split into a high word at 0x14 and a low word at 0x1A. The size goes at 0x1C, and
// the time and date bytes keep what was there.
void PutEntry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::memcpy(e, name11, 11);
    e[0x0B] = attr;
    Put16(e + 0x14, uint16_t(cluster >> 16));
    Put16(e + 0x1A, uint16_t(cluster));
    Put32(e + 0x1C, size);
}

// Makes s the first sector of a sub-directory: '.' and '..' entries with the directory attribute
// 0x10 in the first two slots.
void SubDirStart(std::vector<uint8_t>& s, uint32_t dot, uint32_t dotdot) {
    PutEntry(&s[0], ".          ", 0x10, dot, 0);
    PutEntry(&s[32], "..         ", 0x10, dotdot, 0);
}

TEST(FATDirSector, Kinds) {
    std::vector<uint8_t> start(512, 0);
    SubDirStart(start, 9, 0);
    PutEntry(&start[64], "PHOTO   JPG", 0x20, 10, 5000);
    // The dot entries are not counted in entryCount, and highestCluster comes from PHOTO's cluster
    // 10.
    const auto a = AnalyseFATDirSector(start.data());
    EXPECT_EQ(a.kind, CFATDirSectorInfo::DirectoryStart);
    EXPECT_EQ(a.dotCluster, 9u);
    EXPECT_EQ(a.entryCount, 1u);
    EXPECT_EQ(a.highestCluster, 10u);

    std::vector<uint8_t> single(512, 0);
    PutEntry(&single[0], "PHOTO   JPG", 0x20, 10, 5000);
    // One entry alone is not expected to make a directory, but two are.
    EXPECT_EQ(AnalyseFATDirSector(single.data()).kind, CFATDirSectorInfo::NotDirectory);
    PutEntry(&single[32], "OTHER   JPG", 0x20, 20, 5000);
    EXPECT_EQ(AnalyseFATDirSector(single.data()).kind, CFATDirSectorInfo::Directory);
    single[70] = 0x41;  // a third slot that is neither an entry nor zeros
    EXPECT_EQ(AnalyseFATDirSector(single.data()).kind, CFATDirSectorInfo::NotDirectory);

    std::vector<uint8_t> empties(512, 0);
    PutEntry(&empties[0], "EMPTY1  TXT", 0x20, 0, 0);
    PutEntry(&empties[32], "EMPTY2  TXT", 0x20, 0, 0);
    // Entries with neither cluster nor size are expected not to make a directory.
    EXPECT_EQ(AnalyseFATDirSector(empties.data()).kind, CFATDirSectorInfo::NotDirectory);
}

TEST(FATSearchController, SectorWithZeroFirstByteIsNeverExamined) {
    SparseDevice dev(100);
    SubDirStart(dev.At(10), 5, 0);
    SubDirStart(dev.At(11), 6, 0);
    // Only byte 0 of sector 11 is zeroed and its dot entries stay otherwise intact, so only the
    // first-byte rule can exclude it.
    dev.At(11)[0] = 0;
    CFATSearchController c;
    c.SetStorageDevice(&dev);
    ScanStatistics stats;
    c.SearchSectors(0, 100, &stats);
    EXPECT_EQ(c.GetFoundDirectorySectors().count(10), 1u);
    EXPECT_EQ(c.GetFoundDirectorySectors().count(11), 0u);
    EXPECT_EQ(stats[ScanStatistics::FATFolders], 1);
}

TEST(FATSearchController, SubDirectoryHypothesesNeedASecondFolder) {
    SparseDevice dev(200000);
    SubDirStart(dev.At(100000), 3, 0);
    CFATSearchController c;
    c.SetStorageDevice(&dev);
    c.SearchSectors(0, 200000, nullptr);
    // A single sub-directory start gives only guesses at the geometry, one to five candidates, and
    // collection keeps none of them.
    EXPECT_GE(c.GetCandidateCount(), 1u);
    EXPECT_LE(c.GetCandidateCount(), 5u);
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> none;
    c.CollectFoundPartitions(none);
    EXPECT_TRUE(none.empty());

    CFATSearchController c2;
    // Clusters 3 and 5 lie 16 sectors apart, so a cluster is 8 sectors and cluster 2 starts at
    // 100000 − (3 − 2) × 8 = 99992. A fresh controller scans the same device.
    SubDirStart(dev.At(100016), 5, 0);  // agrees with 8 sectors per cluster
    c2.SetStorageDevice(&dev);
    c2.SearchSectors(0, 200000, nullptr);
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    c2.CollectFoundPartitions(found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->DataStartSector, 99992u);
    EXPECT_EQ(found[0]->SectorsPerCluster, 8);
    EXPECT_EQ(found[0]->FolderMatchCount, 1u);
    auto* fat = static_cast<CFATSearchedPartitionInfo*>(found[0].get());
    EXPECT_EQ(fat->EvidenceFlags, uint32_t(FATEvidenceFolder));
    EXPECT_EQ(fat->Score, 30u);
}

TEST(FATSearchController, FileEntriesCountOnlyOnCarvedFilesOfTheirType) {
    SparseDevice dev(200000);
    SubDirStart(dev.At(100000), 3, 0);
    SubDirStart(dev.At(100016), 5, 0);
    // Sector 100001 is the second sector of the folder that starts at 100000.
    auto& dir = dev.At(100001);
    PutEntry(&dir[0], "PHOTO1  JPG", 0x20, 10, 5000);  // lands on a carved JPEG
    PutEntry(&dir[32], "PHOTO2  JPG", 0x20, 12, 5000);  // lands on a carved PNG
    PutEntry(&dir[64], "NOTES   XYZ", 0x20, 14, 5000);  // unknown extension
    PutEntry(&dir[96], "README     ", 0x20, 16, 5000);  // no extension
    PutEntry(&dir[128], "\xE5HOTO3  JPG", 0x20, 18, 5000);  // deleted, still counted
    CFoundFileSet carved;
    auto add = [&](uint64_t sector, int type) {
        auto info = std::make_unique<CRawFileInfo>();
        info->startSector = sector;
        info->typeId = type;
        carved.Insert(std::move(info));
    };
    // Each carved start sits where an entry's cluster begins, at 99992 + (cluster − 2) × 8.
    // Cluster 10 gives d + 64 = 100056, and cluster 18 gives d + 128 for the deleted PHOTO3.
    const uint64_t d = 99992;
    add(d + 8 * 8, 32);
    add(d + 10 * 8, 46);
    add(d + 12 * 8, 32);
    add(d + 14 * 8, 32);
    add(d + 16 * 8, 32);
    CFATSearchController c;
    c.SetStorageDevice(&dev);
    c.SetFoundFileSet(&carved);
    c.SearchSectors(0, 200000, nullptr);
    EXPECT_EQ(c.GetFoundFileEntries().size(), 3u);
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    c.CollectFoundPartitions(found);
    ASSERT_EQ(found.size(), 1u);
    // Only the JPG entries on a type-32 start, PHOTO1 and the deleted PHOTO3, are expected as
    // matches.
    EXPECT_EQ(found[0]->FileMatchCount, 2u);
}

// The controller is held by unique_ptr, so moving the result out of FullScan keeps its address. At
// finds a partition by start sector and returns null when there is none.
struct ScanResult {
    std::unique_ptr<CFATSearchController> controller = std::make_unique<CFATSearchController>();
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> partitions;
    ScanStatistics statistics;
    CFATSearchedPartitionInfo* At(uint64_t start) const {
        for (auto& p : partitions)
            if (p->PartitionStartSector == start) return static_cast<CFATSearchedPartitionInfo*>(p.get());
        return nullptr;
    }
};

// Records the candidate count before collection, since collection may drop candidates, then
// collects the surviving partitions into the result.
ScanResult FullScan(IStorageDev& dev, size_t* candidatesBeforeCollection = nullptr) {
    ScanResult r;
    CIntelligentSearchController scan;
    scan.SetDevice(&dev);
    scan.AddController(r.controller.get());
    EXPECT_TRUE(scan.Run(nullptr));
    r.statistics = scan.GetStatistics();
    if (candidatesBeforeCollection) *candidatesBeforeCollection = r.controller->GetCandidateCount();
    r.controller->CollectFoundPartitions(r.partitions);
    return r;
}

struct TreeDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

TEST(FATFullScan, Fat16BehindAnMbrScoresFullMarks) {
    QUARRA_LOAD_FAT_IMAGE(img, "mbr16");
    CMemoryStorageDevice dev(img.bytes);
    ScanResult r = FullScan(dev);
    // The volume is expected at sector 2048, behind the MBR.
    CFATSearchedPartitionInfo* c = r.At(2048);
    ASSERT_NE(c, nullptr);
    // Boot sector, both tables, and sub-directories that agree with the geometry.
    EXPECT_EQ(c->EvidenceFlags, 0x02u | 0x10 | 0x40 | 0x80 | 0x100 | 0x200);
    EXPECT_EQ(c->Score, 100u);
    EXPECT_GE(c->FolderMatchCount, 4u);
    EXPECT_EQ(c->FileSystemType, FATType16);
    EXPECT_EQ(c->TotalSectors, 16384u);
    EXPECT_EQ(c->GetVolumeLabel(), u"PART16");
    EXPECT_EQ(r.statistics[ScanStatistics::FATBootRecords], 1);
    EXPECT_GE(r.statistics[ScanStatistics::FATFolders], 5);

    Tree root(r.controller->BuildDirectoryTree(c, &dev, 0, nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root->GetFileProperties()->GetName()), u"1 FAT16");
    ExpectFiles(dev, img, root.get(), {"live", "deleted"});
}

TEST(FATFullScan, Fat32YieldsShiftedBackupCandidatesThatCollectionDrops) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat32");
    // 2048 zero sectors are put in front of the image, so the volume starts at sector 2048.
    std::vector<uint8_t> disk(2048 * 512, 0);
    disk.insert(disk.end(), img.bytes.begin(), img.bytes.end());
    CMemoryStorageDevice dev(std::move(disk));
    size_t before = 0;
    ScanResult r = FullScan(dev, &before);
    // Shifted candidates, per the test name from the FAT32 backup boot sector, must appear before
    // collection and be gone after it.
    EXPECT_GE(before, 3u);
    ASSERT_EQ(r.partitions.size(), 1u) << "only the real volume survives";
    CFATSearchedPartitionInfo* c = r.At(2048);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->EvidenceFlags, 0x04u | 0x08 | 0x40 | 0x80 | 0x100 | 0x200);
    EXPECT_EQ(c->Score, 100u);
    EXPECT_EQ(c->GetVolumeLabel(), u"CANON EOS");
}

TEST(FATFullScan, CardWithoutBootSectorAndFirstFAT) {
    QUARRA_LOAD_FAT_IMAGE(img, "zeroed32");
    CMemoryStorageDevice dev(img.bytes);
    ScanResult r = FullScan(dev);
    // With no boot sector, the volume is still expected at sector 0, with fewer evidence bits.
    CFATSearchedPartitionInfo* c = r.At(0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->EvidenceFlags, 0x08u | 0x100 | 0x200);
    Tree root(r.controller->BuildDirectoryTree(c, &dev, 0, nullptr));
    ASSERT_NE(root, nullptr);
    ExpectFiles(dev, img, root.get(), {"live", "deleted"});
}

// Finds a file by name anywhere below folder.
CFileNode* FindAnywhere(CFileNode* folder, const std::u16string& name) {
    // Depth-first search: each node is checked before its children, and the first match wins.
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (c->GetFileProperties() && c->GetFileProperties()->GetName() == name) return c;
        if (CFileNode* found = FindAnywhere(c, name)) return found;
    }
    return nullptr;
}

TEST(FATFullScan, QuickFormattedCardKeepsItsOldFolders) {
    QUARRA_LOAD_FAT_IMAGE(img, "reformat16");
    CMemoryStorageDevice dev(img.bytes);
    ScanResult r = FullScan(dev);
    CFATSearchedPartitionInfo* c = r.At(0);
    ASSERT_NE(c, nullptr);
    Tree root(r.controller->BuildDirectoryTree(c, &dev, 0, nullptr));
    ASSERT_NE(root, nullptr);
    ExpectFiles(dev, img, root.get(), {"live"});
    // The old camera folder hangs below a numbered folder; its photographs keep names and bytes.
    ExpectFiles(dev, img, root.get(), {"lostdir"}, [&](const ManifestEntry& e) {
        // The lookup path is rebuilt from where the file was actually found, walking parents up to
        // root, because the numbered folder's name is not fixed.
        CFileNode* node = FindAnywhere(root.get(), Utf16(Split(e.path).back()));
        std::vector<std::string> path;
        for (CFileNode* n = node; n && n != root.get(); n = n->GetParent())
            path.insert(path.begin(), Utf8(n->GetFileProperties()->GetName()));
        return path;
    });
    CFileNode* photo = FindAnywhere(root.get(), u"IMG_0001.JPG");
    ASSERT_NE(photo, nullptr);
    // The old DCIM folder is a numbered folder now; 100CANON keeps its name from the entry in it.
    CFileNode* numbered = photo->GetParent()->GetParent();
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->GetFileProperties()->GetState(), 0x29);
    EXPECT_EQ(Utf8(numbered->GetFileProperties()->GetName()).rfind("DIR", 0), 0u);
    EXPECT_EQ(numbered->GetParent(), root.get());
}

}  // namespace
}  // namespace quarra
