/*
 * Searches a file tree for the files that meet the user's conditions, and supplies helpers for
 * states and Windows-style file times. SearchFilter combines a name mask, which always applies,
 * with optional type, date, size, state and encrypted-file conditions chosen by bits in
 * conditions. SearchFiles walks everything under location and collects the nodes that pass, which
 * excludes folders and file-system nodes. With autoSelect it also checks each match through root.
 * File times are 100-nanosecond ticks counted from 1601.
 */
#include "scanflow/FileSearch.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "scanflow/FileSelection.h"

namespace quarra {

namespace {

// One tick is 100 ns.
constexpr uint64_t TicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr uint64_t UnixEpochSeconds = 11644473600ULL;

SearchParameters Ordered(SearchParameters p) {
    // A reversed date range is swapped, so from is never after to.
    if (p.dateFrom > p.dateTo) std::swap(p.dateFrom, p.dateTo);
    return p;
}

// Creation and access times are chosen by field; any other value uses the last write time. An
// invalid time fails, and both bounds are inclusive.
bool TimeWithin(const IFileProperties& p, int field, uint64_t from, uint64_t to) {
    uint64_t time = 0;
    int valid = 0;
    switch (field) {
    case DateCreated: valid = ValidCreationTime, time = p.GetCreationTime(); break;
    case DateAccessed: valid = ValidLastAccessTime, time = p.GetLastAccessTime(); break;
    default: valid = ValidLastWriteTime, time = p.GetLastWriteTime(); break;
    }
    return (p.GetValidMask() & valid) && from <= time && time <= to;
}

}  // namespace

// m_parameters must be declared before the other members, since their initialisers read it. A
// plain mask such as "photo" matches names that contain it (wholeName off, trailing mode 2).
SearchFilter::SearchFilter(const SearchParameters& parameters)
    : m_parameters(Ordered(parameters)),
      m_name(m_parameters.mask.empty() ? u"*" : m_parameters.mask, m_parameters.caseSensitive, false, 2),
      m_type(m_parameters.typeExtensions),
      m_encrypted(m_parameters.includeEncrypted ? -1 : FileAttrEncrypted) {}

bool SearchFilter::Matches(const CFileNode& node) const {
    const IFileProperties* p = node.GetFileProperties();
    if (p == nullptr) return false;
    const SearchParameters& s = m_parameters;
    // m_encrypted holds FileAttrEncrypted here, so it matches files carrying that attribute; files
    // without valid attributes are never excluded.
    if ((s.conditions & SearchByOther) && !s.includeEncrypted && m_encrypted.Matches(*p)) return false;
    if (!m_name.Matches(*p)) return false;
    if ((s.conditions & SearchByType) && !m_type.Matches(*p)) return false;
    if ((s.conditions & SearchByDate) && !TimeWithin(*p, s.dateField, s.dateFrom, s.dateTo)) return false;
    if (s.conditions & SearchBySize) {
        if (!(p->GetValidMask() & ValidSize)) return false;
        const uint64_t size = p->GetSize();
        // With threshold 1000, a 1000-byte file passes both relations: at most means size <=
        // threshold, and any other relation means size >= threshold.
        if (s.sizeRelation == SizeAtMost ? size > s.sizeThreshold : size < s.sizeThreshold) return false;
    }
    if ((s.conditions & SearchByState) && !MatchesStates(node, s.states)) return false;
    return true;
}

std::vector<CFileNode*> SearchFiles(const SearchParameters& parameters, CFileSystemNode* root) {
    std::vector<CFileNode*> found;
    if (parameters.location == nullptr) return found;
    const SearchFilter filter(parameters);
    // Depth-first in child order with a stack of next siblings: a deep tree costs no call stack.
    std::vector<CFileNode*> stack;
    if (CFileNode* first = parameters.location->GetFirstChild()) stack.push_back(first);
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        // The sibling is pushed before the child, so the child is popped first and the walk visits
        // each node before the nodes after it.
        if (CFileNode* next = node->GetNextSibling()) stack.push_back(next);
        if (CFileNode* child = node->GetFirstChild()) stack.push_back(child);
        const IFileProperties* p = node->GetFileProperties();
        // Skipped nodes are still descended, because their children were already pushed.
        if (p == nullptr || (p->GetAttributes() & FileAttrDirectory) || node->IsFileSystemNode()) continue;
        if (!filter.Matches(*node)) continue;
        // Only unchecked matches are toggled, so existing checks stay set.
        if (parameters.autoSelect && root != nullptr && p->GetCheckState() != CheckStateChecked)
            root->SetSubtreeCheckState(node, false, CheckStateToggle);
        found.push_back(node);
    }
    return found;
}

// One category is picked, with carved taking precedence over lost, lost over deleted, and existing
// as the default; damaged and partial are added to it. A deleted, damaged file therefore has
// StateDeleted | StateDamaged. A missing or invalid state counts as 0.
bool MatchesStates(const CFileNode& node, uint32_t states) {
    const IFileProperties* p = node.GetFileProperties();
    const uint16_t state = p && (p->GetValidMask() & ValidState) ? p->GetState() : 0;
    uint32_t has = StateExisting;
    if (IsCarved(node))
        has = StateCarved;
    else if (state & FileStateLostItem)
        has = StateLost;
    else if (state & FileStateDeleted)
        has = StateDeleted;
    if (state & FileStateDamaged) has |= StateDamaged;
    if (state & FileStatePartial) has |= StatePartial;
    return (has & states) != 0;
}

// Names add to states without clearing it, and matching is case-sensitive. Parsing stops at the
// first unknown name, which goes into unknown, leaving the bits of earlier names set.
bool ParseStateList(const std::string& list, uint32_t& states, std::string& unknown) {
    static const std::pair<const char*, uint32_t> names[] = {{"existing", StateExisting}, {"deleted", StateDeleted},
                                                             {"lost", StateLost},         {"carved", StateCarved},
                                                             {"damaged", StateDamaged},   {"partial", StatePartial}};
    for (const std::string& name : SplitList(list)) {
        bool known = false;
        for (const auto& [text, bit] : names) {
            if (name == text) {
                states |= bit;
                known = true;
            }
        }
        if (!known) {
            unknown = name;
            return false;
        }
    }
    return true;
}

uint64_t FileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    // system_clock counts from 1970, so the 1601 offset is added in ticks.
    return UnixEpochSeconds * TicksPerSecond + static_cast<uint64_t>(ticks);
}

uint64_t FileTimeDaysBefore(uint64_t now, unsigned days) {
    // One day is 864,000,000,000 ticks; a span larger than now gives 0 instead of wrapping.
    const uint64_t span = uint64_t{days} * 86400 * TicksPerSecond;
    return now > span ? now - span : 0;
}

// Each month counts as 30 days.
uint64_t FileTimeMonthsBefore(uint64_t now, unsigned months) { return FileTimeDaysBefore(now, months * 30); }

}  // namespace quarra
