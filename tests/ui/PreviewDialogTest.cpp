#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include "FoundFilesFixture.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/PreviewDialog.h"
#include "ui/UiStrings.h"

using namespace quarra;
using namespace quarra::test;

namespace {

constexpr qint64 k80MiB = 80 * 1024 * 1024;

// Runs check on the modal dialog of type T once it is open (polling, as a person would wait for it).
// The timer belongs to owner, so one whose dialog never opens is freed with it.
template <typename T>
void WhenOpen(QObject* owner, std::function<void(T*)> check, bool* seen = nullptr) {
    auto* timer = new QTimer(owner);
    QObject::connect(timer, &QTimer::timeout, [timer, check, seen] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            if (seen) *seen = true;
            check(dialog);
        }
    });
    timer->start(20);
}

class PreviewDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init() {
        m_messages.clear();
        SetMessageHandler([this](MessageKind, const QString& text) {
            m_messages << text;
            return false;
        });
    }
    void cleanup() { SetMessageHandler({}); }

    // Each refusal shows its message and reads nothing; a carved file without valid attributes skips the
    // folder, encrypted and size checks.
    void PreChecks_data() {
        QTest::addColumn<int>("attributes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("validMask");
        QTest::addColumn<int>("message");
        const int fs = ValidMaskFileSystem;
        QTest::newRow("empty") << 0 << qint64(0) << fs << int(StrCannotPreview);
        QTest::newRow("folder") << 0x10 << qint64(10) << fs << int(StrCannotPreviewFolder);
        QTest::newRow("encrypted") << 0x40 << qint64(10) << fs << int(StrCannotPreviewEncrypted);
        QTest::newRow("one byte over 80 MiB") << 0 << k80MiB + 1 << fs << int(StrPreviewTooBig);
        QTest::newRow("80 MiB exactly") << 0 << k80MiB << fs << 0;
        QTest::newRow("carved, attributes not valid") << 0x50 << k80MiB + 1 << int(ValidMaskCarved & ~ValidAttributes) << 0;
    }
    void PreChecks() {
        QFETCH(int, attributes);
        QFETCH(qint64, size);
        QFETCH(int, validMask);
        QFETCH(int, message);
        MemoryFiles files;
        const CFileNode* node = files.Add("a.txt", "text", uint16_t(attributes), size, validMask);
        QCOMPARE(PreviewRefusal(*node), message);
        if (message == 0) return;
        QVERIFY(!ShowFilePreview(nullptr, files.Reader(), *node));
        QCOMPARE(m_messages, QStringList{UiText(message)});
        QCOMPARE(files.reads.load(), 0);
    }

    void NoPropertiesOrUnreadable() {
        CFileNode bare;
        QCOMPARE(PreviewRefusal(bare), int(StrCannotPreview));
        MemoryFiles files;
        const CFileNode* gone = files.Add("a.jpg", "x");
        files.MarkUnreadable(gone);
        QVERIFY(!ShowFilePreview(nullptr, files.Reader(), *gone));
        QCOMPARE(m_messages, QStringList{UiText(StrPreviewExtractFailed)});
    }

    // A picture: the loading dialog, then the preview opens on the Picture tab with the file's name.
    void PictureOpensOnPictureTab() {
        MemoryFiles files;
        const CFileNode* node = files.Add("IMG_0001.JPG", ReadTestFile("raw/canon_exif_jfif.jpg"));
        bool loadingSeen = false;
        WhenOpen<CPreviewLoadingDlg>(this, [](CPreviewLoadingDlg*) {}, &loadingSeen);
        int tab = -1;
        QString title;
        QSize picture;
        WhenOpen<DRFilePreviewDlg>(this, [&](DRFilePreviewDlg* d) {
            tab = d->Tabs()->currentIndex();
            title = d->windowTitle();
            picture = d->Picture()->HasPicture() ? QSize(1, 1) : QSize();
            d->accept();
        });
        QVERIFY(ShowFilePreview(nullptr, files.Reader(), *node));
        QCOMPARE(tab, 2);
        QCOMPARE(title, UiText(StrPreviewTitle) + "IMG_0001.JPG");
        QVERIFY(picture.isValid());
        QVERIFY(m_messages.isEmpty());
        QVERIFY(loadingSeen);
    }

    // Abort while a slow picture is read: no preview opens, and nothing is read afterwards.
    void AbortWhileLoading() {
        MemoryFiles files;
        files.beforeRead = [](const CFileNode&) { QThread::msleep(40); };
        const CFileNode* node = files.Add("slow.jpg", ReadTestFile("raw/canon_exif_jfif.jpg"));
        QString abortingTitle;
        WhenOpen<CPreviewLoadingDlg>(this, [&](CPreviewLoadingDlg* d) {
            QTRY_VERIFY(files.reads.load() > 2);
            d->AbortButton()->click();
            abortingTitle = d->windowTitle();
            QVERIFY(!d->AbortButton()->isEnabled());
        });
        bool previewOpened = false;
        WhenOpen<DRFilePreviewDlg>(this, [](DRFilePreviewDlg* d) { d->reject(); }, &previewOpened);
        QVERIFY(!ShowFilePreview(nullptr, files.Reader(), *node));
        QCOMPARE(abortingTitle, UiText(StrAborting));
        const int reads = files.reads.load();
        QTest::qWait(100);
        QVERIFY(!previewOpened);
        QCOMPARE(files.reads.load(), reads);
        QVERIFY(reads < ReadTestFile("raw/canon_exif_jfif.jpg").size() / 16384);  // given up early
    }

    // Not a picture: the Text tab, every line feed ends a line (also after a byte above 0x7F), a CR before
    // it is dropped, and a line shows at most 1024 bytes.
    void TextTab() {
        MemoryFiles files;
        const QByteArray text = "first\r\nzw\xC3\xA4\nthird " + QByteArray(2000, 'x') + "\nlast";
        const CFileNode* node = files.Add("notes.txt", text);
        DRFilePreviewDlg dialog(nullptr, files.Reader(), *node, QImage());
        QCOMPARE(dialog.Tabs()->currentIndex(), 0);
        QCOMPARE(dialog.Tabs()->count(), 3);
        QCOMPARE(dialog.Tabs()->tabText(1), UiText(StrTabHex));
        QVERIFY(!dialog.Picture()->HasPicture());
        DRTextViewer* viewer = dialog.Text();
        QVERIFY(viewer->Indexed());
        QCOMPARE(viewer->LineCount(), 4);
        QCOMPARE(viewer->LineText(0), QString("first"));
        QCOMPARE(viewer->LineText(1), QString::fromUtf8("zw\xC3\xA4"));
        QCOMPARE(viewer->LineText(2).size(), 1024);
        QCOMPARE(viewer->LineText(3), QString("last"));
    }

    // An 80 MiB file opens after one index chunk; the rest is indexed while the dialog is shown.
    void LargeFileOpensAtOnce() {
        MemoryFiles files;
        std::atomic<uint64_t> bytes{0};
        const FileBytesReader plain = files.Reader();
        FileBytesReader counting = [&](const CFileNode& n, uint64_t offset, uint8_t* buffer, size_t length) {
            const int64_t got = plain(n, offset, buffer, length);
            if (got > 0) bytes += uint64_t(got);
            return got;
        };
        QByteArray head = "one\ntwo\n";
        QByteArray tail(100, 'z');
        tail[50] = '\n';
        const CFileNode* node = files.Add("big.log", head, 0, k80MiB);
        DRFilePreviewDlg dialog(nullptr, counting, *node, QImage());
        QVERIFY(bytes.load() <= DRTextViewer::IndexChunk + 4096);
        QVERIFY(!dialog.Text()->Indexed());
        QCOMPARE(dialog.Hex()->DataRows(), uint64_t(k80MiB / 16));
        QTRY_VERIFY_WITH_TIMEOUT(dialog.Text()->Indexed(), 60000);
        QCOMPARE(dialog.Text()->LineCount(), 3);
    }

    // Rows of sixteen bytes; a 17-byte file has two, the second with one byte. Controls show as dots
    // except the two with glyphs.
    void HexTab() {
        MemoryFiles files;
        QByteArray bytes;
        for (int i = 0; i < 17; ++i) bytes += char(0x41 + i);
        bytes[16] = char(0xAB);
        const CFileNode* node = files.Add("a.bin", bytes);
        DRHexViewer hex(files.Reader(), *node);
        QCOMPARE(hex.DataRows(), uint64_t(2));
        QCOMPARE(hex.RowText(0).left(10 + 50), QString("00000000  41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50  "));
        QVERIFY(hex.RowText(0).endsWith("ABCDEFGHIJKLMNOP"));
        QVERIFY(hex.RowText(1).startsWith("00000010  AB "));
        QVERIFY(hex.RowText(1).endsWith(QChar(0xAB)));
        const uint8_t controls[] = {0x00, 0x1D, 0x1E, 0x1F, 0x20, 0x7F};
        QCOMPARE(DRHexViewer::CharactersOf(controls, 6), QString("..") + QChar(0x25B2) + QChar(0x25BC) + " .");
    }

    // Fit to the window (never enlarged), 100 %, and the wheel zooms by steps.
    void PictureZoom() {
        QImage big(400, 300, QImage::Format_RGB32);
        big.fill(Qt::red);
        CImageWindow window(big);
        window.resize(220, 220);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize area = window.viewport()->size();
        QVERIFY(window.Fitted());
        QCOMPARE(window.Zoom(), double(FitInside(big.size(), area).width()) / 400);
        window.ActualSize();
        QCOMPARE(window.Zoom(), 1.0);
        QWheelEvent up(QPointF(10, 10), window.mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 120), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.viewport(), &up);
        QCOMPARE(window.Zoom(), 1.25);
        QVERIFY(window.horizontalScrollBar()->maximum() > 0);
        window.FitToWindow();
        QVERIFY(window.Zoom() < 1.0);

        QImage small(50, 40, QImage::Format_RGB32);
        small.fill(Qt::blue);
        CImageWindow smallWindow(small);
        smallWindow.resize(220, 220);
        QCOMPARE(smallWindow.Zoom(), 1.0);
    }

private:
    QStringList m_messages;
};

}  // namespace

QTEST_MAIN(PreviewDialogTest)
#include "PreviewDialogTest.moc"
