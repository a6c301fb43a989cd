/*
 * Holds one list page as a row-major grid of Spans, each pointing either into the adopted page
 * text or into one growable char16_t buffer, so cells are never separate strings. Every write goes
 * through store() or the batch fast path in setCell. Both decide where the text lives, grow the
 * buffer through reserveText and, when overwritten text outweighs live text, compact() the buffer.
 * Any mutator skips its own begin/end signals while a batch is open, because beginBatch already
 * opened one model reset. A page's text should be adopted before cells are filled with views into
 * it, and clearRows releases it again.
 */
#include "resource_list_model.h"

#include <limits>

namespace {
// Spans hold a text's length in 31 bits.
constexpr qsizetype MaxTextChars = std::numeric_limits<qint32>::max();
// Overwritten text is reclaimed once it is this large and outweighs the live text.
constexpr qsizetype CompactThreshold = 64 * 1024;
} // namespace

int ResourceListModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, and the same holds for columns below.
    return parent.isValid() ? 0 : m_rowCount;
}

int ResourceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columns();
}

QVariant ResourceListModel::data(const QModelIndex &index, int role) const
{
    // IndexIsValid also rejects an index that belongs to another model or lies out of range, so
    // cell() below is always given real coordinates.
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // Views paint and measure what this returns: a hostile field of megabytes costs them no
    // more than a long line. CellText still gives the whole text.
    const QStringView text = cell(index.row(), index.column());
    // A 5000-character cell shows only its first 1024 characters. Sorting reads cell() directly,
    // so it still sees the whole text.
    return text.first(std::min(text.size(), MaxShownChars)).toString();
}

QVariant ResourceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < columns())
        return m_captions.at(section);
    // Vertical headers and other roles get the base class defaults.
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags ResourceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ResourceListModel::insertColumn(int position, const QString &caption)
{
    const int oldColumns = columns();
    // Negative positions go to the front and positions past the end append, so with 3 columns a
    // position of 7 becomes 3.
    position = qBound(0, position, oldColumns);
    if (!batching())
        beginInsertColumns({}, position, position);
    m_captions.insert(position, caption);
    // Rows are stored back to back, so a new column means rebuilding the vector. For 2 rows of 2
    // cells and position 1, [a b | c d] becomes [a _ b | c _ d]; the Spans keep their text
    // positions and only their slots move.
    if (m_rowCount > 0) {
        std::vector<Span> cells;
        cells.reserve(std::size_t(m_rowCount) * std::size_t(oldColumns + 1));
        for (int row = 0; row < m_rowCount; ++row) {
            // This must use oldColumns, because the caption was already inserted and columns() now
            // counts the new column.
            const auto first = m_cells.begin() + qsizetype(row) * oldColumns;
            cells.insert(cells.end(), first, first + position);
            cells.push_back({});
            cells.insert(cells.end(), first + position, first + oldColumns);
        }
        m_cells = std::move(cells);
    }
    if (!batching())
        endInsertColumns();
}

void ResourceListModel::clearAll()
{
    if (!batching())
        beginResetModel();
    m_captions.clear();
    // Releases this model's share of the page text; the buffer and its capacity are kept.
    m_pageText = QString();
    m_size = 0;
    m_cells.clear();
    m_rowCount = 0;
    m_unusedChars = 0;
    if (!batching())
        endResetModel();
}

void ResourceListModel::clearRows()
{
    // An empty page may still hold its text.
    m_pageText = QString();
    if (m_rowCount == 0)
        return;
    if (!batching())
        beginRemoveRows({}, 0, m_rowCount - 1);
    // Keeps the buffers' capacity: the next page is usually about as large.
    m_size = 0;
    m_cells.clear();
    m_rowCount = 0;
    m_unusedChars = 0;
    if (!batching())
        endRemoveRows();
}

bool ResourceListModel::appendRow(QStringView text)
{
    // Stops at MaxRows, so a caller must check the result to know whether the row exists.
    if (m_rowCount >= MaxRows)
        return false;
    if (!batching())
        beginInsertRows({}, m_rowCount, m_rowCount);
    // Adds one row of empty Spans, and the count is raised before the first cell's slot is indexed
    // from it.
    m_cells.resize(m_cells.size() + std::size_t(columns()));
    ++m_rowCount;
    if (columns() > 0) {
        Span &first = m_cells[std::size_t(m_rowCount - 1) * std::size_t(columns())];
        // When the buffer cannot grow, the first cell stays empty, yet the row is still added and
        // true is returned.
        if (isInPageText(text))
            first = pageSpan(text);
        else if (reserveText(text.size()))
            first = appendText(text);
    }
    if (!batching())
        endInsertRows();
    return true;
}

void ResourceListModel::updateCell(int row, int column, Span &span, QStringView text)
{
    // A false result means the buffer could not grow; the cell keeps its old text and no signal is
    // sent.
    if (!store(span, text))
        return;
    if (!batching()) {
        const QModelIndex changed = index(row, column);
        Q_EMIT dataChanged(changed, changed, {Qt::DisplayRole});
    }
}

void ResourceListModel::adoptPageText(const QString &text)
{
    // Adopting the text that is already held does nothing, so cells keep their positions in it.
    // Any other text first makes page-text cells copy out of the old text they point into.
    if (text.isSharedWith(m_pageText))
        return;
    copyPageTextCells();
    m_pageText = text;
}

void ResourceListModel::copyPageTextCells()
{
    if (m_pageText.isNull())
        return;
    for (Span &span : m_cells) {
        if (!span.inPageText)
            continue;
        const QStringView text(pageChars() + span.start, qsizetype(span.length));
        // A cell whose copy does not fit in the buffer becomes empty.
        span = reserveText(text.size()) ? appendText(text) : Span{};
    }
    // The old text is released only after the loop, because pageChars() must still reach it while
    // cells are copied out.
    m_pageText = QString();
}

bool ResourceListModel::store(Span &span, QStringView text)
{
    // When the new text is a view into the page, the cell is only pointed at it, and any text the
    // cell held in the buffer is counted as unused.
    if (isInPageText(text)) {
        if (!span.inPageText)
            m_unusedChars += span.length;
        span = pageSpan(text);
    } else if (span.inPageText) {
        // The page's text is never written to: the new text goes to the buffer.
        if (!reserveText(text.size()))
            return false;
        span = appendText(text);
    } else if (text.size() <= qsizetype(span.length)) {
        // Fits where the old text was.
        std::copy_n(text.utf16(), text.size(), m_chars.get() + span.start);
        // This overwrites in place: replacing 10 characters by 4 leaves 6 unused.
        m_unusedChars += span.length - text.size();
        span.length = quint32(text.size());
    } else {
        if (!reserveText(text.size()))
            return false;
        // The whole old text is abandoned and the new text goes after the rest.
        m_unusedChars += span.length;
        span = appendText(text);
    }
    // Both limits must hold. For example, 120000 unused characters of 200000 exceed both 65536 and
    // half the size, so the buffer is compacted; small waste never triggers it.
    if (m_unusedChars > CompactThreshold && m_unusedChars > m_size / 2)
        compact();
    return true;
}

bool ResourceListModel::reserveText(qsizetype extra)
{
    if (extra <= m_capacity - m_size)
        return true;
    // The buffer's total is kept within MaxTextChars.
    if (m_size + extra > MaxTextChars)
        return false; // far beyond any page the server may send
    // Growth is at least the need, at least 4096 and at least double the old capacity. With
    // capacity 4096, size 4000 and extra 200, that gives max(4200, 8192) = 8192.
    const qsizetype capacity =
        qMin(MaxTextChars, qMax(m_size + extra, qMax<qsizetype>(4096, m_capacity * 2)));
    // The new memory is uninitialised; only the first m_size characters matter. Spans hold
    // offsets, so they stay valid after the move.
    auto chars = std::make_unique_for_overwrite<char16_t[]>(std::size_t(capacity));
    std::copy_n(m_chars.get(), m_size, chars.get());
    m_chars = std::move(chars);
    m_capacity = capacity;
    return true;
}

void ResourceListModel::compact()
{
    // Copies each buffer cell's live text, in cell order, into a fresh buffer of the same capacity
    // and rewrites its start. Page-text cells are left alone, and afterwards m_size holds just the
    // live text.
    auto chars = std::make_unique_for_overwrite<char16_t[]>(std::size_t(m_capacity));
    qsizetype size = 0;
    for (Span &span : m_cells) {
        if (span.inPageText)
            continue;
        std::copy_n(m_chars.get() + span.start, span.length, chars.get() + size);
        span.start = quint32(size);
        size += span.length;
    }
    m_chars = std::move(chars);
    m_size = size;
    m_unusedChars = 0;
}

void ResourceListModel::beginBatch()
{
    // Only the outermost batch opens the reset; nested ones just count.
    if (m_batchDepth++ == 0)
        beginResetModel();
}

void ResourceListModel::endBatch()
{
    // An unmatched end is ignored.
    if (m_batchDepth == 0)
        return;
    if (--m_batchDepth == 0)
        endResetModel();
}

ResourceListSortModel::ResourceListSortModel(ResourceListModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
{
    // Numeric mode puts "file2" before "file10".
    m_collator.setNumericMode(true);
    setSourceModel(source);
}

bool ResourceListSortModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // Reads the full cell text of the source indexes, not data(), which cuts text at
    // MaxShownChars.
    return m_collator.compare(m_source->cell(left.row(), left.column()),
                              m_source->cell(right.row(), right.column())) < 0;
}
