// The file browser: the list and folder models over a found-files tree (columns, sizes and counts,
// dates, the sort rules, check toggling and totals) and the page's navigation and leaving.
#include <QAction>
#include <QToolButton>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include "model/TreeFixture.h"
#include "ui/FileBrowserPage.h"
#include "ui/FileListModel.h"
#include "ui/FolderTreeModel.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/ThumbnailGrid.h"
#include "ui/UiStrings.h"

using namespace quarra;
using namespace quarra::test;

namespace {

// The top node, one FAT volume "CARD" holding DCIM (two photos and a folder with one more) and a
// text file, and an empty folder.
struct Card {
    TreeOwner owner{new CFileSystemNode};
    CFileSystemNode* root = static_cast<CFileSystemNode*>(owner.root);
    CFileSystemNode* volume;
    CFileNode* dcim;
    CFileNode* sub;
    CFileNode* empty;
    CFileNode* photoA;
    CFileNode* photoB;
    CFileNode* photoC;
    CFileNode* text;
    // photoB is added before the 100CANON folder and photoA after it, so child order differs from
    // name order. RecomputeStatistics is called only after every node exists.
    Card() {
        volume = AddFileSystem(root, FsTypeFat32);
        volume->SetLabel(u"CARD");
        dcim = AddFolder(volume, u"DCIM");
        photoB = AddFile(dcim, u"IMG_2.JPG", 2048);
        sub = AddFolder(dcim, u"100CANON");
        photoC = AddFile(sub, u"IMG_3.JPG", 100);
        photoA = AddFile(dcim, u"IMG_1.JPG", 1536);
        text = AddFile(volume, u"notes.txt", 10);
        empty = AddFolder(volume, u"EMPTY");
        root->RecomputeStatistics();
    }
};

// Gives a test the node's property object, so it can set times and state.
CMyFileProperties* Props(CFileNode* node) { return static_cast<CMyFileProperties*>(node->GetFileProperties()); }

QString Cell(const FileListModel& model, int row, int column) {
    return model.data(model.index(row, column), Qt::DisplayRole).toString();
}

QStringList Names(const FileListModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row) names << Cell(model, row, FileListModel::ColName);
    return names;
}

// Converts a UTC time to FILETIME ticks of 100 ns. The FILETIME epoch lies 11644473600 seconds
// before the Unix epoch, so the Unix epoch itself gives 116444736000000000.
uint64_t FileTimeOf(const QDateTime& utc) { return uint64_t(utc.toSecsSinceEpoch() + 11644473600LL) * 10000000ULL; }

// Replaces the global message handler for its lifetime and records every message in order. It
// returns answer for each message, so a test chooses Yes or No for questions.
struct MessageRecorder {
    std::vector<std::pair<MessageKind, QString>> messages;
    bool answer = false;
    MessageRecorder() {
        SetMessageHandler([this](MessageKind kind, const QString& text) {
            messages.emplace_back(kind, text);
            return answer;
        });
    }
    // Clears the handler so a destroyed recorder is never called.
    ~MessageRecorder() { SetMessageHandler(nullptr); }
};

}  // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitUiResources(); }

    void sizeText_data() {
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0ULL << "0.000B";
        // Texts keep four significant digits in the largest unit that leaves at least 1: 512.0B,
        // 1.500MB, 99.50GB, while 1023B already has four digits.
        QTest::newRow("512") << 512ULL << "512.0B";
        QTest::newRow("below a KB") << 1023ULL << "1023B";
        QTest::newRow("one KB") << 1024ULL << "1.000KB";
        QTest::newRow("1.5 MB") << 1572864ULL << "1.500MB";
        QTest::newRow("99.5 GB") << 106837311488ULL << "99.50GB";
        // 2^50 bytes is 1024 TB: the units stop at TB instead of going further.
        QTest::newRow("never past TB") << (1ULL << 50) << "1024TB";
    }
    void sizeText() {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileSizeText(bytes), text);
    }

    void dateText_data() {
        QTest::addColumn<qulonglong>("fileTime");
        QTest::addColumn<QString>("text");
        // Zero and times before 1900 give an empty cell rather than a date.
        QTest::newRow("zero") << 0ULL << "";
        QTest::newRow("before 1900") << qulonglong(FileTimeOf(QDateTime(QDate(1899, 12, 31), QTime(23, 59, 59), Qt::UTC)))
                                     << "";
        QTest::newRow("1900") << qulonglong(FileTimeOf(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)))
                              << "1900-01-01 00:00:00";
        // Shown as stored: no time-zone conversion, whatever TZ says.
        QTest::newRow("2024") << qulonglong(FileTimeOf(QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56), Qt::UTC)) + 9999999)
                              << "2024-05-01 12:34:56";
    }
    // The 2024 row adds 9999999 ticks, just under a second, yet still shows :56, so fractions of a
    // second are cut off, not rounded.
    void dateText() {
        QFETCH(qulonglong, fileTime);
        QFETCH(QString, text);
        // Any time-zone conversion would show up as a changed hour under this zone; TZ is unset
        // again after the compare.
        qputenv("TZ", "America/New_York");
        QCOMPARE(FileTimeText(fileTime), text);
        qunsetenv("TZ");
    }

    // Seven columns; folders sum the believable sizes and count the files (not folders) at every
    // depth; dates come from the three times; Created and Accessed are there for the header menu.
    void listColumns() {
        Card card;
        const QDateTime written(QDate(2023, 7, 14), QTime(9, 5, 0), Qt::UTC);
        // Created is a day before written and Accessed a day after, so each column can be matched
        // to one of the three times.
        Props(card.photoA)->SetTimes(FileTimeOf(written.addDays(-1)), FileTimeOf(written), FileTimeOf(written.addDays(1)));
        FolderTotals totals;
        FileListModel model(card.root, totals);
        QCOMPARE(model.columnCount(), 7);
        const QStringList titles{"Name", "Size", "File Type", "Modification Time", "Files Count", "Create Time",
                                 "Last Access Time"};
        for (int c = 0; c < 7; ++c) QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), titles[c]);

        model.SetFolder(card.volume);
        QCOMPARE(Names(model), (QStringList{"DCIM", "notes.txt", "EMPTY"}));  // child order until sorted
        // DCIM sums all three photos at every depth: 2048 + 100 + 1536 = 3684 bytes.
        QCOMPARE(Cell(model, 0, FileListModel::ColSize), FileSizeText(2048 + 100 + 1536));
        QCOMPARE(Cell(model, 0, FileListModel::ColFiles), QStringLiteral("3"));
        QCOMPARE(Cell(model, 1, FileListModel::ColFiles), QString());  // a file: empty, not 0
        QCOMPARE(Cell(model, 2, FileListModel::ColFiles), QString());  // an empty folder
        QCOMPARE(Cell(model, 2, FileListModel::ColSize), QStringLiteral("0.000B"));
        // The ten-byte file shows 10.00B, keeping four significant digits.
        QCOMPARE(Cell(model, 1, FileListModel::ColSize), QStringLiteral("10.00B"));
        QVERIFY(!Cell(model, 1, FileListModel::ColType).isEmpty());
        QVERIFY(Cell(model, 0, FileListModel::ColType) != Cell(model, 1, FileListModel::ColType));
        QCOMPARE(totals.Of(card.sub).files, 1u);  // the walk of DCIM kept its subfolder's totals too

        model.SetFolder(card.dcim);
        const int a = model.RowOf(card.photoA);
        QCOMPARE(Cell(model, a, FileListModel::ColModified), QStringLiteral("2023-07-14 09:05:00"));
        QCOMPARE(Cell(model, a, FileListModel::ColCreated), QStringLiteral("2023-07-13 09:05:00"));
        QCOMPARE(Cell(model, a, FileListModel::ColAccessed), QStringLiteral("2023-07-15 09:05:00"));
        // photoB never had times set, so its Modified cell is empty.
        QCOMPARE(Cell(model, model.RowOf(card.photoB), FileListModel::ColModified), QString());
        // A row one past the end gives no node.
        QCOMPARE(model.NodeAt(model.rowCount()), nullptr);
    }

    // Folders first in both directions; descending keeps equal keys in child order, ascending is
    // its exact reverse; names compare by UTF-16 code unit, case-sensitive.
    void sortRules_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Folders come first: z (0x7A) before A (0x41). Then b, a, B follow because 'b' is 0x62,
        // 'a' 0x61 and 'B' 0x42. The two b files keep child order.
        QTest::newRow("name descending") << int(FileListModel::ColName) << int(Qt::DescendingOrder)
                                         << QStringList{"z", "A", "b#1", "b#2", "a", "B"};
        QTest::newRow("name ascending") << int(FileListModel::ColName) << int(Qt::AscendingOrder)
                                        << QStringList{"A", "z", "B", "a", "b#2", "b#1"};
        // Sizes: b#1 5, b#2 5, a 7, B 1; folders z (holds 9) and A (empty).
        QTest::newRow("size descending") << int(FileListModel::ColSize) << int(Qt::DescendingOrder)
                                         << QStringList{"z", "A", "a", "b#1", "b#2", "B"};
        // Ascending reverses each group of the descending list, so the two equal 5-byte b files
        // swap to b#2 before b#1.
        QTest::newRow("size ascending") << int(FileListModel::ColSize) << int(Qt::AscendingOrder)
                                        << QStringList{"A", "z", "B", "b#2", "b#1", "a"};
        // Files show no count, so all four tie and come out in the reverse of their child order
        // b#1, b#2, a, B. Among folders, A counts 0 and z counts 1.
        QTest::newRow("files count ascending") << int(FileListModel::ColFiles) << int(Qt::AscendingOrder)
                                               << QStringList{"A", "z", "B", "a", "b#2", "b#1"};
    }
    void sortRules() {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        TreeOwner owner{new CFileSystemNode};
        auto* root = static_cast<CFileSystemNode*>(owner.root);
        CFileNode* folder = AddFolder(root, u"top");
        CFileNode* b1 = AddFile(folder, u"b", 5);
        // Folder z holds one 9-byte file, giving it a larger size and file count than the empty
        // folder A.
        AddFile(AddFolder(folder, u"z"), u"inside", 9);
        // Two files share the name b and the size 5, so only their pointers tell them apart.
        CFileNode* b2 = AddFile(folder, u"b", 5);
        AddFile(folder, u"a", 7);
        AddFolder(folder, u"A");
        AddFile(folder, u"B", 1);
        FolderTotals totals;
        FileListModel model(root, totals);
        model.SetFolder(folder);
        model.sort(column, Qt::SortOrder(order));
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row) {
            const CFileNode* node = model.NodeAt(row);
            // Equal names are labelled by pointer so the expected lists can say which b file came
            // first.
            names << (node == b1 ? "b#1" : node == b2 ? "b#2" : Cell(model, row, FileListModel::ColName));
        }
        QCOMPARE(names, expected);
        // A new folder keeps the chosen order.
        model.SetFolder(folder);
        // Child order starts with b#1, so if reloading reset the sort, row 0 would be a b file.
        // Every chosen order puts a folder there instead.
        QCOMPARE(model.NodeAt(0) == b1 || model.NodeAt(0) == b2, false);
    }

    // A view's current row follows its node through a sort.
    void sortKeepsTheCurrentRow() {
        Card card;
        FolderTotals totals;
        FileListModel model(card.root, totals);
        model.SetFolder(card.dcim);
        QTreeView view;
        view.setModel(&model);
        // The current row starts on photoA and must stay on it as both sorts move the rows.
        view.setCurrentIndex(model.index(model.RowOf(card.photoA), 0));
        model.sort(FileListModel::ColName, Qt::DescendingOrder);
        QCOMPARE(model.NodeAt(view.currentIndex().row()), card.photoA);
        model.sort(FileListModel::ColName, Qt::AscendingOrder);
        QCOMPARE(model.NodeAt(view.currentIndex().row()), card.photoA);
    }

    void overlaysAndColours_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<int>("overlay");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QColor>("colour");
        // Foreground colours are checked in column 3: grey by default, blue or green by attribute.
        const QColor grey(0x1E, 0x1E, 0x1E), blue(0, 0, 0xFF), green(0, 0xA0, 0);
        QTest::newRow("existing") << 0 << 0 << -1 << false << grey;
        QTest::newRow("lost before deleted") << 0x09 << 0 << 0 << false << grey;
        QTest::newRow("deleted") << 0x01 << 0 << 1 << false << grey;
        // 0x11 combines the bits of the deleted and carved rows and keeps the deleted overlay 1.
        QTest::newRow("deleted before raw") << 0x11 << 0 << 1 << false << grey;
        QTest::newRow("carved") << 0x10 << 0 << 2 << false << grey;
        QTest::newRow("raw alternative") << 0x02 << 0 << 2 << false << grey;
        QTest::newRow("damaged carved") << 0x90 << 0 << 2 << true << grey;
        QTest::newRow("partial deleted") << 0x41 << 0 << 1 << true << grey;
        QTest::newRow("compressed") << 0 << 0x800 << -1 << false << blue;
        QTest::newRow("encrypted") << 0 << 0x40 << -1 << false << green;
        // 0x840 combines the compressed and encrypted attributes, and the compressed colour is the
        // one shown.
        QTest::newRow("compressed wins") << 0 << 0x840 << -1 << false << blue;
    }
    void overlaysAndColours() {
        QFETCH(int, state);
        QFETCH(int, attributes);
        QFETCH(int, overlay);
        QFETCH(bool, damaged);
        QFETCH(QColor, colour);
        TreeOwner owner{new CFileSystemNode};
        // The file sits directly under the root, so it is row 0 once the root is shown.
        CFileNode* file = AddFile(owner.root, u"f.jpg", 1, uint16_t(attributes));
        Props(file)->SetState(uint8_t(state));
        FolderTotals totals;
        FileListModel model(static_cast<CFileSystemNode*>(owner.root), totals);
        model.SetFolder(owner.root);
        QCOMPARE(model.data(model.index(0, 0), FileListModel::OverlayRole).toInt(), overlay);
        QCOMPARE(model.data(model.index(0, 0), FileListModel::DamagedRole).toBool(), damaged);
        // Column 3 is the modification time; its colour follows the attributes, not the state.
        QCOMPARE(model.data(model.index(0, 3), Qt::ForegroundRole).value<QColor>(), colour);
    }

    // Folders only in the tree, with the volume's label; check boxes of three states through the
    // engine's rules; the list and the totals follow.
    void checksThroughTreeAndList() {
        Card card;
        FolderTreeModel tree(card.root);
        // Only the single volume sits under the root.
        QCOMPARE(tree.rowCount(), 1);
        const QModelIndex volume = tree.index(0, 0);
        QCOMPARE(tree.rowCount(volume), 2);  // DCIM and EMPTY; notes.txt is no folder
        const QModelIndex dcim = tree.IndexOf(card.dcim);
        QCOMPARE(tree.data(dcim, Qt::DisplayRole).toString(), QStringLiteral("DCIM"));
        QCOMPARE(tree.parent(dcim), volume);
        QCOMPARE(tree.parent(tree.IndexOf(card.sub)), dcim);
        // The volume's row ends with its label in brackets.
        QVERIFY(tree.data(volume, Qt::DisplayRole).toString().endsWith(QStringLiteral(" (CARD)")));
        // Files have no index in the folder tree.
        QVERIFY(!tree.IndexOf(card.photoA).isValid());

        FolderTotals totals;
        FileListModel list(card.root, totals);
        list.SetFolder(card.dcim);
        // A single check change must emit exactly one signal.
        QSignalSpy listChanged(&list, &FileListModel::CheckStatesChanged);
        QVERIFY(list.setData(list.index(list.RowOf(card.photoA), 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(listChanged.count(), 1);
        QCOMPARE(list.data(list.index(list.RowOf(card.photoA), 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // With one of DCIM's three files checked, DCIM and the volume above it are both partly
        // checked.
        QCOMPARE(tree.data(dcim, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        QCOMPARE(tree.data(volume, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
        NodeStatistics s;
        card.root->GetStatistics(s);
        QCOMPARE(s.checkedFileCount, 1u);
        // Only photoA is counted: one file of 1536 bytes.
        QCOMPARE(s.checkedSize, 1536u);

        // The folder's box checks everything below it; again unchecks it all.
        QVERIFY(tree.setData(dcim, Qt::Checked, Qt::CheckStateRole));
        // Checking DCIM reaches the 100CANON subfolder too, so that folder's row in the list shows
        // checked.
        QCOMPARE(list.data(list.index(list.RowOf(card.sub), 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        card.root->GetStatistics(s);
        QCOMPARE(s.checkedFileCount, 3u);
        // All three DCIM photos: 2048 + 100 + 1536 bytes.
        QCOMPARE(s.checkedSize, 2048u + 100u + 1536u);
        QVERIFY(tree.setData(dcim, Qt::Unchecked, Qt::CheckStateRole));
        card.root->GetStatistics(s);
        QCOMPARE(s.checkedFileCount, 0u);

        // A volume node checks all its files, and the toggle undoes it.
        QVERIFY(tree.setData(volume, Qt::Checked, Qt::CheckStateRole));
        card.root->GetStatistics(s);
        // Four files: the three photos and notes.txt; the empty folder adds none.
        QCOMPARE(s.checkedFileCount, 4u);
        QCOMPARE(tree.data(volume, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(tree.setData(volume, Qt::Unchecked, Qt::CheckStateRole));
        card.root->GetStatistics(s);
        QCOMPARE(s.checkedFileCount, 0u);
    }

    // The page: starts in the grid on the first volume, opens folders, goes up, selects all, keeps
    // the totals, and leaves only when the user agrees.
    void pageNavigation() {
        Card card;
        MessageRecorder recorder;
        // The last argument is the list of notices that the notices label shows.
        CPhotoFileBrowserPage page(nullptr, card.root, nullptr, {QStringLiteral("stopped at 40.0 %")});
        page.resize(800, 600);
        page.show();
        QVERIFY(page.ThumbnailMode());
        QVERIFY(page.ToolButton(CPhotoFileBrowserPage::CmdThumbnail)->isChecked());
        // The page opens on the first volume, not on the root above it.
        QCOMPARE(page.CurrentFolder(), card.volume);
        QVERIFY(page.Tree()->isExpanded(page.TreeModel()->index(0, 0)));
        QCOMPARE(page.Tabs()->tabText(0), QStringLiteral("Files"));
        QCOMPARE(page.NoticesLabel()->text(), QStringLiteral("stopped at 40.0 %"));
        // Sorted by name, folders first.
        QCOMPARE(Names(*page.ListModel()), (QStringList{"DCIM", "EMPTY", "notes.txt"}));
        // The total of 3694 bytes is every file on the card: 2048 + 100 + 1536 + 10, in 4 files.
        QCOMPARE(page.TotalsLabel()->text(),
                 UiFormat(StrTotalIn, {FileSizeText(3694), QStringLiteral("4")}) +
                     UiFormat(StrSelectedIn, {FileSizeText(0), QStringLiteral("0")}));

        page.OpenRow(0);
        QCOMPARE(page.CurrentFolder(), card.dcim);
        // Folders come first, so 100CANON is row 0 of DCIM.
        QCOMPARE(page.ListModel()->NodeAt(0), card.sub);
        // Backspace in the grid: up to the volume; at the top nothing happens.
        page.Grid()->setFocus();
        QTest::keyClick(page.Grid(), Qt::Key_Backspace);
        QCOMPARE(page.CurrentFolder(), card.volume);
        page.Up();
        // The volume is the highest folder the page goes up to, so Up there changes nothing.
        QCOMPARE(page.CurrentFolder(), card.volume);

        // Opening a file asks for its preview; its context menu offers saving and previewing it.
        page.ShowFolder(card.dcim);
        QSignalSpy preview(&page, &CPhotoFileBrowserPage::PreviewRequested);
        const int a = page.ListModel()->RowOf(card.photoA);
        page.OpenRow(a);
        QCOMPARE(preview.count(), 1);
        QCOMPARE(preview.at(0).at(0).value<CFileNode*>(), card.photoA);
        // Folders get no context menu; only files do.
        QVERIFY(!page.ContextMenuFor(card.sub));
        const auto menu = page.ContextMenuFor(card.photoA);
        // The menu has two actions, and the first one asks to recover the file.
        QCOMPARE(menu->actions().size(), 2);
        QCOMPARE(menu->actions().at(0)->text(), UiText(StrRecoverFile));
        QSignalSpy recover(&page, &CPhotoFileBrowserPage::RecoverFileRequested);
        menu->actions().at(0)->trigger();
        QCOMPARE(recover.count(), 1);

        // The list shows the same folder and keeps the focused row across the switch.
        page.Grid()->setCurrentIndex(page.ListModel()->index(a, 0));
        // Clicking the checked thumbnail button turns thumbnail mode off and shows the list.
        page.ToolButton(CPhotoFileBrowserPage::CmdThumbnail)->click();
        QVERIFY(!page.ThumbnailMode());
        QCOMPARE(page.List()->currentIndex().row(), a);

        // Nothing checked: Save stays with a message.
        QSignalSpy save(&page, &CPhotoFileBrowserPage::SaveRequested);
        page.OnNext();
        // With nothing checked, Next shows a message instead of asking to save.
        QCOMPARE(recorder.messages.back().second, UiText(StrCheckFilesToSave));
        QCOMPARE(save.count(), 0);

        // Select All twice counts each file once; Deselect All clears.
        page.ToolButton(CPhotoFileBrowserPage::CmdSelectAll)->click();
        // A second Select All must not count files twice: 3 DCIM files and 3684 bytes are
        // selected, against the card's total of 3694.
        page.ToolButton(CPhotoFileBrowserPage::CmdSelectAll)->click();
        QCOMPARE(page.TotalsLabel()->text(),
                 UiFormat(StrTotalIn, {FileSizeText(3694), QStringLiteral("4")}) +
                     UiFormat(StrSelectedIn, {FileSizeText(3684), QStringLiteral("3")}));
        page.OnNext();
        // Now that files are checked, Next asks to save.
        QCOMPARE(save.count(), 1);
        page.ToolButton(CPhotoFileBrowserPage::CmdDeselectAll)->click();
        page.ToolButton(CPhotoFileBrowserPage::CmdDeselectAll)->click();
        QVERIFY(page.TotalsLabel()->text().endsWith(UiFormat(StrSelectedIn, {FileSizeText(0), QStringLiteral("0")})));
        // An empty folder: Select All does nothing.
        page.ShowFolder(card.empty);
        // Calling SelectAll on an empty folder must check nothing.
        page.SelectAll(true);
        NodeStatistics s;
        card.root->GetStatistics(s);
        QCOMPARE(s.checkedFileCount, 0u);

        // "Up" belongs to the "Files" tab only.
        const int results = page.AddTab(new QLabel(QStringLiteral("results")), QStringLiteral("Search 1"));
        page.Tabs()->setCurrentIndex(results);
        // On any tab but Files, Up is disabled, and calling it leaves the current folder
        // unchanged.
        QVERIFY(!page.ToolButton(CPhotoFileBrowserPage::CmdUp)->isEnabled());
        page.Up();
        QCOMPARE(page.CurrentFolder(), card.empty);
        page.Tabs()->setCurrentIndex(0);
        QVERIFY(page.ToolButton(CPhotoFileBrowserPage::CmdUp)->isEnabled());

        // Leaving asks question 190; No stays.
        recorder.answer = false;
        // The recorder's answer decides: false keeps the page, true lets it be left.
        QVERIFY(!page.CanLeavePage());
        QCOMPARE(recorder.messages.back(), std::make_pair(MessageKind::Question, UiText(StrLeaveBrowser)));
        recorder.answer = true;
        QVERIFY(page.CanLeavePage());
    }

    // The grid's keys: no wrapping at a row's ends, Space toggles, Enter opens.
    void gridKeyboard() {
        TreeOwner owner{new CFileSystemNode};
        auto* root = static_cast<CFileSystemNode*>(owner.root);
        CFileSystemNode* volume = AddFileSystem(root, FsTypeFat32);
        // Ten files, IMG_0.JPG to IMG_9.JPG, give the grid more than one row to move through.
        for (int i = 0; i < 10; ++i) AddFile(volume, u"IMG_" + std::u16string(1, char16_t(u'0' + i)) + u".JPG", 10);
        root->RecomputeStatistics();
        CPhotoFileBrowserPage page(nullptr, root, nullptr);
        page.resize(800, 600);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        CThumbnailGrid* grid = page.Grid();
        const int columns = grid->Columns();
        // More than one column and fewer than ten ensure a second row exists and that Right can
        // reach a row's end.
        QVERIFY(columns > 1 && columns < 10);
        grid->setFocus();
        // Starts on the last cell of the first row.
        grid->setCurrentIndex(page.ListModel()->index(columns - 1, 0));
        QTest::keyClick(grid, Qt::Key_Right);
        // Right at a row's end does not wrap to the next row.
        QCOMPARE(grid->currentIndex().row(), columns - 1);
        QTest::keyClick(grid, Qt::Key_Down);
        // Down moves one row only if a cell exists below. With 4 columns, row 3 goes to 7; with 6
        // columns, row 11 would be past the last of 10 files, so the cursor stays on 5.
        QCOMPARE(grid->currentIndex().row(), 2 * columns - 1 < 10 ? 2 * columns - 1 : columns - 1);
        QTest::keyClick(grid, Qt::Key_Home);
        QCOMPARE(grid->currentIndex().row(), 0);
        QTest::keyClick(grid, Qt::Key_Left);
        // Left at row 0 stays put.
        QCOMPARE(grid->currentIndex().row(), 0);
        QTest::keyClick(grid, Qt::Key_End);
        QCOMPARE(grid->currentIndex().row(), 9);
        QTest::keyClick(grid, Qt::Key_Space);
        NodeStatistics s;
        root->GetStatistics(s);
        // Space on the last file checks it, making one checked file in all.
        QCOMPARE(s.checkedFileCount, 1u);
        QSignalSpy preview(&page, &CPhotoFileBrowserPage::PreviewRequested);
        QTest::keyClick(grid, Qt::Key_Return);
        // Return on a file asks for its preview.
        QCOMPARE(preview.count(), 1);
    }

    // A tree with nothing in it leaves without a question.
    void emptyTreeLeavesAtOnce() {
        TreeOwner owner{new CFileSystemNode};
        MessageRecorder recorder;
        CPhotoFileBrowserPage page(nullptr, static_cast<CFileSystemNode*>(owner.root), nullptr);
        // With no files there is nothing to lose, so leaving asks no question.
        QVERIFY(page.CanLeavePage());
        QVERIFY(recorder.messages.empty());
    }
};

QTEST_MAIN(BrowserTest)
#include "BrowserTest.moc"
