/*
 * Tests the child-list links of CFileNode, the lookup of partition location and file-system type
 * through ancestors, label, node-info and mark handling on CFileSystemNode, and the order in which
 * DeleteSubtree destroys nodes. ChildNames walks a parent's sibling chain and checks that the
 * parent, first-child, last-child and next-sibling links agree. Every list operation is therefore
 * verified by reading the names back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TreeFixture.h"
#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/MyFileProperties.h"

namespace quarra {
namespace {

using test::AddFile;
using test::AddFileSystem;
using test::AddFolder;
using test::TreeOwner;

// Besides collecting names, checks that each child points back at the parent and that the last
// child ends the chain; an empty list must also have a null last child.
std::vector<std::u16string> ChildNames(const CFileNode* parent) {
    std::vector<std::u16string> names;
    for (const CFileNode* c = parent->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        EXPECT_EQ(c->GetParent(), parent);
        names.emplace_back(c->GetFileProperties()->GetName());
    }
    if (!names.empty()) {
        EXPECT_EQ(parent->GetLastChild()->GetNextSibling(), nullptr);
        EXPECT_EQ(std::u16string(parent->GetLastChild()->GetFileProperties()->GetName()), names.back());
    } else {
        EXPECT_EQ(parent->GetLastChild(), nullptr);
    }
    return names;
}

// Creates a detached node with properties so it can be linked by PushFrontChild, AppendChild or
// InsertChildAfter.
CFileNode* NewFile(const std::u16string& name) {
    auto* n = new CFileNode;
    n->SetFileProperties(test::MakeProperties(name, 0));
    return n;
}

TEST(FileNode, ChildListKeepsFirstAndLastRight) {
    TreeOwner tree{new CFileNode};
    CFileNode* root = tree.root;
    CFileNode* b = AddFile(root, u"b", 1);
    AddFile(root, u"c", 1);
    // Pushing to the front and appending around b and c yields a, b, c, d, and the last-child link
    // follows the append.
    root->PushFrontChild(NewFile(u"a"));
    root->AppendChild(NewFile(u"d"));
    EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));

    // Inserting after b lands between b and c; inserting after the last child also moves the
    // last-child link, which ChildNames then checks.
    root->InsertChildAfter(b, NewFile(u"b2"));
    root->InsertChildAfter(root->GetLastChild(), NewFile(u"e"));
    EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"a", u"b", u"b2", u"c", u"d", u"e"}));

    CFileNode* last = root->GetLastChild();
    // Removing unlinks the node, clearing its parent and next sibling, but does not free it, so
    // each removed node is deleted here.
    ASSERT_TRUE(root->RemoveChild(last));
    EXPECT_EQ(last->GetParent(), nullptr);
    DeleteSubtree(last);
    ASSERT_TRUE(root->RemoveChild(b));
    EXPECT_EQ(b->GetNextSibling(), nullptr);
    DeleteSubtree(b);
    EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"a", u"b2", u"c", u"d"}));

    // A node that is not a child is refused and nothing changes.
    TreeOwner other{new CFileNode};
    CFileNode* stranger = AddFile(other.root, u"x", 1);
    // RemoveChild returns false both for a node under another parent and for null.
    EXPECT_FALSE(root->RemoveChild(stranger));
    EXPECT_FALSE(root->RemoveChild(nullptr));
    EXPECT_EQ(stranger->GetParent(), other.root);
    EXPECT_EQ(ChildNames(root), (std::vector<std::u16string>{u"a", u"b2", u"c", u"d"}));
}

TEST(FileNode, RemovingTheOnlyChildEmptiesTheListForReuse) {
    TreeOwner tree{new CFileNode};
    CFileNode* only = AddFile(tree.root, u"only", 1);
    // Removing the sole child nulls both ends of the list, and the node can then be appended again
    // ahead of a new sibling.
    ASSERT_TRUE(tree.root->RemoveChild(only));
    EXPECT_EQ(tree.root->GetFirstChild(), nullptr);
    EXPECT_EQ(tree.root->GetLastChild(), nullptr);
    tree.root->AppendChild(only);
    AddFile(tree.root, u"next", 1);
    EXPECT_EQ(ChildNames(tree.root), (std::vector<std::u16string>{u"only", u"next"}));
}

TEST(FileNode, LocationAndTypeComeFromTheNearestFileSystemNode) {
    TreeOwner tree{AddFileSystem(nullptr, FsTypeNone)};
    CFileSystemNode* fat = AddFileSystem(tree.root, FsTypeFat32);
    fat->SetPartitionLocation(2048, 8);
    CFileNode* folder = AddFolder(fat, u"DCIM");
    CFileNode* file = AddFile(folder, u"a.jpg", 10);

    // Outputs start at 1 so the failing case below shows that they are written to 0.
    uint64_t first = 1;
    uint32_t perCluster = 1;
    // The file's nearest file-system ancestor is fat, so its location 2048 and 8 per cluster are
    // returned, and the type is Fat32 rather than the outer None.
    EXPECT_TRUE(file->GetPartitionLocation(first, perCluster));
    EXPECT_EQ(first, 2048u);
    EXPECT_EQ(perCluster, 8u);
    EXPECT_EQ(file->GetFileSystemType(), FsTypeFat32);
    EXPECT_EQ(fat->GetFileSystemType(), FsTypeFat32);
    EXPECT_EQ(tree.root->GetFileSystemType(), FsTypeNone);

    // With no file-system node above it, the lookup fails, zeroes both outputs and reports
    // FsTypeNone.
    TreeOwner loose{new CFileNode};
    CFileNode* orphan = AddFile(loose.root, u"o", 1);
    first = 1;
    perCluster = 1;
    EXPECT_FALSE(orphan->GetPartitionLocation(first, perCluster));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(perCluster, 0u);
    EXPECT_EQ(orphan->GetFileSystemType(), FsTypeNone);
}

TEST(FileSystemNode, LabelNodeInfoAndMark) {
    CFileSystemNode fs;
    // A 50-character label is cut to MaxLabelLength, which the test expects to be 40 characters.
    fs.SetLabel(std::u16string(50, u'x'));
    EXPECT_EQ(fs.GetLabelLength(), CFileSystemNode::MaxLabelLength);
    EXPECT_EQ(std::u16string(fs.GetLabel()), std::u16string(40, u'x'));

    // Node info round-trips: a file-system node starts as NodeKindFileSystem and keeps whatever
    // kind it is given.
    NodeInfo info;
    fs.GetNodeInfo(info);
    EXPECT_EQ(info.kind, NodeKindFileSystem);
    info.kind = NodeKindContainer;
    fs.SetNodeInfo(info);
    NodeInfo back;
    fs.GetNodeInfo(back);
    EXPECT_EQ(back.kind, NodeKindContainer);

    CFileNode bare;
    // SetNodeMark returns 0 for null and for a node without properties. For a node with properties
    // it returns the previous mark, 0 on a fresh node, and stores the new one.
    EXPECT_EQ(fs.SetNodeMark(nullptr, 5), 0);
    EXPECT_EQ(fs.SetNodeMark(&bare, 5), 0);
    CFileNode file;
    file.SetFileProperties(test::MakeProperties(u"f", 0));
    EXPECT_EQ(fs.SetNodeMark(&file, 7), 0);  // previous mark
    EXPECT_EQ(file.GetFileProperties()->GetMark(), 7);
}

// Records the order in which properties (and so their nodes) are destroyed.
class LoggingProperties : public CMyFileProperties {
public:
    // The log belongs to the test and must outlive every instance that writes to it.
    LoggingProperties(std::u16string name, std::vector<std::u16string>* log) : m_log(log) { SetName(name); }
    ~LoggingProperties() override { m_log->push_back(GetName()); }

private:
    std::vector<std::u16string>* m_log;
};

TEST(DeleteSubtree, DeletesChildrenBeforeParentsInListOrder) {
    std::vector<std::u16string> log;
    auto make = [&log](CFileNode* parent, const std::u16string& name) {
        auto* n = new CFileNode;
        n->SetFileProperties(std::make_unique<LoggingProperties>(name, &log));
        if (parent != nullptr) parent->AppendChild(n);
        return n;
    };
    // keep stays outside the deleted branch; its other child S shows that DeleteSubtree touches
    // only the removed subtree.
    CFileNode* keep = make(nullptr, u"keep");
    CFileNode* root = make(keep, u"R");
    CFileNode* a = make(root, u"A");
    make(a, u"a1");
    make(a, u"a2");
    make(root, u"B");
    make(make(root, u"C"), u"c1");
    root->AppendChild(new CFileNode);  // bare node without properties
    make(keep, u"S");

    ASSERT_TRUE(keep->RemoveChild(root));
    DeleteSubtree(root);
    // Children go before their parent, and siblings go in list order: a1, a2, then A, B, then c1
    // and C, then R last; the bare node logs nothing.
    EXPECT_EQ(log, (std::vector<std::u16string>{u"a1", u"a2", u"A", u"B", u"c1", u"C", u"R"}));
    EXPECT_EQ(ChildNames(keep), (std::vector<std::u16string>{u"S"}));
    DeleteSubtree(nullptr);
    DeleteSubtree(keep);
    // Nine names in all: the seven above plus S and keep.
    EXPECT_EQ(log.size(), 9u);
}

TEST(DeleteSubtree, FreesAChainOfHundredThousandFolders) {
    std::vector<std::u16string> log;
    auto* root = new CFileNode;
    CFileNode* n = root;
    // Each folder holds the next, so the chain is 100000 levels deep; the root has no properties
    // and logs nothing.
    for (int i = 0; i < 100000; ++i) {
        auto* child = new CFileNode;
        child->SetFileProperties(std::make_unique<LoggingProperties>(u"d", &log));
        n->AppendChild(child);
        n = child;
    }
    DeleteSubtree(root);
    EXPECT_EQ(log.size(), 100000u);  // the sanitizer's leak check covers the nodes themselves
}

}  // namespace
}  // namespace quarra
