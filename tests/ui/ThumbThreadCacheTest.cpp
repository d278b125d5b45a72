#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <thread>

#include "FoundFilesFixture.h"
#include "ui/ThumbThreadCache.h"

using namespace quarra;
using namespace quarra::test;

namespace {

const QSize kThumb(88, 64);
constexpr qint64 k15MiB = 15 * 1024 * 1024;

class ThumbThreadCacheTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        m_jpeg = ReadTestFile("raw/jfif_small.jpg");
        m_photo = ReadTestFile("raw/canon_exif_jfif.jpg");
        QVERIFY(!m_jpeg.isEmpty() && !m_photo.isEmpty());
    }

    // Newest first; the 41st waiting request pushes out the oldest.
    void NewestFirstAndAtMost40Waiting() {
        MemoryFiles files;
        ThumbThreadCache cache(files.Reader(), kThumb);
        QSignalSpy ready(&cache, &ThumbThreadCache::ThumbnailReady);
        cache.Pause();
        for (int row = 0; row < 41; ++row) cache.Request(row, files.Add(QString("p%1.jpg").arg(row), m_jpeg));
        QCOMPARE(cache.Queued(), size_t(40));
        cache.Request(7, files.Add("again.jpg", m_jpeg));  // already waiting: moves to the front
        QCOMPARE(cache.Queued(), size_t(40));
        cache.Resume();
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 40, 20000);
        QList<int> order;
        for (const auto& args : ready) order << args.at(0).toInt();
        QList<int> expected{7};
        for (int row = 40; row >= 1; --row)
            if (row != 7) expected << row;
        QCOMPARE(order, expected);
        QVERIFY(cache.Thumbnail(0).isNull());
        QVERIFY(!cache.Failed(0));  // dropped, not failed: asked again it is made
        QVERIFY(!cache.Thumbnail(40).isNull());
        QCOMPARE(cache.Thumbnail(40).size(), FitInside(QImage::fromData(m_jpeg).size(), kThumb));
    }

    // Which files are never read: folders, encrypted files, empty files, files above 15 MiB unless their
    // decoder reads only a preview; a carved file's attribute bits count only where they are valid.
    void RulesBeforeReading_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("attributes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<int>("validMask");
        QTest::addColumn<bool>("wanted");
        const int fs = ValidMaskFileSystem;
        QTest::newRow("15 MiB exactly") << "a.jpg" << 0 << k15MiB << fs << true;
        QTest::newRow("one byte more") << "a.jpg" << 0 << k15MiB + 1 << fs << false;
        QTest::newRow("large raw file") << "a.NEF" << 0 << 40 * k15MiB << fs << true;
        QTest::newRow("large clip") << "a.mp4" << 0 << 100 * k15MiB << fs << true;
        QTest::newRow("folder") << "a.jpg" << 0x10 << qint64(1000) << fs << false;
        QTest::newRow("encrypted") << "a.jpg" << 0x40 << qint64(1000) << fs << false;
        QTest::newRow("empty") << "a.jpg" << 0 << qint64(0) << fs << false;
        QTest::newRow("attributes not valid") << "a.jpg" << 0x50 << qint64(1000) << (fs & ~ValidAttributes) << true;
    }
    void RulesBeforeReading() {
        QFETCH(QString, name);
        QFETCH(int, attributes);
        QFETCH(qint64, size);
        QFETCH(int, validMask);
        QFETCH(bool, wanted);
        MemoryFiles files;
        const CFileNode* node = files.Add(name, m_jpeg, uint16_t(attributes), size, validMask);
        QCOMPARE(ThumbThreadCache::Wanted(node), wanted);
        if (wanted) return;
        ThumbThreadCache cache(files.Reader(), kThumb);
        cache.Request(0, node);
        QVERIFY(cache.Failed(0));
        QCOMPARE(cache.Queued(), size_t(0));
        cache.Stop();
        QCOMPARE(files.reads.load(), 0);
    }

    // A picture followed by zeros up to 15 MiB still gets its thumbnail.
    void FifteenMiBPictureIsDecoded() {
        MemoryFiles files;
        ThumbThreadCache cache(files.Reader(), kThumb);
        cache.Request(3, files.Add("big.jpg", m_photo, 0, k15MiB));
        QTRY_VERIFY_WITH_TIMEOUT(!cache.Thumbnail(3).isNull(), 20000);
        QCOMPARE(cache.Thumbnail(3).size(), QSize(88, 61));
    }

    // What cannot be decoded fails and is not asked for again; a cut picture still shows what it holds.
    void DamagedAndUnreadableFiles() {
        MemoryFiles files;
        QByteArray garbage(4000, '\0');
        for (int i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919) >> 3);
        const CFileNode* cut = files.Add("cut.jpg", m_photo.left(m_photo.size() / 2));
        const CFileNode* noise = files.Add("noise.jpg", garbage);
        const CFileNode* header = files.Add("header.jpg", m_photo.left(600) + garbage);
        const CFileNode* unreadable = files.Add("gone.jpg", m_jpeg);
        files.MarkUnreadable(unreadable);
        ThumbThreadCache cache(files.Reader(), kThumb);
        QSignalSpy ready(&cache, &ThumbThreadCache::ThumbnailReady);
        cache.Request(0, cut);
        cache.Request(1, noise);
        cache.Request(2, header);
        cache.Request(3, unreadable);
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 4, 20000);
        const QImage half = cache.Thumbnail(0);
        QCOMPARE(half.size(), QSize(88, 61));
        QVERIFY(!cache.Failed(0));
        // The top of the cut picture is the photo's, not a grey fill.
        const QImage whole = QImage::fromData(m_photo).scaled(half.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QVERIFY(MeanDifference(half.copy(0, 0, 88, 20), whole.copy(0, 0, 88, 20)) < 12);
        for (int row : {1, 3}) {
            QVERIFY2(cache.Failed(row), qPrintable(QString::number(row)));
            QVERIFY(cache.Thumbnail(row).isNull());
        }
        const int readsBefore = files.reads.load();
        for (int row : {1, 3}) cache.Request(row, row == 1 ? noise : unreadable);
        QTest::qWait(50);
        QCOMPARE(files.reads.load(), readsBefore);
    }

    // Stop and Clear while a picture is being read: the loader gives up at its next read, no result is
    // kept or announced, and after Clear the same row is made again.
    void StopAndClearWhileDecoding_data() {
        QTest::addColumn<bool>("stop");
        QTest::newRow("stop") << true;
        QTest::newRow("clear") << false;
    }
    void StopAndClearWhileDecoding() {
        QFETCH(bool, stop);
        MemoryFiles files;
        std::atomic<bool> entered{false};
        std::atomic<bool> slow{true};
        files.beforeRead = [&](const CFileNode&) {
            entered = true;
            if (slow) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        const CFileNode* node = files.Add("slow.jpg", m_photo);
        auto cache = std::make_unique<ThumbThreadCache>(files.Reader(), kThumb);
        QSignalSpy ready(cache.get(), &ThumbThreadCache::ThumbnailReady);
        cache->Request(5, node);
        QTRY_VERIFY_WITH_TIMEOUT(entered.load(), 5000);
        if (stop) cache->Stop(); else cache->Clear();
        const int reads = files.reads.load();
        QCOMPARE(reads, 1);  // nothing read after the first read in flight
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 0);
        QVERIFY(cache->Thumbnail(5).isNull());
        QVERIFY(!cache->Failed(5));
        slow = false;
        cache->Request(5, node);
        if (stop) {
            QTest::qWait(100);
            QCOMPARE(files.reads.load(), reads);  // a stopped cache takes no more work
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 20000);
            QVERIFY(!cache->Thumbnail(5).isNull());
        }
        cache.reset();  // joins the loader; nothing may run after this
    }

private:
    QByteArray m_jpeg;
    QByteArray m_photo;
};

}  // namespace

QTEST_GUILESS_MAIN(ThumbThreadCacheTest)
#include "ThumbThreadCacheTest.moc"
