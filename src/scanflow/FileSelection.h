#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"

namespace quarra {

// Which found files to save. Every criterion that is set must hold; an empty selection takes all.
struct FileSelection {
    std::set<int> types{};  // type ids by extension (carved files by their type)
    bool deleted = false;   // deleted and lost files only
    bool carved = false;    // files found by their content only
    bool existing = false;  // files that still exist on their file system only
    bool skipDamaged = false;  // leave out pictures that do not decode to their end
    std::string pathGlob{};  // fnmatch pattern on the path below the file system
    uint64_t minSize = 0;
    uint64_t maxSize = UINT64_MAX;
    std::u16string nameMask{};  // a file-name mask ("IMG_*.JPG"), in any case; empty: any name
    // Last write time (FILETIME), both ends included; a file without one (carved) passes only the
    // full range.
    uint64_t modifiedFrom = 0;
    uint64_t modifiedTo = UINT64_MAX;
    uint32_t states = 0;  // SearchState bits: any of them; 0: any state
};

// Found by its content: carved, or listed in a "Raw Files" tree.
bool IsCarved(const CFileNode& node);

// Path of a node below its file-system root, "/" separated, names as found (UTF-8).
std::string PathBelowFileSystem(const CFileNode& node);

bool MatchesSelection(const CFileNode& node, const FileSelection& selection);

// Checks exactly the files the selection takes, then brings folder states and totals up to date.
void SelectFiles(CFileSystemNode& top, const FileSelection& selection);

// A pattern fnmatch can use: not empty, every '[' closed. An invalid one would match nothing.
bool IsValidPattern(const std::string& pattern);

// The items of a comma-separated list, empty ones left out.
std::vector<std::string> SplitList(const std::string& list);

// Type ids of a comma-separated list of extensions ("jpg,cr2,PDF"); false with the first unknown
// name in unknown.
bool ParseTypeList(const std::string& list, std::set<int>& types, std::string& unknown);

// Every extension the file-type table knows, lower case, comma separated, in table order.
std::string KnownExtensions();

}  // namespace quarra
