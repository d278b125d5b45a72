/*
 * Exercises the recovery writer end to end: a tree of CFileNode entries with NTFS-style run lists
 * over an in-memory device of patterned sectors is saved into a fresh temporary folder, and the
 * written files, chosen names, counters, progress callbacks and per-file records are checked
 * against what the runs hold. Helper classes inject unreadable sectors, record or cancel progress,
 * cap file size, and mount tmpfs or exFAT volumes so the destination fills up or refuses names.
 * Each test builds its own files under the fixture's checked root, and TearDown removes the whole
 * temporary base afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/MyFileProperties.h"
#include "model/NTFSDataRunList.h"
#include "platform/FileOutput.h"
#include "model/IRecordDataSource.h"
#include "recovery/RecoveryJobs.h"
#include "recovery/RecoveryWriter.h"
#include "recovery/SafeName.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using Bytes = std::vector<uint8_t>;

// Properties of a reader that keeps some data in its records, as NTFS does.
class CRecordProperties : public CMyFileProperties, public IRecordDataSource {
public:
    // Handed back by ReadResidentData; left empty, the hook reports that the record holds no data.
    Bytes resident;
    Bytes efsStream;
    // Fails when nothing is stored or when the caller's buffer is smaller than the stored bytes;
    // otherwise copies all of them and reports their count through length.
    bool ReadResidentData(const CFileNode&, IStorageDev&, uint8_t* buffer, size_t capacity,
                          uint64_t& length) override {
        if (resident.empty() || resident.size() > capacity) return false;
        std::memcpy(buffer, resident.data(), resident.size());
        length = resident.size();
        return true;
    }
    // Same contract as ReadResidentData, for the stream that an encrypted file's .EFS backup
    // carries.
    bool ReadEfsStream(const CFileNode&, IStorageDev&, uint8_t* buffer, size_t capacity, uint64_t& length) override {
        if (efsStream.empty() || efsStream.size() > capacity) return false;
        std::memcpy(buffer, efsStream.data(), efsStream.size());
        length = efsStream.size();
        return true;
    }
    // Record sectors never move in these tests, so the shift has nothing to do.
    void ShiftRecordSectors(uint64_t) override {}
};

// A device whose listed sectors cannot be read.
class CFaultyDevice : public IStorageDev {
public:
    // m_bad holds absolute sector numbers, the same numbering ReadSectors receives.
    CFaultyDevice(IStorageDev& inner, std::set<uint64_t> bad) : m_inner(inner), m_bad(std::move(bad)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        // A ranged read fails as a whole if any bad sector lies inside it. The test is written as
        // a difference, so first + count is never formed. Example: with sector 105 bad, reading
        // 100 to 103 passes (5 < 4 is false) while 100 to 107 fails (5 < 8).
        for (uint64_t s : m_bad) {
            if (s >= first && s - first < count) return false;
        }
        return m_inner.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return m_inner.GetSectorCount(); }
    int GetDeviceType() override { return m_inner.GetDeviceType(); }

private:
    IStorageDev& m_inner;
    std::set<uint64_t> m_bad;
};

// Records what the writer reports. Every hook but BytesDone returns 0, so this callback stops a
// job only through cancelInFile.
class CRecorder : public IFileRecoverCallback {
public:
    std::vector<std::string> started;
    uint64_t bytesDone = 0;
    int bytesUndone = 0;
    int filesDone = 0;
    size_t cancelInFile = 0;  // 1-based file during which BytesDone cancels (after its first piece)

    void BeginRecovery(int, uint64_t) override {}
    int FilesDone(int count) override {
        filesDone += count;
        return 0;
    }
    int BytesDone(uint64_t bytes) override {
        bytesDone += bytes;
        // started.size() counts the files begun so far, so the cancel answers every BytesDone
        // while the cancelInFile-th file is being written; 0 turns it off.
        return cancelInFile && started.size() == cancelInFile ? RecoverCancel : 0;
    }
    void BytesUndone(int bytes) override { bytesUndone += bytes; }
    int FileStarted(std::string_view name) override {
        started.emplace_back(name);
        return 0;
    }
    int Poll() override { return 0; }
};

// Byte i of the device: distinct per sector and offset, never zero.
uint8_t DeviceByte(uint64_t i) { return static_cast<uint8_t>((i / 512) * 7 + (i % 512) % 13 + 1); }

// The whole device image, 512 patterned bytes per sector, so a read from the wrong place shows up
// as wrong bytes.
Bytes DeviceBytes(uint64_t sectors) {
    Bytes b(sectors * 512);
    for (uint64_t i = 0; i < b.size(); ++i) b[i] = DeviceByte(i);
    return b;
}

// A file that cannot be opened reads as an empty vector, which the tests then compare as content.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// lstat, so a symbolic link counts as present even when its target is missing, and the link itself
// is not followed.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Names in a folder without . and ..; a folder that cannot be opened gives an empty set.
std::set<std::string> Entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.insert(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

// Lets the unique_ptr free the fixture root through DeleteSubtree instead of plain delete.
struct NodeDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};

class RecoveryWriterTest : public ::testing::Test {
protected:
    // The partition starts at sector 4 with two-sector clusters: cluster c begins at sector 4 +
    // 2c, byte (4 + 2c) * 512. Cluster 3 is sector 10, byte 5120.
    static constexpr uint64_t FirstSector = 4;
    static constexpr uint32_t SectorsPerCluster = 2;
    static constexpr uint64_t ClusterBytes = SectorsPerCluster * 512;

    void SetUp() override {
        // mkdtemp replaces the X's in place, so the buffer must be writable; afterwards it holds
        // the new folder's path.
        char pattern[] = "/tmp/quarra-rec-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_base = pattern;
        m_dest = m_base + "/out/nested";  // missing: the writer makes it
        m_root.reset(new CFileSystemNode);
        Root()->SetPartitionLocation(FirstSector, SectorsPerCluster);
        // The root is a checked directory named Root, so every save makes a Root folder, or a
        // numbered one, under m_dest.
        Root()->SetFileSystemType(FsTypeNtfs);
        auto props = std::make_unique<CMyFileProperties>();
        props->SetName(u"Root");
        props->SetAttributes(FileAttrDirectory);
        props->SetCheckState(CheckStateChecked);
        Root()->SetFileProperties(std::move(props));
    }
    // FTW_DEPTH visits entries before their folder and FTW_PHYS does not follow links, so remove
    // deletes the tree bottom up; links planted by a test are removed without touching their
    // targets.
    void TearDown() override {
        ::nftw(
            m_base.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 64,
            FTW_DEPTH | FTW_PHYS);
    }

    CFileSystemNode* Root() { return static_cast<CFileSystemNode*>(m_root.get()); }

    // Builds a checked file node with file-system validity and hands it to parent; an empty run
    // list leaves the properties without any list. The returned properties let a test change state
    // after adding.
    CRecordProperties* Add(CFileNode* parent, std::u16string name, uint64_t size, std::vector<DataRun> runs,
                           uint16_t attributes = FileAttrArchive, CFileNode** created = nullptr) {
        auto node = new CFileNode;
        auto props = std::make_unique<CRecordProperties>();
        props->SetName(name);
        props->SetSize(size);
        props->SetAttributes(attributes);
        props->SetValidMask(ValidMaskFileSystem);
        props->SetCheckState(CheckStateChecked);
        if (!runs.empty()) {
            auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
            for (const DataRun& r : runs) list->AddRun(r);
            props->SetDataRunList(std::move(list));
        }
        CRecordProperties* raw = props.get();
        node->SetFileProperties(std::move(props));
        parent->AppendChild(node);
        if (created) *created = node;
        return raw;
    }
    // A directory entry of size 0 with no runs; the node is returned so children can be added
    // under it.
    CFileNode* Folder(CFileNode* parent, std::u16string name) {
        CFileNode* node = nullptr;
        Add(parent, std::move(name), 0, {}, FileAttrDirectory, &node);
        return node;
    }
    // The bytes a run list of whole clusters holds on m_device.
    Bytes Expected(const std::vector<DataRun>& runs, uint64_t size) {
        // Sparse runs (negative start) give zeros; other runs give the device pattern from their
        // cluster's byte offset. The result is cut to size but never padded, so runs shorter than
        // the size give fewer bytes. Example: run {3, 2} gives 2048 bytes from byte 5120.
        Bytes out;
        for (const DataRun& r : runs) {
            for (uint64_t i = 0; i < r.length * ClusterBytes; ++i) {
                out.push_back(r.start < 0 ? 0 : DeviceByte((FirstSector + r.start * SectorsPerCluster) * 512 + i));
            }
        }
        out.resize(std::min<uint64_t>(out.size(), size));
        return out;
    }
    // Runs RecoverTree on the whole fixture tree into m_dest; calling it again saves the same tree
    // again.
    TreeJobResult Save(IStorageDev& device, IFileRecoverCallback* callback = nullptr) {
        TreeJobResult result;
        RecoverTree(callback, &device, m_root.get(), m_dest, &result);
        return result;
    }

    std::string m_base, m_dest;
    // 1024 sectors, 512 KiB: after the 4-sector offset, clusters 0 to 509 lie inside the device.
    CMemoryStorageDevice m_device{DeviceBytes(1024)};
    std::unique_ptr<CFileNode, NodeDeleter> m_root;
};

TEST_F(RecoveryWriterTest, SavesCheckedTreeWithSparseHolesIntoNewDestination) {
    // a.jpg: clusters 3 and 4, then 40, 3072 bytes of runs for a size of 2148, so the last cluster
    // is cut.
    const std::vector<DataRun> aRuns = {{3, 2}, {40, 1}};
    // b.bin has a two-cluster hole between clusters 10 and 20, four clusters in all, which matches
    // its size.
    const std::vector<DataRun> bRuns = {{10, 1}, {SparseRunStart, 2}, {20, 1}};
    Add(m_root.get(), u"a.jpg", 2 * ClusterBytes + 100, aRuns);
    CFileNode* photos = Folder(m_root.get(), u"Photos");
    Add(photos, u"b.bin", 4 * ClusterBytes, bRuns);
    Add(photos, u"short.bin", 10 * ClusterBytes, {{50, 1}});  // runs end before the size
    Add(photos, u"skipped.jpg", 10, {{60, 1}})->SetCheckState(CheckStateUnchecked);
    Add(photos, u"empty.txt", 0, {});

    CRecorder recorder;
    const TreeJobResult r = Save(m_device, &recorder);
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(r.status, RecoverWritten);
    EXPECT_EQ(r.savedPath, m_dest + "/Root");
    EXPECT_EQ(ReadFile(m_dest + "/Root/a.jpg"), Expected(aRuns, 2 * ClusterBytes + 100));
    const Bytes b = ReadFile(m_dest + "/Root/Photos/b.bin");
    EXPECT_EQ(b, Expected(bRuns, 4 * ClusterBytes));
    EXPECT_EQ(b[ClusterBytes], 0);  // the hole reads as zeros, not as device bytes
    // What the runs hold is kept, under a name that says it is not whole.
    EXPECT_EQ(ReadFile(m_dest + "/Root/Photos/short.partial.bin").size(), ClusterBytes);
    EXPECT_FALSE(Exists(m_dest + "/Root/Photos/short.bin"));
    EXPECT_TRUE(Exists(m_dest + "/Root/Photos/empty.txt"));
    EXPECT_FALSE(Exists(m_dest + "/Root/Photos/skipped.jpg"));
    // Saved are a.jpg, b.bin and empty.txt; short.bin counts as partial and skipped.jpg is never
    // touched.
    EXPECT_EQ(r.counts.filesSaved, 3u);
    EXPECT_EQ(r.counts.filesPartial, 1u);
    EXPECT_EQ(r.counts.filesFailed, 0u);
    EXPECT_EQ(r.counts.unreadableSectors, 0u);
    // Four files finish: the three saved and the partial one; the unchecked file is not counted.
    EXPECT_EQ(recorder.filesDone, 4);
    // Progress adds a.jpg's 2148 bytes, b.bin's 4096 including its hole, and the one cluster
    // short.bin's runs hold, not its declared 10240.
    EXPECT_EQ(recorder.bytesDone, 2 * ClusterBytes + 100 + 4 * ClusterBytes + ClusterBytes);
    // Progress names are relative to the destination and begin with the root's folder.
    EXPECT_EQ(recorder.started.front(), "Root/a.jpg");

    // Saving again makes numbered folders beside the first.
    EXPECT_EQ(Save(m_device).savedPath, m_dest + "/Root_000");
    // Numbered folders take three-digit suffixes starting at 000.
    EXPECT_EQ(Save(m_device).savedPath, m_dest + "/Root_001");
}

TEST_F(RecoveryWriterTest, NothingCheckedWritesNothing) {
    Root()->GetFileProperties()->SetCheckState(CheckStateUnchecked);
    Add(m_root.get(), u"a.jpg", 10, {{1, 1}});
    // With the root unchecked nothing is saved, and not even the destination folder is created.
    EXPECT_EQ(Save(m_device).result, 0);
    EXPECT_FALSE(Exists(m_dest));
}

TEST_F(RecoveryWriterTest, HostileNamesStayInsideTheDestination) {
    const std::vector<std::u16string> names = {
        u"../../etc/passwd", u"a/b", u".", u"..", std::u16string(u"ctl\r\n\x1b[2J", 9), std::u16string(300, u'L') + u".jpg",
        u"dup.jpg", u"dup.jpg", u"dup.jpg"};
    // Every name gets the same 5-byte file over cluster 1.
    for (const auto& name : names) Add(m_root.get(), name, 5, {{1, 1}});
    // A folder named .. must become a real child of Root, not a way up to its parent.
    CFileNode* dotdot = Folder(m_root.get(), u"..");
    Add(dotdot, u"inner.txt", 5, {{1, 1}});

    const TreeJobResult r = Save(m_device);
    EXPECT_EQ(r.counts.filesSaved, names.size() + 1);
    EXPECT_EQ(r.counts.filesFailed, 0u);
    // 300 L's plus .jpg are cut to a 255-byte name that keeps its extension: 251 + 4.
    const std::string longName = std::string(251, 'L') + ".jpg";
    // Slashes and control characters become underscores; . and .. become _ and __; duplicates get
    // _000 and _001; the folder .. would also be __, which the file took, so it becomes ___000.
    const std::set<std::string> expected = {".._.._etc_passwd", "a_b", "_", "__", "ctl___[2J", longName,
                                            "dup.jpg", "dup_000.jpg", "dup_001.jpg", "___000"};
    EXPECT_EQ(Entries(m_dest + "/Root"), expected);
    EXPECT_TRUE(Exists(m_dest + "/Root/___000/inner.txt"));
    // Nothing appeared beside the destination or above it.
    EXPECT_EQ(Entries(m_base), std::set<std::string>{"out"});
    EXPECT_EQ(Entries(m_base + "/out"), std::set<std::string>{"nested"});
    EXPECT_EQ(Entries(m_dest), std::set<std::string>{"Root"});
}

TEST_F(RecoveryWriterTest, NumberingGoesOnPast999) {
    // Fills the destination with dup.jpg and dup_000.jpg to dup_999.jpg, taking every three-digit
    // number.
    CDirHandle dir;
    ASSERT_EQ(dir.OpenPath(m_dest, true), 0);
    ::close(::openat(dir.Fd(), "dup.jpg", O_CREAT | O_WRONLY, 0644));
    for (int i = 0; i < 1000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "dup_%03d.jpg", i);
        ::close(::openat(dir.Fd(), name, O_CREAT | O_WRONLY, 0644));
    }
    CRecoveryWriter writer(nullptr, &m_device);
    PreparedFile file;
    ASSERT_TRUE(writer.PrepareFileName(dir, nullptr, "", u"dup.jpg", file));
    // Once 000 to 999 are used, the number widens to four digits instead of failing.
    EXPECT_EQ(file.name, "dup_1000.jpg");
}

TEST_F(RecoveryWriterTest, PlantedLinksAreNeverFollowed) {
    const std::string outside = m_base + "/outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    { std::ofstream(outside + "/victim") << "keep"; }
    CDirHandle dest;
    ASSERT_EQ(dest.OpenPath(m_dest, true), 0);
    // Root inside the destination is a link to a folder outside it; a writer entering it would
    // write there.
    ASSERT_EQ(::symlink(outside.c_str(), (m_dest + "/Root").c_str()), 0);
    // a.jpg in the destination is a link to the victim file; a writer opening it would overwrite
    // the victim.
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), (m_dest + "/a.jpg").c_str()), 0);
    Add(m_root.get(), u"a.jpg", 5, {{1, 1}});

    // The folder for the start node: a link named Root is taken, not entered.
    EXPECT_EQ(Save(m_device).savedPath, m_dest + "/Root_000");
    EXPECT_TRUE(Exists(m_dest + "/Root_000/a.jpg"));

    // Files falling back into the destination itself: the link a.jpg is passed over.
    CRecoveryWriter writer(nullptr, &m_device);
    // RecoverChildren writes the root's children straight into the destination handle, with no
    // Root folder.
    EXPECT_EQ(writer.RecoverChildren(dest, *m_root, nullptr, ""), RecoverWritten);
    EXPECT_TRUE(Exists(m_dest + "/a_000.jpg"));

    // A single-file save onto a link is refused.
    EXPECT_FALSE(RecoverSingleFile(nullptr, &m_device, m_root->GetFirstChild(), m_dest + "/a.jpg"));

    // The outside folder still holds only the victim, with its bytes unchanged.
    EXPECT_EQ(Entries(outside), std::set<std::string>{"victim"});
    EXPECT_EQ(ReadFile(outside + "/victim"), Bytes({'k', 'e', 'e', 'p'}));
}

// Zeros under the file's own name would pass for a whole copy: it is kept under a partial name.
TEST_F(RecoveryWriterTest, UnreadableSectorsBecomeZerosAndAreCounted) {
    const std::vector<DataRun> runs = {{2, 100}};  // 200 sectors: two pieces
    Add(m_root.get(), u"big.bin", 100 * ClusterBytes, runs);
    // The same run, but the file ends before the bad sectors: they are never read.
    Add(m_root.get(), u"head.bin", 4 * 512, runs);
    // The run begins at sector 4 + 2 * 2 = 8, so sectors 5 and 150 of its 200 are bad.
    const uint64_t start = FirstSector + 2 * SectorsPerCluster;
    CFaultyDevice faulty(m_device, {start + 5, start + 150});

    const TreeJobResult r = Save(faulty);
    Bytes expected = Expected(runs, 100 * ClusterBytes);
    // Each unreadable sector turns into 512 zeros at its place in the file.
    std::memset(expected.data() + 5 * 512, 0, 512);
    std::memset(expected.data() + 150 * 512, 0, 512);
    EXPECT_EQ(ReadFile(m_dest + "/Root/big.partial.bin"), expected);
    EXPECT_EQ(Entries(m_dest + "/Root"), (std::set<std::string>{"big.partial.bin", "head.bin"}));
    // head.bin reads only the run's first four sectors, so only big.bin meets the bad ones.
    EXPECT_EQ(r.counts.unreadableSectors, 2u);
    EXPECT_EQ(ReadFile(m_dest + "/Root/head.bin"), Expected(runs, 4 * 512));
    EXPECT_EQ(r.counts.filesWithReadErrors, 1u);
    // head.bin counts as saved; big.bin, though every byte position was written, counts as
    // partial.
    EXPECT_EQ(r.counts.filesSaved, 1u);
    EXPECT_EQ(r.counts.filesPartial, 1u);
    const auto big = std::find_if(r.files.begin(), r.files.end(),
                                  [](const SavedFile& f) { return f.savedPath == "Root/big.partial.bin"; });
    ASSERT_NE(big, r.files.end());
    EXPECT_EQ(big->outcome, FileSaveState::Partial);
    EXPECT_EQ(big->why, "2 unreadable sectors");
}

TEST_F(RecoveryWriterTest, TimesAreSetBeforeTheReadOnlyAttribute) {
    // 2021-03-04 05:06:07.1234567 UTC and 2001-01-01 00:00:00 UTC as FILETIME.
    const uint64_t lastWrite = 132593079671234567ULL;
    const uint64_t lastAccess = 126227808000000000ULL;
    CRecordProperties* p = Add(m_root.get(), u"ro.jpg", 5, {{1, 1}}, FileAttrReadOnly | FileAttrHidden);
    p->SetTimes(1, lastWrite, lastAccess);
    CRecordProperties* carved = Add(m_root.get(), u"carved.jpg", 5, {{1, 1}}, FileAttrReadOnly);
    carved->SetTimes(1, lastWrite, lastAccess);
    carved->SetValidMask(ValidMaskCarved);  // no times kept, attributes kept

    Save(m_device);
    struct stat st {};
    ASSERT_EQ(::stat((m_dest + "/Root/ro.jpg").c_str(), &st), 0);
    // FILETIME to Unix time: divide by 10^7 and subtract 11644473600 seconds; the remaining
    // 1234567 ticks of 100 ns become 123456700 ns.
    EXPECT_EQ(st.st_mtim.tv_sec, 1614834367);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
    EXPECT_EQ(st.st_atim.tv_sec, 978307200);
    // Read-only clears all three write bits, and the times checked above were still applied.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat((m_dest + "/Root/carved.jpg").c_str(), &st), 0);
    // carved.jpg keeps no times, so its file carries the moment of the save, later than 2021.
    EXPECT_GT(st.st_mtim.tv_sec, 1614834367);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST_F(RecoveryWriterTest, CancelKeepsWhatWasWritten) {
    // Long enough (a hole of 4 MiB after the data) to take several write pieces.
    constexpr uint64_t Size = (96 + 4096) * ClusterBytes;
    // Each file is 96 clusters of data and a 4096-cluster hole, just over 4 MiB.
    for (auto name : {u"1.bin", u"2.bin", u"3.bin", u"4.bin"}) {
        Add(m_root.get(), name, Size, {{2, 96}, {SparseRunStart, 4096}});
    }
    CRecorder recorder;
    // Cancels on the first progress report of the third file, after its first piece is written.
    recorder.cancelInFile = 3;
    const TreeJobResult r = Save(m_device, &recorder);
    EXPECT_EQ(r.status, RecoverCancelled);
    EXPECT_EQ(ReadFile(m_dest + "/Root/1.bin").size(), Size);
    EXPECT_EQ(ReadFile(m_dest + "/Root/2.bin").size(), Size);
    // The third file keeps what was written before the cancel, under its partial name.
    const uint64_t cut = ReadFile(m_dest + "/Root/3.partial.bin").size();
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, Size);
    EXPECT_FALSE(Exists(m_dest + "/Root/3.bin"));
    EXPECT_FALSE(Exists(m_dest + "/Root/4.bin"));
    EXPECT_EQ(r.counts.filesSaved, 2u);
    EXPECT_EQ(r.counts.filesPartial, 1u);
}

TEST_F(RecoveryWriterTest, CompressedUnitsStoredSparseAndLznt1) {
    // One sector per cluster: a unit is 16 clusters of 512 bytes.
    Root()->SetPartitionLocation(0, 1);
    // Writes straight into the device's bytes to plant the compressed data.
    Bytes& disk = m_device.Bytes();
    // Unit 1 compressed in cluster 100: a chunk giving "abc" (the rest of its 4096 bytes are
    // zeros), then a chunk of 4096 'x', then the end mark.
    const Bytes packed = {0x03, 0xB0, 0x00, 'a', 'b', 'c', 0x03, 0xB0, 0x02, 'x', 0xFD, 0x0F, 0x00, 0x00};
    // With one sector per cluster, cluster 100 is byte 51200.
    std::copy(packed.begin(), packed.end(), disk.begin() + 100 * 512);
    const std::vector<DataRun> runs = {{100, 1}, {SparseRunStart, 15},  // compressed unit
                                       {SparseRunStart, 16},             // wholly sparse unit
                                       {200, 16}};                       // stored unit
    // Size 24476 ends 100 bytes before the stored unit's end, so 8092 of its bytes are kept.
    const uint64_t size = 3 * 8192 - 100;
    Add(m_root.get(), u"c.bin", size, runs, FileAttrCompressed);

    const TreeJobResult r = Save(m_device);
    ASSERT_EQ(r.counts.filesSaved, 1u);
    // First unit: abc, zeros up to 4096, then 4096 x's; the first chunk decodes to only 3 bytes,
    // yet the second still lands at 4096.
    Bytes expected(8192, 0);
    std::memcpy(expected.data(), "abc", 3);
    std::fill(expected.begin() + 4096, expected.end(), 'x');
    expected.resize(2 * 8192, 0);
    expected.insert(expected.end(), disk.begin() + 200 * 512, disk.begin() + 200 * 512 + 8192 - 100);
    EXPECT_EQ(ReadFile(m_dest + "/Root/c.bin"), expected);
}

TEST_F(RecoveryWriterTest, CompressedFileWithLargeClustersFailsWithoutAFile) {
    Root()->SetPartitionLocation(0, 16);
    Add(m_root.get(), u"c.bin", 100, {{1, 1}}, FileAttrCompressed);
    const TreeJobResult r = Save(m_device);
    EXPECT_EQ(r.counts.filesFailed, 1u);
    // With 16-sector clusters the compressed file fails and nothing, not even an empty file, is
    // left under Root.
    EXPECT_EQ(Entries(m_dest + "/Root"), std::set<std::string>{});
}

TEST_F(RecoveryWriterTest, ResidentDataAndEncryptedFilesComeThroughTheRecordHook) {
    CRecordProperties* resident = Add(m_root.get(), u"small.txt", 300, {});
    auto list = std::make_unique<CResidentNTFSDataRunList>();
    list->SetResident(7, 0x98);
    resident->SetDataRunList(std::move(list));
    // ReadResidentData hands back these 300 bytes, matching the declared size.
    resident->resident = Bytes(300, 'r');

    CRecordProperties* secret = Add(m_root.get(), u"secret.doc", 1000, {{5, 1}}, FileAttrEncrypted);
    secret->efsStream = {0x10, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9};
    // Encrypted, but its reader has no metadata stream: the data are saved as they are.
    Add(m_root.get(), u"plain.doc", 1000, {{5, 1}}, FileAttrEncrypted);

    CRecorder recorder;
    const TreeJobResult r = Save(m_device, &recorder);
    EXPECT_EQ(ReadFile(m_dest + "/Root/small.txt"), Bytes(300, 'r'));
    EXPECT_EQ(ReadFile(m_dest + "/Root/plain.doc"), Expected({{5, 1}}, 1000));
    EXPECT_FALSE(Exists(m_dest + "/Root/secret.doc"));
    const Bytes backup = ReadFile(m_dest + "/Root/secret.doc.EFS");
    // The backup holds 66 bytes, the 16-byte stream, then 42 and 512 bytes, then the data rounded
    // up to whole 512-byte blocks: 1000 becomes 1024.
    ASSERT_EQ(backup.size(), 66 + 16 + 42 + 512 + 1024u);
    EXPECT_EQ(0, std::memcmp(backup.data() + 66, secret->efsStream.data(), 16));
    const Bytes data(backup.begin() + 66 + 16 + 42 + 512, backup.end());
    EXPECT_EQ(data, Expected({{5, 1}}, 1024));
    // Progress counts 300 resident bytes, the backup's 1024 data bytes and plain.doc's 1000; the
    // 24 rounding bytes are taken back through BytesUndone.
    EXPECT_EQ(recorder.bytesDone, 300 + 1024 + 1000u);
    EXPECT_EQ(recorder.bytesUndone, 24);
    EXPECT_EQ(r.counts.efsBackups, 1u);
    // bytesWritten counts 1000 for the backup's data, the file size, rather than the rounded 1024.
    EXPECT_EQ(r.counts.bytesWritten, 300 + 1000 + 1000u);
    EXPECT_EQ(r.counts.filesSaved, 3u);

    // The backup file is made under a name of its own, never over an existing file.
    { std::ofstream(m_dest + "/one.doc.EFS") << "old"; }
    SingleFileResult single;
    // secret.doc is the root's second child, after small.txt.
    CFileNode* secretNode = m_root->GetFirstChild()->GetNextSibling();
    ASSERT_TRUE(RecoverSingleFile(nullptr, &m_device, secretNode, m_dest + "/one.doc", &single));
    EXPECT_TRUE(single.efsBackup);
    // The number goes before .EFS, so that suffix stays last.
    EXPECT_EQ(single.savedPath, m_dest + "/one.doc_000.EFS");
    EXPECT_EQ(ReadFile(single.savedPath).size(), backup.size());
    EXPECT_EQ(ReadFile(m_dest + "/one.doc.EFS"), Bytes({'o', 'l', 'd'}));
}

TEST_F(RecoveryWriterTest, DeepFolderChainNeedsNoRecursionNorADescriptorPerLevel) {
    constexpr int Depth = 200;
    // Fewer descriptors than levels: a walk holding one per level runs out.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    // 64 descriptors against 200 levels.
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    CFileNode* folder = m_root.get();
    // 200 nested folders, all named d.
    for (int i = 0; i < Depth; ++i) folder = Folder(folder, u"d");
    Add(folder, u"bottom.jpg", 5, {{1, 1}});

    // The limit is restored before the assertions below, which could end the test early.
    const TreeJobResult r = Save(m_device);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(r.counts.filesSaved, 1u);
    CDirHandle dir;
    ASSERT_EQ(dir.OpenPath(m_dest + "/Root", false), 0);
    // Walks down one handle at a time, moving each child into dir, so only two are open at once.
    for (int i = 0; i < Depth; ++i) {
        CDirHandle next;
        ASSERT_EQ(dir.OpenChild("d", next), 0) << "level " << i;
        dir = std::move(next);
    }
    EXPECT_EQ(::faccessat(dir.Fd(), "bottom.jpg", F_OK, 0), 0);
}

// The full-destination cases run the job directly, so that a budget can be set on it.
TreeJobResult SaveWithBudget(IStorageDev& device, const CFileNode* start, const std::string& dest,
                             COutputBudget* budget, IFileRecoverCallback* callback) {
    // The budget is set before Run; a null budget leaves the job unbudgeted, as the tmpfs test
    // passes.
    CRecoverTreeJob job(callback, &device, start, dest);
    job.SetOutputBudget(budget);
    job.Run();
    return job.Result();
}

TEST_F(RecoveryWriterTest, FullDestinationStopsTheJobAndLeavesNoPartialFile) {
    constexpr uint64_t Size = 3 * ClusterBytes;
    std::vector<std::vector<DataRun>> runs;
    CFileNode* sub = nullptr;
    for (int i = 0; i < 5; ++i) {
        // File i lies in clusters 10 + 5i to 12 + 5i, apart from every other file.
        runs.push_back({{int64_t(10 + 5 * i), 3}});
        // The last two files sit in a folder, so the stop must also end the walk's outer levels.
        if (i == 3) sub = Folder(m_root.get(), u"sub");
        Add(i < 3 ? m_root.get() : sub, u"f" + std::u16string(1, char16_t(u'0' + i)) + u".bin", Size, runs.back());
    }
    // Budgets: nothing at all, exactly two files, two files and part of the third (in the
    // middle of a write piece).
    for (const uint64_t budgetBytes : {uint64_t{0}, 2 * Size, 2 * Size + 700}) {
        SCOPED_TRACE(budgetBytes);
        COutputBudget budget(budgetBytes);
        CRecorder recorder;
        const std::string dest = m_dest + "/" + std::to_string(budgetBytes);
        const TreeJobResult r = SaveWithBudget(m_device, m_root.get(), dest, &budget, &recorder);
        // Whole files that fit: 0, 2 and 2 for the three budgets, since 700 more bytes complete no
        // third file.
        const uint64_t whole = budgetBytes / Size;
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.status, RecoverFailed);
        EXPECT_TRUE(r.destinationFull);
        // An exhausted budget is reported as ENOSPC, the way a full disk is.
        EXPECT_EQ(r.writeError, ENOSPC);
        EXPECT_EQ(r.counts.filesSaved, whole);
        // The file that did not fit fails and is removed, not kept as partial.
        EXPECT_EQ(r.counts.filesFailed, 1u);
        EXPECT_EQ(r.counts.bytesWritten, whole * Size);
        EXPECT_EQ(recorder.started.size(), whole + 1);  // nothing tried after the full one
        std::set<std::string> expected;
        for (uint64_t i = 0; i < whole; ++i) {
            const std::string name = "f" + std::to_string(i) + ".bin";
            expected.insert(name);
            EXPECT_EQ(ReadFile(dest + "/Root/" + name), Expected(runs[i], Size)) << name;
        }
        // No trace of the failed file is left under Root.
        EXPECT_EQ(Entries(dest + "/Root"), expected);
    }
}

// A cap the kernel enforces: writes past RLIMIT_FSIZE fail with EFBIG after a short write.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored first, so exceeding the limit makes the write fail with EFBIG instead of
    // ending the process. Only the soft limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_signal = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Restores the saved limit, then the saved handler.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_signal);
    }
    bool IsSet() const { return m_set; }

private:
    struct rlimit m_saved {};
    void (*m_signal)(int) = nullptr;
    bool m_set = false;
};

TEST_F(RecoveryWriterTest, FileSizeLimitOfTheDestinationEndsASingleFileSave) {
    Add(m_root.get(), u"big.bin", 20 * ClusterBytes, {{2, 20}});
    CDirHandle dest;
    ASSERT_EQ(dest.OpenPath(m_dest, true), 0);
    SingleFileResult r;
    {
        // 8 clusters plus 100 bytes: a write crossing that offset is cut short and the next one
        // fails.
        FileSizeLimit limit(8 * ClusterBytes + 100);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_FALSE(RecoverSingleFile(nullptr, &m_device, m_root->GetFirstChild(), m_dest + "/big.bin", &r));
    }
    EXPECT_TRUE(r.destinationFull);
    EXPECT_EQ(r.writeError, EFBIG);
    EXPECT_EQ(r.counts.filesFailed, 1u);
    // No bytes are counted as written, since the file is removed after the failure.
    EXPECT_EQ(r.counts.bytesWritten, 0u);
    EXPECT_FALSE(Exists(m_dest + "/big.bin"));
}

// A small real file system filling up; needs the right to mount (skipped without it).
class TmpfsMount {
public:
    // Counts as mounted only if both mkdir and mount succeed.
    TmpfsMount(const std::string& dir, const char* options) : m_dir(dir) {
        m_mounted = ::mkdir(dir.c_str(), 0755) == 0 && ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options) == 0;
    }
    ~TmpfsMount() {
        // MNT_DETACH unmounts lazily, so files still open do not keep the mount in place.
        if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool IsMounted() const { return m_mounted; }

private:
    std::string m_dir;
    bool m_mounted = false;
};

// An exFAT volume mounted through FUSE, as a USB stick would be; needs root, loop devices and
// exfat-fuse (skipped without them).
class ExFatMount {
public:
    // Makes an 8 MiB image, formats it, attaches a loop device whose name goes into the file loop,
    // and mounts it; set -e marks the volume unmounted when any step fails.
    explicit ExFatMount(const std::string& base) : m_base(base) {
        const std::string script = "set -e; cd '" + base + "'; truncate -s 8M stick.img; mkfs.exfat stick.img; mkdir stick; "
                                   "losetup -f --show stick.img > loop; mount.exfat-fuse $(cat loop) stick";
        m_mounted = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~ExFatMount() {
        // Unmounts, then frees the loop device only when the loop file is non-empty.
        const std::string script = "cd '" + m_base + "'; fusermount -u stick; [ -s loop ] && losetup -d $(cat loop)";
        (void)std::system(("(" + script + ") >/dev/null 2>&1").c_str());
    }
    bool IsMounted() const { return m_mounted; }
    std::string Path() const { return m_base + "/stick"; }

private:
    std::string m_base;
    bool m_mounted = false;
};

TEST_F(RecoveryWriterTest, NamesAnExFatDestinationCannotHoldAreSavedUnderSafeNames) {
    ExFatMount stick(m_base);
    if (!stick.IsMounted()) GTEST_SKIP() << "cannot mount an exFAT image through FUSE here";
    // Characters exFAT refuses become underscores, as do trailing dots; CON gets a leading
    // underscore.
    const std::vector<std::u16string> names = {u"a:b.jpg", u"why?.jpg", u"star*.jpg", u"pipe|.jpg", u"dots...", u"CON.txt"};
    for (const auto& name : names) Add(m_root.get(), name, 5, {{1, 1}});
    // A folder name is changed the same way as a file name.
    Add(Folder(m_root.get(), u"12:30"), u"inner.jpg", 5, {{1, 1}});
    TreeJobResult r;
    RecoverTree(nullptr, &m_device, m_root.get(), stick.Path() + "/out", &r);
    EXPECT_EQ(r.counts.filesSaved, names.size() + 1);
    EXPECT_EQ(r.counts.filesFailed, 0u);
    EXPECT_EQ(Entries(stick.Path() + "/out/Root"),
              (std::set<std::string>{"a_b.jpg", "why_.jpg", "star_.jpg", "pipe_.jpg", "dots___", "_CON.txt", "12_30"}));
    EXPECT_EQ(ReadFile(stick.Path() + "/out/Root/12_30/inner.jpg").size(), 5u);
}

TEST_F(RecoveryWriterTest, FillingARealFileSystemStopsTheJob) {
    TmpfsMount small(m_base + "/small", "size=256k,mode=0755");
    if (!small.IsMounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    constexpr uint64_t Size = 40 * ClusterBytes;  // 40 KiB: six fit in 256 KiB
    std::vector<std::vector<DataRun>> runs;
    for (int i = 0; i < 10; ++i) {
        runs.push_back({{int64_t(8 + 40 * i), 40}});
        Add(m_root.get(), u"f" + std::u16string(1, char16_t(u'0' + i)) + u".bin", Size, runs.back());
    }
    CRecorder recorder;
    // No budget: the real file system runs out by itself.
    const TreeJobResult r = SaveWithBudget(m_device, m_root.get(), m_base + "/small", nullptr, &recorder);
    EXPECT_EQ(r.status, RecoverFailed);
    EXPECT_TRUE(r.destinationFull);
    EXPECT_EQ(r.writeError, ENOSPC);
    EXPECT_GE(r.counts.filesSaved, 1u);
    EXPECT_LT(r.counts.filesSaved, 10u);
    EXPECT_EQ(r.counts.filesFailed, 1u);
    // Only whole files count in bytesWritten; the failed file's bytes are gone with it.
    EXPECT_EQ(r.counts.bytesWritten, r.counts.filesSaved * Size);
    EXPECT_EQ(recorder.started.size(), r.counts.filesSaved + 1);
    const std::set<std::string> left = Entries(m_base + "/small/Root");
    EXPECT_EQ(left.size(), r.counts.filesSaved);
    for (uint64_t i = 0; i < r.counts.filesSaved; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(ReadFile(m_base + "/small/Root/" + name), Expected(runs[i], Size)) << name;
    }
}

}  // namespace
}  // namespace quarra

namespace quarra {
namespace {

// sha256sum prints the 64 hex digits of the digest first, so the first 64 bytes of its output are
// the hash; a pipe that cannot be opened gives an empty string.
std::string Sha256Of(const std::string& path) {
    const std::string command = "sha256sum '" + path + "'";
    std::string out(64, '\0');
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {};
    const size_t got = std::fread(out.data(), 1, out.size(), pipe);
    ::pclose(pipe);
    out.resize(got);
    return out;
}

// The first record whose source path matches, or null.
const SavedFile* FileFrom(const std::vector<SavedFile>& files, const std::string& sourcePath) {
    for (const SavedFile& f : files) {
        if (f.sourcePath == sourcePath) return &f;
    }
    return nullptr;
}

TEST_F(RecoveryWriterTest, FilesCutShortAreKeptUnderAPartialNameAndSayWhy) {
    struct Case {
        std::u16string name;
        uint64_t size;
        std::vector<DataRun> runs;
        FileSaveState outcome;
        std::string kept;  // below Root; empty: nothing kept
        std::string why;
    };
    const std::vector<Case> cases = {
        {u"whole.jpg", 2 * ClusterBytes, {{3, 2}}, FileSaveState::Saved, "whole.jpg", ""},
        {u"IMG_0001.JPG", 10 * ClusterBytes, {{3, 1}}, FileSaveState::Partial, "IMG_0001.partial.JPG",
         "its clusters hold 1024 of 10240 bytes"},
        // A damaged entry claiming 4 GB on a small card: only what its clusters hold.
        {u"huge", 0xFFFFFFFEull, {{3, 2}}, FileSaveState::Partial, "huge.partial",
         "its clusters hold 2048 of 4294967294 bytes"},
        // The partial name is taken by a whole file saved before: numbered as any other name.
        {u"a.partial.jpg", 5, {{3, 1}}, FileSaveState::Saved, "a.partial.jpg", ""},
        {u"a.jpg", 3 * ClusterBytes, {{3, 1}}, FileSaveState::Partial, "a.partial_000.jpg",
         "its clusters hold 1024 of 3072 bytes"},
        // No clusters at all: no empty file is left looking like the file.
        {u"gone.jpg", 5000, {}, FileSaveState::Failed, "", "no clusters are known for its 5000 bytes"},
    };
    for (const Case& c : cases) Add(m_root.get(), c.name, c.size, c.runs);
    // Statistics are recomputed after the files are added, so the sums include them.
    Root()->RecomputeStatistics();
    NodeStatistics stats;
    // Each file counts the smaller of its size and its clusters: 2048, 1024, 2048, 5 and 1024,
    // while gone.jpg, with no runs to bound it, counts its 5000.
    Root()->GetStatistics(stats);
    // The free-space check and the totals believe the clusters, not the damaged sizes.
    EXPECT_EQ(stats.totalSize, 2 * ClusterBytes + ClusterBytes + 2 * ClusterBytes + 5 + ClusterBytes + 5000);

    const TreeJobResult r = Save(m_device);
    EXPECT_EQ(r.status, RecoverWritten);
    std::set<std::string> expectedEntries;
    ASSERT_EQ(r.files.size(), cases.size());
    for (const Case& c : cases) {
        // Source paths start at the root's children with a leading slash and no Root.
        const std::string source = "/" + Utf16ToUtf8(c.name);
        SCOPED_TRACE(source);
        const SavedFile* f = FileFrom(r.files, source);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->outcome, c.outcome);
        EXPECT_EQ(f->why, c.why);
        // size is the declared size, not what was kept.
        EXPECT_EQ(f->size, c.size);
        if (c.kept.empty()) {
            EXPECT_TRUE(f->savedPath.empty());
            continue;
        }
        expectedEntries.insert(c.kept);
        EXPECT_EQ(f->savedPath, "Root/" + c.kept);
        const Bytes kept = ReadFile(m_dest + "/Root/" + c.kept);
        // Expected cuts to the declared size, so each kept file is exactly what its clusters hold.
        EXPECT_EQ(kept, Expected(c.runs, c.size));
        EXPECT_EQ(f->bytesWritten, kept.size());
        EXPECT_EQ(f->sha256, Sha256Of(m_dest + "/Root/" + c.kept));
    }
    EXPECT_EQ(Entries(m_dest + "/Root"), expectedEntries);
    EXPECT_EQ(r.counts.filesSaved, 2u);
    EXPECT_EQ(r.counts.filesPartial, 3u);
    EXPECT_EQ(r.counts.filesFailed, 1u);
}

TEST_F(RecoveryWriterTest, RunsOutsideTheDeviceAreCountedApartFromReadErrors) {
    // The device has 1024 sectors: cluster 600 lies past its end, the next start past any sector.
    Add(m_root.get(), u"outside.bin", 3 * ClusterBytes, {{2, 1}, {600, 1}, {INT64_MAX - 1, 1}});
    Add(m_root.get(), u"bad.bin", 2 * ClusterBytes, {{20, 2}});
    CFaultyDevice faulty(m_device, {FirstSector + 20 * SectorsPerCluster + 1});

    const TreeJobResult r = Save(faulty);
    // Four outside sectors: cluster 600 starts at sector 1204, past the end, and the run near
    // INT64_MAX adds its two.
    EXPECT_EQ(r.counts.outsideSectors, 4u);
    EXPECT_EQ(r.counts.filesWithOutsideRuns, 1u);
    EXPECT_EQ(r.counts.unreadableSectors, 1u);
    EXPECT_EQ(r.counts.filesWithReadErrors, 1u);
    const SavedFile* outside = FileFrom(r.files, "/outside.bin");
    ASSERT_NE(outside, nullptr);
    EXPECT_EQ(outside->outsideSectors, 4u);
    EXPECT_EQ(outside->unreadableSectors, 0u);
    Bytes expected = Expected({{2, 1}}, ClusterBytes);
    // Outside clusters read as zeros up to the full size, and the file keeps its own name.
    expected.resize(3 * ClusterBytes, 0);
    EXPECT_EQ(ReadFile(m_dest + "/Root/outside.bin"), expected);
}

TEST_F(RecoveryWriterTest, AnInterruptedSaveLeavesOnlyWholeOrPartialFilesAndTellsOfEach) {
    constexpr uint64_t Size = (96 + 4096) * ClusterBytes;  // several write pieces each
    std::vector<std::vector<DataRun>> runs;
    for (int i = 0; i < 4; ++i) {
        runs.push_back({{int64_t(2 + i), 96}, {SparseRunStart, 4096}});
        Add(m_root.get(), u"f" + std::u16string(1, char16_t(u'0' + i)) + u".bin", Size, runs.back());
    }
    // Cancels once a little over two files' bytes have been written.
    class CancelAfter : public CRecorder {
    public:
        // Counts first, then cancels once the total exceeds two whole files plus one byte, which
        // happens while the third file is written.
        int BytesDone(uint64_t bytes) override {
            CRecorder::BytesDone(bytes);
            return bytesDone > 2 * Size + 1 ? RecoverCancel : 0;
        }
    } recorder;
    const TreeJobResult r = Save(m_device, &recorder);
    EXPECT_EQ(r.status, RecoverCancelled);
    // Three records: two saved and the cancelled one partial; the fourth file is never started.
    ASSERT_EQ(r.files.size(), 3u);
    std::set<std::string> told;
    for (const SavedFile& f : r.files) {
        SCOPED_TRACE(f.sourcePath);
        ASSERT_FALSE(f.savedPath.empty());
        told.insert(f.savedPath.substr(std::strlen("Root/")));
        const std::string path = m_dest + "/" + f.savedPath;
        const Bytes kept = ReadFile(path);
        EXPECT_EQ(f.sha256, Sha256Of(path));
        // sourcePath is "/fN.bin", so character 2 is the file's digit.
        const size_t index = static_cast<size_t>(f.sourcePath[2] - '0');
        if (f.outcome == FileSaveState::Saved) {
            EXPECT_EQ(kept, Expected(runs[index], Size));
        } else {
            EXPECT_EQ(f.outcome, FileSaveState::Partial);
            EXPECT_NE(f.savedPath.find(".partial.bin"), std::string::npos);
            EXPECT_LT(kept.size(), Size);
            // The partial copy is a prefix of what the runs hold.
            EXPECT_EQ(kept, Expected(runs[index], kept.size()));
            EXPECT_EQ(f.why.rfind("the save was cancelled after ", 0), 0u) << f.why;
        }
    }
    // Every file on the disk is told of, and none of them is cut short under its own name.
    EXPECT_EQ(Entries(m_dest + "/Root"), told);
    EXPECT_EQ(r.counts.filesSaved, 2u);
    EXPECT_EQ(r.counts.filesPartial, 1u);
}

}  // namespace
}  // namespace quarra
