/*
 * Builds FAT test volumes by running the recipe script into one temporary folder per process,
 * loads each image with its tab-separated manifest, and gives tests helpers to compare a scanned
 * file tree with that manifest. Image caches each result by name, failed builds included, and
 * QUARRA_LOAD_FAT_IMAGE turns a failed build into a skipped test. Find, Child and DeletedName
 * resolve a manifest path below a folder. ExpectFiles then checks each matching entry's size,
 * write time, state bit, and the bytes ReadFile gets back through the device.
 */
#pragma once
// Test volumes built by tools/fat/make-fat-images.sh, and helpers to compare a built tree with them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/IDataRunList.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra::fattest {

// One manifest line. original names the source file in the image folder, and "-" there skips the
// content checks. mtime is in Unix seconds, or -1 when the field is empty or "-".
struct ManifestEntry {
    std::string state;  // live, deleted, namedonly, lostdir
    std::string path;   // on the volume, '/'-separated, UTF-8
    std::string original;
    int64_t mtime = -1;
};

// Result of one recipe run. ok is set only when both the image bytes and the manifest are
// non-empty; otherwise skipReason says why.
struct BuiltImage {
    bool ok = false;
    std::string skipReason;
    std::string dir;
    std::vector<ManifestEntry> manifest;
    std::vector<uint8_t> bytes;
};

// One temporary folder per test process, removed when the process ends.
inline std::string ImageDir() {
    // The destructor removes the folder and everything in it when the static below is destroyed at
    // process exit. If mkdtemp fails, the path stays empty and nothing is removed.
    struct TempDir {
        std::string path;
        TempDir() {
            char tmpl[] = "/tmp/quarra-fat-XXXXXX";
            const char* d = mkdtemp(tmpl);
            path = d ? d : "";
        }
        ~TempDir() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static const TempDir dir;
    return dir.path;
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // The file is opened at its end so that tellg gives the size; a file that cannot be opened
    // yields an empty vector.
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

// Builds (once per process) and loads one image of the recipe.
inline const BuiltImage& Image(const std::string& name) {
    static std::map<std::string, BuiltImage> cache;
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    // The entry is inserted before the build runs, so a failed recipe is cached and later calls
    // return its skip reason without running the script again. std::map keeps the returned
    // reference valid across later inserts.
    BuiltImage& img = cache[name];
    img.dir = ImageDir();
    const std::string script = std::string(QUARRA_SOURCE_DIR) + "/tools/fat/make-fat-images.sh";
    const std::string cmd = "'" + script + "' '" + img.dir + "' " + name + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    if (rc != 0) {
        img.skipReason = (WIFEXITED(rc) && WEXITSTATUS(rc) == 77)
                             ? "mkfs.fat or mtools is not installed (package dosfstools, mtools)"
                             : "the FAT image recipe failed: " + cmd;
        return img;
    }
    img.bytes = ReadWholeFile(img.dir + "/" + name + ".img");
    std::ifstream m(img.dir + "/" + name + ".manifest");
    for (std::string line; std::getline(m, line);) {
        std::stringstream ss(line);
        ManifestEntry e;
        std::string mt;
        std::getline(ss, e.state, '\t');
        std::getline(ss, e.path, '\t');
        std::getline(ss, e.original, '\t');
        std::getline(ss, mt, '\t');
        e.mtime = (mt.empty() || mt == "-") ? -1 : std::stoll(mt);
        img.manifest.push_back(e);
    }
    img.ok = !img.bytes.empty() && !img.manifest.empty();
    if (!img.ok) img.skipReason = "the FAT image recipe wrote nothing";
    return img;
}

#define QUARRA_LOAD_FAT_IMAGE(var, name)                              \
    const ::quarra::fattest::BuiltImage& var = ::quarra::fattest::Image(name); \
    if (!var.ok) GTEST_SKIP() << var.skipReason

// The lead byte gives the count n of continuation bytes and its payload bits, and each
// continuation byte adds six bits. A sequence cut off by the end of the string keeps the bits read
// so far. For example, C3 A9 gives n=1 and 0x03, then (0x03<<6)|0x29 = U+00E9.
inline std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        uint32_t c = uint8_t(s[i]);
        int n = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        c &= n == 0 ? 0x7F : n == 1 ? 0x1F : n == 2 ? 0x0F : 0x07;
        for (int k = 1; k <= n && i + k < s.size(); ++k) c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
        i += n + 1;
        // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

inline std::string Utf8(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// What a name reads as once deleted: names stored only as 8.3 lose their first letter to '#'.
inline std::string DeletedName(const std::string& component) {
    // A name counts as stored only as 8.3 when it has 1 to 12 characters and a base of 1 to 8
    // before the first dot. It needs an extension of at most 3, or no dot and at most 8
    // characters, and only upper-case letters, digits, '_' and '.'. So PHOTO.JPG reads as
    // #HOTO.JPG, while Photo.jpg and LONGNAME1.TXT stay unchanged.
    bool shortOnly = !component.empty() && component.size() <= 12;
    size_t dot = component.find('.');
    if (dot != std::string::npos && (dot == 0 || dot > 8 || component.size() - dot - 1 > 3)) shortOnly = false;
    if (dot == std::string::npos && component.size() > 8) shortOnly = false;
    for (char c : component)
        if (!(std::isupper(uint8_t(c)) || std::isdigit(uint8_t(c)) || c == '_' || c == '.')) shortOnly = false;
    return shortOnly ? "#" + component.substr(1) : component;
}

inline std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream ss(path);
    for (std::string p; std::getline(ss, p, '/');)
        if (!p.empty()) parts.push_back(p);
    return parts;
}

inline CFileNode* Child(CFileNode* folder, const std::u16string& name) {
    for (CFileNode* c = folder ? folder->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
        if (c->GetFileProperties() && c->GetFileProperties()->GetName() == name) return c;
    return nullptr;
}

// Follows a path of names below folder; deleted components are looked up under their deleted name.
inline CFileNode* Find(CFileNode* folder, const std::vector<std::string>& parts, bool deleted) {
    // The exact name is tried first at each level, so live parent folders of a deleted file still
    // match. An empty path returns folder itself.
    for (const std::string& p : parts) {
        CFileNode* next = Child(folder, Utf16(p));
        if (!next && deleted) next = Child(folder, Utf16(DeletedName(p)));
        folder = next;
        if (!folder) return nullptr;
    }
    return folder;
}

inline std::string Describe(CFileNode* folder, int depth = 0) {
    std::string out;
    for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) {
        const IFileProperties* p = c->GetFileProperties();
        out += std::string(size_t(depth) * 2, ' ') + (p ? Utf8(p->GetName()) : "?") + " state=" +
               std::to_string(p ? p->GetState() : 0) + " size=" + std::to_string(p ? p->GetSize() : 0) + "\n";
        out += Describe(c, depth + 1);
    }
    return out;
}

// The file's bytes as its runs give them, read through the device.
inline std::vector<uint8_t> ReadFile(IStorageDev& dev, CFileNode* node) {
    std::vector<uint8_t> out;
    uint64_t first = 0;
    uint32_t spc = 0;
    IFileProperties* p = node->GetFileProperties();
    if (!p || !p->GetDataRunList() || !node->GetPartitionLocation(first, spc) || spc == 0) return out;
    IDataRunList* runs = p->GetDataRunList();
    std::vector<uint8_t> cluster(size_t(spc) * SectorSize);
    for (const DataRun* r = runs->First(); r && out.size() < p->GetSize(); r = runs->Next())
        for (uint64_t k = 0; k < r->length && out.size() < p->GetSize(); ++k) {
            // Cluster start+k of a run is read at sector first + (start + k) × spc, one whole
            // cluster at a time, until the size is reached. Any failed read empties the result.
            if (!dev.ReadSectors(cluster.data(), first + (uint64_t(r->start) + k) * spc, spc)) return {};
            out.insert(out.end(), cluster.begin(), cluster.end());
        }
    // The last cluster is cut back to the file size: a 5000-byte file with 4096-byte clusters
    // reads 8192 bytes and keeps 5000.
    if (out.size() > p->GetSize()) out.resize(p->GetSize());
    return out;
}

inline std::vector<uint8_t> Original(const BuiltImage& img, const ManifestEntry& e) {
    return ReadWholeFile(img.dir + "/" + e.original);
}

// The time is first rounded down to an even second, since FAT keeps times in two-second steps. A
// fixed offset is then added and the result scaled to 100-nanosecond units, so 1001 and 1000 give
// the same value.
inline uint64_t FileTimeOf(int64_t unixSeconds) {
    return uint64_t(unixSeconds / 2 * 2 + 11644473600LL) * 10000000ULL;
}

// Checks every file of the manifest whose state is in `states` below folder: found by name, and
// unless named-only, with its size, last write time and bytes.
inline void ExpectFiles(IStorageDev& dev, const BuiltImage& img, CFileNode* folder, const std::set<std::string>& states,
                        std::function<std::vector<std::string>(const ManifestEntry&)> pathOf = {}) {
    for (const ManifestEntry& e : img.manifest) {
        if (!states.count(e.state)) continue;
        const auto parts = pathOf ? pathOf(e) : Split(e.path);
        CFileNode* node = Find(folder, parts, e.state != "live");
        // ASSERT_NE returns from ExpectFiles only, so the calling test goes on after a missing
        // file.
        ASSERT_NE(node, nullptr) << e.state << " " << e.path << " not found in\n" << Describe(folder);
        // Named-only entries, and entries with no source file, are checked for presence alone.
        if (e.state == "namedonly" || e.original == "-") continue;
        const IFileProperties* p = node->GetFileProperties();
        const auto original = Original(img, e);
        EXPECT_EQ(p->GetSize(), original.size()) << e.path;
        EXPECT_EQ(p->GetLastWriteTime(), FileTimeOf(e.mtime)) << e.path;
        // Bit 0x01 of the state must be set exactly for the entries that are not live.
        EXPECT_EQ(p->GetState() & 0x01, e.state == "live" ? 0 : 1) << e.path;
        EXPECT_TRUE(ReadFile(dev, node) == original) << e.path << ": bytes differ";
    }
}

}  // namespace quarra::fattest
