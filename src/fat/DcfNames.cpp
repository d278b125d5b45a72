/*
 * Puts back the first letter of deleted camera pictures whose short name shows '#' in its place.
 * Nothing is done unless the folder's own name passes IsDcfFolderName. Every file name the folder
 * knows is gathered, and the upper-cased four-character prefixes of its non-placeholder DCF names
 * are collected. Each deleted placeholder whose letters 2 to 4 fit exactly one prefix takes that
 * prefix's first letter, in the case of its other letters. A name already known is never given out
 * a second time.
 */
#include "fat/DcfNames.h"

#include <vector>

#include "model/FileNode.h"
#include "model/IFileProperties.h"
#include "model/MyFileProperties.h"
#include "model/NameRestoredState.h"

namespace quarra {
namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsPrefixChar(char16_t c) {
    const char16_t u = Upper(c);
    return (u >= u'A' && u <= u'Z') || IsDigit(u) || u == u'_';
}

}  // namespace

bool IsDcfFolderName(std::u16string_view name) {
    if (name.size() != 8) return false;
    // First character '#' or 1 to 9, then two digits: '100CANON' and '#23ABCDE' pass, while
    // '099CANON' fails on its first character.
    if (!(name[0] == u'#' || (name[0] >= u'1' && name[0] <= u'9')) || !IsDigit(name[1]) || !IsDigit(name[2]))
        return false;
    for (size_t i = 3; i < 8; ++i)
        if (!IsPrefixChar(name[i])) return false;
    return true;
}

namespace {

// "IMG_0001.JPG": the prefix's letters from `from` on, then four digits, then the extension or nothing.
bool IsDcfFile(std::u16string_view name, size_t from) {
    // Eight characters, optionally followed by '.' and more: 'IMG_0001' and 'IMG_0001.JPG' pass,
    // while 'IMG_00001.JPG' fails.
    if (name.size() < 8 || (name.size() > 8 && name[8] != u'.')) return false;
    for (size_t i = from; i < 4; ++i)
        if (!IsPrefixChar(name[i])) return false;
    for (size_t i = 4; i < 8; ++i)
        if (!IsDigit(name[i])) return false;
    return true;
}

bool SameLetters(std::u16string_view a, std::u16string_view b) {
    for (size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

}  // namespace

void RestoreDcfFirstLetters(CFileNode* folder, const std::set<std::u16string>& entryNames) {
    const IFileProperties* own = folder ? folder->GetFileProperties() : nullptr;
    if (!own || !IsDcfFolderName(own->GetName())) return;
    // Copied so that the live names and restored names added below stay local to this call.
    std::set<std::u16string> names = entryNames;
    std::vector<CFileNode*> placeholders;
    for (CFileNode* child = folder->GetFirstChild(); child; child = child->GetNextSibling()) {
        const IFileProperties* p = child->GetFileProperties();
        if (!p || (p->GetAttributes() & FileAttrDirectory)) continue;
        const std::u16string_view name = p->GetName();
        names.insert(std::u16string(name));
        if (!name.empty() && name[0] == u'#' && (p->GetState() & FileStateDeleted) && IsDcfFile(name, 1))
            placeholders.push_back(child);
    }
    std::set<std::u16string> prefixes;
    for (const std::u16string& name : names) {
        if (name.empty() || name[0] == u'#' || !IsDcfFile(name, 0)) continue;
        std::u16string prefix = name.substr(0, 4);
        for (char16_t& c : prefix) c = Upper(c);
        prefixes.insert(prefix);
    }
    if (prefixes.empty()) return;
    for (CFileNode* node : placeholders) {
        auto* p = dynamic_cast<CMyFileProperties*>(node->GetFileProperties());
        if (!p) continue;
        std::u16string name = p->GetName();
        const std::u16string* fit = nullptr;
        int fits = 0;
        // Letters 2 to 4 are compared without regard to case: '#MG_0007.JPG' fits both 'IMG_' and
        // 'JMG_' when both occur, fits becomes 2, and the name is left as it is.
        for (const std::u16string& prefix : prefixes)
            if (SameLetters(std::u16string_view(prefix).substr(1), std::u16string_view(name).substr(1, 3)))
                fit = &prefix, ++fits;
        if (fits != 1) continue;
        // The other letters tell the case the entry was shown in.
        bool lower = false;
        for (size_t i = 1; i < 4; ++i) lower = lower || (name[i] >= u'a' && name[i] <= u'z');
        const char16_t first = (*fit)[0];
        // '#mg_0007.jpg' with prefix 'IMG_' becomes 'img_0007.jpg'; digits and '_' never make the
        // letter lower case.
        name[0] = lower && first >= u'A' && first <= u'Z' ? char16_t(first - u'A' + u'a') : first;
        // A live file of that name already: the counter began again, and the name is no longer this one's.
        if (names.count(name)) continue;
        p->SetName(name);
        p->AddState(FileStateNameRestored);
        // Keeps a later placeholder from being given the same restored name.
        names.insert(name);
    }
}

}  // namespace quarra
