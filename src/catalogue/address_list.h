#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTableView>

#include <vector>

// The entries of an AddressList: views into one page's text, which the model keeps a shallow
// copy of, so a full page is listed without a string per entry.
class AddressListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    int count() const { return int(m_entries.size()); }
    // Empty past the end.
    QStringView entry(int row) const;
    // Entries that are not views into text are copied.
    void setEntries(const QString &text, const QList<QStringView> &entries);
    void clear();

private:
    QString m_text;
    QStringList m_copies;
    std::vector<QStringView> m_entries;
};

// A plain list of one text per row that holds a page's worth without a widget item each. It is
// a one-column table rather than a QListView: a list view walks every row to lay them out after
// each refill, a table whose rows all have one fixed height does not.
class AddressList : public QTableView
{
    Q_OBJECT

public:
    explicit AddressList(QWidget *parent = nullptr);

    int count() const { return m_model->count(); }
    // Empty past the end.
    QString text(int row) const { return m_model->entry(row).toString(); }
    // The row the user selected, -1 when none is.
    int selectedRow() const;
    void setEntries(const QString &text, const QList<QStringView> &entries);
    void clear();

Q_SIGNALS:
    // The selection changed, by the user or by the program.
    void itemSelectionChanged();

protected:
    void selectionChanged(const QItemSelection &selected,
                          const QItemSelection &deselected) override;

private:
    AddressListModel *m_model;
};
