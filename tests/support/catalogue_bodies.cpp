/*
 * Builds catalogue response bodies in the server's wire layout for tests. catalogueBody writes the
 * records a test gives, while lifelikeCatalogueBody draws records from a fixed-seed generator.
 * Both pass through appendRecord and then withTail, so the record separators and the count/pages
 * tail come from one place.
 */
#include "catalogue_bodies.h"

#include <QRandomGenerator>

#include <iterator>

namespace {

// Draws one index below N, so each entry of the array is equally likely.
template <std::size_t N> QString pick(QRandomGenerator &random, const char16_t *const (&choices)[N])
{
    return QString::fromUtf16(choices[random.bounded(int(N))]);
}

// The draws come in a fixed order, so the seed alone decides the record.
QStringList lifelikeRecord(QRandomGenerator &random, int id)
{
    static constexpr const char16_t *Categories[] = {u"电影", u"电视剧", u"动漫",   u"音乐",
                                                     u"软件", u"游戏",   u"电子书", u"纪录片"};
    static constexpr const char16_t *Words[] = {
        u"星际", u"穿越", u"远方的", u"城市", u"故事", u"高清", u"完整版",   u"合集",
        u"经典", u"夜晚", u"江湖",   u"传奇", u"学习", u"指南", u"中文字幕", u"蓝光"};
    static constexpr const char16_t *Methods[] = {u"百度网盘", u"磁力链接", u"电驴下载",
                                                  u"迅雷下载", u"FTP 下载"};
    static constexpr const char16_t *Schemes[] = {
        u"https://pan.example.com/s/", u"magnet:?xt=urn:btih:", u"ed2k://|file|",
        u"thunder://QUFodHRwOi8v", u"ftp://files.example.org/pub/"};

    QString title;
    // Two to five words, since bounded(4) yields 0 to 3; a year from 1990 to 2024 follows after a
    // space.
    for (int w = 2 + random.bounded(4); w > 0; --w)
        title += pick(random, Words);
    title += u' ' + QString::number(1990 + random.bounded(35));

    QString choices;
    for (int c = 1 + random.bounded(4); c > 0; --c) {
        // One index serves both arrays, so each method is paired with the scheme at the same
        // position.
        const int method = random.bounded(int(std::size(Methods)));
        choices += QString::fromUtf16(Methods[method]) + u"/*/" +
                   QString::fromUtf16(Schemes[method]) + QString::number(random.generate64(), 16) +
                   u"/**/";
    }

    const QString category = pick(random, Categories);
    // Always four digits, from 1000 to 9999.
    const QString password = QString::number(1000 + random.bounded(9000));
    // One draw a statement, so that the order of the draws is plain to see.
    const int month = 1 + random.bounded(12);
    // Days stop at 28, so every month gets a real date.
    const int day = 1 + random.bounded(28);
    const int hour = random.bounded(24);
    const int minute = random.bounded(60);
    const int second = random.bounded(60);
    const QString time = QStringLiteral("2025-%1-%2 %3:%4:%5")
                             .arg(month, 2, 10, QLatin1Char('0'))
                             .arg(day, 2, 10, QLatin1Char('0'))
                             .arg(hour, 2, 10, QLatin1Char('0'))
                             .arg(minute, 2, 10, QLatin1Char('0'))
                             .arg(second, 2, 10, QLatin1Char('0'));
    return {category,
            title,
            password,
            time,
            choices,
            QString::number(id),
            u"http://127.0.0.1:8088/detail/" + QString::number(id)};
}

void appendRecord(QString &text, const QStringList &record)
{
    // Even the last record is followed by U+0001, so the tail comes right after a separator.
    text += record.join(QChar(0x0002)) + QChar(0x0001);
}

QByteArray withTail(QString &text, const QString &count, const QString &pages)
{
    // The count and pages are appended as given and not checked, so tests can send malformed
    // tails.
    text += QStringLiteral("?TtbBa?") + count + QLatin1Char('?') + pages;
    return text.toUtf8();
}

} // namespace

QByteArray catalogueBody(const QList<QStringList> &records, const QString &count,
                         const QString &pages)
{
    QString text;
    for (const QStringList &record : records)
        appendRecord(text, record);
    return withTail(text, count, pages);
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

QByteArray lifelikeCatalogueBody(int recordCount)
{
    // Each record goes into the body as it is drawn: benchmarks measure memory while a body is
    // made, and a list of every record would count against the code under test.
    QRandomGenerator random(2026);
    QString text;
    for (int i = 0; i < recordCount; ++i)
        appendRecord(text, lifelikeRecord(random, recordCount - i));
    // Pages round up at 20 records a page: 41 records give (41 + 19) / 20 = 3.
    return withTail(text, QString::number(recordCount), QString::number((recordCount + 19) / 20));
}
