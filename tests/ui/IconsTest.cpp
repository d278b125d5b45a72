#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QSvgRenderer>
#include <QtTest>
#include <vector>

#include "ui/Icons.h"

using namespace quarra;

namespace {

struct NamedIcon {
    const char* name;
    QIcon icon;
};

std::vector<NamedIcon> AllIcons() {
    return {
        {"app", AppIcon()},
        {"mode", ModeIcon()},
        {"internal disk", DriveIcon(DriveIconKind::InternalDisk)},
        {"removable disk", DriveIcon(DriveIconKind::RemovableDisk)},
        {"volume", DriveIcon(DriveIconKind::Volume)},
        {"image file", DriveIcon(DriveIconKind::ImageFile)},
        {"admin", AdminIcon()},
        {"folder", FolderIcon()},
        {"lost folder", LostFolderIcon()},
    };
}

QImage Render(const QIcon& icon, int size) {
    return icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
}

struct Coverage {
    int opaque = 0;       // alpha at least half
    int transparent = 0;  // alpha zero
    double opaqueLightness = 0;  // mean lightness of the opaque pixels, 0..1
};

Coverage Measure(const QImage& image) {
    Coverage c;
    double lightness = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 0) {
                ++c.transparent;
            } else if (pixel.alpha() >= 128) {
                ++c.opaque;
                lightness += pixel.lightnessF();
            }
        }
    }
    c.opaqueLightness = c.opaque > 0 ? lightness / c.opaque : 0;
    return c;
}

}  // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitUiResources(); }

    // Every drawing in the resources is an SVG that Qt can render; a typo in a path or an
    // unsupported element shows up here before it shows up as a blank row.
    void everyResourceIsValidSvg() {
        const QDir dir(QStringLiteral(":/quarra/icons"));
        const QStringList files = dir.entryList(QDir::Files);
        QVERIFY2(files.size() >= 9, qPrintable(files.join(u',')));
        for (const QString& file : files) {
            QVERIFY2(file.endsWith(QStringLiteral(".svg")), qPrintable(file));
            QSvgRenderer renderer(dir.filePath(file));
            QVERIFY2(renderer.isValid(), qPrintable(file));
            QVERIFY2(!renderer.defaultSize().isEmpty(), qPrintable(file));
        }
    }

    // Each icon draws something at list and toolbar sizes, on a transparent background, so it sits
    // on any row colour and on the dark header.
    void iconsRenderAtSmallAndLargeSizes() {
        for (const NamedIcon& entry : AllIcons()) {
            QVERIFY2(!entry.icon.isNull(), entry.name);
            for (const int size : {16, 48}) {
                const QImage image = Render(entry.icon, size);
                const QString where = QStringLiteral("%1 at %2 px").arg(QLatin1String(entry.name)).arg(size);
                QCOMPARE(image.size(), QSize(size, size));
                const Coverage c = Measure(image);
                const int pixels = size * size;
                QVERIFY2(c.opaque * 5 >= pixels, qPrintable(where + QStringLiteral(": almost nothing drawn")));
                QVERIFY2(c.transparent * 20 >= pixels, qPrintable(where + QStringLiteral(": no transparent background")));
            }
        }
    }

    // A mix-up in which icon a function returns shows as two identical pictures.
    void iconsAreDistinct() {
        const std::vector<NamedIcon> icons = AllIcons();
        for (size_t i = 0; i < icons.size(); ++i) {
            for (size_t j = i + 1; j < icons.size(); ++j) {
                QVERIFY2(Render(icons[i].icon, 48) != Render(icons[j].icon, 48),
                         qPrintable(QStringLiteral("%1 and %2 draw the same").arg(QLatin1String(icons[i].name),
                                                                                    QLatin1String(icons[j].name))));
            }
        }
    }

    // The header band is a dark grey gradient with white text: the mode icon must be light on it.
    void modeIconIsLightForTheDarkHeader() {
        for (const int size : {32, 40}) {
            const Coverage c = Measure(Render(ModeIcon(), size));
            QVERIFY2(c.opaqueLightness > 0.6, qPrintable(QString::number(c.opaqueLightness)));
        }
        // The drive list is drawn on white, so its icons must not be white drawings.
        const Coverage disk = Measure(Render(DriveIcon(DriveIconKind::InternalDisk), 32));
        QVERIFY2(disk.opaqueLightness < 0.75, qPrintable(QString::number(disk.opaqueLightness)));
    }

    // The drive list's strip cells: volumes of internal disks, removable disks and their volumes,
    // internal disks, opened image files; no icon for -1, the unused cell 2 or an unknown cell.
    void driveRowIconsFollowTheStripCells() {
        const struct {
            int cell;
            DriveIconKind kind;
        } cells[] = {{0, DriveIconKind::Volume},
                     {1, DriveIconKind::RemovableDisk},
                     {3, DriveIconKind::InternalDisk},
                     {4, DriveIconKind::ImageFile}};
        for (const auto& row : cells) {
            const QIcon icon = DriveRowIcon(row.cell);
            QVERIFY2(!icon.isNull(), qPrintable(QString::number(row.cell)));
            QCOMPARE(Render(icon, 16), Render(DriveIcon(row.kind), 16));
        }
        for (const int cell : {-1, 2, 5, 100}) {
            QVERIFY2(DriveRowIcon(cell).isNull(), qPrintable(QString::number(cell)));
        }
    }

    // The icon the desktop file names is installed from the same drawing the window uses.
    void installedAppIconIsTheWindowIcon() {
        QFile installedSource(QStringLiteral(QUARRA_SOURCE_DIR "/src/ui/icons/app.svg"));
        QFile resource(IconResourcePath("app"));
        QVERIFY(installedSource.open(QIODevice::ReadOnly));
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(resource.readAll(), installedSource.readAll());
        QCOMPARE(QString::fromLatin1(kAppIconName), QStringLiteral("org.quarra.QuarraPhoto"));
    }
};

QTEST_MAIN(IconsTest)
#include "IconsTest.moc"
