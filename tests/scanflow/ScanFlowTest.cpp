// The whole flow from device to tree, with fake file-system controllers where a reader is needed.
#include "scanflow/ScanFlow.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "model/IDataRunList.h"
#include "model/FileTypeTable.h"
#include "scanflow/TreeHelpers.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using test::SettingsScope;

using test::AddNode;
using test::NameOf;

// A build callback that gives the same answer to every progress call: 0 normally and -1 when made
// to cancel. IsCancelled reports the same flag, so a cancelling build is refused at whichever call
// it makes first, and also when it asks directly.
class CountingCallback : public IDIRBuildCallback {
public:
    explicit CountingCallback(bool cancel) : m_cancel(cancel) {}
    int BeginStage(const std::u16string&, int64_t) override { return Answer(); }
    int Advance(int64_t) override { return Answer(); }
    int SetPosition(int64_t) override { return Answer(); }
    int FinishStage() override { return Answer(); }
    int Poll() override { return Answer(); }
    bool IsCancelled() override { return m_cancel; }
    std::u16string GetText(int) override { return u"text"; }

private:
    // The one answer shared by the five progress calls; GetText and IsCancelled do not use it.
    int Answer() const { return m_cancel ? -1 : 0; }
    bool m_cancel;
};

// Records what the flow reports back: how many partitions were found, how many were chosen and
// whether they were suggested ones, and the finished tree. The counts start at -1, so a callback
// that never came differs from one that reported zero.
class RecordingHost : public IScanFlowHost {
public:
    bool cancelBuilds = false;
    FileSystemTree tree;
    int partitionsSeen = -1;
    IIntelligentSearchCallback* GetFullScanCallback() override { return nullptr; }
    // Each directory build gets a new callback carrying cancelBuilds as it is at that moment, so
    // the flag must be set before BuildRootFileNode is called.
    std::unique_ptr<IDIRBuildCallback> CreateDirBuildCallback() override {
        return std::make_unique<CountingCallback>(cancelBuilds);
    }
    void OnPartitionsFound(const FoundPartitionList& p, const FullScanResult&) override { partitionsSeen = int(p.size()); }
    void OnPartitionsChosen(const std::vector<CSearchedPartitionInfo*>& chosen, bool instead) override {
        chosenCount = int(chosen.size());
        suggestedInstead = instead;
    }
    // The tree is moved in, so it stays null unless a tree is actually delivered; the cancel test
    // relies on that.
    void OnTreeBuilt(FileSystemTree top, IStorageDev*, const VolumeSelection*) override { tree = std::move(top); }
    int chosenCount = -1;
    bool suggestedInstead = false;
};

// Reports one FAT16 partition covering the device and builds a small tree for it.
class FakeFatController : public IFileSystemSearchController {
public:
    uint64_t sectors = 0;
    // Kept so CollectFoundPartitions can report a partition 100 sectors shorter than whatever
    // device it is given.
    void SetStorageDevice(IStorageDev* device) override { sectors = device->GetSectorCount(); }
    void SetChunkSectors(int) override {}
    void BeginSearch() override {}
    // Reports 1 for every range without reading the device, so the all-zero devices here need no
    // real file system.
    int SearchSectors(uint64_t, uint64_t, ScanStatistics*) override { return 1; }
    void CollectFoundPartitions(FoundPartitionList& out) override {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->FileSystemType = 1;
        // On the 3000-sector devices used here this gives 2900 sectors.
        p->TotalSectors = sectors - 100;  // within the 128-sector tolerance
        out.push_back(std::move(p));
    }
    void SetFoundFileSet(CFoundFileSet*) override {}
    int GetControllerKind() override { return ControllerKindFAT; }
    // Only type 1, the type CollectFoundPartitions reports, so the partition it finds is one it
    // accepts.
    bool AcceptsFileSystem(int type) override { return type == 1; }
    // Builds a root of type 1 holding DCIM, with a 1234-byte JPG and a 10-byte text file in it.
    // Poll's answer is not checked: the tree comes back even from a cancelling callback, and the
    // cancel test expects the flow itself to discard it.
    CFileSystemNode* BuildDirectoryTree(CSearchedPartitionInfo*, IStorageDev*, int, IDIRBuildCallback* cb) override {
        auto* root = new CFileSystemNode();
        root->SetFileSystemType(1);
        root->SetFileProperties(std::make_unique<CMyFileProperties>());
        CFileNode* dcim = AddNode(root, u"DCIM", true);
        AddNode(dcim, u"IMG_0001.JPG", false, 1234);
        AddNode(dcim, u"notes.txt", false, 10);
        cb->Poll();
        return root;
    }
};

// A new list for each call, since a list's controllers are unique pointers handed over to one
// BuildRootFileNode.
ControllerList FatOnly() {
    ControllerList list;
    list.push_back(std::make_unique<FakeFatController>());
    return list;
}

// A 3000-sector volume with type 1 selected: the fake partition of 2900 sectors is within
// tolerance and gets built. The host's tree then runs root, file-system node, DCIM, files.
TEST(ScanFlow, VolumeTreeIsBuiltFilteredAndCounted) {
    SettingsScope scope;
    // With only raw type 32 selected, the expectations below show the filter keeping the JPG and
    // dropping notes.txt.
    GetSearchSettings().RawTypeSelection = {32};
    CMemoryStorageDevice volume(std::vector<uint8_t>(3000 * 512), DevTypeVolume);
    RecordingHost host;
    const VolumeSelection fat16{1};
    // No partition records are passed, so the selection alone decides which found partition
    // matches.
    ASSERT_TRUE(BuildRootFileNode(FatOnly(), &volume, {}, &fat16, host));
    ASSERT_NE(host.tree, nullptr);
    EXPECT_EQ(host.partitionsSeen, 1);
    const CFileNode* fs = host.tree->GetFirstChild();
    ASSERT_NE(fs, nullptr);
    const CFileNode* dcim = fs->GetFirstChild();
    EXPECT_EQ(NameOf(dcim->GetFirstChild()), u"IMG_0001.JPG");
    EXPECT_EQ(dcim->GetFirstChild()->GetNextSibling(), nullptr);  // notes.txt filtered out
    NodeStatistics stats;
    // Statistics over the filtered tree give one file of 1234 bytes: the dropped 10-byte text file
    // counts neither in the files nor in the size.
    host.tree->GetStatistics(stats);
    EXPECT_EQ(stats.fileCount, 1u);
    EXPECT_EQ(stats.totalSize, 1234u);
}

// Two partitions of type 3 are found on a 10000-sector volume, 9871 and 9900 sectors long. Only
// the second is within 128 sectors of the device, so exactly it is chosen.
TEST(ScanFlow, PartitionChoiceHonoursTheSizeTolerance) {
    FoundPartitionList found;
    for (uint64_t shortBy : {129, 100}) {
        auto p = std::make_unique<CSearchedPartitionInfo>();
        p->FileSystemType = 3;
        p->TotalSectors = 10000 - shortBy;
        found.push_back(std::move(p));
    }
    CMemoryStorageDevice volume(std::vector<uint8_t>(10000 * 512), DevTypeVolume);
    const VolumeSelection ntfs{3};
    // The chosen entries point at the partitions in found, so chosen[0]->TotalSectors reads the
    // partition itself.
    auto chosen = ChoosePartitions(found, &volume, {}, &ntfs);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0]->TotalSectors, 9900u);

    // A whole disk matches its partition records instead: same type and start.
    CMemoryStorageDevice disk(std::vector<uint8_t>(20000 * 512), DevTypeDisk);
    // Only the second partition gets a start; the records below all name sector 2048.
    found[1]->PartitionStartSector = 2048;
    // The record says 10028 sectors against the found 9900. They are 128 apart and the match is
    // accepted, so the tolerance includes its bound.
    EXPECT_EQ(ChoosePartitions(found, &disk, {{3, 2048, 9900 + 128}}, nullptr).size(), 1u);
    // At 129 sectors apart nothing is chosen.
    EXPECT_EQ(ChoosePartitions(found, &disk, {{3, 2048, 9900 + 129}}, nullptr).size(), 0u);
    // Same start and size, but type 2 against the found type 3: no match.
    EXPECT_EQ(ChoosePartitions(found, &disk, {{2, 2048, 9900}}, nullptr).size(), 0u);
}

// Both paths through the flow must return false and deliver no tree when the directory builds
// cancel: the volume's selected FAT partition, and the record-less disk whose carved files are
// listed instead.
TEST(ScanFlow, CancelDuringDirectoryBuildOrRawListingDiscardsEverything) {
    SettingsScope scope;
    GetSearchSettings().RawTypeSelection = {32};
    // A volume whose FAT partition is built, and a disk without records whose carved files are listed.
    CMemoryStorageDevice volume(std::vector<uint8_t>(3000 * 512), DevTypeVolume);
    CMemoryStorageDevice disk(std::vector<uint8_t>(3000 * 512), DevTypeDisk);
    const VolumeSelection fat16{1};
    // Each pair is a device with its selection; the disk gets none.
    for (auto [device, selection] : {std::pair<IStorageDev*, const VolumeSelection*>{&volume, &fat16}, {&disk, nullptr}}) {
        RecordingHost host;
        host.cancelBuilds = true;
        EXPECT_FALSE(BuildRootFileNode(FatOnly(), device, {}, selection, host));
        EXPECT_EQ(host.tree, nullptr);  // the page is never called; the sanitizer checks nothing leaked
    }
}

// A disk with no partition records. By default the partition found on it is not chosen, and only
// the carved-files node appears. With buildSuggestedWhenNoMatch the found partition is built
// instead and reported as suggested.
TEST(ScanFlow, WholeDiskWithoutMatchingRecordBuildsSuggestedPartitionsOnlyWhenAsked) {
    SettingsScope scope;
    GetSearchSettings().RawTypeSelection = {32};
    CMemoryStorageDevice disk(std::vector<uint8_t>(3000 * 512), DevTypeDisk);
    {
        RecordingHost host;
        // The fake controller still finds its 2900-sector partition, but no record matches it.
        ASSERT_TRUE(BuildRootFileNode(FatOnly(), &disk, {}, nullptr, host));
        EXPECT_EQ(host.chosenCount, 0);
        EXPECT_FALSE(host.suggestedInstead);
        // The carved files stand in, and this list carved nothing.
        ASSERT_NE(host.tree->GetFirstChild(), nullptr);
        EXPECT_EQ(host.tree->GetFirstChild()->GetFileSystemType(), FsTypeRaw);
        // The disk is all zeros, so the raw node has no children.
        EXPECT_EQ(host.tree->GetFirstChild()->GetFirstChild(), nullptr);
    }
    RecordingHost host;
    ScanFlowOptions options;
    options.buildSuggestedWhenNoMatch = true;
    ASSERT_TRUE(BuildRootFileNode(FatOnly(), &disk, {}, nullptr, host, options));
    EXPECT_EQ(host.chosenCount, 1);
    EXPECT_TRUE(host.suggestedInstead);
    ASSERT_NE(host.tree->GetFirstChild(), nullptr);
    // Type 1 shows the tree came from the fake controller's build.
    EXPECT_EQ(host.tree->GetFirstChild()->GetFileSystemType(), 1);
}

// QUARRA_SOURCE_DIR in the environment overrides the build-time path. A missing file reads as an
// empty vector, which the caller asserts against.
std::vector<uint8_t> LoadSample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each sample follows 700 sectors of noise and is padded after it. The carver, searching every
// graphics type in the table, must find each sample at its known sector with its exact size.
TEST(ScanFlow, CarvedOnlyImageGivesTheRawFilesTreeWithExactFiles) {
    SettingsScope scope;
    GetSearchSettings().RawTypeSelection.clear();
    // The selection is refilled with the graphics group's types only.
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, GetSearchSettings().RawTypeSelection);
    const std::vector<std::string> names = {"canon_exif_jfif.jpg", "minolta_exif.jpg", "wallpaper.png", "small.gif"};
    std::mt19937 rng(7);
    std::vector<uint8_t> image;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> placed;
    for (const auto& name : names) {
        image.resize(image.size() + 700 * 512);
        // OR-ing with 1 makes every noise byte odd, so the noise holds no zero byte.
        for (size_t i = image.size() - 700 * 512; i < image.size(); ++i) image[i] = uint8_t(rng() | 1);
        // The image size is always a whole number of 512-byte sectors here, so each sample starts
        // exactly at a sector; the first starts at sector 700.
        placed.emplace_back(image.size() / 512, LoadSample(name));
        ASSERT_FALSE(placed.back().second.empty()) << name;
        image.insert(image.end(), placed.back().second.begin(), placed.back().second.end());
        // Rounds up to a sector and adds eight zero sectors. Example: a 1000-byte sample at sector
        // 700 ends at byte 359400, which rounds up to 702 sectors, and the padding leaves the
        // image at 710 sectors.
        image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
    }
    CMemoryStorageDevice disk(image);
    RecordingHost host;
    // This overload takes no controller list.
    ASSERT_TRUE(BuildRootFileNode(&disk, {}, nullptr, host));
    ASSERT_NE(host.tree, nullptr);
    const CFileNode* raw = host.tree->GetFirstChild();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->GetFileSystemType(), FsTypeRaw);

    // Every placed file appears once, by its start sector, with its exact bytes.
    size_t matched = 0;
    std::vector<const CFileNode*> stack{raw};
    while (!stack.empty()) {
        const CFileNode* n = stack.back();
        stack.pop_back();
        for (const CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
        // Nodes without properties or without data runs, such as the raw node itself, are not
        // files to match.
        IDataRunList* runs = n->GetFileProperties() ? n->GetFileProperties()->GetDataRunList() : nullptr;
        if (runs == nullptr || runs->First() == nullptr) continue;
        // A file's first run gives its start sector, which is compared against the sector each
        // sample was placed at.
        const uint64_t start = uint64_t(runs->First()->start);
        for (const auto& [sector, bytes] : placed) {
            if (sector != start) continue;
            // The size must equal the sample's exactly, not just cover the sectors it occupies.
            EXPECT_EQ(n->GetFileProperties()->GetSize(), bytes.size());
            EXPECT_EQ(0, std::memcmp(image.data() + sector * 512, bytes.data(), bytes.size()));
            ++matched;
        }
    }
    // Each placed sample must match once. A missing sample lowers the count, and a second node at
    // the same start raises it.
    EXPECT_EQ(matched, placed.size());
}

}  // namespace
}  // namespace quarra
