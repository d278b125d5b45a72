#pragma once
#include <set>
#include <string>
#include <string_view>

namespace quarra {

class CFileNode;

// "100CANON": three digits from 100 on, then five characters; a deleted folder shows '#' first.
bool IsDcfFolderName(std::u16string_view name);

// Camera folders (100CANON ... 999xxxxx) name their pictures with a four-character prefix and four
// digits. A deleted short name lost its first letter to '#'; where the files beside it in such a folder,
// live or deleted, show exactly one prefix that fits its other three letters, that prefix's first letter
// is put back and the file is marked FileStateNameRestored. Otherwise the placeholder stays.
// entryNames: the names of every entry the folder's directory holds, listed or not (live files are left
// out of a tree of deleted files only).
void RestoreDcfFirstLetters(CFileNode* folder, const std::set<std::u16string>& entryNames);

}  // namespace quarra
