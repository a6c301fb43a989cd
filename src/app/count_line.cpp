#include "app/count_line.h"

#include <QCoreApplication>
#include <QTextBoundaryFinder>

namespace CountLine {

namespace {

constexpr char16_t FirstStrongIsolate = u'\u2068';
constexpr char16_t PopDirectionalIsolate = u'\u2069';

// Characters that end a paragraph for the bidirectional algorithm, and with it every isolate.
bool endsParagraph(char16_t c)
{
    return c == u'\n' || c == u'\r' || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2029;
}

bool opensIsolate(char16_t c)
{
    return c == u'\u2066' || c == u'\u2067' || c == FirstStrongIsolate;
}

// The longest start of text that ends on a grapheme boundary and has at most maxUnits units.
QStringView graphemePrefix(QStringView text, qsizetype maxUnits)
{
    if (text.size() <= maxUnits)
        return text;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    graphemes.setPosition(maxUnits);
    const qsizetype end = graphemes.isAtBoundary()
                              ? maxUnits
                              : std::max<qsizetype>(graphemes.toPreviousBoundary(), 0);
    return text.first(end);
}

} // namespace

QString isolatedCount(QStringView countText, qsizetype maxUnits)
{
    const QStringView shown = graphemePrefix(countText, maxUnits);
    QString text;
    text.reserve(shown.size() + 4);
    text += FirstStrongIsolate;
    int openIsolates = 0;
    for (const QChar c : shown) {
        if (endsParagraph(c.unicode())) {
            text += u' '; // the line is one line, and a break would end the isolate
            continue;
        }
        if (opensIsolate(c.unicode())) {
            ++openIsolates;
        } else if (c.unicode() == PopDirectionalIsolate) {
            if (openIsolates == 0)
                continue; // it would close ours
            --openIsolates;
        }
        text += c;
    }
    if (shown.size() < countText.size())
        text += u'…';
    text += QString(openIsolates, PopDirectionalIsolate);
    text += PopDirectionalIsolate;
    return text;
}

std::optional<QString> text(Protocol::PageRequest request, bool walkingSearch,
                            const std::optional<QString> &countText)
{
    using Protocol::PageRequest;
    if (!countText)
        return std::nullopt;
    const QString count = isolatedCount(*countText);
    switch (request) {
    case PageRequest::StartUp:
        return QCoreApplication::translate("CountLine", "Dorvane已分享 %1 个资源").arg(count);
    case PageRequest::NextPage:
    case PageRequest::PreviousPage:
        if (!walkingSearch)
            return QCoreApplication::translate("CountLine", "当前共有 %1 资源").arg(count);
        break;
    case PageRequest::Search:
        break;
    }
    return QCoreApplication::translate("CountLine", "搜索到 %1 资源").arg(count);
}

} // namespace CountLine
