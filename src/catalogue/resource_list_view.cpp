/*
 * Emits rowChosen only for rows the user reaches by a press, by a drag with a button held, or by a
 * key. The drag and key handlers compare the current row before and after the base class handles
 * the event.
 */
#include "resource_list_view.h"

#include <QMouseEvent>

void ResourceListView::mousePressEvent(QMouseEvent *event)
{
    // Looked up before the base handler runs, because that handler may change the selection.
    const QModelIndex hit = indexAt(event->position().toPoint());
    QTableView::mousePressEvent(event);
    // A press on the row already chosen chooses it again, so its page can be shown anew.
    if (hit.isValid() && selectionModel()->isSelected(hit))
        Q_EMIT rowChosen(hit);
}

void ResourceListView::mouseMoveEvent(QMouseEvent *event)
{
    const QPersistentModelIndex before = currentIndex();
    QTableView::mouseMoveEvent(event);
    if (event->buttons() != Qt::NoButton)
        reportIfMoved(before);
}

void ResourceListView::keyPressEvent(QKeyEvent *event)
{
    const QPersistentModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    reportIfMoved(before);
}

void ResourceListView::reportIfMoved(const QModelIndex &before)
{
    const QModelIndex now = currentIndex();
    if (now.isValid() && (!before.isValid() || before.row() != now.row()) &&
        selectionModel()->isSelected(now))
        Q_EMIT rowChosen(now);
}
