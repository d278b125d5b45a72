#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scanflow/ExistingFileSystem.h"
#include "storage/DeviceEnumerator.h"
#include "ui/ListModel.h"

namespace quarra {

enum class DriveRowKind { Disk = 0, Volume = 1, DynamicVolume = 2 };

// Row icons of the drive list.
enum DriveRowIcon : int {
    DriveIconVolume = 0,     // a volume of an internal disk
    DriveIconRemovable = 1,  // a removable or external disk, its volumes, a dynamic volume
    DriveIconDisk = 3,       // an internal disk
    DriveIconImage = 4,      // a disk-image file the user opened
};

// One row of the drive list, independent of the devices behind it.
struct DriveRow {
    DriveRowKind kind = DriveRowKind::Disk;
    std::string name;         // Drive column
    uint64_t bytes = 0;       // Capacity column
    std::string information;  // Information column
    bool group = false;
    int icon = DriveIconVolume;
    std::string source;  // what ScanSession::Open takes: PATH, PATH:N, PATH,PATH:dN
    int openError = 0;   // errno when the disk could not be opened
    std::string path;    // the device or image file the row reads
    bool placeholder = false;  // "Reading drives..." while the disks are listed: nothing to scan
};

// The row shown while the disks are being listed.
DriveRow ReadingDrivesRow();

// A disk-image file added with "Open disk image...".
struct OpenedImage {
    std::string path;
    AnalyzedDisk disk;
};

// Disks on these buses are inside the machine; everything else is shown as removable.
bool IsInternalBus(int busType);
std::string FileSystemText(int fileSystemType);
std::string CapacityText(uint64_t bytes);

// The rows of the drive list: dynamic volumes, each disk followed by its volumes, volumes on no
// listed disk, then the opened images with their partitions.
std::vector<DriveRow> BuildDriveRows(const DeviceList& list, const std::vector<OpenedImage>& images,
                                     const std::string& devDirectory = "/dev");

// The drive list as the list control asks for it.
class FileTypeRecvListModel : public IListModel {
public:
    explicit FileTypeRecvListModel(std::vector<DriveRow> rows) : m_rows(std::move(rows)) {}
    int GetRowCount() const override { return static_cast<int>(m_rows.size()); }
    bool IsGroupRow(int row) const override;
    std::string GetCellText(int row, int column) const override;
    uint64_t GetCellNumber(int row, int column) const override;
    int GetRowIcon(int row) const override;
    const DriveRow* Row(int row) const;

private:
    std::vector<DriveRow> m_rows;
};

}  // namespace quarra
