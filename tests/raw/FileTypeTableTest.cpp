#include <gtest/gtest.h>

#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/StringTable.h"

namespace quarra {
namespace {

TEST(FileTypeTable, GroupsKeepTableOrder) {
    const CFileTypeTable& table = GetFileTypeTable();
    std::vector<int> graphics;
    table.AppendGroupTypes(FileGroupGraphics, graphics);
    EXPECT_EQ(graphics, (std::vector<int>{34, 4, 8, 10, 13, 21, 22, 23, 24, 26, 27, 32, 46, 49, 59}));

    std::vector<int> all;
    table.AppendAllTypes(all);
    ASSERT_EQ(all.size(), 45u);
    EXPECT_EQ(all.front(), 1);   // first multimedia row
    EXPECT_EQ(all[10], 34);      // graphics follow the ten multimedia rows
    EXPECT_EQ(all.back(), 36);   // last database row

    std::vector<int> none;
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
    EXPECT_EQ(table.GetDisplayText(0), u"");
}

TEST(FileTypeTable, FindTypeIdByExtension) {
    const CFileTypeTable& table = GetFileTypeTable();
    const struct {
        std::u16string_view extension;
        int typeId;
    } cases[] = {
        {u"jpg", 32},   {u"JPG", 32},  {u".Jpg", 32}, {u"fh11", 26},  {u"gz", 28},     {u"xls", 66},
        // usual alternative spellings of listed types
        {u"JPEG", 32},  {u"jpe", 32},  {u"jfif", 32}, {u"TIFF", 59},  {u"html", 30},   {u"m4v", 41},
        {u"M4A", 41},   {u"midi", 35}, {u"wmv", 5},   {u"tgz", 28},
        // nothing of ours
        {u"", NoFileType}, {u".", NoFileType}, {u"jp", NoFileType}, {u"jpgx", NoFileType},
        {u"docx", NoFileType}, {u"WEBP", NoFileType},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.FindTypeIdByExtension(c.extension), c.typeId)
            << std::string(c.extension.begin(), c.extension.end());
}

TEST(StringTable, TranslationReplacesOnlyItsTexts) {
    EXPECT_EQ(GetString(StrRawFiles), u"Raw Files");
    EXPECT_EQ(GetString(99999), u"");
    SetTranslatedStrings({{StrRawFiles, u"Rohdateien"}});
    EXPECT_EQ(GetString(StrRawFiles), u"Rohdateien");
    EXPECT_EQ(GetString(StrDisposeRawFiles), u"Dispose RAW files...");
    SetTranslatedStrings({});
    EXPECT_EQ(GetString(StrRawFiles), u"Raw Files");
}

std::unique_ptr<CRawFileInfo> MakeInfo(uint64_t start, uint64_t size) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = start;
    info->size = size;
    return info;
}

TEST(FoundFileSet, OrderedByStartAndNeverReplaced) {
    CFoundFileSet set;
    EXPECT_NE(set.Insert(MakeInfo(50, 1)), nullptr);
    EXPECT_NE(set.Insert(MakeInfo(7, 2)), nullptr);
    EXPECT_NE(set.Insert(MakeInfo(uint64_t(1) << 40, 3)), nullptr);
    EXPECT_EQ(set.Insert(MakeInfo(50, 99)), nullptr);
    ASSERT_EQ(set.Size(), 3u);
    EXPECT_EQ(set.Find(50)->size, 1u);

    std::vector<uint64_t> starts;
    for (auto it = set.GetIterator(); !it.IsEnd(); it.Next()) starts.push_back(it.Current()->startSector);
    EXPECT_EQ(starts, (std::vector<uint64_t>{7, 50, uint64_t(1) << 40}));
}

}  // namespace
}  // namespace quarra
