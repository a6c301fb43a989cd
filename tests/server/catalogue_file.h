#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// Direct access to a catalogue database file, to compare the server's answers with what it
// holds and to plant rows the demo data lacks.
namespace CatalogueFile {

struct Row
{
    QString category;
    QString title;
    QString password;
    QString timeAdded;
    QList<QPair<QString, QString>> downloads; // label, URL
};

qint64 resourceCount(const QString &file);
QList<qint64> ids(const QString &file); // in order

// Hash of every stored resource and download method, in id order.
QByteArray digest(const QString &file);

// The new row's id, or -1.
qint64 insert(const QString &file, const Row &row);

} // namespace CatalogueFile
