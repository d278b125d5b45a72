/*
 * Shows a found file's contents in a tabbed dialog with text, hex and picture views, each reading
 * bytes on demand through a FileBytesReader. ShowFilePreview first refuses files that cannot be
 * previewed and tries to read one byte, then runs CPreviewLoadingDlg, which decodes the picture on
 * a separate thread while a 50 ms timer on the window's thread moves its bar; only an accepted
 * loading dialog leads to DRFilePreviewDlg with the result. The text viewer indexes line starts a
 * chunk per event-loop turn, the hex viewer reads one 16-byte row per painted line, and the
 * picture view fits or zooms the decoded image.
 */
#include "ui/PreviewDialog.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <thread>

#include "log/Log.h"
#include "model/FileNode.h"
#include "model/IFileProperties.h"
#include "ui/Messages.h"
#include "ui/UiStrings.h"

namespace quarra {

namespace {

// Empty without properties or a name; it only ends the dialog's title.
QString NodeName(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return p && p->GetName() ? QString::fromUtf16(p->GetName(), p->GetNameLength()) : QString();
}

// 0 without properties, which the viewers treat as an empty file.
uint64_t NodeSize(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    return p ? p->GetSize() : 0;
}

// Keys and wheel of the text and hex viewers: lines, pages, both ends.
bool ScrollByKey(QScrollBar* bar, int key) {
    // Up and Down move one scroll step, which is one line in the text viewer and one row in the
    // hex viewer; QScrollBar keeps values inside its range, so stepping past an end stays at that
    // end. False lets the caller hand other keys to the base class.
    switch (key) {
    case Qt::Key_Up: bar->setValue(bar->value() - 1); return true;
    case Qt::Key_Down: bar->setValue(bar->value() + 1); return true;
    case Qt::Key_PageUp: bar->setValue(bar->value() - bar->pageStep()); return true;
    case Qt::Key_PageDown: bar->setValue(bar->value() + bar->pageStep()); return true;
    case Qt::Key_Home: bar->setValue(bar->minimum()); return true;
    case Qt::Key_End: bar->setValue(bar->maximum()); return true;
    default: return false;
    }
}

// At least 1, so the page step never becomes 0 in a viewport shorter than one line; 300 px with 24
// px lines gives 12.
int RowsThatFit(const QWidget* viewport, int lineHeight) { return std::max(1, viewport->height() / lineHeight); }

}  // namespace

// Returns the id of the text saying why a file cannot be previewed, or 0 when it can. Missing
// properties and empty files are refused first; when the attributes are not marked valid the file
// passes without the folder, encrypted and size checks, and the size limit applies only when the
// size is marked valid.
int PreviewRefusal(const CFileNode& node) {
    const IFileProperties* p = node.GetFileProperties();
    if (!p || p->GetSize() == 0) return StrCannotPreview;
    if (!(p->GetValidMask() & ValidAttributes)) return 0;
    if (p->GetAttributes() & FileAttrDirectory) return StrCannotPreviewFolder;
    if (p->GetAttributes() & FileAttrEncrypted) return StrCannotPreviewEncrypted;
    if ((p->GetValidMask() & ValidSize) && p->GetSize() > MaxPreviewBytes) return StrPreviewTooBig;
    return 0;
}

// ---- text ----

DRTextViewer::DRTextViewer(FileBytesReader reader, const CFileNode& node, QWidget* parent)
    : QAbstractScrollArea(parent), m_reader(std::move(reader)), m_node(node), m_size(NodeSize(node)),
      m_indexer(new QTimer(this)) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    IndexMore();  // the first screen at once; the rest a chunk per turn of the event loop
    // A zero-interval timer fires on each turn of the event loop; it stops itself once IndexMore
    // reports nothing more, so indexing a large file never holds the window still.
    connect(m_indexer, &QTimer::timeout, this, [this] {
        if (!IndexMore()) m_indexer->stop();
    });
    // Started only when the first chunk did not already cover the whole file.
    if (!Indexed()) m_indexer->start(0);
    UpdateScrollRange();
}

// Reads the next IndexChunk bytes, fewer at the end, and records the offset after each newline as
// a line start. A newline that is the file's last byte starts no line: in "a\nb\n" (size 4) only
// offset 2 is added. Returns true while it read something, which keeps the timer going.
bool DRTextViewer::IndexMore() {
    if (Indexed()) return false;
    std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(IndexChunk, m_size - m_indexed)));
    const int64_t got = m_reader(m_node, m_indexed, chunk.data(), chunk.size());
    // A failed or empty read marks the whole file as indexed, which makes Indexed() true and stops
    // the timer.
    if (got <= 0) {
        m_indexed = m_size;  // unreadable: what was indexed stays
        return false;
    }
    for (int64_t i = 0; i < got; ++i)
        if (chunk[size_t(i)] == '\n' && m_indexed + uint64_t(i) + 1 < m_size) m_lineStarts.push_back(m_indexed + uint64_t(i) + 1);
    m_indexed += uint64_t(got);
    // The scroll range and the view follow each chunk, so the bar grows while indexing runs.
    UpdateScrollRange();
    viewport()->update();
    return true;
}

QString DRTextViewer::LineText(int line) const {
    if (line < 0 || line >= LineCount()) return {};
    const uint64_t start = m_lineStarts[size_t(line)];
    uint64_t end = size_t(line) + 1 < m_lineStarts.size() ? m_lineStarts[size_t(line) + 1] - 1 : m_size;
    if (end > start && size_t(line) + 1 == m_lineStarts.size() && !Indexed()) end = std::min(end, m_indexed);
    // At most MaxLineBytes are read, so a very long line without newlines is cut off rather than
    // read whole.
    QByteArray bytes(int(std::min<uint64_t>(end - start, MaxLineBytes)), '\0');
    const int64_t got = m_reader(m_node, start, reinterpret_cast<uint8_t*>(bytes.data()), size_t(bytes.size()));
    // A failed read gives an empty line rather than stale bytes.
    bytes.resize(got > 0 ? int(got) : 0);
    if (bytes.endsWith('\r')) bytes.chop(1);
    return QString::fromUtf8(bytes);
}

// One and a half times the font height, at least 1 because viewport heights are divided by it.
int DRTextViewer::LineHeight() const { return std::max(1, fontMetrics().height() * 3 / 2); }

void DRTextViewer::UpdateScrollRange() {
    // The scroll value is the first line shown, so the range ends at the last line itself.
    verticalScrollBar()->setRange(0, std::max(0, LineCount() - 1));
    verticalScrollBar()->setPageStep(RowsThatFit(viewport(), LineHeight()));
}

void DRTextViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The page step depends on the viewport's height, so it is set again on every resize.
    UpdateScrollRange();
}

void DRTextViewer::keyPressEvent(QKeyEvent* event) {
    if (!ScrollByKey(verticalScrollBar(), event->key())) QAbstractScrollArea::keyPressEvent(event);
}

void DRTextViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().base());
    painter.setPen(palette().text().color());
    const int height = LineHeight();
    const int first = verticalScrollBar()->value();
    // Only lines that fit in the viewport are read and drawn, so a paint reads at most one line
    // per visible row.
    for (int i = 0; first + i < LineCount() && i * height < viewport()->height(); ++i) {
        painter.drawText(QRect(4, i * height, viewport()->width() - 4, height), Qt::AlignLeft | Qt::AlignVCenter,
                         LineText(first + i));
    }
}

// ---- hex ----

DRHexViewer::DRHexViewer(FileBytesReader reader, const CFileNode& node, QWidget* parent)
    : QAbstractScrollArea(parent), m_reader(std::move(reader)), m_node(node), m_size(NodeSize(node)) {
    // A fixed-pitch font keeps the columns lined up, as paintEvent places them by the width of one
    // character.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
    UpdateScrollRange();
}

// Two hex digits and a space per byte, with one more space after the eighth, so a full row of 16
// bytes is 16 * 3 + 1 = 49 characters.
QString DRHexViewer::HexOf(const uint8_t* bytes, size_t count) {
    QString text;
    for (size_t i = 0; i < count; ++i) {
        text += QString::asprintf("%02X ", bytes[i]);
        if (i == 7) text += u' ';
    }
    return text;
}

// Control bytes, DEL and 0x80 to 0x9F become dots; every other byte is shown as the Unicode
// character of the same value.
QString DRHexViewer::CharactersOf(const uint8_t* bytes, size_t count) {
    QString text;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x1E) text += QChar(0x25B2);  // the code page's glyphs for these two controls
        else if (b == 0x1F) text += QChar(0x25BC);
        else if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) text += u'.';
        else text += QChar(b);
    }
    return text;
}

// Row r covers bytes 16r to 16r + 15, and the last row may be short: row 2 of a 40-byte file asks
// for min(16, 40 - 32) = 8 bytes. Rows past the data and failed reads give 0 bytes.
size_t DRHexViewer::ReadRow(uint64_t row, uint8_t* bytes) const {
    if (row >= DataRows()) return 0;
    const int64_t got = m_reader(m_node, row * 16, bytes, size_t(std::min<uint64_t>(16, m_size - row * 16)));
    return got > 0 ? size_t(got) : 0;
}

QString DRHexViewer::RowText(uint64_t row) const {
    uint8_t bytes[16];
    const size_t n = ReadRow(row, bytes);
    // The hex part is padded to 49 characters, so the character column starts at the same place on
    // a short last row.
    return QString::asprintf("%08llX", static_cast<unsigned long long>(row * 16)) + "  " +
           HexOf(bytes, n).leftJustified(49) + " " + CharactersOf(bytes, n);
}

int DRHexViewer::LineHeight() const { return std::max(1, fontMetrics().height() * 3 / 2); }

void DRHexViewer::UpdateScrollRange() {
    const uint64_t rows = DataRows() + 1;  // and the heading
    // Capped at INT32_MAX because scroll bars take an int.
    verticalScrollBar()->setRange(0, int(std::min<uint64_t>(rows, INT32_MAX)));
    verticalScrollBar()->setPageStep(RowsThatFit(viewport(), LineHeight()));
}

void DRHexViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void DRHexViewer::keyPressEvent(QKeyEvent* event) {
    if (!ScrollByKey(verticalScrollBar(), event->key())) QAbstractScrollArea::keyPressEvent(event);
}

void DRHexViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    const int height = LineHeight();
    // Columns are placed by the width w of 'M': offsets get 8 characters plus 24 px, and the hex
    // text's 48 visible characters end at 56w + 24, leaving 24 px before the characters. With w =
    // 8, hex starts at 88 px and characters at 496 px.
    const int w = fontMetrics().horizontalAdvance(u'M');
    const int hexAt = 8 * w + 24, charsAt = 56 * w + 48;
    const int first = verticalScrollBar()->value();
    // Rows are read only as they are painted, so scrolling through a large file reads only what is
    // on screen.
    for (int i = 0; i * height < viewport()->height(); ++i) {
        const int row = first + i;  // 0 is the heading
        const QRect line(0, i * height, viewport()->width(), height);
        if (row == 0) {
            painter.setPen(QColor(0x1F, 0x40, 0x8B));
            painter.drawText(line, Qt::AlignVCenter, UiText(StrHexOffset));
            painter.drawText(line.adjusted(hexAt, 0, 0, 0), Qt::AlignVCenter,
                             QStringLiteral(" 0  1  2  3  4  5  6  7   8  9  A  B  C  D  E  F"));
            continue;
        }
        // Past the last data row the loop ends, leaving the rest of the viewport blank.
        if (uint64_t(row - 1) >= DataRows()) break;
        uint8_t bytes[16];
        const size_t n = ReadRow(uint64_t(row - 1), bytes);
        painter.setPen(QColor(0x64, 0x64, 0x64));
        painter.drawText(line, Qt::AlignVCenter, QString::asprintf("%08llX", static_cast<unsigned long long>(row - 1) * 16));
        painter.setPen(QColor(0x32, 0x32, 0x32));
        painter.drawText(line.adjusted(hexAt, 0, 0, 0), Qt::AlignVCenter, HexOf(bytes, n));
        painter.drawText(line.adjusted(charsAt, 0, 0, 0), Qt::AlignVCenter, CharactersOf(bytes, n));
    }
}

// ---- picture ----

CImageWindow::CImageWindow(QImage image, QWidget* parent) : QAbstractScrollArea(parent), m_image(std::move(image)) {
    viewport()->setBackgroundRole(QPalette::Base);
    setFocusPolicy(Qt::StrongFocus);
}

// In fit mode the zoom is the shown width over the image width, so 4000 pixels shown at 800 give
// 0.2; ZoomBy starts from this, so zooming out of fit mode continues from what is on screen.
double CImageWindow::Zoom() const {
    if (m_image.isNull()) return 1.0;
    return m_fit ? double(Shown().width()) / m_image.width() : m_zoom;
}

QSize CImageWindow::Shown() const {
    if (m_image.isNull()) return {};
    // At least 1x1, so a small image at a tiny zoom still draws something.
    if (!m_fit) return (QSizeF(m_image.size()) * m_zoom).toSize().expandedTo(QSize(1, 1));
    const QSize area = viewport()->size();
    // Before the viewport has a size, the image is fitted into its own size, which leaves it
    // unchanged.
    return FitInside(m_image.size(), area.isEmpty() ? m_image.size() : area);
}

void CImageWindow::FitToWindow() {
    m_fit = true;
    UpdateScrollRange();
    viewport()->update();
}

void CImageWindow::ActualSize() {
    m_fit = false;
    m_zoom = 1.0;
    UpdateScrollRange();
    viewport()->update();
}

void CImageWindow::ZoomBy(double factor) {
    if (m_image.isNull()) return;
    // Kept between 2% and 3200%; any zoom step also leaves fit mode.
    m_zoom = std::clamp(Zoom() * factor, 0.02, 32.0);
    m_fit = false;
    UpdateScrollRange();
    viewport()->update();
}

void CImageWindow::UpdateScrollRange() {
    // Each range is how far the shown picture exceeds the viewport, 0 where it fits, and one page
    // is the viewport's size.
    const QSize shown = Shown(), area = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, shown.width() - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, shown.height() - area.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
}

void CImageWindow::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollRange();
}

void CImageWindow::wheelEvent(QWheelEvent* event) {
    // A standard wheel notch is 120; smaller deltas do nothing, and each notch multiplies the zoom
    // by 1.25, so two notches give 1.5625.
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) return;
    ZoomBy(std::pow(1.25, steps));
    event->accept();
}

void CImageWindow::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Qt::white);
    if (m_image.isNull()) {
        painter.setPen(Qt::black);
        painter.drawText(viewport()->rect(), Qt::AlignCenter, UiText(StrNotAPicture));
        return;
    }
    const QSize shown = Shown(), area = viewport()->size();
    // Centred along a side where the picture is smaller than the viewport, otherwise shifted by
    // the scroll bar's value.
    const int x = shown.width() < area.width() ? (area.width() - shown.width()) / 2 : -horizontalScrollBar()->value();
    const int y = shown.height() < area.height() ? (area.height() - shown.height()) / 2 : -verticalScrollBar()->value();
    // Smooth sampling only when shrinking; enlarged pixels stay sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, Zoom() < 1.0);
    painter.drawImage(QRect(QPoint(x, y), shown), m_image);
}

// ---- preview dialog ----

DRFilePreviewDlg::DRFilePreviewDlg(QWidget* parent, const FileBytesReader& reader, const CFileNode& node, QImage picture)
    : QDialog(parent), m_tabs(new QTabWidget(this)), m_text(new DRTextViewer(reader, node)),
      m_hex(new DRHexViewer(reader, node)), m_picture(new CImageWindow(std::move(picture))) {
    setWindowTitle(UiText(StrPreviewTitle) + NodeName(node));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    m_tabs->addTab(m_text, UiText(StrTabText));
    m_tabs->addTab(m_hex, UiText(StrTabHex));

    auto* picturePage = new QWidget;
    auto* pictureLayout = new QVBoxLayout(picturePage);
    auto* buttons = new QHBoxLayout;
    auto* fit = new QPushButton(UiText(StrFitToWindow));
    auto* actual = new QPushButton(UiText(StrActualSize));
    // Without a decoded picture both buttons stay disabled, and the picture tab shows its text
    // instead.
    fit->setEnabled(m_picture->HasPicture());
    actual->setEnabled(m_picture->HasPicture());
    connect(fit, &QPushButton::clicked, m_picture, &CImageWindow::FitToWindow);
    connect(actual, &QPushButton::clicked, m_picture, &CImageWindow::ActualSize);
    buttons->addWidget(fit);
    buttons->addWidget(actual);
    buttons->addStretch();
    pictureLayout->setContentsMargins(0, 0, 0, 0);
    pictureLayout->addLayout(buttons);
    pictureLayout->addWidget(m_picture);
    m_tabs->addTab(picturePage, UiText(StrTabPicture));

    // Focus follows the tab, so keys and the wheel reach the view on display; tab 2 is the picture
    // page, whose view is m_picture.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        QWidget* views[] = {m_text, m_hex, m_picture};
        if (index >= 0 && index < 3) views[index]->setFocus();
    });
    // Opens on the picture tab when a picture was decoded, else on the text tab.
    m_tabs->setCurrentIndex(m_picture->HasPicture() ? 2 : 0);
    (m_picture->HasPicture() ? static_cast<QWidget*>(m_picture) : m_text)->setFocus();
    resize(720, 540);
}

// ---- loading ----

struct CPreviewLoadingDlg::Job {
    // Shared by the dialog and the decoding thread: the flags and the byte count are atomic, and
    // the picture is written before done is set and read only after the thread is joined.
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> bytes{0};
    QImage picture;
    std::thread thread;
};

CPreviewLoadingDlg::CPreviewLoadingDlg(QWidget* parent, const FileBytesReader& reader, const CFileNode& node)
    : QDialog(parent), m_reader(reader), m_node(node), m_progress(new QProgressBar), m_abort(new QPushButton),
      m_timer(new QTimer(this)) {
    setWindowTitle(UiText(StrLoadingTitle));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(UiText(StrLoadingFile)));
    m_progress->setRange(0, 100);
    layout->addWidget(m_progress);
    m_abort->setText(UiText(StrAbort));
    layout->addWidget(m_abort, 0, Qt::AlignRight);
    connect(m_abort, &QPushButton::clicked, this, [this] {
        m_job->cancel = true;
        setWindowTitle(UiText(StrAborting));
        m_abort->setEnabled(false);
    });
    connect(m_timer, &QTimer::timeout, this, &CPreviewLoadingDlg::Poll);
}

CPreviewLoadingDlg::~CPreviewLoadingDlg() {
    // Cancels and joins before the dialog goes, since the thread holds a reference to the dialog's
    // node.
    if (m_job && m_job->thread.joinable()) {
        m_job->cancel = true;
        m_job->thread.join();
    }
}

int CPreviewLoadingDlg::exec() {
    m_job = std::make_shared<Job>();
    Job* job = m_job.get();
    // The reader is copied into the thread and the node is taken by reference, so the dialog must
    // outlive the thread, which its destructor makes sure of.
    job->thread = std::thread([job, reader = m_reader, &node = m_node] {
        // Counts what was read, so the bar moves while a large picture is decoded.
        FileBytesReader counting = [job, reader](const CFileNode& n, uint64_t offset, uint8_t* buffer, size_t length) {
            const int64_t got = reader(n, offset, buffer, length);
            if (got > 0) job->bytes += uint64_t(got);
            return got;
        };
        // The cancel flag answers the source's check, so Abort takes effect at the decoder's next
        // read.
        PictureSource source(counting, node, [job] { return job->cancel.load(); });
        try {
            // An invalid bound keeps the picture at its natural size for the zoomable view.
            job->picture = DecodePicture(source, {});
        } catch (...) {
            job->picture = {};
        }
        job->done = true;
    });
    // Progress is polled every 50 ms on the dialog's thread, which is the only one that touches
    // the widgets.
    m_timer->start(50);
    return QDialog::exec();
}

void CPreviewLoadingDlg::Poll() {
    const uint64_t size = NodeSize(m_node);
    // Percent of bytes read against the file's size, capped at 100 because decoders may read bytes
    // again: 3 MB of 12 MB shows 25. A size of 0 shows a full bar.
    m_progress->setValue(size ? int(std::min<uint64_t>(100, m_job->bytes * 100 / size)) : 100);
    if (!m_job->done) return;
    m_timer->stop();
    // done is the thread's last step, so this join returns at once.
    m_job->thread.join();
    // After Abort the dialog is rejected even when decoding had finished, so no preview opens.
    if (m_job->cancel) {
        reject();
        return;
    }
    m_picture = std::move(m_job->picture);
    m_progress->setValue(100);
    accept();
}

// True only when the preview dialog was shown; refusals, failed reads, aborts and exceptions give
// false.
bool ShowFilePreview(QWidget* parent, const FileBytesReader& reader, const CFileNode& node) {
    if (const int refusal = PreviewRefusal(node)) {
        ShowMessage(parent, MessageKind::Information, UiText(refusal));
        return false;
    }
    try {
        uint8_t first = 0;
        // A one-byte probe: a negative result means the file cannot be read, while 0 lets the
        // preview go on.
        if (reader(node, 0, &first, 1) < 0) {
            ShowMessage(parent, MessageKind::Information, UiText(StrPreviewExtractFailed));
            return false;
        }
        CPreviewLoadingDlg loading(parent, reader, node);
        // An aborted load returns without a message.
        if (loading.exec() != QDialog::Accepted) return false;
        // A null picture still opens the dialog, with its text and hex tabs usable.
        DRFilePreviewDlg preview(parent, reader, node, loading.Picture());
        preview.exec();
        return true;
    } catch (const std::exception& e) {
        LogA(3, "preview: %s", e.what());
        ShowMessage(parent, MessageKind::Error, UiText(StrPreviewFailed));
        return false;
    }
}

}  // namespace quarra
