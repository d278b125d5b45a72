#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quarra {

// Result of FindTypeIdByExtension for an extension of no known type.
constexpr int NoFileType = -1;
// Type ids run from 1 to this value.
constexpr int MaxFileTypeId = 100;

enum FileTypeGroup : int {
    FileGroupMultimedia = 0,
    FileGroupGraphics,
    FileGroupDocuments,
    FileGroupArchives,
    FileGroupEmail,
    FileGroupDatabases,
    FileGroupCount,
};

struct FileTypeEntry {
    int typeId;
    std::u16string displayText;
    std::u16string extension;  // upper case, without the dot
};

struct FileTypeGroupEntries {
    std::u16string name;
    std::vector<FileTypeEntry> entries;  // in table order
};

// The carvable file types, in six groups. Texts are those of the language at first use.
class CFileTypeTable {
public:
    CFileTypeTable();

    const std::vector<FileTypeGroupEntries>& GetGroups() const { return m_groups; }
    // Empty when the table has no such type.
    std::u16string GetExtension(int typeId) const;
    std::u16string GetDisplayText(int typeId) const;
    // Case-insensitive, with or without a leading dot. Besides the table's own extensions the usual
    // alternative spellings are known (JPEG and JFIF as JPG, TIFF as TIF, HTML as HTM, M2TS as MTS, ...).
    int FindTypeIdByExtension(std::u16string_view extension) const;
    void AppendAllTypes(std::vector<int>& list) const;
    void AppendGroupTypes(int group, std::vector<int>& list) const;

private:
    const FileTypeEntry* Find(int typeId) const;

    std::vector<FileTypeGroupEntries> m_groups;
};

// Ours: the camera raw formats (CR2 ... MOS), shown together as one family where files are grouped.
bool IsCameraRawType(int typeId);

// The process-wide table, built on first use.
const CFileTypeTable& GetFileTypeTable();

}  // namespace quarra
