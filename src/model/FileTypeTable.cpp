/*
 * Builds the table of recognised file types. Each row ties a type id to a group, an upper-case
 * extension and a string-table entry for its display text. The constructor resolves every group
 * name and display text through GetString once and files the rows into per-group lists in table
 * order; all lookups then scan those lists linearly. Extension lookups fall back to a list of
 * alternative spellings that map onto existing type ids. GetFileTypeTable hands out one shared
 * instance, built on its first call.
 */
#include "model/FileTypeTable.h"

#include "model/StringTable.h"

namespace quarra {
namespace {

// group indexes the per-group lists and must be in 0..FileGroupCount-1; textId is resolved through
// GetString when the table is built.
struct Row {
    int group;
    int typeId;
    const char16_t* extension;
    int textId;
};

// Rows keep this order within their group, and ids need not ascend (Graphics starts with 34, then
// 4). Type ids and extensions should be unique, because Find and FindTypeIdByExtension return the
// first match.
constexpr Row kRows[] = {
    {FileGroupMultimedia, 1, u"3GP", 110},   {FileGroupMultimedia, 5, u"ASF", 111},
    {FileGroupMultimedia, 6, u"AU", 112},    {FileGroupMultimedia, 7, u"AVI", 113},
    {FileGroupMultimedia, 35, u"MID", 114},  {FileGroupMultimedia, 39, u"MOV", 115},
    {FileGroupMultimedia, 40, u"MP3", 116},  {FileGroupMultimedia, 41, u"MP4", 117},
    {FileGroupMultimedia, 57, u"SWF", 118},  {FileGroupMultimedia, 62, u"WAV", 119},
    {FileGroupGraphics, 34, u"MAX", 121},    {FileGroupGraphics, 4, u"AI", 123},
    {FileGroupGraphics, 8, u"BMP", 124},     {FileGroupGraphics, 10, u"CDR", 125},
    {FileGroupGraphics, 13, u"CMX", 127},    {FileGroupGraphics, 21, u"DWG", 130},
    {FileGroupGraphics, 22, u"DXF", 131},    {FileGroupGraphics, 23, u"EMF", 132},
    {FileGroupGraphics, 24, u"EPS", 133},    {FileGroupGraphics, 26, u"FH11", 134},
    {FileGroupGraphics, 27, u"GIF", 135},    {FileGroupGraphics, 32, u"JPG", 137},
    {FileGroupGraphics, 46, u"PNG", 138},    {FileGroupGraphics, 49, u"PSD", 139},
    {FileGroupGraphics, 59, u"TIF", 143},    {FileGroupDocuments, 20, u"DOC", 144},
    {FileGroupDocuments, 11, u"CHM", 161},   {FileGroupDocuments, 30, u"HTM", 146},
    {FileGroupDocuments, 42, u"MPP", 148},   {FileGroupDocuments, 44, u"ONE", 149},
    {FileGroupDocuments, 45, u"PDF", 150},   {FileGroupDocuments, 47, u"PPT", 151},
    {FileGroupDocuments, 48, u"PUB", 152},   {FileGroupDocuments, 55, u"RTF", 153},
    {FileGroupDocuments, 61, u"VSD", 155},   {FileGroupDocuments, 66, u"XLS", 158},
    {FileGroupArchives, 9, u"CAB", 160},     {FileGroupArchives, 28, u"GZ", 163},
    {FileGroupArchives, 53, u"RAR", 165},    {FileGroupArchives, 58, u"TAR", 166},
    {FileGroupArchives, 67, u"ZIP", 167},    {FileGroupEmail, 18, u"DBX", 168},
    {FileGroupEmail, 51, u"PST", 169},       {FileGroupDatabases, 2, u"ADP", 170},
    {FileGroupDatabases, 36, u"MDB", 171},
    // Ours: what today's phones, cameras and camcorders write (type ids 68 and up, texts 2001 and up).
    {FileGroupGraphics, 68, u"HEIC", 2001},  {FileGroupGraphics, 69, u"AVIF", 2002},
    {FileGroupGraphics, 70, u"WEBP", 2003},  {FileGroupGraphics, 71, u"CR2", 2004},
    {FileGroupGraphics, 72, u"CR3", 2005},   {FileGroupGraphics, 73, u"CRW", 2006},
    {FileGroupGraphics, 74, u"NEF", 2007},   {FileGroupGraphics, 75, u"NRW", 2008},
    {FileGroupGraphics, 76, u"ARW", 2009},   {FileGroupGraphics, 77, u"SR2", 2010},
    {FileGroupGraphics, 78, u"DNG", 2011},   {FileGroupGraphics, 79, u"ORF", 2012},
    {FileGroupGraphics, 80, u"RW2", 2013},   {FileGroupGraphics, 81, u"RAF", 2014},
    {FileGroupGraphics, 82, u"PEF", 2015},   {FileGroupGraphics, 83, u"SRW", 2016},
    {FileGroupGraphics, 84, u"X3F", 2017},   {FileGroupGraphics, 85, u"MRW", 2018},
    {FileGroupGraphics, 86, u"IIQ", 2019},   {FileGroupGraphics, 87, u"3FR", 2020},
    {FileGroupGraphics, 88, u"ERF", 2021},   {FileGroupGraphics, 89, u"KDC", 2022},
    {FileGroupGraphics, 90, u"MOS", 2023},   {FileGroupMultimedia, 91, u"MTS", 2024},
    {FileGroupMultimedia, 92, u"MPG", 2025}, {FileGroupMultimedia, 93, u"MKV", 2026},
    {FileGroupMultimedia, 94, u"WEBM", 2027}, {FileGroupMultimedia, 95, u"M4A", 2028},
    {FileGroupMultimedia, 96, u"M4V", 2029}, {FileGroupMultimedia, 97, u"FLAC", 2030},
    {FileGroupMultimedia, 98, u"OGG", 2031}, {FileGroupMultimedia, 99, u"AAC", 2032},
    {FileGroupMultimedia, 100, u"AMR", 2033},
};

// Entry i is the name text of group i, so the order must follow the group codes.
constexpr int kGroupNames[FileGroupCount] = {StrGroupMultimedia, StrGroupGraphics, StrGroupDocuments,
                                             StrGroupArchives,   StrGroupEmail,    StrGroupDatabases};

// Other spellings in common use for the same formats; the table's own extension wins.
struct Alias {
    const char16_t* extension;
    int typeId;
};
// Each alias must name a type id that exists in kRows. Aliases are tried only after no table
// extension matched. Example: "jpeg" gives 32, the same as "JPG".
constexpr Alias kAliases[] = {
    {u"JPEG", 32}, {u"JPE", 32},  {u"JFIF", 32}, {u"JFI", 32},  {u"TIFF", 59}, {u"HTML", 30},
    {u"MIDI", 35}, {u"QT", 39},   {u"WMV", 5},   {u"WMA", 5},   {u"EPSF", 24}, {u"3GPP", 1},
    {u"TGZ", 28},  {u"HEIF", 68}, {u"M2TS", 91}, {u"M2T", 91},  {u"MPEG", 92}, {u"VOB", 92},
    {u"OGA", 98},  {u"OGV", 98},
};

// Only ASCII letters are folded; every other character must match exactly.
char16_t AsciiUpper(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// The second argument must already be upper case, as every table and alias extension is. Example:
// "Jpg" matches "JPG"; "JPGX" fails on size.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view upper) {
    if (a.size() != upper.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != upper[i]) return false;
    return true;
}

}  // namespace

// The group lists are created before any row is filed, since rows index them by group.
CFileTypeTable::CFileTypeTable() : m_groups(FileGroupCount) {
    for (int group = 0; group < FileGroupCount; ++group) m_groups[group].name = GetString(kGroupNames[group]);
    for (const Row& row : kRows)
        m_groups[row.group].entries.push_back({row.typeId, GetString(row.textId), row.extension});
}

const FileTypeEntry* CFileTypeTable::Find(int typeId) const {
    // Groups are searched in order and the first match wins; an unknown id gives null.
    for (const auto& group : m_groups)
        for (const auto& entry : group.entries)
            if (entry.typeId == typeId) return &entry;
    return nullptr;
}

std::u16string CFileTypeTable::GetExtension(int typeId) const {
    const FileTypeEntry* entry = Find(typeId);
    // An unknown id gives an empty string, as does GetDisplayText.
    return entry ? entry->extension : std::u16string();
}

std::u16string CFileTypeTable::GetDisplayText(int typeId) const {
    const FileTypeEntry* entry = Find(typeId);
    return entry ? entry->displayText : std::u16string();
}

int CFileTypeTable::FindTypeIdByExtension(std::u16string_view extension) const {
    // One leading dot is dropped, so ".jpg" and "jpg" both give 32. "" and "." give NoFileType,
    // and "tar.gz" matches nothing.
    if (!extension.empty() && extension.front() == u'.') extension.remove_prefix(1);
    if (extension.empty()) return NoFileType;
    for (const auto& group : m_groups)
        for (const auto& entry : group.entries)
            if (EqualsIgnoringCase(extension, entry.extension)) return entry.typeId;
    // Example: "TIFF" is in no row but matches an alias and gives 59.
    for (const Alias& alias : kAliases)
        if (EqualsIgnoringCase(extension, alias.extension)) return alias.typeId;
    return NoFileType;
}

void CFileTypeTable::AppendAllTypes(std::vector<int>& list) const {
    // Appends without clearing, in group order and then row order.
    for (const auto& group : m_groups)
        for (const auto& entry : group.entries) list.push_back(entry.typeId);
}

void CFileTypeTable::AppendGroupTypes(int group, std::vector<int>& list) const {
    // A group outside the range leaves the list unchanged.
    if (group < 0 || group >= FileGroupCount) return;
    for (const auto& entry : m_groups[group].entries) list.push_back(entry.typeId);
}

const CFileTypeTable& GetFileTypeTable() {
    // A function-local static is built once, on the first call (thread-safe since C++11); later
    // calls return the same table.
    static const CFileTypeTable table;
    return table;
}

// Covers ids 71 to 90, the rows CR2 through MOS; HEIC, AVIF and WEBP (68 to 70) are not included.
bool IsCameraRawType(int typeId) { return typeId >= 71 && typeId <= 90; }

}  // namespace quarra
