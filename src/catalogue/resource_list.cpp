#include "resource_list.h"

#include "resource_list_model.h"
#include "resource_list_view.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QVBoxLayout>

static_assert(ResourceList::MaxRows == ResourceListModel::MaxRows);

namespace {

// What the row menu copies: which column of the chosen row goes to the clipboard.
struct CopyAction
{
    const char *caption; // source text, UTF-8
    qint16 column;
};
constexpr CopyAction RowMenuActions[] = {
    {QT_TRANSLATE_NOOP("ResourceList", "复制标题"), 1},
    {QT_TRANSLATE_NOOP("ResourceList", "复制密码"), 2},
    {QT_TRANSLATE_NOOP("ResourceList", "复制浏览地址"), 6},
};

} // namespace

ResourceList::ResourceList(QWidget *parent)
    : QWidget(parent)
    , m_model(new ResourceListModel(this))
    , m_sortModel(new ResourceListSortModel(m_model, this))
    , m_view(new ResourceListView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setFocusProxy(m_view);

    m_view->setModel(m_sortModel);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setTabKeyNavigation(false);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setShowGrid(false);

    // Every row has the same height, so the view never measures rows one by one.
    QHeaderView *rows = m_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);

    QHeaderView *header = m_view->horizontalHeader();
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(0);
    // Pages arrive in the server's order; a header click sorts by that column.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    m_view->setSortingEnabled(true);

    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, &ResourceList::showRowMenu);
    connect(m_view, &ResourceListView::rowChosen, this, [this](const QModelIndex &index) {
        Q_EMIT RowSelected(qint16(m_sortModel->mapToSource(index).row()));
    });
}

ResourceList::~ResourceList() = default;

void ResourceList::SetUp()
{
    m_model->clearAll();
    m_view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
}

void ResourceList::AddColumn(qint16 index, const QString &caption, qint16 width, qint32 reserved)
{
    Q_UNUSED(reserved);
    if (index < 0)
        return;
    const int column = qMin(int(index), m_model->columns());
    m_model->insertColumn(column, caption);
    m_view->setColumnHidden(column, width <= 0);
    if (width > 0)
        m_view->setColumnWidth(column, width);
}

void ResourceList::ClearRows()
{
    m_model->clearRows();
}

qint16 ResourceList::RowCount() const
{
    return qint16(m_model->rows());
}

void ResourceList::AddRow(qint16 index, QStringView text, qint16 reserved1, qint16 reserved2)
{
    // Rows are only ever appended; the index the caller passes is always the row count.
    Q_UNUSED(index);
    Q_UNUSED(reserved1);
    Q_UNUSED(reserved2);
    m_model->appendRow(text);
}

void ResourceList::SetCell(qint16 row, qint16 column, QStringView text, qint16 reserved)
{
    Q_UNUSED(reserved);
    m_model->setCell(row, column, text);
}

QString ResourceList::CellText(qint16 row, qint16 column) const
{
    return m_model->cell(row, column).toString();
}

void ResourceList::setPage(const QString &pageText, const QList<Protocol::CatalogueRecord> &records)
{
    const UpdateScope update(*this);
    m_model->clearRows();
    m_model->adoptPageText(pageText);
    for (const Protocol::CatalogueRecord &record : records) {
        if (!m_model->appendRow(record.field(0)))
            break;
        const int row = m_model->rows() - 1;
        for (int column = 1; column < record.fieldCount; ++column)
            m_model->setCell(row, column, record.field(column));
    }
}

void ResourceList::setFullRowSelect(bool on)
{
    m_view->setSelectionBehavior(on ? QAbstractItemView::SelectRows
                                    : QAbstractItemView::SelectItems);
}

void ResourceList::setViewStyle(qint32 style)
{
    m_reportLayout = style == 1;
    updateHeaderVisibility();
}

void ResourceList::setGridLines(bool on)
{
    m_view->setShowGrid(on);
}

void ResourceList::setHeaderVisible(bool on)
{
    m_headerWanted = on;
    updateHeaderVisibility();
}

void ResourceList::setAlternatingRows(bool on)
{
    m_view->setAlternatingRowColors(on);
}

void ResourceList::setMultiSelect(bool on)
{
    m_view->setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                                : QAbstractItemView::SingleSelection);
}

void ResourceList::setBackgroundColour(quint32 bgr)
{
    const QColor base(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
    QPalette palette = m_view->palette();
    palette.setColor(QPalette::Base, base);
    // The text is set with it: under a dark desktop palette, white rows would keep white text.
    palette.setColor(QPalette::Text,
                     base.lightnessF() > 0.5 ? QColor(0x1f, 0x2d, 0x3d) : QColor(0xf0, 0xf3, 0xf7));
    // Alternating rows are a faint shade of the background, whatever its colour.
    palette.setColor(QPalette::AlternateBase,
                     base.lightness() > 128 ? base.darker(106) : base.lighter(130));
    m_view->setPalette(palette);
}

void ResourceList::setLastColumnFills(bool on)
{
    // Stretch rather than stretchLastSection: the hidden columns come last, and the filling
    // column must also give up width when the list is narrower than the columns.
    QHeaderView *header = m_view->horizontalHeader();
    for (int visual = header->count() - 1; visual >= 0; --visual) {
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column)) {
            header->setSectionResizeMode(column,
                                         on ? QHeaderView::Stretch : QHeaderView::Interactive);
            return;
        }
    }
}

void ResourceList::updateHeaderVisibility()
{
    m_view->horizontalHeader()->setVisible(m_reportLayout && m_headerWanted);
}

void ResourceList::showRowMenu(const QPoint &viewportPos)
{
    const QModelIndex index = m_view->indexAt(viewportPos);
    if (!index.isValid())
        return;
    QMenu *menu = createRowMenu(qint16(m_sortModel->mapToSource(index).row()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_view->viewport()->mapToGlobal(viewportPos));
}

QMenu *ResourceList::createRowMenu(qint16 row)
{
    auto *menu = new QMenu(this);
    for (const CopyAction &entry : RowMenuActions) {
        // The text is taken now: the menu copies what the user saw when opening it.
        const QString text = CellText(row, entry.column);
        connect(menu->addAction(tr(entry.caption)), &QAction::triggered, menu,
                [text] { QGuiApplication::clipboard()->setText(text); });
    }
    return menu;
}
