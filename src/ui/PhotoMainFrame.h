#pragma once
#include <functional>

#include <QWidget>

namespace quarra {

class CBasePage;
class PhotoRecModeController;

// The main window: the page stack fills it. Closing asks the shown page first.
class CPhotoMainFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int MinimumWidth = 610;
    static constexpr int MinimumHeight = 480;

    // Makes the first page; the program passes the drive page, tests a page of their own.
    using PageFactory = std::function<CBasePage*(CPhotoMainFrame& frame)>;
    explicit CPhotoMainFrame(PageFactory firstPage);
    ~CPhotoMainFrame() override;

    PhotoRecModeController& Controller() const { return *m_controller; }
    // Sets the title again from the configuration (after a language switch).
    void RefreshTitle();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PhotoRecModeController* m_controller;
};

}  // namespace quarra
