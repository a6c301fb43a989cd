#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Catalogue response bodies as the server writes them: each record's fields joined by U+0002
// and followed by U+0001, then "?TtbBa?" count "?" pages; UTF-8. Written here byte by byte
// rather than with the client's own constants, so that the tests read what a server sends.

QByteArray catalogueBody(const QList<QStringList> &records, const QString &count,
                         const QString &pages);

// A record of seven fields whose texts say which record of which page it is.
QStringList sampleRecord(const QString &page, int index, const QString &browseAddress = {});

// A body of made-up but lifelike records, the same bytes for a given count on every run, so
// that benchmarks compare like with like: Chinese titles, seven fields, one to four download
// choices per record, a description address; the tail counts 20 records a page.
QByteArray lifelikeCatalogueBody(int recordCount);
