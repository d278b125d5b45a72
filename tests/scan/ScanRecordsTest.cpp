/*
 * Checks that GetSearchSettings hands out one shared object that starts from its defaults, and
 * that a searched partition record starts from its defaults and keeps at most sixteen units of a
 * volume label.
 */
#include <gtest/gtest.h>

#include "model/SearchSettings.h"
#include "scan/SearchedPartitionInfo.h"

namespace quarra {
namespace {

TEST(SearchSettings, OneProcessWideObjectStartingFromItsDefaults) {
    SearchSettings& settings = GetSearchSettings();
    EXPECT_EQ(&settings, &GetSearchSettings());
    EXPECT_EQ(settings.SearchRawFiles, 1);
    EXPECT_EQ(settings.RawFilesOnly, 0);
    EXPECT_EQ(settings.MaxRawFileSize, 50'000'000u);
    EXPECT_TRUE(settings.RawTypeSelection.empty());
    // A change made through the first reference shows through a later call, so both name one
    // object; clearing it afterwards gives later tests in the process an empty list again.
    settings.RawTypeSelection.push_back(5);
    EXPECT_EQ(GetSearchSettings().RawTypeSelection, std::vector<int>{5});
    settings.RawTypeSelection.clear();
}

TEST(SearchedPartitionInfo, LabelIsCutToSixteenUnits) {
    CSearchedPartitionInfo info;
    EXPECT_EQ(info.GetPartitionKind(), 3);
    EXPECT_EQ(info.FileSystemType, 7);
    EXPECT_EQ(info.Score, 1u);
    info.SetVolumeLabel(u"CAMERA");
    EXPECT_EQ(info.GetVolumeLabel(), u"CAMERA");
    info.SetVolumeLabel(u"A label far longer than sixteen");
    // Sixteen units are kept, so "A label far longer than sixteen" ends as "A label far long".
    EXPECT_EQ(info.GetVolumeLabel(), u"A label far long");
    info.SetVolumeLabel(u"");
    EXPECT_EQ(info.GetVolumeLabel(), u"");
}

}  // namespace
}  // namespace quarra
