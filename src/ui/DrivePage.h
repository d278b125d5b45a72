#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/BasePage.h"
#include "ui/DriveRows.h"
#include "ui/ScanRunner.h"

class QPushButton;

namespace quarra {

class CDiskListCtrl;
class IDynamicDevice;

// What the drive page asks of the world; tests replace each.
struct DrivePageHooks {
    // Fills the list with the disks and volumes of this machine. Runs on a thread of its own: a
    // slow card must not stop the window.
    std::function<void(DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& dynamicOwner)> enumerate;
    ScanRunner runScan = RunScanWithDialogs;
    // Asks for a disk-image file; empty when the user cancelled.
    std::function<QString(QWidget* parent)> chooseImage;
    // Restarts the program with the rights to read every disk; empty when that is under way,
    // else why it cannot be (the window then stays).
    std::function<QString()> openAsAdministrator;
    // Whether this program already has every right a disk may ask for (root).
    std::function<bool()> isAdministrator;
    // Opens a web address in the user's browser.
    std::function<void(const QString& address)> openAddress;
};

// The real enumeration, file dialog, restart and browser.
DrivePageHooks DefaultDrivePageHooks();

// Why the worker runs without the rights it asked for, when the watchdog started it so
// (pkexec missing or refused); empty otherwise. Read once.
QString TakeElevationFailure();

// The drive selection page: the drive list, Refresh, Advanced Settings, Next starts the scan.
class CDRPartiRecPage : public CBasePage {
    Q_OBJECT
public:
    CDRPartiRecPage(QWidget* parent, int mode, DrivePageHooks hooks, std::vector<std::string> imagePaths = {});
    ~CDRPartiRecPage() override;

    // Lists the disks again off the interface thread; meanwhile the list shows "Reading drives..."
    // above the opened images.
    void Refresh();
    bool IsReading() const { return m_reading; }
    // Selects the row of this source once it is listed (the drive chosen before a language switch).
    void SelectSource(const std::string& source);
    // The source of the selected row, or of the one waiting to be listed; empty without one.
    std::string SelectedSource() const;
    // Next: checks the selection and scans it.
    void OnNext();
    // Adds a disk-image file to the list; false (and a message) when it cannot be read.
    bool AddImage(const std::string& path);
    void OnTreeBuilt(std::unique_ptr<ScanSession> session) override;

    CDiskListCtrl* List() const { return m_list; }
    const FileTypeRecvListModel* Model() const;
    QPushButton* AdministratorButton() const { return m_admin; }
    std::vector<std::string> ImagePaths() const;

protected:
    int m_mode;
    DrivePageHooks m_hooks;

private:
    struct Listing;
    void Retranslate();
    void OpenAsAdministrator();
    // Asks for the restart; false (and the reason shown) when it cannot happen.
    bool RestartAsAdministrator();
    bool IsAdministrator() const;
    void SelectRow(int row);
    void Listed(int generation, Listing& listing);
    // Rebuilds the rows from the disks and images known now, keeping the selection.
    void ShowRows();

    CDiskListCtrl* m_list;
    QPushButton* m_openImage;
    QPushButton* m_admin;
    QPushButton* m_refresh;
    QPushButton* m_settings;
    DeviceList m_devices;
    std::vector<std::unique_ptr<IDynamicDevice>> m_dynamicOwner;
    std::vector<OpenedImage> m_images;
    int m_generation = 0;  // of the newest listing; older ones that come late are dropped
    bool m_reading = false;
    std::string m_wantedSource;
};

// This program's drive page: in digital-media mode, with the language button in its header.
class CPhotoPartiPage : public CDRPartiRecPage {
    Q_OBJECT
public:
    CPhotoPartiPage(QWidget* parent, DrivePageHooks hooks, std::vector<std::string> imagePaths = {});
    // A choice of the language menu (a language's command or "+Add Your Lang.").
    void OnLanguageCommand(int command);

private:
    void ShowLanguageMenu();
};

}  // namespace quarra
