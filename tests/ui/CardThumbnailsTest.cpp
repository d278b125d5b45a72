#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "FoundFilesFixture.h"
#include "scanflow/ScanSession.h"
#include "ui/ThumbThreadCache.h"

using namespace quarra;
using namespace quarra::test;

namespace {

const QSize kThumb(88, 64);

// A FAT32 card made with mkfs.fat and mtools: the thumbnails of its deleted photo, raw file, HEIC picture
// and clip, read through the session, equal those of the original files decoded the same way.
class CardThumbnailsTest : public QObject {
    Q_OBJECT
private slots:
    void DeletedFilesShowTheirOriginals() {
        QTemporaryDir dir;
        const QString image = dir.filePath("card.img");
        const int made = QProcess::execute("bash", {QUARRA_SOURCE_DIR "/tools/thumbs/make_thumbs_card.sh", image});
        if (made != 0) QSKIP("mkfs.fat or mtools missing (scripts/install-deps.sh installs them)");
        ScanSession session;
        SourceError error;
        QVERIFY(session.Open(image.toStdString(), error));
        ScanOptions options;
        options.mode = ScanMode::Quick;  // the volume's own deleted files, nothing carved
        options.allFiles = true;
        QVERIFY(session.Start(options));
        session.Wait();
        QVERIFY(session.Tree());

        const char* const originals[] = {"raw/minolta_exif.jpg", "thumbs/fujifilm.raf", "thumbs/flower.heic",
                                         "media/clip.mp4"};
        // The found files by size (the samples' sizes differ).
        std::vector<const CFileNode*> found;
        std::vector<const CFileNode*> stack{session.Tree()};
        while (!stack.empty()) {
            const CFileNode* n = stack.back();
            stack.pop_back();
            if (n->GetFileProperties() && !n->GetFirstChild()) found.push_back(n);
            for (const CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
        }
        ThumbThreadCache cache(
            [&session](const CFileNode& n, uint64_t offset, uint8_t* buffer, size_t length) {
                return session.ReadFileContents(n, offset, buffer, length);
            },
            kThumb);
        QSignalSpy ready(&cache, &ThumbThreadCache::ThumbnailReady);
        MemoryFiles files;
        std::vector<QImage> expected;
        int row = 0;
        for (const char* o : originals) {
            const QByteArray bytes = ReadTestFile(o);
            const CFileNode* match = nullptr;
            for (const CFileNode* n : found)
                if (n->GetFileProperties()->GetSize() == uint64_t(bytes.size())) match = n;
            QVERIFY2(match, o);
            QVERIFY(match->GetFileProperties()->GetState() & 1);  // deleted
            PictureSource original(files.Reader(), *files.Add(QString("x.") + QFileInfo(o).suffix(), bytes));
            expected.push_back(DecodePicture(original, kThumb));
            QVERIFY2(!expected.back().isNull(), o);
            // The name on the card, not the sample's, picks the decoder for the found file.
            cache.Request(row++, match);
        }
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), row, 30000);
        for (int r = 0; r < row; ++r) {
            const QImage thumb = cache.Thumbnail(r);
            QVERIFY2(thumb == expected[size_t(r)], originals[r]);
        }
    }
};

}  // namespace

QTEST_GUILESS_MAIN(CardThumbnailsTest)
#include "CardThumbnailsTest.moc"
