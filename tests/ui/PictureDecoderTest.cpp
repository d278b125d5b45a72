/*
 * Checks the picture decoder on in-memory files: FitInside's box arithmetic, natural-size and
 * thumbnail decodes of each supported family against Qt's own decoding, survival of damaged input,
 * and a null result for an unreadable file or a cancel. Each case adds bytes to a MemoryFiles
 * store, wraps the node it gets back in a PictureSource with the store's reader, and hands that to
 * DecodePicture with a bound. An empty QSize bound gives the natural size, as RealFiles relies on.
 */
#include <QtTest>

#include "FoundFilesFixture.h"
#include "ui/PictureDecoder.h"

using namespace quarra;
using namespace quarra::test;

namespace {

// The box every bounded decode and FitInside row is measured against. At 88:64 (1.375) a wider
// picture is limited by its width and a narrower one by its height.
const QSize kThumb(88, 64);

// Not one flat colour: something was decoded, not a filled frame.
bool HasDetail(const QImage& image) {
    // Converting first makes pixel() compare whole RGB32 values whatever the source format. A
    // one-colour image returns false, and so does a null image, which has no rows.
    const QImage x = image.convertToFormat(QImage::Format_RGB32);
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i)
            if (x.pixel(i, j) != x.pixel(0, 0)) return true;
    return false;
}

// Adds the bytes to files under name and decodes the node Add returns, reading it through the
// store's reader.
QImage Decode(MemoryFiles& files, const QString& name, const QByteArray& bytes, const QSize& bound) {
    PictureSource source(files.Reader(), *files.Add(name, bytes));
    return DecodePicture(source, bound);
}

class PictureDecoderTest : public QObject {
    Q_OBJECT
private slots:
    // Rows trace the scale with rounding to nearest: 176x64 halves to 88x32 by width; 4000x3000 is
    // height-limited, 4000*64/3000 = 85.3 gives 85; 1024x704 is width-limited, 704*88/1024 = 60.5
    // gives 61. A size inside or equal to the box is never enlarged, and a 1-pixel side stays 1.
    void FitInsideBox_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("smaller both ways") << QSize(87, 63) << QSize(87, 63);
        QTest::newRow("exactly the box") << QSize(88, 64) << QSize(88, 64);
        QTest::newRow("wide") << QSize(176, 64) << QSize(88, 32);
        QTest::newRow("4:3 photo") << QSize(4000, 3000) << QSize(85, 64);
        QTest::newRow("wider than the box by a little") << QSize(1024, 704) << QSize(88, 61);
        QTest::newRow("a line") << QSize(1000, 1) << QSize(88, 1);
        QTest::newRow("a column") << QSize(1, 1000) << QSize(1, 64);
    }
    void FitInsideBox() {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QCOMPARE(FitInside(size, kThumb), fitted);
    }

    // Each family on a real file: the natural size, and a thumbnail fitted to the box that shows the
    // same picture as a reference decoded another way (where there is one).
    void RealFiles_data() {
        // name is what the node is called, apart from the sample file read. So the HEIC row named
        // .jpg and the MOV with no suffix show that the suffix does not decide how the bytes are
        // decoded.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("natural");
        QTest::addColumn<QString>("reference");  // decoded by Qt directly; "" for none
        QTest::newRow("JPEG") << "raw/canon_exif_jfif.jpg" << "IMG_0001.JPG" << QSize(1024, 704) << "raw/canon_exif_jfif.jpg";
        QTest::newRow("PNG") << "raw/small.png" << "a.png" << QSize(16, 16) << "raw/small.png";
        QTest::newRow("TIFF") << "raw/pillow_le.tif" << "a.tif" << QSize(160, 120) << "raw/pillow_le.tif";
        QTest::newRow("camera raw") << "thumbs/fujifilm.raf" << "DSCF0001.RAF" << QSize(160, 120) << "";
        // Both HEIC rows use a JPEG of the same picture as their reference, since Qt is not asked
        // to decode HEIC itself.
        QTest::newRow("HEIC") << "thumbs/flower.heic" << "IMG_0002.HEIC" << QSize(320, 240) << "raw/progressive.jpg";
        QTest::newRow("HEIC named .jpg") << "thumbs/flower.heic" << "FILE001.jpg" << QSize(320, 240) << "raw/progressive.jpg";
        QTest::newRow("MP4 clip") << "media/clip.mp4" << "MOV_0001.MP4" << QSize(64, 48) << "";
        QTest::newRow("MOV clip, no suffix") << "media/clip.mov" << "clip" << QSize(64, 48) << "";
    }
    void RealFiles() {
        QFETCH(QString, file);
        QFETCH(QString, name);
        QFETCH(QSize, natural);
        QFETCH(QString, reference);
        const QByteArray bytes = ReadTestFile(file);
        QVERIFY(!bytes.isEmpty());
        MemoryFiles files;
        // The empty bound decodes at the natural size; the kThumb decode below must land exactly
        // on FitInside of that size.
        const QImage full = Decode(files, name, bytes, {});
        QCOMPARE(full.size(), natural);
        QVERIFY(HasDetail(full));
        const QImage thumb = Decode(files, name, bytes, kThumb);
        QCOMPARE(thumb.size(), FitInside(natural, kThumb));
        if (!reference.isEmpty()) {
            const QImage expected = QImage::fromData(ReadTestFile(reference));
            // The thumbnail is allowed a wider margin of 10 against a smoothly scaled reference;
            // the full decode is allowed 8.
            QVERIFY(MeanDifference(full, expected.scaled(full.size())) < 8);
            QVERIFY(MeanDifference(thumb, expected.scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) < 10);
        } else {
            // With no reference, the thumbnail is checked only against a smooth downscale of its
            // own full decode.
            QVERIFY(MeanDifference(thumb, full.scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)) < 10);
        }
    }

    // Cut, overwritten and zero-filled copies of every sample: never a crash or a hang; a cut JPEG
    // still shows its top rows.
    void DamagedFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("name");
        for (const char* f : {"raw/canon_exif_jfif.jpg", "raw/small.png", "raw/pillow_le.tif", "thumbs/fujifilm.raf",
                              "thumbs/flower.heic", "media/clip.mp4", "media/clip.mov"}) {
            const QString file(f);
            // Each damaged copy is named "x." plus the sample's suffix, keeping the suffix the
            // sample had.
            QTest::newRow(f) << file << "x." + QFileInfo(file).suffix();
        }
    }
    void DamagedFiles() {
        QFETCH(QString, file);
        QFETCH(QString, name);
        const QByteArray bytes = ReadTestFile(file);
        MemoryFiles files;
        for (int part : {1, 2, 3}) {
            // For a 1000-byte sample the cuts fall at 250, 500 and 750. The overwritten copy keeps
            // the length and replaces up to 512 bytes from there with the low byte of i*31. The
            // zeroed copy keeps only the first 64 bytes and pads with zeros to the full length.
            const qsizetype at = bytes.size() * part / 4;
            QByteArray cut = bytes.left(at);
            QByteArray overwritten = bytes;
            for (qsizetype i = at; i < std::min(bytes.size(), at + 512); ++i) overwritten[i] = char(i * 31);
            QByteArray zeroed = bytes.left(64) + QByteArray(bytes.size() - 64, '\0');
            // Results are thrown away: only returning at all is checked, so a crash or a hang is
            // what fails here.
            for (const QByteArray& damaged : {cut, overwritten, zeroed}) Decode(files, name, damaged, kThumb);
        }
        // Only the JPEG sample gets ".jpg". Half its bytes must still give the 88x61 thumbnail of
        // its 1024x704 picture, not one flat colour.
        if (name.endsWith(".jpg")) {
            const QImage half = Decode(files, name, bytes.left(bytes.size() / 2), kThumb);
            QCOMPARE(half.size(), QSize(88, 61));
            QVERIFY(HasDetail(half));
        }
        // No bytes at all give a null image.
        QVERIFY(Decode(files, name, QByteArray(), kThumb).isNull());
    }

    // A read that fails or a cancel ends the decoding with no picture.
    void UnreadableOrCancelled() {
        MemoryFiles files;
        const QByteArray heic = ReadTestFile("thumbs/flower.heic");
        const CFileNode* unreadable = files.Add("a.heic", heic);
        // Reads of this node fail, so the decode must return null.
        files.MarkUnreadable(unreadable);
        PictureSource failing(files.Reader(), *unreadable);
        QVERIFY(DecodePicture(failing, kThumb).isNull());
        for (const char* f : {"raw/canon_exif_jfif.jpg", "thumbs/flower.heic", "media/clip.mp4", "thumbs/fujifilm.raf"}) {
            const CFileNode* node = files.Add(QString("b.") + QFileInfo(f).suffix(), ReadTestFile(f));
            int reads = 0;
            // The callback answers false twice and true from its third call on; each of the four
            // families must then stop with a null image.
            PictureSource cancelled(files.Reader(), *node, [&reads] { return ++reads > 2; });
            QVERIFY2(DecodePicture(cancelled, kThumb).isNull(), f);
        }
    }
};

}  // namespace

QTEST_GUILESS_MAIN(PictureDecoderTest)
#include "PictureDecoderTest.moc"
