#include "scanflow/Fat32Alternatives.h"

#include <gtest/gtest.h>

#include "scanflow/TreeHelpers.h"

namespace quarra {
namespace {

using test::AddNode;
using test::NameOf;

std::unique_ptr<CRawFileInfo> Carved(uint64_t start, int type) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = start;
    info->typeId = type;
    return info;
}

TEST(Fat32Alternatives, DeletedEntryGetsTheCarvedCopyWithTheSameLowBits) {
    // 8 sectors per cluster, cluster 0 at sector 1000: cluster 5 lies at sector 1040.
    const Fat32Geometry g{8, 1000, 100, 2'000'000};
    CFileNode* root = AddNode(nullptr, u"root", true);
    CFileNode* photo = AddNode(root, u"photo.jpg", false, 10000, 5);
    AddNode(root, u"after.jpg", false, 10, 7);
    CFoundFileSet found;
    const uint64_t high = 1040 + 0x10000 * 3;      // same low 16 bits, far away: the lost high word
    found.Insert(Carved(high, 32));
    found.Insert(Carved(1040 + 0x10000, 46));      // same low bits but a PNG: not offered
    found.Insert(Carved(1040, 32));                // the file's own position: not a second copy
    found.Insert(Carved(1064 + 0x20000, 32));      // low bits of no file

    EXPECT_EQ(AddFat32Alternatives(root, found, g), 1);
    CFileNode* copy = photo->GetNextSibling();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(NameOf(copy), u"photo#2.jpg");
    EXPECT_EQ(copy->GetFileProperties()->GetSize(), 10000u);
    const DataRun* run = copy->GetFileProperties()->GetDataRunList()->First();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->start, int64_t((high - 1000) / 8));
    EXPECT_EQ(run->length, 3u);  // 10000 bytes in 4096-byte clusters
    EXPECT_EQ(NameOf(copy->GetNextSibling()), u"after.jpg");
    DeleteSubtree(root);
}

TEST(Fat32Alternatives, OnlyCarvedFilesInsideThePartitionCount) {
    const Fat32Geometry g{1, 1000, 900, 0x10000};
    CFileNode* root = AddNode(nullptr, u"root", true);
    AddNode(AddNode(root, u"DCIM", true), u"noext", false, 10, 5);
    CFileNode* photo = AddNode(root, u"a.jpg", false, 10, 5);
    CFoundFileSet found;
    found.Insert(Carved(1005 + 0x10000, 32));  // past the partition end (900 + 0x10000)
    EXPECT_EQ(AddFat32Alternatives(root, found, g), 0);
    EXPECT_EQ(photo->GetNextSibling(), nullptr);
    DeleteSubtree(root);
}

}  // namespace
}  // namespace quarra
