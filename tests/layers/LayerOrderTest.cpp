/*
 * Checks the src/ layering by parsing sources and build files directly rather than through the
 * compiler. LayerOf gives a folder's 1-based layer and UseRuleBroken compares two folders' layers.
 * IncludedPath pulls the path out of a preprocessor include line, and IncludeRuleBroken applies
 * the folder rule to that path. The first test pins the rule down with fixed lines. The others
 * walk every source file, scan each folder's CMakeLists.txt for linked libraries, and compare the
 * top-level QUARRA_LAYERS list with kLayers. Both walks count their cross-folder hits, so a walk
 * that reads nothing fails instead of passing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// Keeps the folders of src/ in their layers: a folder uses only itself and the layers below it, and
// folders of one layer (peers) never use each other. The order here is the one the build follows.
namespace {

namespace fs = std::filesystem;

// Bottom to top.
const std::vector<std::vector<std::string>> kLayers = {
    {"platform"}, {"storage", "log"}, {"model"},      {"scan"},      {"fat", "ntfs", "raw"},
    {"recovery"}, {"partsearch"},     {"scanflow"},   {"cli", "ui"},
};

// 1 for the bottom layer; nothing for a folder in no layer.
std::optional<size_t> LayerOf(std::string_view folder) {
    // Linear scan returning index plus one; for example, "raw" sits in kLayers[4] and so gets
    // layer 5.
    for (size_t i = 0; i < kLayers.size(); ++i) {
        if (std::find(kLayers[i].begin(), kLayers[i].end(), folder) != kLayers[i].end()) return i + 1;
    }
    return std::nullopt;
}

std::string Describe(std::string_view folder) {
    const std::optional<size_t> layer = LayerOf(folder);
    // Folders missing from kLayers still get a readable label, so failure messages can name them.
    if (!layer) return std::string(folder) + " (in no layer)";
    std::string text = std::string(folder) + " (layer " + std::to_string(*layer) + ":";
    // Lists every folder of the layer, the folder itself included, giving text like "raw (layer 5:
    // fat ntfs raw)".
    for (const std::string& peer : kLayers[*layer - 1]) text += " " + peer;
    return text + ")";
}

// Why `from` may not use `to`; nothing when it may.
std::optional<std::string> UseRuleBroken(const std::string& from, const std::string& to) {
    // Self-use is allowed before any layer lookup, so even a folder in no layer may include its
    // own files.
    if (from == to) return std::nullopt;
    const std::optional<size_t> a = LayerOf(from), b = LayerOf(to);
    const std::string both = Describe(from) + " uses " + Describe(to);
    // An unplaced folder on either side is a break whatever the direction, so a new folder cannot
    // slip in unlisted.
    if (!a || !b) return both + ": every folder must have its place in the layers";
    if (*a == *b) return both + ": peers of one layer may not use each other";
    // Only a strictly higher layer using a lower one reaches the final nullopt.
    if (*a < *b) return both + ": a lower layer may not use a higher one";
    return std::nullopt;
}

// The path an #include line names and whether it was quoted; nothing for any other line.
std::optional<std::pair<std::string, bool>> IncludedPath(std::string_view line) {
    // Whitespace is skipped before '#' and again before "include", so "  #  include" parses. A
    // commented-out include starts with '/' and is rejected here.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos || line[i] != '#') return std::nullopt;
    i = line.find_first_not_of(" \t", i + 1);
    // substr clamps at the end of the view, so a line ending right after '#' compares unequal
    // instead of throwing.
    if (i == std::string_view::npos || line.substr(i, 7) != "include") return std::nullopt;
    i = line.find_first_not_of(" \t", i + 7);
    // Only quoted or angle-bracket forms count; an include through a macro name yields nothing.
    if (i == std::string_view::npos || (line[i] != '"' && line[i] != '<')) return std::nullopt;
    const bool quoted = line[i] == '"';
    // The closing delimiter must match the opening one; an unterminated path yields nothing.
    const size_t end = line.find(quoted ? '"' : '>', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    // Returns the text between the delimiters, for example ("fat/FATTable.h", true).
    return std::make_pair(std::string(line.substr(i + 1, end - i - 1)), quoted);
}

// Why a line of a file in src/<folder>/ breaks the layers; nothing when it does not. A quoted path
// without a folder is a file of the same folder; <...> paths count only when they name one of ours.
std::optional<std::string> IncludeRuleBroken(const std::string& folder, std::string_view line) {
    const auto included = IncludedPath(line);
    if (!included) return std::nullopt;
    const auto& [path, quoted] = *included;
    const size_t slash = path.find('/');
    // No slash means a same-folder quoted file or a bare system header such as <vector>; both
    // pass.
    if (slash == std::string::npos) return std::nullopt;
    // The first path segment is taken as the folder, for example "sys" from <sys/stat.h>.
    const std::string target = path.substr(0, slash);
    // Angle includes are ignored unless their first segment is one of kLayers. A quoted include
    // into an unknown folder such as "gui/..." still goes on to UseRuleBroken and fails there.
    if (!quoted && !LayerOf(target)) return std::nullopt;
    // "model/../recovery/X.h" would pass for model while reaching recovery.
    if (path.find("..") != std::string::npos) return Describe(folder) + " climbs folders through \"" + path + "\"";
    // The rule's reason gets the offending path appended, so a failure shows exactly which include
    // broke it.
    if (auto broken = UseRuleBroken(folder, target)) return *broken + " through \"" + path + "\"";
    return std::nullopt;
}

// The environment variable overrides the compiled-in path, letting the same binary check another
// tree.
fs::path SourceDir() {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return fs::path(root ? root : QUARRA_SOURCE_DIR);
}

// Only the direct subfolders of src/ are listed. They are sorted because directory_iterator order
// is unspecified, which keeps failure order stable.
std::vector<std::string> SourceFolders() {
    std::vector<std::string> folders;
    for (const fs::directory_entry& e : fs::directory_iterator(SourceDir() / "src")) {
        if (e.is_directory()) folders.push_back(e.path().filename().string());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// extension() includes the dot, so ".h" matches. CMakeLists.txt and other files are skipped by the
// walk.
bool IsSourceFile(const fs::path& p) {
    static const std::vector<std::string> kEndings = {".h", ".hpp", ".cpp", ".cc", ".inc"};
    return std::find(kEndings.begin(), kEndings.end(), p.extension().string()) != kEndings.end();
}

// Reads the whole file in binary mode, so line endings reach the callers unchanged.
std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The words of `set(NAME ...)` in a CMake file.
std::vector<std::string> CMakeList(const fs::path& file, const std::string& name) {
    // Only the first "set(NAME " with exactly one space after the name is found; a newline right
    // after the name does not match.
    const std::string text = ReadText(file);
    const size_t at = text.find("set(" + name + " ");
    if (at == std::string::npos) return {};
    // Skips "set(" (4 characters), the name and the space; with QUARRA_LAYERS (13 characters),
    // begin is at + 18.
    const size_t begin = at + name.size() + 5;
    // Takes text up to the first ')'. If there is none, npos - begin is huge, and substr clamps it
    // to the end of the text.
    std::istringstream words(text.substr(begin, text.find(')', begin) - begin));
    std::vector<std::string> list;
    for (std::string w; words >> w;) list.push_back(w);
    return list;
}

// Fixed lines covering each allowed and each broken kind, so a change to the parsing or the rule
// shows up here before the tree walk.
TEST(LayerOrder, RuleCatchesEveryKindOfBreak) {
    struct Case {
        const char* folder;
        const char* line;
        bool broken;
    };
    const Case cases[] = {
        {"fat", "#include \"model/FileNode.h\"", false},
        {"fat", "#include \"fat/FATTable.h\"", false},
        {"fat", "#include \"FATTable.h\"", false},
        {"raw", "  #  include \"raw/analysers/picture/PictureBytes.h\"", false},
        {"storage", "#include <vector>", false},
        {"storage", "#include <sys/stat.h>", false},
        {"fat", "// #include \"ntfs/NtfsBytes.h\"", false},
        {"cli", "#include \"platform/Sysfs.h\"", false},
        {"fat", "#include \"ntfs/NtfsBytes.h\"", true},
        {"raw", "#include \"fat/FATDirEntry.h\"", true},
        {"storage", "#include \"log/Log.h\"", true},
        {"log", "#include \"storage/IStorageDev.h\"", true},
        {"model", "#include \"scan/ScanStatistics.h\"", true},
        {"platform", "#include \"storage/ByteView.h\"", true},
        {"cli", "#include \"ui/MainWindow.h\"", true},
        {"scanflow", "#include \"partsearch/LostPartitionSearcher.h\"", false},
        {"partsearch", "#include \"fat/FATBootSector.h\"", false},
        {"partsearch", "#include \"scanflow/ScanSession.h\"", true},
        {"scan", "#include \"model/../recovery/RecoveryWriter.h\"", true},
        {"storage", "#include <model/FileNode.h>", true},
        {"scan", "#include \"gui/Window.h\"", true},
        {"gui", "#include \"storage/IStorageDev.h\"", true},
    };
    for (const Case& c : cases) {
        // The trace names the folder and line of any failing case.
        SCOPED_TRACE(std::string(c.folder) + ": " + c.line);
        EXPECT_EQ(IncludeRuleBroken(c.folder, c.line).has_value(), c.broken);
    }
    // value_or keeps a missed break from throwing bad_optional_access; the empty message then
    // fails the substring check.
    const std::string message = IncludeRuleBroken("raw", "#include \"recovery/Lznt1.h\"").value_or("");
    EXPECT_THAT(message, testing::HasSubstr("raw (layer 5: fat ntfs raw) uses recovery (layer 6: recovery)"));
}

// Scans every source file under each src/ folder and reports each breaking include with its file
// and line number.
TEST(LayerOrder, EveryIncludeUnderSrcFollowsTheLayers) {
    const fs::path src = SourceDir() / "src";
    ASSERT_TRUE(fs::is_directory(src)) << src;
    size_t acrossFolders = 0;
    for (const std::string& folder : SourceFolders()) {
        // EXPECT rather than ASSERT, so the folder is still scanned. Its includes of other folders
        // then report too, since an unplaced folder breaks the rule.
        EXPECT_TRUE(LayerOf(folder)) << "src/" << folder << " is in no layer: give it its place in kLayers";
        // Recursive, so nested folders such as raw/analysers/... are judged under their top
        // folder's name.
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(src / folder)) {
            if (!e.is_regular_file() || !IsSourceFile(e.path())) continue;
            std::istringstream lines(ReadText(e.path()));
            size_t number = 0;
            // getline splits on '\n' only. A trailing '\r' is harmless because the closing
            // delimiter is found before it.
            for (std::string line; std::getline(lines, line);) {
                ++number;
                if (const auto included = IncludedPath(line)) {
                    // With no slash, find returns npos and substr keeps the whole name, such as
                    // "FATTable.h"; LayerOf rejects it, so it is not counted.
                    const std::string target = included->first.substr(0, included->first.find('/'));
                    if (target != folder && LayerOf(target)) ++acrossFolders;
                }
                // Paths are reported relative to the source root with a line number, so each
                // failure points at one line.
                if (auto broken = IncludeRuleBroken(folder, line))
                    ADD_FAILURE() << fs::relative(e.path(), SourceDir()).string() << ":" << number << ": " << *broken;
            }
        }
    }
    // Guards the walk itself: the tree is full of includes of lower layers.
    EXPECT_GT(acrossFolders, 100u);
}

// Reads each src/<folder>/CMakeLists.txt and checks that every layered library it names is the
// folder itself or lies lower.
TEST(LayerOrder, LibrariesLinkOnlyLowerLayers) {
    size_t links = 0;
    for (const std::string& folder : SourceFolders()) {
        const fs::path file = SourceDir() / "src" / folder / "CMakeLists.txt";
        if (!fs::exists(file)) continue;
        std::istringstream lines(ReadText(file));
        size_t number = 0;
        for (std::string line; std::getline(lines, line);) {
            ++number;
            // Every occurrence on the line is checked; searching from at + 1 moves past the
            // current one.
            for (size_t at = line.find("quarra_"); at != std::string::npos; at = line.find("quarra_", at + 1)) {
                size_t end = at + 7;
                // Collects identifier characters after the 7-character prefix. The unsigned char
                // cast keeps isalnum defined for bytes above 127.
                while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
                    ++end;
                // "quarra_storage" gives "storage"; "quarra_library" gives "library", which no
                // layer holds, so it is skipped.
                const std::string target = line.substr(at + 7, end - at - 7);
                if (!LayerOf(target)) continue;  // quarra_library, quarra_warnings, ...
                // Self-links are checked but not counted, so the guard below measures only
                // cross-folder links.
                if (target != folder) ++links;
                if (auto broken = UseRuleBroken(folder, target))
                    ADD_FAILURE() << "src/" << folder << "/CMakeLists.txt:" << number << ": " << *broken
                                  << " through quarra_" << target;
            }
        }
    }
    EXPECT_GT(links, 10u);  // guards the reading itself
}

// Checks that the build's layer list names the same folders as kLayers, in an order that never
// puts a higher layer first.
TEST(LayerOrder, BuildListsTheLayersInTheSameOrder) {
    const std::vector<std::string> listed = CMakeList(SourceDir() / "CMakeLists.txt", "QUARRA_LAYERS");
    ASSERT_FALSE(listed.empty()) << "no set(QUARRA_LAYERS ...) in the top-level CMakeLists.txt";
    std::vector<std::string> expected;
    // Flattens kLayers bottom to top into one list of folder names.
    for (const auto& layer : kLayers) expected.insert(expected.end(), layer.begin(), layer.end());
    // Sorted copies compare the two lists as sets of names, separately from the order check below.
    std::vector<std::string> sortedListed = listed, sortedExpected = expected;
    std::sort(sortedListed.begin(), sortedListed.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedListed, sortedExpected) << "QUARRA_LAYERS and the layers of this test name other folders";
    // Adjacent pairs only; EXPECT_LE lets peers of one layer appear in either order.
    for (size_t i = 1; i < listed.size(); ++i) {
        const auto below = LayerOf(listed[i - 1]), above = LayerOf(listed[i]);
        if (!below || !above) continue;  // named above already
        EXPECT_LE(*below, *above) << "QUARRA_LAYERS lists " << Describe(listed[i - 1]) << " before "
                                  << Describe(listed[i]);
    }
}

}  // namespace
