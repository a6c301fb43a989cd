#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Catalogue response bodies as the server writes them: each record's fields joined by U+0002
// and followed by U+0001, then "?TtbBa?" count "?" pages; UTF-8.
QByteArray catalogueBody(const QList<QStringList> &records, const QString &count,
                         const QString &pages);

// A record of seven fields whose texts say which record of which page it is.
QStringList sampleRecord(const QString &page, int index, const QString &browseAddress = {});
