#pragma once

#include "catalogue/resource_list_model.h"
#include "protocol/wire_format.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QWidget>

class QMenu;
class ResourceListView;

// The report list that shows one catalogue page: columns added once at start, rows replaced
// with every page. Rows and columns are addressed by 16-bit indexes, so a page holds at most
// 32,767 rows. Sorting by a header click only changes what is shown: every operation and
// RowSelected speak of the index under which AddRow added the row. A right click on a row
// offers to copy its title, its password or its description-page address.
class ResourceList : public QWidget
{
    Q_OBJECT

public:
    static constexpr qint16 MaxRows = 32767;

    explicit ResourceList(QWidget *parent = nullptr);
    ~ResourceList() override;

    // Made once at start, before the columns: an empty, unsorted list without columns.
    void SetUp();
    // A width of 0 hides the column; its cells still hold their texts.
    void AddColumn(qint16 index, const QString &caption, qint16 width, qint32 reserved = 0);
    void ClearRows();
    qint16 RowCount() const;
    // index is always the current RowCount(); appends a row whose column 0 holds text.
    // Ignored once the page holds MaxRows rows.
    void AddRow(qint16 index, const QString &text, qint16 reserved1 = 0, qint16 reserved2 = 0)
    {
        AddRow(index, QStringView(text), reserved1, reserved2);
    }
    void AddRow(qint16 index, QStringView text, qint16 reserved1 = 0, qint16 reserved2 = 0);
    void SetCell(qint16 row, qint16 column, const QString &text, qint16 reserved = 0)
    {
        SetCell(row, column, QStringView(text), reserved);
    }
    void SetCell(qint16 row, qint16 column, QStringView text, qint16 reserved = 0);
    QString CellText(qint16 row, qint16 column) const;

    // Replaces the rows with one per record, at most MaxRows, each cell a record's field. The
    // list keeps a shallow copy of pageText, and fields that are views into it are not copied.
    void setPage(const QString &pageText, const QList<Protocol::CatalogueRecord> &records);

    // Rows added and cells set while a scope lives reach the view at once, when the outermost
    // scope ends, also when the fill stops half-way on an exception.
    class UpdateScope
    {
    public:
        explicit UpdateScope(ResourceList &list)
            : m_batch(*list.m_model)
        {}
        Q_DISABLE_COPY_MOVE(UpdateScope)

    private:
        ResourceListModel::Batch m_batch;
    };

    // Display settings, written once at start in this order.
    void setFullRowSelect(bool on);        // a click selects the whole row
    void setViewStyle(qint32 style);       // 1: report layout with a header row; else rows only
    void setGridLines(bool on);            // lines between cells
    void setHeaderVisible(bool on);        // the column header row
    void setAlternatingRows(bool on);      // every other row slightly tinted
    void setMultiSelect(bool on);          // false: one row at a time
    void setBackgroundColour(quint32 bgr); // 0x00BBGGRR, with a text colour that reads on it

    // The last visible column takes the width the others leave, more or less than its own;
    // they keep theirs. Made after the columns are added.
    void setLastColumnFills(bool on);

Q_SIGNALS:
    // The user selected a row by mouse or keyboard; row is the index AddRow gave it.
    void RowSelected(qint16 row);

private:
    void showRowMenu(const QPoint &viewportPos);
    QMenu *createRowMenu(qint16 row);
    void updateHeaderVisibility();

    ResourceListModel *m_model;
    ResourceListSortModel *m_sortModel;
    ResourceListView *m_view;
    bool m_reportLayout = true;
    bool m_headerWanted = true;
};
