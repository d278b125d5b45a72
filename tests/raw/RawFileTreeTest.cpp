/*
 * Tests how the RAW file tree builder turns a set of found files into a node tree. The tree has a
 * "Raw Files" root and a folder per selected type, with camera raw types inside one shared family
 * folder. Large types are split into range folders of 300, listed newest first, and each file node
 * has a name, a size and one data run. Each test fills a CFoundFileSet through AddFile and passes
 * an iterator over it to CRawFileTreeBuilder::Build or BuildRawFileTree, along with an optional
 * cluster-usage check, an optional progress callback and the device's sector count. The Tree
 * wrapper frees the result, and the helpers walk children through GetFirstChild and
 * GetNextSibling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

#include "model/FileSystemType.h"
#include "model/FoundFileSet.h"
#include "model/RAWFileProperties.h"
#include "model/RawFileTree.h"

namespace quarra {
namespace {

constexpr int Jpg = 32;
constexpr int Tif = 59;

// Converts by truncating each UTF-16 code unit to a char, which is enough for the ASCII names
// compared in these tests.
std::string Narrow(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }
std::string NameOf(const CFileNode* node) { return Narrow(node->GetFileProperties()->GetName()); }

std::vector<std::string> ChildNames(const CFileNode* node) {
    std::vector<std::string> names;
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) names.push_back(NameOf(c));
    return names;
}

size_t ChildCount(const CFileNode* node) { return ChildNames(node).size(); }

// Returns the first child whose name matches exactly, or nullptr when none does.
const CFileNode* Child(const CFileNode* node, const std::string& name) {
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling())
        if (NameOf(c) == name) return c;
    return nullptr;
}

// Owns one built tree for the length of a test and frees the whole subtree through DeleteSubtree
// when it goes out of scope.
struct Tree {
    explicit Tree(CFileSystemNode* r) : root(r) {}
    ~Tree() { DeleteSubtree(root); }
    CFileSystemNode* root;
};

// Only the start sector, type and size are set; a size of 0 marks a file of unknown size, which
// the builder then sizes from its neighbours.
void AddFile(CFoundFileSet& set, uint64_t start, int type, uint64_t size) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = start;
    info->typeId = type;
    info->size = size;
    set.Insert(std::move(info));
}

// Every setting keeps its default except the raw type selection, which decides which types get a
// folder.
SearchSettings Selecting(std::vector<int> types) {
    SearchSettings settings;
    settings.RawTypeSelection = std::move(types);
    return settings;
}

// Records the stage text and range, adds up the Advance deltas and returns -1 to cancel once the
// sum reaches cancelAt; it also counts FinishStage and Poll calls.
class RecordingProgress : public IDIRBuildCallback {
public:
    int BeginStage(const std::u16string& text, int64_t r) override {
        stage = text;
        range = r;
        return 0;
    }
    int Advance(int64_t delta) override {
        advanced += delta;
        return advanced >= cancelAt ? -1 : 0;
    }
    int SetPosition(int64_t) override { return 0; }
    int FinishStage() override {
        ++finished;
        return 0;
    }
    int Poll() override {
        ++polls;
        return 0;
    }
    std::u16string GetText(int) override { return {}; }

    std::u16string stage;
    int64_t range = -1;
    int64_t advanced = 0;
    int64_t cancelAt = INT64_MAX;
    int finished = 0;
    int polls = 0;
};

TEST(RawFileTree, RangeFoldersOf300Files) {
    const struct {
        int files;
        std::vector<std::string> folders;  // children of the type folder, newest first
    } cases[] = {
        {299, {}},
        {300, {"1-300"}},  // the empty 301-600 that a full last range leaves is dropped
        {301, {"301-301", "1-300"}},
        {600, {"301-600", "1-300"}},
        {750, {"601-750", "301-600", "1-300"}},
        {1000, {"901-1000", "601-900", "301-600", "1-300"}},
    };
    const SearchSettings settings = Selecting({Jpg});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.files);
        CFoundFileSet set;
        // Start sectors 100, 103, 106 and so on are three apart, so each two-sector file of 1000
        // bytes ends before the next one begins.
        for (int i = 0; i < c.files; ++i) AddFile(set, 100 + uint64_t(i) * 3, Jpg, 1000);
        auto files = set.GetIterator();
        Tree tree(CRawFileTreeBuilder(settings).Build(files, nullptr, nullptr, 0));
        ASSERT_EQ(ChildNames(tree.root), (std::vector<std::string>{"JPEG Graphics file(.jpg.jpeg)"}));
        const CFileNode* type = tree.root->GetFirstChild();
        if (c.folders.empty()) {
            EXPECT_EQ(ChildCount(type), size_t(c.files));
            // Without ranges the files are numbered from FILE001 upward and listed newest first,
            // so FILE299 leads the list.
            EXPECT_EQ(NameOf(type->GetFirstChild()), "FILE299.JPG");
            continue;
        }
        ASSERT_EQ(ChildNames(type), c.folders);
        size_t total = 0;
        for (const auto& name : c.folders) {
            const CFileNode* range = Child(type, name);
            // For example, "301-600" gives from = 301 and to = 600, so that range must hold 300
            // children.
            const int from = std::stoi(name), to = std::stoi(name.substr(name.find('-') + 1));
            EXPECT_EQ(ChildCount(range), size_t(to - from + 1));
            // Newest first: the range's last file leads, its first one ends the list.
            std::string last = std::to_string(to), first = std::to_string(from);
            // Numbers are zero-padded to three digits, so 7 becomes FILE007, while 1000 gets 3 -
            // min(3, 4) = 0 padding zeros.
            EXPECT_EQ(NameOf(range->GetFirstChild()), "FILE" + std::string(3 - std::min<size_t>(3, last.size()), '0') + last + ".JPG");
            EXPECT_EQ(ChildNames(range).back(), "FILE" + std::string(3 - std::min<size_t>(3, first.size()), '0') + first + ".JPG");
            total += ChildCount(range);
        }
        EXPECT_EQ(total, size_t(c.files));
    }
}

// The raw formats of all makers gather in one "Camera raw" folder, each with its own type folder and
// its own range folders; other types stay at the top.
TEST(RawFileTree, CameraRawTypesShareOneFamilyFolder) {
    constexpr int Cr2 = 71, Nef = 74;
    CFoundFileSet set;
    AddFile(set, 10, Jpg, 1000);
    // The 301 Cr2 files split into two ranges inside the Canon folder, while the single Nef file
    // sits directly in its own type folder.
    for (int i = 0; i < 301; ++i) AddFile(set, 20 + uint64_t(i) * 3, Cr2, 1000);
    AddFile(set, 5000, Nef, 1000);
    auto files = set.GetIterator();
    Tree tree(CRawFileTreeBuilder(Selecting({Jpg, Cr2, Nef})).Build(files, nullptr, nullptr, 0));
    ASSERT_EQ(ChildNames(tree.root), (std::vector<std::string>{"Camera raw", "JPEG Graphics file(.jpg.jpeg)"}));
    const CFileNode* family = Child(tree.root, "Camera raw");
    ASSERT_EQ(ChildNames(family), (std::vector<std::string>{"Nikon raw image file(.nef)", "Canon raw image file(.cr2)"}));
    EXPECT_EQ(ChildNames(Child(family, "Canon raw image file(.cr2)")), (std::vector<std::string>{"301-301", "1-300"}));
    EXPECT_EQ(ChildNames(Child(family, "Nikon raw image file(.nef)")), (std::vector<std::string>{"FILE001.NEF"}));
}

TEST(RawFileTree, NodesCarryTheFileAndFolderProperties) {
    CFoundFileSet set;
    AddFile(set, 77, Jpg, 1025);
    auto files = set.GetIterator();
    Tree tree(CRawFileTreeBuilder(Selecting({Jpg})).Build(files, nullptr, nullptr, 0));

    EXPECT_EQ(NameOf(tree.root), "Raw Files");
    EXPECT_EQ(tree.root->GetFileSystemType(), FsTypeRaw);
    uint64_t first = 99;
    uint32_t perCluster = 0;
    // The root reports sector 0 as its first sector and one sector per cluster, so run starts are
    // plain device sector numbers.
    tree.root->GetPartitionLocation(first, perCluster);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(perCluster, 1u);

    const CFileNode* folder = tree.root->GetFirstChild();
    const IFileProperties* folderProps = folder->GetFileProperties();
    EXPECT_EQ(folderProps->GetAttributes(), FileAttrDirectory);
    EXPECT_EQ(folderProps->GetState(), FileStateCarved);
    // A folder has no data of its own, so its only run starts at SparseRunStart.
    EXPECT_EQ(folderProps->GetDataRunList()->First()->start, SparseRunStart);

    const IFileProperties* file = folder->GetFirstChild()->GetFileProperties();
    EXPECT_EQ(Narrow(file->GetName()), "FILE001.JPG");
    EXPECT_EQ(file->GetSize(), 1025u);
    EXPECT_EQ(file->GetAttributes(), FileAttrArchive);
    EXPECT_EQ(file->GetState(), 0);
    EXPECT_EQ(file->GetValidMask(), ValidMaskCarved);
    const DataRun* run = file->GetDataRunList()->First();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->start, 77);
    EXPECT_EQ(run->length, 3u);  // 1025 bytes need three sectors
}

class UsedBelow : public IIsClusterUsed {
public:
    explicit UsedBelow(std::set<uint64_t> used) : m_used(std::move(used)) {}
    // Only the sectors passed in count as used.
    bool IsClusterUsed(uint64_t sector) override { return m_used.count(sector) != 0; }

private:
    std::set<uint64_t> m_used;
};

TEST(RawFileTree, SelectionAllocationAndFilesOfUnknownSize) {
    SearchSettings settings = Selecting({Jpg});
    settings.MaxRawFileSize = 4096;
    CFoundFileSet set;
    AddFile(set, 10, Jpg, 0);     // unknown, first of the set: runs up to the next found file
    AddFile(set, 14, Tif, 777);   // not selected: not listed, yet it ends the file before
    AddFile(set, 20, Jpg, 1000);
    AddFile(set, 30, Jpg, 0);     // unknown: 10 sectors to the next file, cut to the size bound
    AddFile(set, 40, Jpg, 500);   // in an allocated cluster
    AddFile(set, 50, Jpg, 0);     // unknown, last: runs to the device end
    AddFile(set, 45, 2, 100);     // a type outside the table is never listed
    UsedBelow used({40});
    RecordingProgress progress;
    auto files = set.GetIterator();
    // The device has 53 sectors, and sizes of unknown files are capped at 4096 bytes.
    Tree tree(CRawFileTreeBuilder(settings).Build(files, &used, &progress, 53));

    const CFileNode* type = tree.root->GetFirstChild();
    ASSERT_EQ(ChildNames(type), (std::vector<std::string>{"FILE004.JPG", "FILE003.JPG", "FILE002.JPG", "FILE001.JPG"}));
    std::vector<std::pair<int64_t, uint64_t>> listed;
    for (CFileNode* c = type->GetFirstChild(); c; c = c->GetNextSibling())
        listed.emplace_back(c->GetFileProperties()->GetDataRunList()->First()->start, c->GetFileProperties()->GetSize());
    // Worked sizes: the file at 10 runs to the Tif at 14, giving 4 sectors or 2048 bytes. The file
    // at 30 runs to 40, giving 10 sectors, cut to 4096. The file at 50 runs to the device end at
    // 53, giving 3 sectors or 1536 bytes. The file at 40 is skipped as allocated.
    EXPECT_EQ(listed, (std::vector<std::pair<int64_t, uint64_t>>{{50, 1536}, {30, 4096}, {20, 1000}, {10, 2048}}));

    EXPECT_EQ(progress.stage, u"Dispose RAW files...");
    EXPECT_EQ(progress.range, 6);  // every found file outside allocated clusters
    // There is one advance for each of the four listed JPEG files, and seven polls for the seven
    // inserted files, the allocated one included.
    EXPECT_EQ(progress.advanced, 4);
    EXPECT_EQ(progress.polls, 7);
    EXPECT_EQ(progress.finished, 1);
}

TEST(RawFileTree, KnownSizesEndAtTheDeviceEnd) {
    // A size an analyser took from the stream may claim more than the device holds: never list zeros past its end.
    CFoundFileSet set;
    AddFile(set, 10, Jpg, 1000);
    AddFile(set, 58, Jpg, 5000);
    auto files = set.GetIterator();
    // The device has 60 sectors, so the file at 58 keeps only 2 sectors, that is 1024 bytes, of
    // its claimed 5000.
    Tree tree(CRawFileTreeBuilder(Selecting({Jpg})).Build(files, nullptr, nullptr, 60));
    std::vector<uint64_t> sizes;
    for (CFileNode* c = tree.root->GetFirstChild()->GetFirstChild(); c; c = c->GetNextSibling())
        sizes.push_back(c->GetFileProperties()->GetSize());
    // Newest first: the file at 58 leads.
    EXPECT_EQ(sizes, (std::vector<uint64_t>{1024, 1000}));
}

TEST(RawFileTree, CancelKeepsWhatWasBuiltWithNamedRanges) {
    CFoundFileSet set;
    for (int i = 0; i < 400; ++i) AddFile(set, uint64_t(i), Jpg, 10);
    RecordingProgress progress;
    // Advance reaches 301 on the 301st file, so the build stops there and keeps those 301 files
    // split into named ranges, and FinishStage still runs once.
    progress.cancelAt = 301;
    auto files = set.GetIterator();
    Tree tree(CRawFileTreeBuilder(Selecting({Jpg})).Build(files, nullptr, &progress, 0));
    EXPECT_EQ(ChildNames(tree.root->GetFirstChild()), (std::vector<std::string>{"301-301", "1-300"}));
    EXPECT_EQ(progress.finished, 1);
}

// BuildRawFileTree reads the calling thread's settings. On the main thread the global settings
// turn RAW files off, so it returns nullptr. In the worker thread ScopedSearchSettings installs
// the snapshot, so the Tif file is not listed.
TEST(RawFileTree, BuildsWithTheSettingsOfItsScan) {
    CFoundFileSet set;
    AddFile(set, 5, Jpg, 10);
    AddFile(set, 9, Tif, 10);

    // The process-wide settings say no RAW files; a scan's own snapshot says JPEG only.
    SearchSettings& global = GetSearchSettings();
    const SearchSettings saved = global;
    global.SearchRawFiles = 0;
    SearchSettings snapshot = saved;
    snapshot.SearchRawFiles = 1;
    snapshot.RawTypeSelection = {Jpg};

    auto files = set.GetIterator();
    EXPECT_EQ(BuildRawFileTree(files, nullptr, nullptr, 0), nullptr);
    CFileSystemNode* built = nullptr;
    std::thread scan([&] {
        ScopedSearchSettings use(snapshot);
        auto scanFiles = set.GetIterator();
        built = BuildRawFileTree(scanFiles, nullptr, nullptr, 0);
    });
    scan.join();
    Tree tree(built);
    EXPECT_EQ(GetSearchSettings().SearchRawFiles, 0);  // the scope ended with its thread
    // The global settings are restored before the ASSERT below, so a failing assertion that leaves
    // the test early does not change them for later tests.
    global = saved;
    ASSERT_NE(tree.root, nullptr);
    EXPECT_EQ(ChildNames(tree.root), (std::vector<std::string>{"JPEG Graphics file(.jpg.jpeg)"}));
}

}  // namespace
}  // namespace quarra
