#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"
#include "scanflow/FileFilter.h"
#include "scanflow/FileNameMask.h"

namespace quarra {

// Which conditions of a search are set.
enum SearchCondition : uint32_t {
    SearchByType = 0x1,
    SearchByDate = 0x2,
    SearchBySize = 0x4,
    SearchByOther = 0x8,  // case sensitivity and encrypted files as chosen
    SearchByState = 0x10,
};

// Which time a date condition looks at.
enum SearchDateField : int { DateModified = 1, DateCreated = 2, DateAccessed = 4 };
enum SearchSizeRelation : int { SizeAtMost = 1, SizeAtLeast = 2 };
// States a state condition takes (any of them). A file is existing, deleted, lost or carved; damaged
// and partial files are also any of those.
enum SearchState : uint32_t {
    StateExisting = 0x1,
    StateDeleted = 0x2,
    StateLost = 0x4,
    StateCarved = 0x8,
    StateDamaged = 0x10,  // a picture or clip whose data do not hold together to its end
    StatePartial = 0x20,  // only part of its data could be proven
};

// What the search dialog collects (and the command line's criteria).
struct SearchParameters {
    std::u16string mask = u"*";
    bool autoSelect = false;
    CFileNode* location = nullptr;  // its descendants are searched
    uint32_t conditions = 0;
    std::u16string typeExtensions = u"*";
    std::u16string typeName = u"*";
    int dateField = DateModified;
    uint64_t dateFrom = 0;  // FILETIME, both ends included
    uint64_t dateTo = 0;
    int sizeRelation = SizeAtMost;
    uint64_t sizeThreshold = 0;  // bytes
    bool caseSensitive = false;
    bool includeEncrypted = true;
    uint32_t states = 0;  // SearchState bits, for SearchByState
};

// Decides for one node whether it meets every condition of a search.
class SearchFilter {
public:
    explicit SearchFilter(const SearchParameters& parameters);
    bool Matches(const CFileNode& node) const;

private:
    SearchParameters m_parameters;
    FileNameMask m_name;
    FileTypeMask m_type;
    CFileAttributeFilter m_encrypted;
};

// The files below parameters.location that the filter takes, in depth-first child order (folders
// are searched through, never listed). With autoSelect each is checked through root, which keeps
// folder states and totals current.
std::vector<CFileNode*> SearchFiles(const SearchParameters& parameters, CFileSystemNode* root);

// Whether a file is in any of the states (SearchState bits).
bool MatchesStates(const CFileNode& node, uint32_t states);
// SearchState bits of a comma-separated list ("deleted,carved"); false with the first unknown name.
bool ParseStateList(const std::string& list, uint32_t& states, std::string& unknown);

// Days and months of the date choices "in last N ...", counted back from now (FILETIME).
uint64_t FileTimeDaysBefore(uint64_t now, unsigned days);
uint64_t FileTimeMonthsBefore(uint64_t now, unsigned months);
// The current time as a FILETIME.
uint64_t FileTimeNow();

}  // namespace quarra
