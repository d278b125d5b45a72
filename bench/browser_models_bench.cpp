// The file browser's models over a tree of 200,000 files: opening a folder of all of them, sorting it,
// scrolling a list view through it, the folder tree with its totals, and checking everything; time and
// memory. Two shapes: one folder holding every file, and 2,000 folders of 100 files.
#include <QApplication>
#include <QScrollBar>
#include <QTreeView>

#include "BenchSupport.h"
#include "model/MyFileProperties.h"
#include "ui/FileListModel.h"
#include "ui/FolderTreeModel.h"

using namespace quarra;
using namespace quarra::bench;

namespace {

// With 2,000 folders this gives 100 files each; any remainder of the division is dropped, so the
// folder count should divide 200,000.
constexpr int kFiles = 200000;

// All three times get the same value, and the node is returned so that a folder made here can take
// children.
CFileNode* Add(CFileNode* parent, const std::u16string& name, uint16_t attributes, uint64_t size, uint64_t time) {
    auto properties = std::make_unique<CMyFileProperties>();
    properties->SetName(name);
    properties->SetAttributes(attributes);
    properties->SetSize(size);
    properties->SetTimes(time, time, time);
    properties->SetValidMask(ValidMaskFileSystem);
    auto* node = new CFileNode;
    node->SetFileProperties(std::move(properties));
    parent->AppendChild(node);
    return node;
}

// Widening byte by byte works because the text is ASCII only.
std::u16string Name(const char* prefix, int n) {
    const std::string text = prefix + std::to_string(n) + ".JPG";
    return std::u16string(text.begin(), text.end());
}

// Names draw from 100,000 numbers, so among 200,000 files many repeat and the name sorts meet
// ties. The fixed seed gives both shapes the same sequence. With one folder the files go straight
// into the volume. Statistics are recomputed before returning, so the totals are ready when the
// models read them.
FileSystemTree BuildTree(int folders) {
    FileSystemTree root(new CFileSystemNode);
    auto* volume = new CFileSystemNode;
    root->AppendChild(volume);
    std::mt19937 random(11);
    const int perFolder = kFiles / folders;
    for (int f = 0; f < folders; ++f) {
        CFileNode* folder = folders == 1 ? volume : Add(volume, Name("DIR", f), FileAttrDirectory, 0, 0);
        for (int i = 0; i < perFolder; ++i)
            Add(folder, Name("IMG_", int(random() % 100000)), 0, 1000 + random() % 5000000,
                133000000000000000ULL + random() % 10000000000000ULL);
    }
    root->RecomputeStatistics();
    return root;
}

// Wall time on the steady clock, in seconds.
template <typename F>
double Time(F&& work) {
    const auto start = Clock::now();
    work();
    return Seconds(start);
}

void Run(const char* shape, int folders) {
    FileSystemTree tree = BuildTree(folders);
    CFileNode* volume = tree->GetFirstChild();
    // The folder the list view shows: the volume itself, or the first of the 100-file folders.
    CFileNode* biggest = folders == 1 ? volume : volume->GetFirstChild();
    // Started after the tree is built, so the peak and kept figures cover the models and the view,
    // not the tree.
    const long before = StartMemoryWindow();

    FolderTotals totals;
    FolderTreeModel treeModel(tree.get());
    FileListModel list(tree.get(), totals);
    const double treeOpen = Time([&] {
        // Every folder's row of the tree and the volume's totals, as the page's first screen asks.
        const QModelIndex top = treeModel.index(0, 0);
        for (int r = 0; r < treeModel.rowCount(top); ++r) treeModel.data(treeModel.index(r, 0, top), Qt::DisplayRole);
        totals.Of(volume);
    });
    // Setting the folder and the first sort are timed together; each later sort starts from the
    // order the previous one left.
    const double open = Time([&] {
        list.SetFolder(volume);
        list.sort(FileListModel::ColName, Qt::AscendingOrder);
    });
    const double sortName = Time([&] { list.sort(FileListModel::ColName, Qt::DescendingOrder); });
    const double sortSize = Time([&] { list.sort(FileListModel::ColSize, Qt::AscendingOrder); });
    const double sortDate = Time([&] { list.sort(FileListModel::ColModified, Qt::DescendingOrder); });
    // Switched before the view gets the model, so showing and scrolling measure this folder.
    list.SetFolder(biggest);
    QTreeView view;
    view.setUniformRowHeights(true);
    view.resize(800, 600);
    const double show = Time([&] {
        view.setModel(&list);
        view.show();
        // Without processing events, the show and first layout would fall outside the timed span.
        QApplication::processEvents();
    });
    const double scroll = Time([&] {
        QScrollBar* bar = view.verticalScrollBar();
        for (int step = 0; step < 200; ++step) {
            // Steps 0 to 199 spread over 0 to the maximum (step 199 lands on it), and repaint
            // paints at once rather than queuing.
            bar->setValue(bar->maximum() * step / 199);
            view.viewport()->repaint();
        }
    });
    const double check = Time([&] { list.ToggleRowCheck(0); list.SetFolder(volume); tree->SetSubtreeCheckState(volume, false, CheckStateChecked); });
    // VmHWM was reset in the memory window, so this is the peak since then.
    const long peak = StatusKiB("VmHWM") - before;
    const long kept = StatusKiB("VmRSS") - before;
    std::printf("%s: %d files in %d folder(s)\n", shape, kFiles, folders);
    std::printf("  folder tree + totals %.3f s | open+sort by name %.3f s | sort name desc %.3f s, size %.3f s, "
                "date %.3f s\n",
                treeOpen, open, sortName, sortSize, sortDate);
    std::printf("  list view shown %.3f s | 200 scroll repaints %.3f s (%.2f ms each) | check all %.3f s\n", show,
                scroll, scroll * 1000 / 200, check);
    std::printf("  models' memory: peak +%.1f MB, kept +%.1f MB\n", double(peak) / 1024, double(kept) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Run("one folder", 1);
    Run("2,000 folders", 2000);
    return 0;
}
