/*
 * Shows the children of one folder, or a caller's list of nodes, as a flat table for Qt views, and
 * holds the helpers that turn a node into names, sizes, times, colours, overlays and check states,
 * which the tree models use too. m_nodes keeps rows in the order given, and m_order maps each
 * shown row to an index into m_nodes, so sorting rewrites only that permutation and remaps
 * persistent indexes. Folder sizes and file counts come from the shared FolderTotals cache. A
 * check-box click goes to ToggleNodeCheck on the root, then repaints the check column and emits
 * CheckStatesChanged.
 */
#include "ui/FileListModel.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QApplication>
#include <QDateTime>
#include <QMimeDatabase>
#include <QStyle>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/IFileProperties.h"
#include "ui/Icons.h"
#include "ui/UiStrings.h"

namespace quarra {

// Returns cached totals when the folder was already summed. Otherwise it walks the subtree once,
// caching every folder it finishes, and adds cached subfolders without descending into them.
// Example: a folder holds files of 10 and 20 bytes and a subfolder with one 5-byte file; the
// subfolder is cached as {5, 1} and the folder as {35, 3}.
const FolderTotals::Totals& FolderTotals::Of(const CFileNode* folder) {
    auto found = m_cache.find(folder);
    if (found != m_cache.end()) return found->second;
    // Post-order walk with an explicit stack: a hostile medium may nest folders very deep.
    struct Frame {
        const CFileNode* node;
        const CFileNode* next;
    };
    // Each frame holds the child to visit next. sums runs parallel to stack, with one running
    // total per open folder, and starts with the zeroed total of folder itself.
    std::vector<Frame> stack{{folder, folder->GetFirstChild()}};
    Totals sum;
    std::vector<Totals> sums{sum};
    while (!stack.empty()) {
        Frame& top = stack.back();
        // A folder whose children have all been visited is final: it is cached, then folded into
        // the enclosing folder's total if one is still open.
        if (!top.next) {
            const Totals done = sums.back();
            m_cache[top.node] = done;
            stack.pop_back();
            sums.pop_back();
            if (!sums.empty()) {
                sums.back().size += done.size;
                sums.back().files += done.files;
            }
            continue;
        }
        const CFileNode* child = top.next;
        // The cursor advances before any push_back, because pushing may reallocate the stack and
        // leave top dangling.
        top.next = child->GetNextSibling();
        if (IsFolderRow(child)) {
            auto cached = m_cache.find(child);
            if (cached != m_cache.end()) {
                sums.back().size += cached->second.size;
                sums.back().files += cached->second.files;
            } else {
                stack.push_back({child, child->GetFirstChild()});
                sums.emplace_back();
            }
        } else {
            sums.back().size += BelievableSize(*child);
            sums.back().files += 1;
        }
    }
    // The root frame popped last and cached folder. The reference stays valid because
    // unordered_map never moves its elements on rehash.
    return m_cache[folder];
}

// Divides by 1024 until the value is below 1024 or the unit reaches TB, then keeps about four
// significant digits. 1572864 bytes becomes 1.5 after two divisions and prints as "1.500MB";
// 1024000 bytes stays at 1000 KB and prints as "1000KB".
QString FileSizeText(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    const int decimals = value < 10 ? 3 : value < 100 ? 2 : value < 1000 ? 1 : 0;
    return QString::number(value, 'f', decimals) + QLatin1String(kUnits[unit]);
}

// fileTime counts 100-nanosecond ticks since 1601. Dividing by 10,000,000 gives seconds, and
// subtracting the seconds from 1601 to 1970 gives Unix time. A zero time lands in 1601 and so
// yields an empty string, as does any time Qt cannot represent.
QString FileTimeText(uint64_t fileTime) {
    constexpr int64_t kUnixFrom1601 = 11644473600;
    const auto seconds = static_cast<int64_t>(fileTime / 10000000) - kUnixFrom1601;
    // The stored time is shown as it is: no time-zone conversion.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    if (!time.isValid() || time.date().year() < 1900) return {};
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

namespace {

// A null node, or one without properties, has state 0, so every flag test on it fails.
uint16_t StateOf(const CFileNode* node) {
    const IFileProperties* p = node ? node->GetFileProperties() : nullptr;
    return p ? p->GetState() : 0;
}

uint16_t AttributesOf(const CFileNode* node) {
    const IFileProperties* p = node ? node->GetFileProperties() : nullptr;
    return p ? p->GetAttributes() : 0;
}

// Takes the text after the last dot, upper-cased: "a.tar.gz" gives "GZ". A name with no dot, or
// one ending in a dot, gives an empty extension.
QString ExtensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

}  // namespace

// Flags are tested in priority order, so a node that is both lost and deleted shows the lost
// overlay 0.
int StateOverlay(const CFileNode* node) {
    const uint16_t state = StateOf(node);
    if (state & FileStateLostItem) return 0;
    if (state & FileStateDeleted) return 1;
    if (state & (FileStateRawAlt | FileStateCarved)) return 2;
    return -1;
}

bool IsDamagedNode(const CFileNode* node) { return StateOf(node) & (FileStateDamaged | FileStatePartial); }

QColor RowTextColor(const CFileNode* node) {
    const uint16_t attributes = AttributesOf(node);
    if (attributes & FileAttrCompressed) return QColor(0, 0, 0xFF);
    if (attributes & FileAttrEncrypted) return QColor(0, 0xA0, 0);
    return QColor(0x1E, 0x1E, 0x1E);
}

bool IsFolderRow(const CFileNode* node) { return IsFolderNode(node); }

// A file-system node shows its name followed by its label in parentheses, as in "X (Y)". With no
// name it shows the label alone, which may itself be empty.
QString NodeDisplayName(const CFileNode* node) {
    const IFileProperties* p = node ? node->GetFileProperties() : nullptr;
    QString name = p ? QString::fromUtf16(p->GetName(), p->GetNameLength()) : QString();
    if (node && node->IsFileSystemNode()) {
        const auto* fs = static_cast<const CFileSystemNode*>(node);
        const QString label = QString::fromUtf16(fs->GetLabel(), static_cast<qsizetype>(fs->GetLabelLength()));
        if (name.isEmpty()) return label;
        if (!label.isEmpty()) name += QStringLiteral(" (") + label + QLatin1Char(')');
    }
    return name;
}

Qt::CheckState NodeCheckState(const CFileNode* node) {
    const IFileProperties* p = node ? node->GetFileProperties() : nullptr;
    // A file-system node without properties has no stored check state, so the state comes from its
    // statistics. No checked files gives Unchecked, all checked gives Checked, and anything
    // between gives PartiallyChecked. With no files at all it is Unchecked.
    if (!p && node && node->IsFileSystemNode()) {
        NodeStatistics statistics;
        static_cast<const CFileSystemNode*>(node)->GetStatistics(statistics);
        if (statistics.checkedFileCount == 0) return Qt::Unchecked;
        return statistics.checkedFileCount == statistics.fileCount ? Qt::Checked : Qt::PartiallyChecked;
    }
    // A null node, missing properties or any unknown stored value all map to Unchecked.
    switch (p ? p->GetCheckState() : uint8_t{CheckStateUnchecked}) {
        case CheckStateChecked: return Qt::Checked;
        case CheckStatePartial: return Qt::PartiallyChecked;
        default: return Qt::Unchecked;
    }
}

void ToggleNodeCheck(CFileSystemNode* root, CFileNode* node) {
    if (!root || !node) return;
    if (node->GetFileProperties()) {
        root->SetSubtreeCheckState(node, false, CheckStateToggle);
        return;
    }
    // Without properties the engine would always see "unchecked"; toggle what is shown.
    root->SetSubtreeCheckState(node, false,
                               NodeCheckState(node) == Qt::Checked ? CheckStateUnchecked : CheckStateChecked);
}

FileListModel::FileListModel(CFileSystemNode* root, FolderTotals& totals, QObject* parent)
    : QAbstractTableModel(parent), m_root(root), m_totals(totals) {}

// The reset makes views drop every index, and the order becomes the identity. The last sort is
// re-applied after endResetModel, so views see it as a layout change on the fresh rows.
// m_sortColumn stays -1 until sort is first called.
void FileListModel::Reset(std::vector<CFileNode*> nodes, CFileNode* folder) {
    beginResetModel();
    m_folder = folder;
    m_nodes = std::move(nodes);
    m_order.resize(m_nodes.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    endResetModel();
    if (m_sortColumn >= 0) sort(m_sortColumn, m_sortOrder);
}

void FileListModel::SetFolder(CFileNode* folder) {
    std::vector<CFileNode*> nodes;
    if (folder)
        for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling()) nodes.push_back(c);
    Reset(std::move(nodes), folder);
}

// Search rows have no folder, so Folder() returns null afterwards.
void FileListModel::SetNodes(std::vector<CFileNode*> nodes) { Reset(std::move(nodes), nullptr); }

// Maps a shown row through m_order to its node. Out-of-range rows give null, which data() and
// ToggleRowCheck rely on.
CFileNode* FileListModel::NodeAt(int row) const {
    if (row < 0 || row >= static_cast<int>(m_order.size())) return nullptr;
    return m_nodes[static_cast<size_t>(m_order[static_cast<size_t>(row)])];
}

int FileListModel::ModelRowOf(int row) const {
    if (row < 0 || row >= static_cast<int>(m_order.size())) return -1;
    return m_order[static_cast<size_t>(row)];
}

int FileListModel::RowOf(const CFileNode* node) const {
    for (size_t row = 0; row < m_order.size(); ++row)
        if (m_nodes[static_cast<size_t>(m_order[row])] == node) return static_cast<int>(row);
    return -1;
}

void FileListModel::ToggleRowCheck(int row) {
    CFileNode* node = NodeAt(row);
    if (!node || !m_root) return;
    ToggleNodeCheck(m_root, node);
    // Repaints this model's own check boxes, then signals so that others can follow.
    ChecksChanged();
    emit CheckStatesChanged();
}

void FileListModel::ChecksChanged() {
    // Only the name column carries a check state. An empty model emits nothing, because index(-1,
    // 0) would be invalid.
    if (!m_order.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::CheckStateRole});
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_order.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString FileListModel::TypeText(const CFileNode* node) const {
    static const QMimeDatabase database;
    if (IsFolderRow(node)) {
        static const QString folder = database.mimeTypeForName(QStringLiteral("inode/directory")).comment();
        return folder;
    }
    const QString name = NodeDisplayName(node);
    const QString extension = ExtensionOf(name);
    // The cache is keyed by upper-cased extension, so "a.JPG" and "b.jpg" share one entry,
    // computed from whichever name was seen first. MatchExtension matches by name only.
    auto found = m_typeCache.find(extension);
    if (found != m_typeCache.end()) return found->second;
    const QMimeType type = extension.isEmpty()
                               ? database.mimeTypeForName(QStringLiteral("application/octet-stream"))
                               : database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return m_typeCache.emplace(extension, type.comment()).first->second;
}

QIcon FileListModel::RowIcon(const CFileNode* node) const {
    if (IsFolderRow(node)) return FolderIcon();
    const QString name = NodeDisplayName(node);
    const QString extension = ExtensionOf(name);
    auto found = m_iconCache.find(extension);
    if (found != m_iconCache.end()) return found->second;
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Uses the theme icon for the exact type, else for its generic type, else the style's plain
    // file icon, so the cache never stores a null icon.
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return m_iconCache.emplace(extension, icon).first->second;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    const CFileNode* node = index.isValid() ? NodeAt(index.row()) : nullptr;
    if (!node) return {};
    const IFileProperties* p = node->GetFileProperties();
    const bool folder = IsFolderRow(node);
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case ColName: return NodeDisplayName(node);
                case ColSize: return FileSizeText(folder ? m_totals.Of(node).size : BelievableSize(*node));
                case ColType: return TypeText(node);
                case ColModified: return p ? FileTimeText(p->GetLastWriteTime()) : QString();
                case ColFiles: {
                    const uint32_t files = folder ? m_totals.Of(node).files : 0;
                    // Files, and folders holding no files, leave this cell empty rather than show
                    // 0.
                    return files ? QString::number(files) : QString();
                }
                case ColCreated: return p ? FileTimeText(p->GetCreationTime()) : QString();
                case ColAccessed: return p ? FileTimeText(p->GetLastAccessTime()) : QString();
                default: return {};
            }
        case Qt::CheckStateRole:
            return index.column() == ColName ? QVariant(NodeCheckState(node)) : QVariant();
        case Qt::DecorationRole: return index.column() == ColName ? QVariant(RowIcon(node)) : QVariant();
        case Qt::ForegroundRole: return RowTextColor(node);
        case Qt::TextAlignmentRole:
            if (index.column() == ColSize || index.column() == ColFiles)
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            return {};
        case NodeRole: return QVariant::fromValue(static_cast<void*>(const_cast<CFileNode*>(node)));
        case OverlayRole: return StateOverlay(node);
        case DamagedRole: return IsDamagedNode(node);
        case SizeRole:
            return QVariant::fromValue<qulonglong>(folder ? m_totals.Of(node).size : BelievableSize(*node));
        case FolderRole: return folder;
        default: return {};
    }
}

// The value is ignored: any check-state edit toggles, so the new state comes from the tree, not
// from what the view asked for.
bool FileListModel::setData(const QModelIndex& index, const QVariant&, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.column() != ColName) return false;
    ToggleRowCheck(index.row());
    return true;
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == ColName) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static constexpr int kTitles[ColumnCount] = {236, 237, 238, 239, 240, 241, 242};
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return UiText(kTitles[section]);
    if (role == Qt::TextAlignmentRole && (section == ColSize || section == ColFiles))
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

int FileListModel::Compare(const CFileNode* a, const CFileNode* b, int column) const {
    auto three = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    const IFileProperties* pa = a->GetFileProperties();
    const IFileProperties* pb = b->GetFileProperties();
    // Missing properties sort as time 0, before every real time. ColModified reads the write time,
    // ColCreated the creation time, and any other column the access time.
    auto time = [&](const IFileProperties* p) -> uint64_t {
        if (!p) return 0;
        if (column == ColModified) return p->GetLastWriteTime();
        return column == ColCreated ? p->GetCreationTime() : p->GetLastAccessTime();
    };
    switch (column) {
        case ColName: {
            // Ordinal UTF-16 code units, case-sensitive.
            const std::u16string_view na = pa ? std::u16string_view(pa->GetName(), pa->GetNameLength()) : u"";
            const std::u16string_view nb = pb ? std::u16string_view(pb->GetName(), pb->GetNameLength()) : u"";
            return three(na, nb);
        }
        case ColSize:
            return three(IsFolderRow(a) ? m_totals.Of(a).size : BelievableSize(*a),
                         IsFolderRow(b) ? m_totals.Of(b).size : BelievableSize(*b));
        case ColType: return three(TypeText(a), TypeText(b));
        case ColFiles:
            return three(IsFolderRow(a) ? m_totals.Of(a).files : 0u, IsFolderRow(b) ? m_totals.Of(b).files : 0u);
        default: return three(time(pa), time(pb));
    }
}

void FileListModel::sort(int column, Qt::SortOrder order) {
    // An out-of-range column leaves the order unchanged. A valid one is remembered so that Reset
    // can re-apply it.
    if (column < 0 || column >= ColumnCount) return;
    m_sortColumn = column;
    m_sortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Persistent indexes are captured before m_order changes, since mapping them to new rows needs
    // the old order.
    const QModelIndexList before = persistentIndexList();

    // Sorting starts from model order, not the current shown order, so the result depends only on
    // the rows and the key, never on earlier sorts.
    std::vector<int> sorted(m_nodes.size());
    std::iota(sorted.begin(), sorted.end(), 0);
    auto folderFirst = std::stable_partition(sorted.begin(), sorted.end(),
                                             [&](int i) { return IsFolderRow(m_nodes[static_cast<size_t>(i)]); });
    auto descending = [&](int x, int y) {
        return Compare(m_nodes[static_cast<size_t>(x)], m_nodes[static_cast<size_t>(y)], column) > 0;
    };
    // Each group is sorted descending, then reversed for ascending, which keeps folders first in
    // both orders. With files A, B and C of sizes 5, 3 and 5, descending gives A, C, B and
    // ascending gives B, C, A.
    for (auto [from, to] : {std::pair{sorted.begin(), folderFirst}, std::pair{folderFirst, sorted.end()}}) {
        std::stable_sort(from, to, descending);
        if (order == Qt::AscendingOrder) std::reverse(from, to);
    }
    // shownRowOf inverts sorted, mapping each model row to its new shown row. Each persistent
    // index goes from its old shown row to a model row through the old m_order, then to its new
    // shown row.
    std::vector<int> shownRowOf(m_nodes.size());
    for (size_t row = 0; row < sorted.size(); ++row) shownRowOf[static_cast<size_t>(sorted[row])] = static_cast<int>(row);
    QModelIndexList after;
    for (const QModelIndex& old : before) {
        const int modelRow = m_order[static_cast<size_t>(old.row())];
        after.push_back(index(shownRowOf[static_cast<size_t>(modelRow)], old.column()));
    }
    m_order = std::move(sorted);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace quarra
