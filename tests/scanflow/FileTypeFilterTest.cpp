/*
 * Tests ApplyFileTypeFilter, which prunes a tree of file nodes down to the files whose type ids
 * are in the given list and drops every folder left with nothing under it. It returns true when
 * something is kept and false when nothing is. Trees are built with AddNode and freed with
 * DeleteSubtree.
 */
#include "scanflow/FileTypeFilter.h"

#include <gtest/gtest.h>

#include <set>

#include "model/FileTypeTable.h"
#include "scanflow/TreeHelpers.h"

namespace quarra {
namespace {

using test::AddNode;
using test::NameOf;

// Collects the names of one folder's direct children into a set, so the checks ignore sibling
// order.
std::set<std::u16string> Names(const CFileNode* folder) {
    std::set<std::u16string> out;
    for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) out.insert(NameOf(c));
    return out;
}

TEST(FileTypeFilter, KeepsSelectedTypesUnderTheirUsualSpellings) {
    std::vector<int> graphics;
    // The kept names show that the graphics group covers several spellings and letter cases of one
    // type (.jpeg, .JPG, .JPE, .tiff).
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, graphics);
    CFileNode* root = AddNode(nullptr, u"root", true);
    for (auto name : {u"photo.jpeg", u"IMG_0001.JPG", u"scan.tiff", u"page.html", u"README", u"archive.zip", u"odd."})
        AddNode(root, name, false, 10);
    CFileNode* dcim = AddNode(root, u"DCIM", true);
    AddNode(dcim, u"P1.JPE", false, 10);
    CFileNode* docs = AddNode(root, u"docs", true);
    AddNode(docs, u"letter.doc", false, 10);
    // A folder whose only file is not selected must disappear as well, not stay behind empty.
    AddNode(AddNode(root, u"empty", true), u"notes", false, 1);

    EXPECT_TRUE(ApplyFileTypeFilter(root, graphics));
    // The docs and empty folders are gone because nothing under them survived; DCIM stays for its
    // one picture.
    EXPECT_EQ(Names(root), (std::set<std::u16string>{u"photo.jpeg", u"IMG_0001.JPG", u"scan.tiff", u"DCIM"}));
    EXPECT_EQ(Names(dcim), (std::set<std::u16string>{u"P1.JPE"}));
    DeleteSubtree(root);
}

TEST(FileTypeFilter, NothingSelectedEmptiesTheTree) {
    CFileNode* root = AddNode(nullptr, u"root", true);
    AddNode(AddNode(root, u"a", true), u"x.jpg", false, 1);
    // An empty type list removes every node below the root, including the nested folder, and the
    // call returns false.
    EXPECT_FALSE(ApplyFileTypeFilter(root, {}));
    EXPECT_EQ(root->GetFirstChild(), nullptr);
    DeleteSubtree(root);
}

TEST(FileTypeFilter, DeepChainOfFoldersNeedsNoRecursion) {
    CFileNode* root = AddNode(nullptr, u"root", true);
    CFileNode* at = root;
    // 100000 nested folders, deep enough that a recursive walk could exhaust the stack.
    for (int i = 0; i < 100000; ++i) at = AddNode(at, u"d", true);
    AddNode(at, u"deep.png", false, 1);
    AddNode(at, u"deep.txt", false, 1);
    EXPECT_TRUE(ApplyFileTypeFilter(root, {46}));
    const CFileNode* n = root;
    int depth = 0;
    while (n->GetFirstChild()) n = n->GetFirstChild(), ++depth;
    // 100001 is the 100000 folders plus the one file that remains at the bottom.
    EXPECT_EQ(depth, 100001);
    EXPECT_EQ(NameOf(n), u"deep.png");
    DeleteSubtree(root);
}

}  // namespace
}  // namespace quarra
