// A FAT32 card as today's cameras and phones leave it (raw files, HEIC, AVCHD clips), made by mkfs.fat and
// mtools, some files deleted: the default photo mode keeps every one of them with its name and bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/FileTypeTable.h"
#include "ntfs/NtfsFixture.h"
#include "scanflow/ExistingFileSystem.h"
#include "scanflow/FileSelection.h"
#include "scanflow/FileTypeFilter.h"
#include "scanflow/ScanSession.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

// The stream is binary, so every byte comes back as written; the vector is built straight from the
// stream buffer.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Bytes no analyser takes for a header, different for every file.
std::vector<uint8_t> Filler(size_t size, uint32_t seed) {
    std::vector<uint8_t> out(size);
    for (auto& b : out) {
        // A linear congruential step, with bits 16 and up taken as the byte; for seed 1 the state
        // becomes 1103527590, which shifts to 16838, giving 198 as the first byte.
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return out;
}

// Each read starts at the count of bytes already gathered and asks for up to 4096 more; a zero or
// negative result ends the loop, so a failed read shows up as content shorter than expected.
std::vector<uint8_t> ReadWhole(const ScanSession& session, const CFileNode& node) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        const int64_t n = session.ReadFileContents(node, out.size(), buffer.data(), buffer.size());
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

std::string Lower(std::string text) {
    // The cast to unsigned char keeps std::tolower from receiving a negative value for bytes above
    // 127.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One file to put on the card: its path, whether it is removed once all files are copied, whether
// the default mode must keep it, and its content.
struct CardFile {
    std::string path;  // on the card, below its root
    bool deleted;
    bool photoMode;  // kept by the default mode
    std::vector<uint8_t> bytes;
};

TEST(CameraCardTypes, TheDefaultModeKeepsRawHeicAndAvchdFilesLiveAndDeleted) {
    if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v mdel >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
    // Twelve files have types the default mode keeps and two do not; every extension is spelled as
    // a camera or phone writes it, upper or lower case.
    std::vector<CardFile> files = {
        {"DCIM/IMG_0001.CR2", true, true, {}},      {"DCIM/IMG_0002.CR2", false, true, {}},
        {"DCIM/IMG_1234.HEIC", true, true, {}},     {"DCIM/IMG_1235.heic", false, true, {}},
        {"PRIVATE/clip.MTS", true, true, {}},       {"PRIVATE/00001.m2ts", false, true, {}},
        {"DCIM/DSC_0003.NEF", true, true, {}},      {"DCIM/P1000004.RW2", false, true, {}},
        {"DCIM/PXL_0005.dng", true, true, {}},      {"Music/track.flac", true, true, {}},
        {"Movies/screen.webm", false, true, {}},    {"Movies/holiday.MKV", true, true, {}},
        {"notes.txt", false, false, {}},            {"DCIM/old index.dat", true, false, {}},
    };
    // mkdtemp replaces the XXXXXX in place, so tmpl then holds the new directory's name.
    char tmpl[] = "/tmp/quarra-cameracard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string img = (dir / "card.img").string();
    // FAT32 wants 65525 clusters at least: 34 MB in sectors of one cluster each.
    std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8 TZ=UTC; mkfs.fat --invariant -F 32 -s 1 -C '" +
                         img + "' 34000; mmd -i '" + img + "' ::/DCIM ::/PRIVATE ::/Music ::/Movies; ";
    // All removals run in one mdel after every copy, so each deleted file was first written in
    // full.
    std::string deletions;
    for (size_t i = 0; i < files.size(); ++i) {
        CardFile& f = files[i];
        // Sizes grow by 1537 bytes per file, from 1000 for the first to 20981 for the fourteenth,
        // and each file has its own seed, so each content is distinct and can find its node by
        // bytes alone.
        f.bytes = Filler(1000 + 1537 * i, uint32_t(i + 1));
        const fs::path local = dir / ("f" + std::to_string(i));
        std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
        script += "mcopy -i '" + img + "' '" + local.string() + "' '::/" + f.path + "'; ";
        if (f.deleted) deletions += " '::/" + f.path + "'";
    }
    script += "mdel -i '" + img + "'" + deletions;
    const int made = std::system(("bash -c \"" + script + "\" >/dev/null 2>&1").c_str());
    // The image is read and the directory removed before the result is checked, so a failed recipe
    // still leaves nothing behind.
    const std::vector<uint8_t> bytes = ReadAll(img);
    fs::remove_all(dir);
    ASSERT_EQ(made, 0) << "the FAT32 recipe failed";

    // The scan runs on the image held in memory as a volume, and detection looks at offset 0.
    CMemoryStorageDevice device(bytes, DevTypeVolume);
    FileSystemInfo info;
    ASSERT_TRUE(DetectFileSystem(info, device, 0));
    ASSERT_EQ(info.fileSystemType, int(FsTypeFat32));
    // Default ScanOptions means the default mode is the one under test; Wait blocks until the scan
    // has finished.
    ScanSession session(GetSearchSettings());
    ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{info.fileSystemType}));
    ASSERT_TRUE(session.Start(ScanOptions{}));
    session.Wait();
    ASSERT_EQ(session.State(), SessionState::Ready);
    ASSERT_NE(session.Tree(), nullptr);

    // Every file the FAT reader lists, by its content.
    std::multimap<std::vector<uint8_t>, std::string> listed;
    std::map<std::string, const CFileNode*> byPath;
    for (const auto& [path, node] : test::PathMap(session.Tree())) {
        // Nodes with children and nodes of type FsTypeRaw are passed over, so only leaf entries
        // listed by the file system reader are matched.
        if (node->GetFirstChild() != nullptr || node->GetFileSystemType() == FsTypeRaw) continue;
        listed.emplace(ReadWhole(session, *node), path);
        byPath[path] = node;
    }
    for (const CardFile& f : files) {
        SCOPED_TRACE(f.path);
        // A multimap keeps repeated contents apart, so a file listed twice gives a count of two
        // and fails the check below.
        const auto range = listed.equal_range(f.bytes);
        const auto count = std::distance(range.first, range.second);
        if (!f.photoMode) {
            EXPECT_EQ(count, 0) << "a file of no picture, video or audio type is not kept";
            continue;
        }
        ASSERT_EQ(count, 1);
        const std::string& path = range.first->second;
        const std::string name = f.path.substr(f.path.rfind('/') + 1);
        ASSERT_GE(path.size(), name.size());
        // A deleted short name loses its first letter and the case flags of its long spelling.
        if (f.deleted)
            EXPECT_EQ(Lower(path.substr(path.size() - (name.size() - 1))), Lower(name.substr(1))) << path;
        else
            EXPECT_EQ(path.substr(path.size() - name.size()), name) << path;
        const CFileNode* node = byPath.at(path);
        const int type = TypeIdOfFileName(std::u16string(node->GetFileProperties()->GetName()));
        // The added rows have ids from 68 up, the same bound the next test uses to pick them.
        EXPECT_GT(type, 67) << "one of the added rows";
        const uint16_t state = node->GetFileProperties()->GetState();
        // The deleted flag on the node must match whether the file was removed on the card.
        EXPECT_EQ((state & FileStateDeleted) != 0, f.deleted) << path;
    }
}

// Every added type, on each file system a card or a disk comes with, built by the real tools: the
// default mode keeps each file, live and deleted, with its name and its bytes. Files fit in one
// cluster, so a deleted one is whole even where its chain is cleared.
class AddedTypesOnFileSystem : public ::testing::TestWithParam<const char*> {};

TEST_P(AddedTypesOnFileSystem, DefaultModeKeepsEveryAddedTypeLiveAndDeletedWithItsName) {
    const std::string fs = GetParam();
    char tmpl[] = "/tmp/quarra-typedcard-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // Every file goes under DCIM inside the files directory, which the card script copies onto the
    // new image.
    fs::create_directories(dir / "files" / "DCIM");
    struct Written {
        std::string name;
        int typeId;
        bool deleted;
        std::vector<uint8_t> bytes;
    };
    std::vector<Written> written;
    std::ofstream deleteList(dir / "delete");
    for (const auto& group : GetFileTypeTable().GetGroups())
        for (const FileTypeEntry& e : group.entries) {
            // Rows below 68 are the older types; only the added ones get files here.
            if (e.typeId < 68) continue;
            const std::string ext(e.extension.begin(), e.extension.end());
            for (const bool deleted : {false, true}) {
                // Each row gets a kept_ file and a gone_ file whose extension is in lower case, so
                // a type must be known by either spelling; sizes step by 89 bytes and seeds start
                // at 7, so no two contents match.
                Written w{(deleted ? "gone_" : "kept_") + std::to_string(e.typeId) + "." + (deleted ? Lower(ext) : ext),
                          e.typeId, deleted, Filler(1000 + 89 * written.size(), uint32_t(written.size() + 7))};
                std::ofstream(dir / "files" / "DCIM" / w.name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
                // The delete list gives paths below the files directory, one per line.
                if (deleted) deleteList << "DCIM/" << w.name << "\n";
                written.push_back(std::move(w));
            }
        }
    deleteList.close();
    // Two files for each id from 68 to MaxFileTypeId; the count matches only if each id in that
    // range has exactly one row.
    ASSERT_EQ(written.size(), size_t(2 * (MaxFileTypeId - 67)));
    const std::string img = (dir / "card.img").string();
    // QUARRA_SOURCE_DIR joins the quoted literals at compile time, giving the script path inside
    // single quotes.
    const int rc = std::system(("'" QUARRA_SOURCE_DIR "/tools/cards/make-card.sh' " + fs + " '" + (dir / "files").string() +
                                "' '" + (dir / "delete").string() + "' '" + img + "' >/dev/null 2>&1")
                                   .c_str());
    const std::vector<uint8_t> bytes = ReadAll(img);
    fs::remove_all(dir);
    // Exit status 77 from the script means the needed tools or privileges are absent, so the case
    // is skipped instead of failed.
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "the " << fs << " tools, root, loop devices or FUSE missing";
    ASSERT_EQ(rc, 0) << "the " << fs << " recipe failed";

    CMemoryStorageDevice device(bytes, DevTypeVolume);
    FileSystemInfo info;
    ASSERT_TRUE(DetectFileSystem(info, device, 0));
    ScanSession session(GetSearchSettings());
    ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{info.fileSystemType}));
    ASSERT_TRUE(session.Start(ScanOptions{}));
    session.Wait();
    ASSERT_EQ(session.State(), SessionState::Ready);
    ASSERT_NE(session.Tree(), nullptr);

    // Keyed by content in a plain map, so a later node with the same bytes replaces an earlier
    // one.
    std::map<std::vector<uint8_t>, std::pair<std::string, const CFileNode*>> listed;
    for (const auto& [path, node] : test::PathMap(session.Tree()))
        if (node->GetFirstChild() == nullptr && node->GetFileSystemType() != FsTypeRaw)
            listed[ReadWhole(session, *node)] = {path, node};
    for (const Written& w : written) {
        SCOPED_TRACE(w.name);
        // This exFAT reader lists deleted files only.
        if (fs == "exfat" && !w.deleted) continue;
        const auto found = listed.find(w.bytes);
        ASSERT_NE(found, listed.end()) << "not kept, or not with its bytes";
        const std::string& path = found->second.first;
        // For a path with no slash, rfind gives npos, and adding one wraps to 0, so the whole path
        // is the name.
        const std::string name = path.substr(path.rfind('/') + 1);
        // A deleted FAT entry loses its name's first letter.
        if (fs == "fat32" && w.deleted)
            EXPECT_EQ(Lower(name.substr(1)), Lower(w.name.substr(1))) << path;
        else
            EXPECT_EQ(name, w.name) << path;
        const CFileNode& node = *found->second.second;
        // The type must come back from the name as listed, so a changed or lost extension fails
        // here.
        EXPECT_EQ(TypeIdOfFileName(std::u16string(node.GetFileProperties()->GetName())), w.typeId) << path;
        EXPECT_EQ((node.GetFileProperties()->GetState() & FileStateDeleted) != 0, w.deleted) << path;
    }
}

// Each file system runs the same test, and the card script builds each kind of card.
INSTANTIATE_TEST_SUITE_P(Cards, AddedTypesOnFileSystem, ::testing::Values("fat32", "exfat", "ntfs"));

// --type takes the added extensions and their other spellings; the usage text lists them.
TEST(CameraCardTypes, TypeListsKnowTheAddedTypes) {
    std::set<int> types;
    std::string unknown;
    // Names match in any case, and the empty item between the two commas is skipped without
    // failing; five names give five distinct ids.
    ASSERT_TRUE(ParseTypeList("cr2,HEIC,m2ts,mpeg,,jpg", types, unknown)) << unknown;
    EXPECT_EQ(types, (std::set<int>{71, 68, 91, 92, 32}));
    types.clear();
    // An unknown name makes the parse fail and is handed back in unknown.
    EXPECT_FALSE(ParseTypeList("heic,cr", types, unknown));
    EXPECT_EQ(unknown, "cr");

    // Commas at both ends let every entry, the first and last included, be found as ",ext,", and
    // stop "cr" from matching inside "cr2".
    const std::string known = "," + KnownExtensions() + ",";
    for (const char* extension : {"jpg", "mp4", "heic", "avif", "webp", "cr2", "cr3", "nef", "arw", "dng", "3fr", "mos",
                                  "mts", "mpg", "mkv", "webm", "m4a", "m4v", "flac", "ogg", "aac", "amr"})
        EXPECT_NE(known.find("," + std::string(extension) + ","), std::string::npos) << extension;
    // Aliases are accepted, not listed.
    EXPECT_EQ(known.find(",m2ts,"), std::string::npos);
}

}  // namespace
}  // namespace quarra
