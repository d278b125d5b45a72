#pragma once
#include <QIcon>
#include <QString>

namespace quarra {

// Registers the resources compiled into quarra_ui (icons). A static library's resources are not
// registered on their own: the program and every test call this once before the first icon.
void InitUiResources();

// The icon name the desktop file, the installed theme icon and the window use.
inline constexpr const char* kAppIconName = "org.quarra.QuarraPhoto";

enum class DriveIconKind { InternalDisk, RemovableDisk, Volume, ImageFile };

// Our own drawings; the desktop theme is asked only when a resource is missing.
QIcon AppIcon();
QIcon ModeIcon();  // digital media recovery, drawn for the dark page header
QIcon DriveIcon(DriveIconKind kind);
QIcon AdminIcon();  // "Open as administrator"
QIcon FolderIcon();
QIcon LostFolderIcon();

// The drive list's row icon from its cell of the disk type strip (GetRowIcon): 0 a volume on an
// internal disk, 1 a removable disk or a volume on one, 3 an internal disk, 4 a disk image file
// the user opened. A null icon for -1 and any other cell (2 is unused).
QIcon DriveRowIcon(int stripCell);

// ":/quarra/icons/<name>.svg", for style sheets and tests.
QString IconResourcePath(const char* name);

}  // namespace quarra
