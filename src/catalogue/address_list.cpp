/*
 * AddressListModel keeps a shallow copy of one page text, holds each entry as a view into it, and
 * copies only the entries that lie elsewhere. AddressList shows the model as a one-column,
 * read-only, single-selection table with fixed row heights, passes its calls on to the model, and
 * re-emits each selection change as itemSelectionChanged.
 */
#include "address_list.h"

#include "resource_list_model.h"

#include <QHeaderView>
#include <QItemSelectionModel>

namespace {

// Compares addresses: true when the view's whole range lies within text's characters, e.g. a
// 5-unit view starting 10 units in fits a 20-unit text.
bool isViewInto(QStringView view, const QString &text)
{
    const auto first = reinterpret_cast<quintptr>(text.constData());
    const auto at = reinterpret_cast<quintptr>(view.data());
    return at >= first && at + quintptr(view.size()) * sizeof(QChar) <=
                              first + quintptr(text.size()) * sizeof(QChar);
}

} // namespace

int AddressListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant AddressListModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // The view paints a bounded prefix; text() gives the whole entry.
    const QStringView text = entry(index.row());
    return text.first(std::min(text.size(), ResourceListModel::MaxShownChars)).toString();
}

Qt::ItemFlags AddressListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QStringView AddressListModel::entry(int row) const
{
    // Out-of-range rows, including -1 from selectedRow, give a null view.
    return row >= 0 && row < count() ? m_entries[std::size_t(row)] : QStringView();
}

void AddressListModel::setEntries(const QString &text, const QList<QStringView> &entries)
{
    beginResetModel();
    // Held, never written to: it never detaches, so the views stay valid.
    m_text = text;
    m_copies.clear();
    m_entries.clear();
    m_entries.reserve(std::size_t(entries.size()));
    for (const QStringView entry : entries) {
        // An empty view needs no backing characters, so it is kept as it is.
        if (entry.isEmpty() || isViewInto(entry, m_text)) {
            m_entries.push_back(entry);
        } else {
            // A moved QString keeps its characters where they are.
            m_copies.append(entry.toString());
            // The entry views the copy's own characters, which stay where they are as the list
            // grows.
            m_entries.push_back(m_copies.constLast());
        }
    }
    endResetModel();
}

void AddressListModel::clear()
{
    beginResetModel();
    m_entries.clear();
    m_copies.clear();
    // The page text is released after the views that point into it are gone.
    m_text = QString();
    endResetModel();
}

AddressList::AddressList(QWidget *parent)
    : QTableView(parent)
    , m_model(new AddressListModel(this))
{
    setModel(m_model);
    setEditTriggers(NoEditTriggers);
    setSelectionMode(SingleSelection);
    setSelectionBehavior(SelectRows);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Rows are one line each: the view never measures them one by one.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 2);
}

int AddressList::selectedRow() const
{
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Rows are selected whole, one at a time, so the first selected index gives the row.
    return selected.isEmpty() ? -1 : selected.first().row();
}

void AddressList::setEntries(const QString &text, const QList<QStringView> &entries)
{
    m_model->setEntries(text, entries);
}

void AddressList::clear()
{
    m_model->clear();
}

void AddressList::selectionChanged(const QItemSelection &selected, const QItemSelection &deselected)
{
    QTableView::selectionChanged(selected, deselected);
    // Emitted after the base class has updated the selection, so handlers read the new row through
    // selectedRow.
    Q_EMIT itemSelectionChanged();
}
