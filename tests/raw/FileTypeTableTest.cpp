/*
 * Checks the shared file type table and two smaller pieces it depends on: the string table's
 * translation overrides, and the found file set keyed by start sector. The table tests check that
 * the groups list their rows in table order, that texts and extensions can be looked up both ways,
 * and that the 33 added rows follow the original 45 without clashing. The translation test clears
 * its override before it ends, so later string lookups see the untranslated texts again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <set>

#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/StringTable.h"

namespace quarra {
namespace {

// AppendGroupTypes gives a group's ids in row order, not sorted: graphics start with 34 and the
// added ids 68 to 90 come after every original row.
TEST(FileTypeTable, GroupsKeepTableOrder) {
    const CFileTypeTable& table = GetFileTypeTable();
    std::vector<int> graphics;
    table.AppendGroupTypes(FileGroupGraphics, graphics);
    // The original rows first, then the added ones.
    EXPECT_EQ(graphics, (std::vector<int>{34, 4, 8, 10, 13, 21, 22, 23, 24, 26, 27, 32, 46, 49, 59, 68, 69, 70, 71,
                                          72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90}));
    std::vector<int> multimedia;
    table.AppendGroupTypes(FileGroupMultimedia, multimedia);
    // Multimedia holds 10 original rows and the 10 added ids 91 to 100, which is 20 in all.
    EXPECT_EQ(multimedia, (std::vector<int>{1, 5, 6, 7, 35, 39, 40, 41, 57, 62, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100}));

    std::vector<int> all;
    // AppendAllTypes puts the groups one after another, with multimedia first.
    table.AppendAllTypes(all);
    // There are 78 rows: the original 45, plus 23 added graphics and 10 added multimedia rows.
    ASSERT_EQ(all.size(), 78u);
    EXPECT_EQ(all.front(), 1);   // first multimedia row
    // Multimedia fills indices 0 to 19, so index 20 is the first graphics row, 34.
    EXPECT_EQ(all[20], 34);      // graphics follow the twenty multimedia rows
    EXPECT_EQ(all.back(), 36);   // last database row

    std::vector<int> none;
    // FileGroupCount is one past the last group, and asking for it must add nothing.
    table.AppendGroupTypes(FileGroupCount, none);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(table.GetGroups()[FileGroupDatabases].name, u"Databases and Financials");
}

TEST(FileTypeTable, TextsAndExtensions) {
    const CFileTypeTable& table = GetFileTypeTable();
    EXPECT_EQ(table.GetDisplayText(32), u"JPEG Graphics file(.jpg.jpeg)");
    EXPECT_EQ(table.GetExtension(32), u"JPG");
    EXPECT_EQ(table.GetExtension(26), u"FH11");
    EXPECT_EQ(table.GetDisplayText(11), u"CHM file(.chm)");
    // Types an analyser may report but the table does not list.
    EXPECT_EQ(table.GetExtension(54), u"");
    // Id 0 has no row, so the lookup yields an empty text rather than an error.
    EXPECT_EQ(table.GetDisplayText(0), u"");
}

// The types added beyond the original 45: their ids and texts stay clear of the original ranges.
TEST(FileTypeTable, AddedRowsOfTodaysCamerasAndPhones) {
    const CFileTypeTable& table = GetFileTypeTable();
    // Each row gives the group that must hold the id, and the exact extension and text expected
    // there.
    const struct {
        int group;
        int typeId;
        std::u16string_view extension;
        std::u16string_view text;
    } rows[] = {
        {FileGroupGraphics, 68, u"HEIC", u"HEIC image file(.heic)"},
        {FileGroupGraphics, 69, u"AVIF", u"AVIF image file(.avif)"},
        {FileGroupGraphics, 70, u"WEBP", u"WebP image file(.webp)"},
        {FileGroupGraphics, 71, u"CR2", u"Canon raw image file(.cr2)"},
        {FileGroupGraphics, 72, u"CR3", u"Canon raw image file(.cr3)"},
        {FileGroupGraphics, 73, u"CRW", u"Canon raw image file(.crw)"},
        {FileGroupGraphics, 74, u"NEF", u"Nikon raw image file(.nef)"},
        {FileGroupGraphics, 75, u"NRW", u"Nikon raw image file(.nrw)"},
        {FileGroupGraphics, 76, u"ARW", u"Sony raw image file(.arw)"},
        {FileGroupGraphics, 77, u"SR2", u"Sony raw image file(.sr2)"},
        {FileGroupGraphics, 78, u"DNG", u"Digital Negative raw image file(.dng)"},
        {FileGroupGraphics, 79, u"ORF", u"Olympus raw image file(.orf)"},
        {FileGroupGraphics, 80, u"RW2", u"Panasonic raw image file(.rw2)"},
        {FileGroupGraphics, 81, u"RAF", u"Fujifilm raw image file(.raf)"},
        {FileGroupGraphics, 82, u"PEF", u"Pentax raw image file(.pef)"},
        {FileGroupGraphics, 83, u"SRW", u"Samsung raw image file(.srw)"},
        {FileGroupGraphics, 84, u"X3F", u"Sigma raw image file(.x3f)"},
        {FileGroupGraphics, 85, u"MRW", u"Minolta raw image file(.mrw)"},
        {FileGroupGraphics, 86, u"IIQ", u"Phase One raw image file(.iiq)"},
        {FileGroupGraphics, 87, u"3FR", u"Hasselblad raw image file(.3fr)"},
        {FileGroupGraphics, 88, u"ERF", u"Epson raw image file(.erf)"},
        {FileGroupGraphics, 89, u"KDC", u"Kodak raw image file(.kdc)"},
        {FileGroupGraphics, 90, u"MOS", u"Leaf raw image file(.mos)"},
        {FileGroupMultimedia, 91, u"MTS", u"AVCHD video file(.mts.m2ts)"},
        {FileGroupMultimedia, 92, u"MPG", u"MPEG video file(.mpg.mpeg)"},
        {FileGroupMultimedia, 93, u"MKV", u"Matroska video file(.mkv)"},
        {FileGroupMultimedia, 94, u"WEBM", u"WebM video file(.webm)"},
        {FileGroupMultimedia, 95, u"M4A", u"MPEG-4 audio file(.m4a)"},
        {FileGroupMultimedia, 96, u"M4V", u"MPEG-4 video file(.m4v)"},
        {FileGroupMultimedia, 97, u"FLAC", u"FLAC audio file(.flac)"},
        {FileGroupMultimedia, 98, u"OGG", u"Ogg multimedia file(.ogg)"},
        {FileGroupMultimedia, 99, u"AAC", u"AAC audio file(.aac)"},
        {FileGroupMultimedia, 100, u"AMR", u"AMR audio file(.amr)"},
    };
    // Each added row is looked up in its own group's entries, not the whole table, and the
    // extension lookup must lead back to the same id.
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.extension.begin(), r.extension.end()));
        const auto& entries = table.GetGroups()[r.group].entries;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.typeId == r.typeId; });
        ASSERT_NE(it, entries.end());
        EXPECT_EQ(it->extension, r.extension);
        EXPECT_EQ(it->displayText, r.text);
        EXPECT_EQ(table.FindTypeIdByExtension(r.extension), r.typeId);
    }
    // The added rows' texts are expected at consecutive string ids starting at 2001, one per row,
    // so 2001 to 2033 here.
    for (int id = 2001; id < 2001 + int(std::size(rows)); ++id) EXPECT_NE(GetString(id), u"") << id;

    // Every id once, none above the maximum; the original 45 keep 1-67.
    std::vector<int> all;
    table.AppendAllTypes(all);
    // A set as large as the list proves that no id appears twice.
    std::set<int> unique(all.begin(), all.end());
    EXPECT_EQ(unique.size(), all.size());
    EXPECT_GE(*unique.begin(), 1);
    // The highest id listed must equal MaxFileTypeId, so a row above it needs that constant raised
    // as well.
    EXPECT_EQ(*unique.rbegin(), MaxFileTypeId);
    // Ids 1 to 67 belong only to the original 45 rows, so added rows must use ids above 67.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](int id) { return id <= 67; }), 45);
    EXPECT_EQ(all.size(), 45u + std::size(rows));
}

// Lookup ignores case and one leading dot, and alternative spellings map to existing rows. Only
// whole matches count: "jp", "jpgx" and "HEI" find nothing, and neither do the empty string and a
// lone dot.
TEST(FileTypeTable, FindTypeIdByExtension) {
    const CFileTypeTable& table = GetFileTypeTable();
    const struct {
        std::u16string_view extension;
        int typeId;
    } cases[] = {
        {u"jpg", 32},   {u"JPG", 32},  {u".Jpg", 32}, {u"fh11", 26},  {u"gz", 28},     {u"xls", 66},
        // usual alternative spellings of listed types
        {u"JPEG", 32},  {u"jpe", 32},  {u"jfif", 32}, {u"TIFF", 59},  {u"html", 30},   {u"midi", 35},
        {u"wmv", 5},    {u"tgz", 28},  {u"heif", 68}, {u"M2TS", 91},  {u"m2t", 91},    {u".mpeg", 92},
        {u"VOB", 92},   {u"oga", 98},  {u"OGV", 98},
        // rows of their own now, no longer MP4
        {u"m4v", 96},   {u"M4A", 95},  {u"mp4", 41},  {u".cr2", 71},  {u"Heic", 68},   {u"3fr", 87},
        // nothing of ours
        {u"", NoFileType}, {u".", NoFileType}, {u"jp", NoFileType}, {u"jpgx", NoFileType},
        {u"docx", NoFileType}, {u"CR", NoFileType}, {u"HEI", NoFileType}, {u"WEB", NoFileType},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.FindTypeIdByExtension(c.extension), c.typeId)
            << std::string(c.extension.begin(), c.extension.end());
}

// Translations replace only the ids they list. An empty list brings back every built-in text, and
// an unknown id yields an empty string both before and after.
TEST(StringTable, TranslationReplacesOnlyItsTexts) {
    EXPECT_EQ(GetString(StrRawFiles), u"Raw Files");
    EXPECT_EQ(GetString(99999), u"");
    SetTranslatedStrings({{StrRawFiles, u"Rohdateien"}});
    EXPECT_EQ(GetString(StrRawFiles), u"Rohdateien");
    EXPECT_EQ(GetString(StrDisposeRawFiles), u"Dispose RAW files...");
    SetTranslatedStrings({});
    EXPECT_EQ(GetString(StrRawFiles), u"Raw Files");
}

// Only the start sector and size are set; Insert and Find need nothing else.
std::unique_ptr<CRawFileInfo> MakeInfo(uint64_t start, uint64_t size) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = start;
    info->size = size;
    return info;
}

// Insert returns nullptr for a start sector already present and keeps the first entry, so the size
// stays 1, not 99.
TEST(FoundFileSet, OrderedByStartAndNeverReplaced) {
    CFoundFileSet set;
    EXPECT_NE(set.Insert(MakeInfo(50, 1)), nullptr);
    EXPECT_NE(set.Insert(MakeInfo(7, 2)), nullptr);
    // A start of 2 to the 40th needs 64-bit keys, so truncating them would fail this test.
    EXPECT_NE(set.Insert(MakeInfo(uint64_t(1) << 40, 3)), nullptr);
    EXPECT_EQ(set.Insert(MakeInfo(50, 99)), nullptr);
    ASSERT_EQ(set.Size(), 3u);
    EXPECT_EQ(set.Find(50)->size, 1u);

    std::vector<uint64_t> starts;
    // The iterator walks in ascending start order, whatever the order of insertion.
    for (auto it = set.GetIterator(); !it.IsEnd(); it.Next()) starts.push_back(it.Current()->startSector);
    EXPECT_EQ(starts, (std::vector<uint64_t>{7, 50, uint64_t(1) << 40}));
}

}  // namespace
}  // namespace quarra
