#pragma once
#include <memory>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace quarra {

class CBasePage;
class ScanSession;

// The recovery mode and the stack of wizard pages; the last page is the one shown. It owns the
// pages: one that leaves the stack is destroyed.
class CDRRecModeController : public QObject {
    Q_OBJECT
public:
    enum Mode : int { ModeDeleted = 0, ModeComplete = 1, ModeLostPartition = 2, ModeDigitalMedia = 3 };

    // host: the window whose client area the pages fill.
    explicit CDRRecModeController(QWidget* host);
    ~CDRRecModeController() override;

    virtual QString ModeIconName() const;
    virtual QString ModeTitle() const;
    // Stores the mode and chooses the file types the scan carves.
    virtual void SetMode(int mode);
    // Destroys every page still on the stack, top first.
    virtual void Destroy();

    int ModeIndex() const { return m_mode; }
    void PushPage(CBasePage* page);
    // Removes and destroys the top page and shows the one below; the bottom page never leaves.
    void PopPage();
    // Shows the bottom page and destroys every page above it.
    void GoHome();
    // Puts page at the bottom in place of the only page there is (a language switch).
    void ReplaceBottomPage(CBasePage* page);
    CBasePage* TopPage() const;
    int PageCount() const { return static_cast<int>(m_pages.size()); }
    // Sizes the shown page to the host.
    void ResizeTop();

    // The window keeps the scan, not a page: it lives until the page that shows it is destroyed
    // (after that page asked the user), so no other page change loses it.
    void AdoptSession(std::unique_ptr<ScanSession> session, CBasePage* shownBy);
    ScanSession* Session() const { return m_session.get(); }

protected:
    int m_mode = ModeDeleted;

private:
    void Show(CBasePage* page);
    static void Discard(CBasePage* page);

    QWidget* m_host;
    std::vector<QPointer<CBasePage>> m_pages;
    std::unique_ptr<ScanSession> m_session;
};

class PhotoRecModeController : public CDRRecModeController {
    Q_OBJECT
public:
    using CDRRecModeController::CDRRecModeController;
    QString ModeTitle() const override;
    void SetMode(int mode) override;
};

}  // namespace quarra
