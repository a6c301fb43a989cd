#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <memory>
#include <vector>

// The cells of one list page. A cell keeps only where its text lies: in the page's own text,
// when the model has adopted it and the cell's text is a view into it (nothing is copied), or
// else in one buffer every other cell's text is copied into, so a full page costs a few
// allocations, not one per cell.
// While a Batch lives the model tells its views nothing until the end, where one reset covers
// the whole page; outside a batch every change sends its own signal.
class ResourceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int MaxRows = 32767;
    // How much of a cell the list shows; far more than its widest column holds.
    static constexpr qsizetype MaxShownChars = 1024;

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int rows() const { return m_rowCount; }
    int columns() const { return int(m_captions.size()); }

    // Inserts a column at position (appended when past the end); existing cells move with it.
    void insertColumn(int position, const QString &caption);
    // Drops every column and row.
    void clearAll();
    void clearRows();
    // Keeps a shallow copy of text until the rows are cleared: cells then given as views into
    // it are stored as positions in it instead of copies. Cells that still view an earlier
    // page's text get copies of their texts first. A text made by QString::fromRawData() is
    // not owned by the copy, so its owner must keep it alive as long.
    void adoptPageText(const QString &text);
    // Appends a row whose first cell holds text; false when the page is full.
    bool appendRow(QStringView text);
    void setCell(int row, int column, QStringView text)
    {
        if (row < 0 || row >= m_rowCount || column < 0 || column >= columns())
            return;
        Span &span = m_cells[std::size_t(row) * std::size_t(columns()) + std::size_t(column)];
        // A page fill writes each cell once: a view into the page's text is only pointed at,
        // any other text simply goes after the rest.
        if (batching() && span.length == 0) {
            if (isInPageText(text)) {
                span = pageSpan(text);
                return;
            }
            if (text.size() <= m_capacity - m_size) {
                span = appendText(text);
                return;
            }
        }
        updateCell(row, column, span, text);
    }
    // Empty for a cell that does not exist.
    QStringView cell(int row, int column) const
    {
        if (row < 0 || row >= m_rowCount || column < 0 || column >= columns())
            return {};
        const Span span = m_cells[std::size_t(row) * std::size_t(columns()) + std::size_t(column)];
        const char16_t *base = span.inPageText ? pageChars() : m_chars.get();
        return {base + span.start, qsizetype(span.length)};
    }

    // Batches may nest; the views hear of the changes when the outermost one ends, however it ends.
    class Batch
    {
    public:
        explicit Batch(ResourceListModel &model)
            : m_model(model)
        {
            m_model.beginBatch();
        }
        ~Batch() { m_model.endBatch(); }
        Q_DISABLE_COPY_MOVE(Batch)

    private:
        ResourceListModel &m_model;
    };

private:
    void beginBatch();
    void endBatch();

    struct Span
    {
        quint32 start = 0;
        quint32 length : 31 = 0;
        quint32 inPageText : 1 = 0; // else in m_chars
    };

    bool batching() const { return m_batchDepth > 0; }
    const char16_t *pageChars() const { return QStringView(m_pageText).utf16(); }
    // Compared as addresses: a view into any other string is never taken for one into ours.
    bool isInPageText(QStringView text) const
    {
        const auto first = reinterpret_cast<quintptr>(pageChars());
        const auto at = reinterpret_cast<quintptr>(text.utf16());
        return !m_pageText.isEmpty() && !text.isEmpty() && at >= first &&
               at + quintptr(text.size()) * sizeof(char16_t) <=
                   first + quintptr(m_pageText.size()) * sizeof(char16_t);
    }
    Span pageSpan(QStringView text) const
    {
        return {quint32(text.utf16() - pageChars()), quint32(text.size()), 1};
    }
    // Copies text after the rest; there must be room for it.
    Span appendText(QStringView text)
    {
        const Span span{quint32(m_size), quint32(text.size())};
        std::copy_n(text.utf16(), text.size(), m_chars.get() + m_size);
        m_size += text.size();
        return span;
    }
    void updateCell(int row, int column, Span &span, QStringView text);
    bool store(Span &span, QStringView text);
    bool reserveText(qsizetype extra);
    void compact();
    void copyPageTextCells();

    QStringList m_captions;
    // The adopted page text. Never written to, so it never detaches and views into it stay put.
    QString m_pageText;
    // Every cell's text, back to back. Kept from page to page: pages tend to be alike in size.
    std::unique_ptr<char16_t[]> m_chars;
    qsizetype m_size = 0;
    qsizetype m_capacity = 0;
    std::vector<Span> m_cells; // row-major, columns() per row
    int m_rowCount = 0;
    qsizetype m_unusedChars = 0; // left behind in m_chars by overwritten cells
    int m_batchDepth = 0;
};

// Sorts the rows for display by a column's text, in the reading order of the user's language
// (numbers by value); rows that compare equal keep the order in which they were added.
class ResourceListSortModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit ResourceListSortModel(ResourceListModel *source, QObject *parent = nullptr);

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
    bool filterAcceptsRow(int, const QModelIndex &) const override { return true; }

private:
    const ResourceListModel *m_source;
    QCollator m_collator;
};
