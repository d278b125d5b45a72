/*
 * Builds the flat list of rows that the drive list shows, from enumerated disks, dynamic volumes,
 * floppy volumes and opened image files, and serves those rows to the list control. BuildDriveRows
 * fills one DriveRow per entry in a fixed order, and small helpers turn labels, error numbers,
 * sector counts and byte counts into display text. Each row keeps a source string in the form the
 * scan session opens, so a chosen row can be scanned without looking at the devices again.
 * FileTypeRecvListModel owns the finished vector and bounds-checks every row number before reading
 * it.
 */
#include "ui/DriveRows.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QString>

#include "model/FileSystemType.h"
#include "ui/UiStrings.h"

namespace quarra {
namespace {

std::string Utf8(const QString& text) { return text.toStdString(); }

// Conversion goes through QString, so the UTF-16 label ends up as UTF-8 like every other text in a
// row.
std::string Utf8(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::string Format(int id, const std::string& argument) { return Utf8(UiFormat(id, {QString::fromStdString(argument)})); }

// Permission failures get the translated "no permission" text. Any other errno gets the C
// library's own message, which is not translated.
std::string ReasonText(int error) {
    if (error == EACCES || error == EPERM) return Utf8(UiText(StrNoPermission));
    return std::strerror(error);
}

// "CANON_DC (FAT32)" or "Partition 2 (NTFS)".
std::string VolumeName(const std::u16string& label, size_t number, int fileSystemType) {
    // An empty label falls back to a numbered name. The number is 1-based as passed in, so the
    // second partition reads as partition 2.
    std::string name = label.empty() ? Utf8(UiFormat(StrPartitionNumber, {QString::number(number)}))
                                     : Utf8(label);
    return name + " (" + FileSystemText(fileSystemType) + ")";
}

// The device comes first, then the mount text after ", ". An unmounted volume shows only the
// device.
std::string VolumeInformation(const std::string& device, const std::string& mountPoint) {
    std::string text = device;
    if (!mountPoint.empty()) text += ", " + Format(StrMountedAt, mountPoint);
    return text;
}

// Sector counts come from the disk when it is open, else from what the kernel states.
uint64_t DiskBytes(const EnumeratedDisk& disk) {
    // Sizes assume 512-byte sectors. For example, 1,000,000 sectors give 512,000,000 bytes.
    const uint64_t sectors = disk.disk && disk.disk->IsOpen() ? disk.disk->GetSectorCount() : disk.sysfsSectorCount;
    return sectors * 512;
}

void AddPartitions(std::vector<DriveRow>& rows, const DiskPartitionList& partitions, const std::string& path,
                   bool removable, const std::string& devicePrefix) {
    // Partition numbers are the 1-based list positions, used in the name, the device shown and the
    // ":N" of the source.
    for (size_t i = 0; i < partitions.size(); ++i) {
        const DiskPartition& p = partitions[i];
        DriveRow row;
        row.kind = DriveRowKind::Volume;
        row.name = VolumeName(p.label, i + 1, p.fileSystemType);
        row.bytes = p.sectorCount * 512;
        // With an empty prefix, as for images, every partition shows the parent path itself
        // instead of a kernel partition name.
        row.information = VolumeInformation(devicePrefix.empty() ? path : devicePrefix + std::to_string(i + 1),
                                            p.mountPoint);
        // Partitions take the removable icon whenever the parent disk is not counted as internal.
        row.icon = removable ? DriveIconRemovable : DriveIconVolume;
        row.source = path + ":" + std::to_string(i + 1);
        row.path = path;
        rows.push_back(std::move(row));
    }
}

// Kernel names of a disk's partitions: sdb -> sdb1, mmcblk0 and nvme0n1 -> ...p1. Only shown.
std::string PartitionPrefix(const std::string& devicePath) {
    if (devicePath.empty()) return {};
    const char last = devicePath.back();
    // A trailing digit needs the "p" separator. For example, "/dev/nvme0n1" becomes
    // "/dev/nvme0n1p" and partition 1 reads "/dev/nvme0n1p1", while "/dev/sdb" gives "/dev/sdb1".
    return last >= '0' && last <= '9' ? devicePath + "p" : devicePath;
}

}  // namespace

bool IsInternalBus(int busType) {
    switch (busType) {
        case 1:   // SCSI
        case 2:   // ATAPI
        case 3:   // ATA
        case 5:   // SSA
        case 8:   // RAID
        case 10:  // SAS
        case 11:  // SATA
        case BusTypeVirtual:
        case BusTypeNvme:  // inside the machine on Linux as anywhere
            return true;
        default: return false;
    }
}

// FsTypeNone shows as "?" rather than as a type name.
std::string FileSystemText(int fileSystemType) {
    return fileSystemType == FsTypeNone ? "?" : FileSystemTypeName(fileSystemType);
}

// Divides by 1024 until the value drops below 1024 or reaches PB. Plain bytes print without
// decimals. For example, 500 gives "500 B" and 1536 gives "1.50 KB".
std::string CapacityText(uint64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 5) value /= 1024, ++unit;
    char out[32];
    std::snprintf(out, sizeof out, unit == 0 ? "%.0f %s" : "%.2f %s", value, units[unit]);
    return out;
}

std::vector<DriveRow> BuildDriveRows(const DeviceList& list, const std::vector<OpenedImage>& images,
                                     const std::string& devDirectory) {
    std::vector<DriveRow> rows;
    // dynamicNumber counts only the kind 1 volumes, so their fallback names and ":dN" sources run
    // 1, 2, … with no gaps.
    for (size_t i = 0, dynamicNumber = 0; i < list.volumes.size(); ++i) {
        const VolumeRecord& v = list.volumes[i];
        if (v.kind != 1) continue;
        ++dynamicNumber;
        DriveRow row;
        row.kind = DriveRowKind::DynamicVolume;
        row.name = VolumeName(v.label, dynamicNumber, v.fileSystemType);
        row.bytes = v.device ? v.device->GetSectorCount() * 512 : 0;
        row.information = VolumeInformation(v.description, v.mountPoint);
        row.group = true;
        row.icon = DriveIconRemovable;
        // The member disks, as the source argument names them.
        std::string members;
        // Member disks follow the order of list.disks, not the order of the extents. The break
        // adds each disk once, however many extents it holds.
        for (const EnumeratedDisk& d : list.disks) {
            for (const VolumeExtent& e : v.extents)
                if (e.disk && e.disk == d.disk.get()) {
                    members += (members.empty() ? "" : ",") + devDirectory + "/" + d.name;
                    break;
                }
        }
        // For example, members on sda and sdb give "/dev/sda,/dev/sdb:d1". A volume with no
        // matching disk keeps an empty source.
        if (!members.empty()) row.source = members + ":d" + std::to_string(dynamicNumber);
        rows.push_back(std::move(row));
    }
    for (const EnumeratedDisk& d : list.disks) {
        // A disk counts as internal only when its bus is internal and it is not flagged removable.
        const bool internal = IsInternalBus(d.identity.busType) && !d.removable;
        const std::string path = devDirectory + "/" + d.name;
        DriveRow row;
        row.kind = DriveRowKind::Disk;
        // An empty name or one made only of spaces falls back to the "unknown disk" text, because
        // find_first_not_of returns npos for both.
        row.name = d.displayName.find_first_not_of(' ') == std::string::npos ? Utf8(UiText(StrUnknownDisk))
                                                                              : d.displayName;
        row.bytes = DiskBytes(d);
        row.group = true;
        row.icon = internal ? DriveIconDisk : DriveIconRemovable;
        row.source = path;
        row.path = path;
        row.openError = d.openError;
        // An unreadable disk shows the reason in place of its path.
        row.information = d.openError ? Format(StrCannotBeRead, ReasonText(d.openError))
                                      : path + (d.removable ? ", " + Utf8(UiText(StrRemovable)) : "");
        rows.push_back(std::move(row));
        // A disk that failed to open gets no partition rows, only its own row with the error.
        if (!d.openError) AddPartitions(rows, d.partitions, path, !internal, PartitionPrefix(path));
    }
    // Volumes on no listed disk: the floppy drives.
    for (const VolumeRecord& v : list.volumes) {
        // Dynamic volumes were already listed above, and non-floppy volumes are covered by their
        // disks.
        if (v.kind == 1 || !v.floppy) continue;
        DriveRow row;
        row.kind = DriveRowKind::Volume;
        row.name = std::string(1, v.floppyLetter) + ": (" + FileSystemText(v.fileSystemType) + ")";
        row.bytes = v.device ? v.device->GetSectorCount() * 512 : 0;
        row.icon = DriveIconRemovable;
        // Drive letter 'B' maps to fd1 and any other letter to fd0. The path also serves as the
        // source and the information text.
        row.path = row.source = devDirectory + (v.floppyLetter == 'B' ? "/fd1" : "/fd0");
        row.information = row.path;
        rows.push_back(std::move(row));
    }
    for (const OpenedImage& image : images) {
        DriveRow row;
        row.kind = DriveRowKind::Disk;
        const size_t slash = image.path.find_last_of('/');
        // The row shows only the file name, the part after the last '/', or the whole path when
        // there is none.
        row.name = slash == std::string::npos ? image.path : image.path.substr(slash + 1);
        row.bytes = image.disk.disk ? image.disk.disk->GetSectorCount() * 512 : 0;
        row.information = Utf8(UiText(StrImageFile)) + ", " + image.path;
        row.group = true;
        row.icon = DriveIconImage;
        row.source = row.path = image.path;
        rows.push_back(std::move(row));
        // Passing removable=true makes AddPartitions set the removable icon. The loop below then
        // overwrites it for exactly the partition rows just appended.
        AddPartitions(rows, image.disk.partitions, image.path, true, {});
        // An image's partitions show the image's icon family, not a removable disk's.
        for (size_t i = rows.size() - image.disk.partitions.size(); i < rows.size(); ++i) rows[i].icon = DriveIconVolume;
    }
    return rows;
}

DriveRow ReadingDrivesRow() {
    DriveRow row;
    row.name = Utf8(UiText(StrReadingDrives));
    // -1 is the same icon value GetRowIcon returns for a row that does not exist.
    row.icon = -1;
    row.placeholder = true;
    return row;
}

bool FileTypeRecvListModel::IsGroupRow(int row) const {
    const DriveRow* r = Row(row);
    return r && r->group;
}

std::string FileTypeRecvListModel::GetCellText(int row, int column) const {
    const DriveRow* r = Row(row);
    if (!r) return {};
    // Column 1 has no text, because capacity is served as a number by GetCellNumber.
    if (column == 0) return r->name;
    if (column == 2) return r->information;
    return {};
}

// The column is ignored: any column of a valid row returns its byte count.
uint64_t FileTypeRecvListModel::GetCellNumber(int row, int /*column*/) const {
    const DriveRow* r = Row(row);
    return r ? r->bytes : 0;
}

int FileTypeRecvListModel::GetRowIcon(int row) const {
    const DriveRow* r = Row(row);
    return r ? r->icon : -1;
}

const DriveRow* FileTypeRecvListModel::Row(int row) const {
    // Negative or past-the-end row numbers give null. Every accessor above relies on this instead
    // of checking ranges itself.
    return row >= 0 && row < GetRowCount() ? &m_rows[static_cast<size_t>(row)] : nullptr;
}

}  // namespace quarra
