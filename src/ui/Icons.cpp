/*
 * Hands out the program's icons. Each one is an SVG compiled into the resources under
 * :/quarra/icons/. When that file does not exist, a named desktop theme icon is used instead, or a
 * null icon for the icons that have no theme name. InitUiResources must run first, or no resource
 * is found and every icon falls back to the theme.
 */
#include "ui/Icons.h"

#include <QFile>

// Q_INIT_RESOURCE declares a function in the current namespace, so it must run outside ours.
static void RegisterIconResources() { Q_INIT_RESOURCE(icons); }

namespace quarra {

namespace {

QIcon Load(const char* name, const char* themeFallback) {
    const QString path = IconResourcePath(name);
    if (QFile::exists(path)) {
        return QIcon(path);
    }
    // A null themeFallback means there is no substitute, so a missing drawing yields an empty
    // icon.
    return themeFallback != nullptr ? QIcon::fromTheme(QString::fromLatin1(themeFallback)) : QIcon();
}

}  // namespace

void InitUiResources() { RegisterIconResources(); }

QString IconResourcePath(const char* name) {
    return QStringLiteral(":/quarra/icons/") + QString::fromLatin1(name) + QStringLiteral(".svg");
}

QIcon AppIcon() { return Load("app", kAppIconName); }

QIcon ModeIcon() { return Load("mode-media", nullptr); }

QIcon DriveIcon(DriveIconKind kind) {
    switch (kind) {
    case DriveIconKind::InternalDisk:
        return Load("drive-internal", "drive-harddisk");
    case DriveIconKind::RemovableDisk:
        return Load("drive-removable", "drive-removable-media");
    case DriveIconKind::Volume:
        return Load("drive-volume", "drive-harddisk");
    case DriveIconKind::ImageFile:
        return Load("drive-image", "media-optical");
    }
    // Reached only for a value outside the enum's four kinds.
    return {};
}

// Only cells 0, 1, 3 and 4 have a drawing. For example, cell 1 gives the removable-disk icon,
// while 2, -1 or any other value gives a null icon.
QIcon DriveRowIcon(int stripCell) {
    switch (stripCell) {
    case 0:
        return DriveIcon(DriveIconKind::Volume);
    case 1:
        return DriveIcon(DriveIconKind::RemovableDisk);
    case 3:
        return DriveIcon(DriveIconKind::InternalDisk);
    case 4:
        return DriveIcon(DriveIconKind::ImageFile);
    default:
        return {};
    }
}

QIcon AdminIcon() { return Load("admin", "security-high"); }

QIcon FolderIcon() { return Load("folder", "folder"); }

QIcon LostFolderIcon() { return Load("folder-lost", "folder"); }

}  // namespace quarra
