#pragma once
#include <memory>

namespace quarra {

class CPhotoMainFrame;

// The program: picks its role from the command line and runs it.
class CPhotoRecoveryApp {
public:
    CPhotoRecoveryApp();
    ~CPhotoRecoveryApp();
    int Run(int argc, char** argv);

private:
    int RunWatchdogRole();
    int RunWorkerRole(int argc, char** argv);
    std::unique_ptr<CPhotoMainFrame> m_mainWindow;
};

}  // namespace quarra
