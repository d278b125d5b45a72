/*
 * Tests that CMyFileProperties takes over a file record together with its run list and clamps the
 * name length. Also tests that the container iterators walk lists of raw pointers and vectors of
 * owning pointers in order. Collect drives an iterator through First, IsEnd, Next and Current, and
 * also checks that stepping past the end stays there.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/FATDataRunList.h"
#include "model/Iterator.h"
#include "model/MyFileProperties.h"

namespace quarra {
namespace {

TEST(MyFileProperties, TakesTheRecordAndItsRunList) {
    CCommonFileRecordInfo record;
    record.name = std::u16string(70000, u'n');
    record.size = 1234;
    record.attributes = FileAttrArchive;
    record.lastWriteTime = 99;
    record.state = FileStateDeleted;
    record.runList = std::make_unique<CFATDataRunList>();
    record.runList->AddRun({7, 3});
    IDataRunList* runs = record.runList.get();

    // Moving the record in hands over its run list, so the properties return the same object; the
    // valid mask becomes ValidMaskFileSystem, and the 70000-character name is cut to 65535.
    CMyFileProperties p(std::move(record));
    EXPECT_EQ(p.GetNameLength(), 0xFFFF);  // cut to what the length field holds
    EXPECT_EQ(std::u16string(p.GetName()).size(), 0xFFFFu);
    EXPECT_EQ(p.GetSize(), 1234u);
    EXPECT_EQ(p.GetLastWriteTime(), 99u);
    EXPECT_EQ(p.GetState(), FileStateDeleted);
    EXPECT_EQ(p.GetValidMask(), ValidMaskFileSystem);
    EXPECT_EQ(p.GetDataRunList(), runs);
    // SetMark returns the previous mark, which is 0 on a fresh object.
    EXPECT_EQ(p.SetMark(4), 0);
    EXPECT_EQ(p.SetMark(5), 4);

    CMyFileProperties empty;
    // A default object gives an empty, non-null name and no run list.
    ASSERT_NE(empty.GetName(), nullptr);
    EXPECT_EQ(empty.GetName()[0], u'\0');
    EXPECT_EQ(empty.GetDataRunList(), nullptr);
}

std::vector<int> Collect(IIterator<int>&& it) {
    std::vector<int> values;
    for (it.First(); !it.IsEnd(); it.Next()) values.push_back(*it.Current());
    it.Next();  // past the end stays at the end
    EXPECT_TRUE(it.IsEnd());
    return values;
}

TEST(ContainerIterator, WalksRawAndOwningContainers) {
    int a = 1, b = 2, c = 3;
    const std::list<int*> list{&c, &a, &b};
    EXPECT_EQ(Collect(ListIterator<int>(list)), (std::vector<int>{3, 1, 2}));

    std::vector<std::unique_ptr<int>> owned;
    owned.push_back(std::make_unique<int>(8));
    owned.push_back(std::make_unique<int>(9));
    using OwnedIterator = ContainerIterator<int, std::vector<std::unique_ptr<int>>>;
    EXPECT_EQ(Collect(OwnedIterator(owned)), (std::vector<int>{8, 9}));

    const std::list<int*> none;
    EXPECT_TRUE(Collect(ListIterator<int>(none)).empty());
}

}  // namespace
}  // namespace quarra
