#pragma once
#include <QAbstractScrollArea>
#include <QDialog>
#include <QImage>
#include <cstdint>
#include <vector>

#include "ui/PictureDecoder.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;

namespace quarra {

// The largest file that can be previewed, inclusive.
constexpr uint64_t MaxPreviewBytes = 80ull * 1024 * 1024;

// The number of the message that says why node cannot be previewed, or 0 when it can.
int PreviewRefusal(const CFileNode& node);

// Pre-checks, the loading dialog with Abort (while the picture is decoded), then the resizable preview
// with the Text, Hex and Picture tabs. Every byte comes through reader; nothing is written to disk.
// True when the preview was shown.
bool ShowFilePreview(QWidget* parent, const FileBytesReader& reader, const CFileNode& node);

// A found file's text, one line per line feed, read on demand: the line index grows a megabyte at a
// time while the view is shown, so a large file opens at once.
class DRTextViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr size_t IndexChunk = 1024 * 1024;
    static constexpr int MaxLineBytes = 1024;  // drawn of each line

    DRTextViewer(FileBytesReader reader, const CFileNode& node, QWidget* parent = nullptr);
    int LineCount() const { return int(m_lineStarts.size()); }
    bool Indexed() const { return m_indexed >= m_size; }
    QString LineText(int line) const;
    int LineHeight() const;
    // Indexes the next chunk; false when there was nothing left.
    bool IndexMore();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateScrollRange();

    FileBytesReader m_reader;
    const CFileNode& m_node;
    uint64_t m_size = 0;
    uint64_t m_indexed = 0;
    std::vector<uint64_t> m_lineStarts{0};
    QTimer* m_indexer;
};

// A found file as a hex dump: offset, sixteen bytes and their characters per row; only the rows
// shown are read.
class DRHexViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    DRHexViewer(FileBytesReader reader, const CFileNode& node, QWidget* parent = nullptr);
    uint64_t DataRows() const { return (m_size + 15) / 16; }
    // The text of data row r (from 0): offset, hex digits, characters.
    QString RowText(uint64_t row) const;
    static QString HexOf(const uint8_t* bytes, size_t count);
    static QString CharactersOf(const uint8_t* bytes, size_t count);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    size_t ReadRow(uint64_t row, uint8_t* bytes) const;
    int LineHeight() const;
    void UpdateScrollRange();

    FileBytesReader m_reader;
    const CFileNode& m_node;
    uint64_t m_size = 0;
};

// The decoded picture: fitted to the window (never enlarged), at 100 %, or zoomed with the wheel.
class CImageWindow : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CImageWindow(QImage image, QWidget* parent = nullptr);
    bool HasPicture() const { return !m_image.isNull(); }
    bool Fitted() const { return m_fit; }
    double Zoom() const;  // the scale the picture is drawn at now
    void FitToWindow();
    void ActualSize();
    void ZoomBy(double factor);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    QSize Shown() const;
    void UpdateScrollRange();

    QImage m_image;
    bool m_fit = true;
    double m_zoom = 1.0;
};

// The resizable preview: Text, Hex and Picture tabs; the Picture tab is chosen when there is a picture.
class DRFilePreviewDlg : public QDialog {
    Q_OBJECT
public:
    DRFilePreviewDlg(QWidget* parent, const FileBytesReader& reader, const CFileNode& node, QImage picture);
    QTabWidget* Tabs() const { return m_tabs; }
    DRTextViewer* Text() const { return m_text; }
    DRHexViewer* Hex() const { return m_hex; }
    CImageWindow* Picture() const { return m_picture; }

private:
    QTabWidget* m_tabs;
    DRTextViewer* m_text;
    DRHexViewer* m_hex;
    CImageWindow* m_picture;
};

// "Loading file, please wait...": decodes the picture on a worker thread with a progress bar and
// Abort. Accepted with the picture (null when the file is no picture); rejected on Abort.
class CPreviewLoadingDlg : public QDialog {
    Q_OBJECT
public:
    CPreviewLoadingDlg(QWidget* parent, const FileBytesReader& reader, const CFileNode& node);
    ~CPreviewLoadingDlg() override;
    int exec() override;
    QImage Picture() const { return m_picture; }
    QPushButton* AbortButton() const { return m_abort; }

private:
    void Poll();

    FileBytesReader m_reader;
    const CFileNode& m_node;
    QProgressBar* m_progress;
    QPushButton* m_abort;
    QTimer* m_timer;
    struct Job;
    std::shared_ptr<Job> m_job;
    QImage m_picture;
};

}  // namespace quarra
