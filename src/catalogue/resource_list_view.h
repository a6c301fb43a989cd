#pragma once

#include <QTableView>

// The table inside ResourceList. It tells apart rows the user picks with the mouse or the
// keyboard from selection changes made by the program (page fills, sorting), which it ignores.
class ResourceListView : public QTableView
{
    Q_OBJECT

public:
    using QTableView::QTableView;

Q_SIGNALS:
    // A mouse press or a key left index's row current and selected (index of the view's model).
    void rowChosen(const QModelIndex &index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void reportIfMoved(const QModelIndex &before);
};
