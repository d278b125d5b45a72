#pragma once

namespace quarra {

class CFileNode;

// Camera folders (100CANON ... 999xxxxx) name their pictures with a four-character prefix and four
// digits. A deleted short name lost its first letter to '#'; where the files beside it in such a folder,
// live or deleted, show exactly one prefix that fits its other three letters, that prefix's first letter
// is put back and the file is marked FileStateNameRestored. Otherwise the placeholder stays.
void RestoreDcfFirstLetters(CFileNode* folder);

}  // namespace quarra
