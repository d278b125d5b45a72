// The desktop program from the drive page to thumbnails: a FAT32 card made by mkfs.fat and mtools
// holding photos (two of them deleted), a camera raw file, a HEIC picture and a clip is scanned
// through the real dialogs, the browser opens, and the grid's thumbnails of the found files equal
// those of the originals decoded the same way. Runs headless and under xvfb-run alike.
#include <QApplication>
#include <QFile>
#include <QTabWidget>
#include <QTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include "model/FileNode.h"
#include "ui/DrivePage.h"
#include "ui/FileBrowserPage.h"
#include "ui/FolderTreeModel.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/PhotoMainFrame.h"
#include "ui/PictureDecoder.h"
#include "ui/RecModeController.h"
#include "ui/ThumbThreadCache.h"
#include "ui/ThumbnailGrid.h"

using namespace quarra;

namespace {

// Runs one tool and waits up to 60 seconds; a timeout, a crash or a nonzero exit code all count as
// failure.
bool Run(const QString& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment so mtools skips its checks on the image file.
    env.insert(QStringLiteral("MTOOLS_SKIP_CHECK"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The original's thumbnail, made as the grid makes it: through a source over its bytes.
QImage ThumbnailOfOriginal(const QString& path, const CFileNode& node) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // Serves reads from the file's bytes as the scanner would from the card. A read at or past the
    // end returns 0, and a read near the end is cut short: with 100 bytes, offset 90 and length 20
    // give 10.
    FileBytesReader reader = [bytes](const CFileNode&, uint64_t offset, uint8_t* buffer, size_t length) -> int64_t {
        if (offset >= uint64_t(bytes.size())) return 0;
        const size_t n = std::min(length, size_t(uint64_t(bytes.size()) - offset));
        std::memcpy(buffer, bytes.constData() + offset, n);
        return int64_t(n);
    };
    PictureSource source(reader, node);
    // Decoded into the grid's cell box, so both images go through the same scaling before they are
    // compared.
    return DecodePicture(source, QSize(ThumbnailCellDelegate::BoxWidth, ThumbnailCellDelegate::BoxHeight));
}

}  // namespace

class BrowserEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitUiResources(); }

    void cardToThumbnails() {
        QTemporaryDir work;
        const QString image = work.filePath(QStringLiteral("card.img"));
        const QString data = QStringLiteral(QUARRA_SOURCE_DIR "/tests/data/");
        struct Put {
            QString sample;
            QString name;
            bool deleted;
        };
        const std::vector<Put> files = {
            {data + "raw/canon_exif_jfif.jpg", "IMG_0001.JPG", false}, {data + "raw/minolta_exif.jpg", "IMG_0002.JPG", true},
            {data + "raw/progressive.jpg", "IMG_0003.JPG", true},     {data + "raw/small.png", "LOGO.PNG", false},
            {data + "thumbs/fujifilm.raf", "DSCF0004.RAF", false},     {data + "thumbs/flower.heic", "IMG_0005.HEIC", false},
            {data + "media/clip.mp4", "MVI_0006.MP4", false},
        };
        // mkfs.fat -C creates a new 40000-block FAT32 image file; any failure here skips the test
        // rather than failing it.
        if (!Run(QStringLiteral("mkfs.fat"), {QStringLiteral("-F"), QStringLiteral("32"), QStringLiteral("-C"), image,
                                              QStringLiteral("40000")}))
            QSKIP("mkfs.fat is missing");
        QVERIFY(Run(QStringLiteral("mmd"), {QStringLiteral("-i"), image, QStringLiteral("::DCIM")}));
        for (const Put& f : files)
            QVERIFY(Run(QStringLiteral("mcopy"), {QStringLiteral("-i"), image, f.sample, "::DCIM/" + f.name}));
        // Deletion comes only after every copy, so the deleted photos' data and directory entries
        // are on the card before they are marked deleted.
        for (const Put& f : files)
            if (f.deleted) QVERIFY(Run(QStringLiteral("mdel"), {QStringLiteral("-i"), image, "::DCIM/" + f.name}));

        SetMessageHandler([](MessageKind, const QString& text) {
            qWarning("message: %s", qPrintable(text));
            return false;
        });
        DrivePageHooks hooks = DefaultDrivePageHooks();
        // No system drives are listed, so the page holds only the card image added below.
        hooks.enumerate = [](DeviceList&, std::vector<std::unique_ptr<IDynamicDevice>>&) {};
        // The frame builds its first page through this callback, which hands the drive page the
        // changed hooks.
        CPhotoMainFrame frame([&](CPhotoMainFrame& f) { return new CPhotoPartiPage(&f, hooks); });
        frame.show();
        auto* drive = qobject_cast<CPhotoPartiPage*>(frame.Controller().TopPage());
        QVERIFY(drive->AddImage(image.toStdString()));
        // Going on from the drive page scans the image; the browser page must then be on top, in
        // thumbnail mode, with a thumbnail cache.
        drive->OnNext();
        auto* browser = qobject_cast<CPhotoFileBrowserPage*>(frame.Controller().TopPage());
        QVERIFY(browser);
        QVERIFY(browser->ThumbnailMode());
        QVERIFY(browser->Thumbnails());

        // DCIM of the volume: every file is listed, the deleted ones with their overlay.
        const QModelIndex volume = browser->TreeModel()->index(0, 0);
        // The volume's first child must be DCIM, the only folder at the card's root.
        const QModelIndex dcim = browser->TreeModel()->index(0, 0, volume);
        QCOMPARE(browser->TreeModel()->data(dcim, Qt::DisplayRole).toString(), QStringLiteral("DCIM"));
        browser->Tree()->setCurrentIndex(dcim);
        FileListModel* list = browser->ListModel();
        QCOMPARE(list->rowCount(), int(files.size()));

        // Thumbnails come as the grid paints; each equals the original's.
        ThumbThreadCache* thumbs = browser->Thumbnails();
        // Painting the viewport is what asks the cache for thumbnails.
        browser->Grid()->viewport()->repaint();
        for (const Put& f : files) {
            int row = -1;
            for (int r = 0; r < list->rowCount(); ++r)
                if (list->data(list->index(r, 0), Qt::DisplayRole).toString().endsWith(f.name.mid(1)))
                    row = r;
            QVERIFY2(row >= 0, qPrintable(f.name));
            CFileNode* node = list->NodeAt(row);
            // Overlay 1 marks a deleted file and -1 means no overlay.
            QCOMPARE(list->data(list->index(row, 0), FileListModel::OverlayRole).toInt(), f.deleted ? 1 : -1);
            // The cache is keyed by the model row, not the row shown, so the row is mapped first.
            const int key = list->ModelRowOf(row);
            // Polls for up to 30 seconds until the thumbnail is ready or marked failed, since
            // thumbnails arrive later than the paint.
            QTRY_VERIFY_WITH_TIMEOUT(!thumbs->Thumbnail(key).isNull() || thumbs->Failed(key), 30000);
            QVERIFY2(!thumbs->Failed(key), qPrintable(f.name));
            const QImage expected = ThumbnailOfOriginal(f.sample, *node);
            QVERIFY(!expected.isNull());
            QCOMPARE(thumbs->Thumbnail(key), expected);
        }

        // Enter on a deleted photo previews it: the preview dialog opens over the page.
        int deleted = -1;
        for (int r = 0; r < list->rowCount(); ++r)
            if (list->data(list->index(r, 0), FileListModel::OverlayRole).toInt() == 1) deleted = r;
        QVERIFY(deleted >= 0);
        QString shown;
        QTimer closer;
        // While the preview dialog is up, this timer fires every 100 ms. Once the dialog has its
        // tab widget, the timer keeps the dialog's title and closes it, which lets the key click
        // below return.
        connect(&closer, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->findChild<QTabWidget*>()) return;  // still loading
            shown = modal->windowTitle();
            modal->close();
        });
        closer.start(100);
        browser->Grid()->setFocus();
        browser->Grid()->setCurrentIndex(list->index(deleted, 0));
        QTest::keyClick(browser->Grid(), Qt::Key_Return);
        // The title must name the deleted file, showing that the preview is of that row.
        QVERIFY2(shown.contains(list->data(list->index(deleted, 0), Qt::DisplayRole).toString()), qPrintable(shown));
        // Removes the logging handler so later tests get the default behaviour.
        SetMessageHandler(nullptr);
    }
};

QTEST_MAIN(BrowserEndToEndTest)
#include "BrowserEndToEndTest.moc"
