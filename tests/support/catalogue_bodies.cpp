#include "catalogue_bodies.h"

QByteArray catalogueBody(const QList<QStringList> &records, const QString &count,
                         const QString &pages)
{
    QString text;
    for (const QStringList &record : records)
        text += record.join(QChar(0x0002)) + QChar(0x0001);
    text += QStringLiteral("?TtbBa?") + count + QLatin1Char('?') + pages;
    return text.toUtf8();
}

QStringList sampleRecord(const QString &page, int index, const QString &browseAddress)
{
    const QString tag = page + QLatin1Char('-') + QString::number(index);
    return {QStringLiteral("分类") + tag,
            QStringLiteral("标题") + tag,
            QStringLiteral("pw") + tag,
            QStringLiteral("2026-01-01 ") + tag,
            QStringLiteral("下载") + tag + QStringLiteral("/*/magnet:?xt=") + tag +
                QStringLiteral("/**/"),
            QStringLiteral("id") + tag,
            browseAddress};
}
