/*
 * Builds catalogue response bodies for the benchmarks that are the same for a given record count
 * on every run, because makeBody seeds its QRandomGenerator with a fixed value. Every field of
 * each record is drawn through pick from fixed word tables. Records are joined with the Protocol
 * field and record separators, and the body is closed by a tail that holds the record count and
 * the page count. The result is returned as UTF-8 bytes.
 */
#pragma once

// Catalogue response bodies for the benchmarks: realistic records, the same ones every run.

#include "protocol/wire_format.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <iterator>

namespace BenchSupport {

template <std::size_t N>
inline QString pick(QRandomGenerator &random, const char16_t *const (&choices)[N])
{
    // bounded(N) yields 0 to N-1, so any entry of the array can come out and none past its end.
    return QString::fromUtf16(choices[random.bounded(int(N))]);
}

// A response body as the catalogue server writes it: Chinese titles, seven fields, one to
// four download choices per record, then the tail.
inline QByteArray makeBody(int recordCount)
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

    QRandomGenerator random(2026);
    QString body;
    for (int i = 0; i < recordCount; ++i) {
        QString title;
        // bounded(4) yields 0 to 3, so each title has two to five words.
        for (int w = 2 + random.bounded(4); w > 0; --w)
            title += pick(random, Words);
        // The title ends in a year from 1990 to 2024.
        title += u' ' + QString::number(1990 + random.bounded(35));

        QString choices;
        for (int c = 1 + random.bounded(4); c > 0; --c) {
            // Methods and Schemes are parallel arrays, so one index picks both and a method name
            // always comes with its own link prefix.
            const int method = random.bounded(int(std::size(Methods)));
            choices += QString::fromUtf16(Methods[method]) + u"/*/" +
                       QString::fromUtf16(Schemes[method]) +
                       QString::number(random.generate64(), 16) + u"/**/";
        }

        // The seven fields, in order: category, title, a four-digit number from 1000 to 9999, a
        // 2025 timestamp, the download choices, the record number and its detail link.
        const QString fields[] = {pick(random, Categories),
                                  title,
                                  QString::number(1000 + random.bounded(9000)),
                                  QStringLiteral("2025-%1-%2 %3:%4:%5")
                                      .arg(1 + random.bounded(12), 2, 10, QLatin1Char('0'))
                                      .arg(1 + random.bounded(28), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(24), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(60), 2, 10, QLatin1Char('0'))
                                      .arg(random.bounded(60), 2, 10, QLatin1Char('0')),
                                  choices,
                                  QString::number(recordCount - i),
                                  u"http://127.0.0.1:8088/detail/" +
                                      QString::number(recordCount - i)};
        body += QStringList(std::begin(fields), std::end(fields)).join(Protocol::FieldSeparator);
        body += Protocol::RecordSeparator;
    }
    // The page count is recordCount divided by 20, rounded up: 45 records give (45 + 19) / 20 = 3.
    body += Protocol::TailMarker + QString::number(recordCount) + u'?' +
            QString::number((recordCount + 19) / 20);
    return body.toUtf8();
}

} // namespace BenchSupport
