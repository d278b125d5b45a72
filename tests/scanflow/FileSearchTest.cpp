// Find and search: file-name and type masks, every search condition, the walk and its automatic
// selection, the attribute and state filters.
#include "scanflow/FileSearch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "model/RAWFileProperties.h"
#include "scanflow/FileSelection.h"
#include "scanflow/TreeHelpers.h"

namespace quarra {
namespace {

using test::AddNode;
using test::NameOf;

// Each case gives a mask, case sensitivity, the whole-name flag, the trailing mode and a name; the
// comments inside the table state the rule each group shows.
TEST(FileNameMask, MatchesTheWholeNameAsTheMaskSays) {
    // 252 letters plus ".jpg" make 256 characters; shorter drops the first letter, leaving 255, so
    // a whole-name match against the long mask fails.
    const std::u16string longName = std::u16string(252, u'a') + u".jpg";  // 256 characters
    const std::u16string shorter = longName.substr(1);
    const struct {
        const char16_t* mask;
        bool caseSensitive, wholeName;
        int trailing;
        const char16_t* name;
        bool matches;
    } cases[] = {
        // No "*": names that contain the mask, in any case unless asked.
        {u"photo", false, false, 2, u"MyPhoto.jpg", true},
        {u"photo", true, false, 2, u"MyPhoto.jpg", false},
        {u"abc", false, false, 2, u"xabcx.txt", true},
        {u"abc", false, false, 2, u"ABC.doc", true},
        {u"abc", true, false, 2, u"ABC.doc", false},
        // Whole word (find): equal names only.
        {u"abc", false, true, 1, u"ABC", true},
        {u"abc", false, true, 1, u"xabc", false},
        {u"abc", true, true, 1, u"ABC", false},
        // "*" any run, the name must end where the mask does.
        {u"*.jpg", false, false, 2, u"a.jpg", true},
        {u"*.jpg", false, false, 2, u"a.JPG", true},
        {u"*.jpg", false, false, 2, u"a.jpg.bak", false},
        {u"*.jpg*", false, false, 2, u"a.jpg.bak", true},
        {u"*.jpg", false, false, 2, u"ajpg", false},
        {u"IMG_*.JPG", false, false, 2, u"IMG_0001.JPG", true},
        {u"IMG_*.JPG", false, false, 2, u"DSC_0001.JPG", false},
        {u"*", false, false, 2, u"anything at all.x", true},
        // "?" exactly one; IMG_00?? becomes *IMG_00* (runs collapse, a final ? without a dot widens).
        {u"IMG_00??", false, false, 2, u"IMG_001.jpg", true},
        {u"IMG_00??", false, false, 2, u"xIMG_00", true},
        {u"a*b?", false, false, 2, u"axxbyyy", true},
        {u"?abc", false, false, 2, u"xabcdef", true},
        {u"?abc", false, false, 2, u"abcd", false},
        {u"a?c.txt", false, true, 2, u"abc.txt", true},
        {u"a?c.txt", false, true, 2, u"ac.txt", false},
        {u"abc.jp?", false, true, 2, u"abc.jpeg", false},  // mode 2: a mask with "." keeps its "?"
        {u"abc.jp?", false, true, 1, u"abc.jpeg", true},
        // Expression characters in names are only themselves.
        {u"a[1].jpg", false, false, 2, u"a[1].jpg", true},
        {u"a[1].jpg", false, false, 2, u"a1.jpg", false},
        {u"(x)+$^{2}|y-", false, true, 2, u"(x)+$^{2}|y-", true},
        {u"(x)+$^{2}|y-", false, true, 2, u"xx", false},
        {u"a.b", false, true, 2, u"axb", false},
        {u"back\\slash", false, true, 2, u"back\\slash", true},
        // Long names.
        {u"*.jpg", false, false, 2, longName.c_str(), true},
        {longName.c_str(), false, true, 2, longName.c_str(), true},
        {longName.c_str(), false, true, 2, shorter.c_str(), false},
    };
    for (const auto& c : cases) {
        // The trace narrows each UTF-16 unit to char, enough for these ASCII strings, and cuts
        // both to 40 characters so the long names do not flood the output.
        SCOPED_TRACE(std::string(c.mask, c.mask + std::char_traits<char16_t>::length(c.mask)).substr(0, 40) +
                     " ~ " + std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)).substr(0, 40));
        EXPECT_EQ(FileNameMask(c.mask, c.caseSensitive, c.wholeName, c.trailing).MatchesName(c.name), c.matches);
    }
}

TEST(FileNameMask, AnInvalidNameSlotNeverMatches) {
    CMyFileProperties p;
    p.SetName(u"a.jpg");
    // Clearing ValidName makes even "*" refuse the file; restoring the full mask lets it match
    // again.
    p.SetValidMask(ValidMaskFileSystem & ~ValidName);
    EXPECT_FALSE(FileNameMask(u"*", false, false, 2).Matches(p));
    p.SetValidMask(ValidMaskFileSystem);
    EXPECT_TRUE(FileNameMask(u"*", false, false, 2).Matches(p));
}

// The list is split at ";" and matched in any case; "*" and an empty list accept any name, and "+"
// is matched as itself.
TEST(FileTypeMask, AnyOfItsExtensionsEndsTheNameInAnyCase) {
    const struct {
        const char16_t* list;
        const char16_t* name;
        bool matches;
    } cases[] = {
        {u".jpg;.jpeg", u"x.JPEG", true},  {u".jpg;.jpeg", u"x.jpg", true},     {u".jpg;.jpeg", u"x.jpg.bak", false},
        {u".jpg;.jpeg", u"xjpg", false},   {u"*", u"anything", true},           {u"", u"anything", true},
        {u".c++", u"main.c++", true},      {u".c++", u"main.cc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        EXPECT_EQ(FileTypeMask(c.list).MatchesName(c.name), c.matches);
    }
}

// Characters no file name can hold (backslash, slash, colon, quote, angle brackets, bar) make a
// mask invalid, while an empty mask, brackets, parentheses and "?" are allowed.
TEST(FileNameMask, MasksWithCharactersNoNameCanHoldAreRefused) {
    for (const char16_t* bad : {u"a\\b", u"a/b", u"c:", u"\"x\"", u"<", u">", u"a|b"}) EXPECT_FALSE(IsValidNameMask(bad));
    for (const char16_t* good : {u"", u"*.jpg", u"a[1] (2).jpg", u"IMG_00??"}) EXPECT_TRUE(IsValidNameMask(good));
}

// ---------------------------------------------------------------------------------------------

constexpr uint64_t Second = 10000000;
// Times are in 100-nanosecond ticks, so Second is 10,000,000 of them; Now is fixed so the date
// cases never depend on the clock.
constexpr uint64_t Now = 133600000000000000ULL;  // a fixed "now" (2024)

// Props is used only on nodes made by AddNode; the carved node holds CRAWFileProperties and is
// never passed to it.
CMyFileProperties& Props(CFileNode* node) { return *static_cast<CMyFileProperties*>(node->GetFileProperties()); }

// A card: DCIM with pictures of every kind, a folder of documents, a carved picture.
struct Card {
    // top owns the whole card, and DeleteSubtree frees every node when the Card goes out of scope.
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> top{new CFileSystemNode(), DeleteSubtree};
    CFileNode* dcim = nullptr;
    CFileNode* docs = nullptr;

    // Root holds one volume named FAT32 with DCIM (four pictures), docs (two files) and the carved
    // FILE001.jpg directly under the volume: seven files, in that walk order.
    Card() {
        top->SetFileProperties(CRAWFileProperties::MakeFolder(u"Root"));
        CFileNode* volume = new CFileSystemNode();
        volume->SetFileProperties(CRAWFileProperties::MakeFolder(u"FAT32"));
        top->AppendChild(volume);
        dcim = AddNode(volume, u"DCIM", true);
        File(dcim, u"IMG_0001.JPG", 2048, Now - Second, 0);                   // a second ago
        // 86,401 seconds is one day and one second, just outside a one-day range.
        File(dcim, u"IMG_0002.jpeg", 50000, Now - 86401 * Second, FileStateDeleted);  // a day and a second ago
        File(dcim, u"img_0003.jpg", 4096, Now - 3600 * Second, FileStateDeleted | FileStateDamaged);
        // lost.jpg is a lost item and partial but neither deleted nor existing, which the state
        // cases rely on.
        File(dcim, u"lost.jpg", 1000, Now - 60 * Second, FileStateLostItem | FileStatePartial);
        docs = AddNode(volume, u"docs", true);
        File(docs, u"empty.txt", 0, Now - 10 * Second, 0);
        CFileNode* secret = File(docs, u"secret.jpg", 3000, Now - 10 * Second, 0);
        Props(secret).SetAttributes(FileAttrArchive | FileAttrEncrypted);
        // The carved file gets the carved state on top of its raw properties; the date cases show
        // it never falls in a date range.
        CFileNode* carved = new CFileNode();
        auto raw = CRAWFileProperties::MakeFile(u"FILE001.jpg", 1000, 7000);
        raw->AddState(FileStateCarved);
        carved->SetFileProperties(std::move(raw));
        volume->AppendChild(carved);
        // Totals are recomputed once the tree is complete, so statistics such as checkedFileCount
        // start from the finished card.
        top->RecomputeStatistics();
    }
    // Creation is set 100 seconds before the write time, which the creation-time case relies on:
    // IMG_0001, written a second ago, was created 101 seconds ago.
    static CFileNode* File(CFileNode* folder, const char16_t* name, uint64_t size, uint64_t written, uint8_t state) {
        CFileNode* n = AddNode(folder, name, false, size);
        Props(n).SetTimes(written - 100 * Second, written, written);
        Props(n).SetState(state);
        return n;
    }
    // A search with no location starts from top; the names come back in walk order.
    std::vector<std::u16string> Search(SearchParameters p) {
        if (p.location == nullptr) p.location = top.get();
        std::vector<std::u16string> names;
        for (const CFileNode* n : SearchFiles(p, top.get())) names.push_back(NameOf(n));
        return names;
    }
};

using Names = std::vector<std::u16string>;

// In the backwards case the range Now − 59 s to Now − 3600 s is swapped to run from Now − 3600 s
// to Now − 59 s, which holds img_0003 written at exactly −3600 s and lost.jpg at −60 s but not the
// files written 1 or 10 seconds ago; in the combined case IMG_0002 fails both type and size,
// lost.jpg is neither deleted nor existing, and FILE001 is carved.
TEST(FileSearch, EachConditionNarrowsTheNamedFilesInWalkOrder) {
    const struct {
        const char* what;
        SearchParameters p;
        Names expected;
    } cases[] = {
        {"an empty mask finds every file, folders searched through but not listed", {.mask = u""},
         {u"IMG_0001.JPG", u"IMG_0002.jpeg", u"img_0003.jpg", u"lost.jpg", u"empty.txt", u"secret.jpg", u"FILE001.jpg"}},
        {"name", {.mask = u"img_000?.jpg"}, {u"IMG_0001.JPG", u"img_0003.jpg"}},
        {"name, case sensitive", {.mask = u"img_", .conditions = SearchByOther, .caseSensitive = true}, {u"img_0003.jpg"}},
        {"type .jpg;.jpeg", {.conditions = SearchByType, .typeExtensions = u".jpeg;.JPG"},
         {u"IMG_0001.JPG", u"IMG_0002.jpeg", u"img_0003.jpg", u"lost.jpg", u"secret.jpg", u"FILE001.jpg"}},
        {"in the last day: a second ago in, a day and a second ago out, carved never",
         {.conditions = SearchByDate, .dateField = DateModified, .dateFrom = FileTimeDaysBefore(Now, 1), .dateTo = Now},
         {u"IMG_0001.JPG", u"img_0003.jpg", u"lost.jpg", u"empty.txt", u"secret.jpg"}},
        {"a range given backwards is swapped",
         {.conditions = SearchByDate, .dateField = DateModified, .dateFrom = Now - 59 * Second, .dateTo = Now - 3600 * Second},
         {u"img_0003.jpg", u"lost.jpg"}},
        {"creation time", {.conditions = SearchByDate, .dateField = DateCreated, .dateFrom = Now - 101 * Second, .dateTo = Now},
         {u"IMG_0001.JPG"}},
        {"smaller than 0 KB: the empty files", {.conditions = SearchBySize, .sizeRelation = SizeAtMost, .sizeThreshold = 0},
         {u"empty.txt"}},
        {"bigger than 0 KB: every file with a size",
         {.conditions = SearchBySize, .sizeRelation = SizeAtLeast, .sizeThreshold = 0},
         {u"IMG_0001.JPG", u"IMG_0002.jpeg", u"img_0003.jpg", u"lost.jpg", u"empty.txt", u"secret.jpg", u"FILE001.jpg"}},
        {"at least 4 KB", {.conditions = SearchBySize, .sizeRelation = SizeAtLeast, .sizeThreshold = 4096},
         {u"IMG_0002.jpeg", u"img_0003.jpg", u"FILE001.jpg"}},
        {"encrypted files left out", {.conditions = SearchByOther, .includeEncrypted = false},
         {u"IMG_0001.JPG", u"IMG_0002.jpeg", u"img_0003.jpg", u"lost.jpg", u"empty.txt", u"FILE001.jpg"}},
        {"deleted or carved", {.conditions = SearchByState, .states = StateDeleted | StateCarved},
         {u"IMG_0002.jpeg", u"img_0003.jpg", u"FILE001.jpg"}},
        {"damaged", {.conditions = SearchByState, .states = StateDamaged}, {u"img_0003.jpg"}},
        {"partial", {.conditions = SearchByState, .states = StatePartial}, {u"lost.jpg"}},
        {"existing", {.conditions = SearchByState, .states = StateExisting},
         {u"IMG_0001.JPG", u"empty.txt", u"secret.jpg"}},
        {"all together", {.mask = u"*.jp*g", .conditions = SearchByType | SearchBySize | SearchByState,
                          .typeExtensions = u".jpg", .sizeRelation = SizeAtMost, .sizeThreshold = 4096,
                          .states = StateDeleted | StateExisting},
         {u"IMG_0001.JPG", u"img_0003.jpg", u"secret.jpg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Card for each case keeps every search independent of the others.
        Card card;
        EXPECT_EQ(card.Search(c.p), c.expected);
    }
}

TEST(FileSearch, TheLocationItselfIsNotSearchedOnlyItsDescendants) {
    Card card;
    // Searching from docs lists only its two files; a mask equal to a folder's name finds nothing,
    // since folders are walked but never listed.
    EXPECT_EQ(card.Search({.mask = u"*", .location = card.docs}), (Names{u"empty.txt", u"secret.jpg"}));
    EXPECT_EQ(card.Search({.mask = u"docs"}), Names{});
}

TEST(FileSearch, AutoSelectChecksTheMatchesAndKeepsFoldersAndTotalsCurrent) {
    Card card;
    NodeStatistics before;
    card.top->GetStatistics(before);
    // No file is checked before the search.
    ASSERT_EQ(before.checkedFileCount, 0u);
    const std::vector<CFileNode*> found =
        SearchFiles({.mask = u"*.txt", .autoSelect = true, .location = card.top.get()}, card.top.get());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->GetFileProperties()->GetCheckState(), CheckStateChecked);
    NodeStatistics after;
    card.top->GetStatistics(after);
    EXPECT_EQ(after.checkedFileCount, 1u);
    // docs becomes partial because secret.jpg in it stays unchecked; DCIM holds no match and stays
    // unchecked.
    EXPECT_EQ(card.docs->GetFileProperties()->GetCheckState(), CheckStatePartial);
    EXPECT_EQ(card.dcim->GetFileProperties()->GetCheckState(), CheckStateUnchecked);
    // A second search leaves a checked match checked (a toggle would clear it).
    SearchFiles({.mask = u"*.txt", .autoSelect = true, .location = card.top.get()}, card.top.get());
    EXPECT_EQ(found[0]->GetFileProperties()->GetCheckState(), CheckStateChecked);
    card.top->GetStatistics(after);
    // The count stays at 1, so the repeated search neither clears nor double-counts the match.
    EXPECT_EQ(after.checkedFileCount, 1u);
}

TEST(FileSearch, ADeepChainOfFoldersNeedsNoRecursion) {
    Card card;
    CFileNode* at = card.docs;
    // 100,000 nested folders would overflow the stack of a recursive walk; the search must still
    // reach the file at the bottom.
    for (int i = 0; i < 100000; ++i) at = AddNode(at, u"d", true);
    AddNode(at, u"deep.jpg", false, 1);
    EXPECT_EQ(card.Search({.mask = u"deep*"}), Names{u"deep.jpg"});
}

// Mask -1 accepts everything, a mask naming the file's attribute or state accepts it, masks of
// bits outside the known ones accept nothing, and an invalid attribute or state slot makes both
// filters reject even with -1.
TEST(FileFilters, AttributeAndStateMasks) {
    const struct {
        uint16_t attributes;
        uint8_t state;
        int valid;
        int32_t attributeMask, stateMask;
        bool attributeMatch, stateMatch;
    } cases[] = {
        {FileAttrArchive, 0, ValidMaskFileSystem, -1, -1, true, true},
        {FileAttrArchive, 0, ValidMaskFileSystem, FileAttrEncrypted, 7, false, false},
        {FileAttrEncrypted, FileStateDeleted, ValidMaskFileSystem, FileAttrEncrypted, 7, true, true},
        {FileAttrCompressed, FileStateCarved, ValidMaskFileSystem, FileAttrCompressed | FileAttrHidden, 1, true, true},
        {FileAttrArchive, FileStateDeleted, ValidMaskFileSystem, 0x1000, 0x8, false, false},  // outside the known bits
        {FileAttrArchive, FileStateDamaged, ValidMaskFileSystem, -1, FileStateDamaged, true, true},
        {FileAttrArchive, FileStatePartial, ValidMaskFileSystem, -1, FileStateDamaged, true, false},
        {FileAttrArchive, FileStatePartial, ValidMaskFileSystem, -1, FileStatePartial, true, true},
        {FileAttrEncrypted, FileStateDeleted, ValidMaskFileSystem & ~(ValidAttributes | ValidState), -1, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << c.attributes << " state " << int(c.state));
        CMyFileProperties p;
        p.SetAttributes(c.attributes);
        p.SetState(c.state);
        p.SetValidMask(c.valid);
        EXPECT_EQ(CFileAttributeFilter(c.attributeMask).Matches(p), c.attributeMatch);
        EXPECT_EQ(CFileStateFilter(c.stateMask).Matches(p), c.stateMatch);
    }
}

TEST(FileSelection, NameDateSizeAndStateCriteria) {
    const struct {
        const char* what;
        FileSelection selection;
        uint32_t expected;
    } cases[] = {
        {"name mask", {.nameMask = u"IMG_*.JPG"}, 2},  // IMG_0001.JPG, img_0003.jpg
        {"modified after", {.modifiedFrom = Now - 3600 * Second}, 5},
        {"modified before", {.modifiedTo = Now - 3600 * Second - 1}, 1},  // a day old
        {"at most 1000 bytes", {.maxSize = 1000}, 2},
        {"deleted or carved", {.states = StateDeleted | StateCarved}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Card card;
        // SelectFiles checks the matching files, and the count is read from top's statistics.
        SelectFiles(*card.top, c.selection);
        NodeStatistics s;
        card.top->GetStatistics(s);
        EXPECT_EQ(s.checkedFileCount, c.expected);
    }
}

TEST(FileSelection, StateListsAreReadByName) {
    uint32_t states = 0;
    std::string unknown;
    // State names are separated by commas and combine into one bit mask.
    EXPECT_TRUE(ParseStateList("deleted,carved,damaged", states, unknown));
    EXPECT_EQ(states, uint32_t{StateDeleted | StateCarved | StateDamaged});
    // An unknown name makes parsing fail and is handed back in unknown.
    EXPECT_FALSE(ParseStateList("deleted,gone", states, unknown));
    EXPECT_EQ(unknown, "gone");
}

}  // namespace
}  // namespace quarra
