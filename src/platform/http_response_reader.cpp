#include "platform/http_response_reader.h"

#include <algorithm>
#include <new>

namespace Platform {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// RFC 9110 token characters, the only ones a field name may hold.
bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Splits a list-valued field into its lower-cased members, dropping empty ones.
QList<QByteArray> listMembers(const QByteArray &value)
{
    QList<QByteArray> members;
    for (const QByteArray &member : value.split(',')) {
        const QByteArray trimmed = member.trimmed().toLower();
        if (!trimmed.isEmpty())
            members.append(trimmed);
    }
    return members;
}

// A Content-Length is one plain decimal number; fields repeated or listing several must all agree.
// Anything else would let a body be cut or padded at will.
qint64 parseContentLength(const QByteArray &value)
{
    const QList<QByteArray> values = value.split(',');
    const QByteArray first = values.first().trimmed();
    if (first.isEmpty() || !std::all_of(first.begin(), first.end(), isDigit))
        return -1;
    bool fits = false;
    const qint64 length = first.toLongLong(&fits);
    if (!fits)
        return -1;
    const bool agree = std::all_of(values.begin(), values.end(),
                                   [&first](const QByteArray &v) { return v.trimmed() == first; });
    return agree ? length : -1;
}

// Chunk sizes are hexadecimal; fifteen digits already pass any body we would take.
qint64 parseChunkSize(QByteArrayView line)
{
    const qsizetype extension = line.indexOf(';');
    const QByteArrayView digits = (extension < 0 ? line : line.first(extension)).trimmed();
    if (digits.isEmpty() || digits.size() > 15)
        return -1;
    qint64 size = 0;
    for (const char c : digits) {
        int value = 0;
        if (isDigit(c))
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            return -1;
        size = size * 16 + value;
    }
    return size;
}

// Beyond this a larger limit is left to grow the body as it comes.
constexpr qint64 MaxReservedBody = 256 * 1024 * 1024;

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

HttpResponseReader::HttpResponseReader(qint64 maxBodySize, qsizetype maxHeadSize)
    : m_maxBodySize(maxBodySize)
    , m_maxHeadSize(maxHeadSize)
{}

QByteArray HttpResponseReader::header(QByteArrayView name) const
{
    QByteArray joined;
    for (const auto &[field, value] : m_headers) {
        if (QByteArrayView(field).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!joined.isEmpty())
            joined += ", ";
        joined += value;
    }
    return joined;
}

bool HttpResponseReader::hasHeader(QByteArrayView name) const
{
    return std::any_of(m_headers.begin(), m_headers.end(), [name](const auto &field) {
        return QByteArrayView(field.first).compare(name, Qt::CaseInsensitive) == 0;
    });
}

void HttpResponseReader::fail(Failure failure)
{
    m_state = State::Failed;
    m_failure = failure;
    m_line.clear();
    m_body = {};
}

void HttpResponseReader::read(QByteArrayView bytes)
{
    try {
        while (!bytes.isEmpty() && (m_state == State::Head || m_state == State::Body)) {
            const qsizetype used = m_state == State::Head ? readHead(bytes) : readBody(bytes);
            bytes = bytes.sliced(used);
        }
    } catch (const std::bad_alloc &) {
        // The body's room is taken as it is announced or grows; without it the page is lost,
        // not the program.
        fail(Failure::OutOfMemory);
    }
}

void HttpResponseReader::endOfInput()
{
    if (m_state == State::Body && m_framing == Framing::UntilClose)
        bodyComplete();
    else if (m_state == State::Head || m_state == State::Body)
        fail(Failure::CutShort);
}

bool HttpResponseReader::takeLine(QByteArrayView bytes, qsizetype &used, qsizetype &counted)
{
    const qsizetype end = bytes.indexOf('\n');
    const qsizetype take = end < 0 ? bytes.size() : end + 1;
    used = take;
    counted += take;
    if (counted > m_maxHeadSize) {
        fail(Failure::HeadTooLarge);
        return false;
    }
    m_line.append(bytes.first(take));
    return end >= 0;
}

qsizetype HttpResponseReader::readHead(QByteArrayView bytes)
{
    qsizetype used = 0;
    if (!takeLine(bytes, used, m_headSize))
        return used;
    const bool ok = m_statusRead ? parseHeaderLine() : parseStatusLine();
    m_line.clear();
    if (!ok)
        fail(Failure::Malformed);
    return used;
}

bool HttpResponseReader::parseStatusLine()
{
    const QByteArrayView line = withoutLineEnd(m_line);
    if (line.isEmpty())
        return true; // blank lines before a status line are skipped, within the head's limit
    // HTTP/1.x SP 3DIGIT [SP reason]
    if (line.size() < 12 || !line.startsWith("HTTP/1.") || !isDigit(line[7]) || line[8] != ' ' ||
        !std::all_of(line.begin() + 9, line.begin() + 12, isDigit) ||
        (line.size() > 12 && line[12] != ' '))
        return false;
    m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    // Nothing was asked to switch protocols.
    if (m_status < 100 || m_status == 101)
        return false;
    m_statusRead = true;
    return true;
}

bool HttpResponseReader::parseHeaderLine()
{
    const QByteArrayView line = withoutLineEnd(m_line);
    if (line.isEmpty()) {
        headComplete();
        return true;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        // An obsolete folded line continues the field before it.
        if (m_headers.isEmpty())
            return false;
        m_headers.last().second += ' ' + line.trimmed().toByteArray();
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return false;
    const QByteArrayView name = line.first(colon);
    if (!std::all_of(name.begin(), name.end(), isTokenChar))
        return false;
    m_headers.append({name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

void HttpResponseReader::headComplete()
{
    if (m_status < 200) {
        // An interim answer such as 100 Continue: the real one follows, within the same limit.
        m_statusRead = false;
        m_headers.clear();
        return;
    }
    m_headRead = true;
    m_state = State::Body;
    if (hasHeader("Transfer-Encoding")) {
        // Nothing but chunked was asked for; a compressed body would be read as text.
        if (listMembers(header("Transfer-Encoding")) != QList<QByteArray>{"chunked"})
            return fail(Failure::BadEncoding);
        m_framing = Framing::Chunked;
    }
    if (hasHeader("Content-Encoding")) {
        const QList<QByteArray> codings = listMembers(header("Content-Encoding"));
        if (std::any_of(codings.begin(), codings.end(),
                        [](const QByteArray &coding) { return coding != "identity"; }))
            return fail(Failure::BadEncoding);
    }
    if (hasHeader("Content-Length")) {
        m_expectedLength = parseContentLength(header("Content-Length"));
        if (m_expectedLength < 0)
            return fail(Failure::BadLength);
    }
    if (m_status == 204 || m_status == 304) {
        m_framing = Framing::None;
        m_state = State::Done;
        return;
    }
    if (m_framing != Framing::Chunked && m_expectedLength >= 0) {
        m_framing = Framing::Length;
        if (m_expectedLength > m_maxBodySize)
            return fail(Failure::BodyTooLarge);
        // The whole body in one block from the start: no copy as it grows.
        m_body.reserve(m_expectedLength);
        if (m_expectedLength == 0)
            m_state = State::Done;
        return;
    }
    if (m_framing != Framing::Chunked)
        m_framing = Framing::UntilClose;
    // Of unknown length, the body gets room for the most it may be. A block that large is mapped,
    // not touched: it costs memory only as the body fills it, and growing never copies it.
    m_body.reserve(qsizetype(std::min<qint64>(m_maxBodySize, MaxReservedBody)));
}

bool HttpResponseReader::appendBody(QByteArrayView bytes)
{
    if (m_body.size() + bytes.size() > m_maxBodySize) {
        fail(Failure::BodyTooLarge);
        return false;
    }
    m_body.append(bytes);
    return true;
}

void HttpResponseReader::bodyComplete()
{
    m_state = State::Done;
    // Gives back the room reserved for a body of unknown length; a mapped block shrinks in place.
    m_body.squeeze();
}

qsizetype HttpResponseReader::readBody(QByteArrayView bytes)
{
    switch (m_framing) {
    case Framing::Length: {
        const qsizetype take =
            qsizetype(std::min<qint64>(bytes.size(), m_expectedLength - m_body.size()));
        if (appendBody(bytes.first(take)) && m_body.size() == m_expectedLength)
            m_state = State::Done;
        return bytes.size(); // anything past the length is not ours to read
    }
    case Framing::UntilClose:
        appendBody(bytes);
        return bytes.size();
    case Framing::Chunked:
        return readChunked(bytes);
    case Framing::None:
        break;
    }
    m_state = State::Done;
    return bytes.size();
}

qsizetype HttpResponseReader::readChunked(QByteArrayView bytes)
{
    if (m_chunkStep == ChunkStep::Data) {
        const auto take = qsizetype(std::min<qint64>(bytes.size(), m_chunkLeft));
        if (!appendBody(bytes.first(take)))
            return bytes.size();
        m_chunkLeft -= take;
        if (m_chunkLeft == 0)
            m_chunkStep = ChunkStep::DataEnd;
        return take;
    }
    // Chunk lines are framing, not body: each counts against the head's limit on its own, the
    // trailer after the last chunk together with the head.
    qsizetype used = 0;
    const bool trailer = m_chunkStep == ChunkStep::Trailer;
    if (!takeLine(bytes, used, trailer ? m_headSize : m_chunkLineSize))
        return used;
    m_chunkLineSize = 0;
    const QByteArrayView line = withoutLineEnd(m_line);
    switch (m_chunkStep) {
    case ChunkStep::Size: {
        const qint64 size = parseChunkSize(line);
        if (size < 0) {
            fail(Failure::Malformed);
            return used;
        }
        m_chunkLeft = size;
        m_chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
        break;
    }
    case ChunkStep::DataEnd:
        if (!line.isEmpty()) {
            fail(Failure::Malformed);
            return used;
        }
        m_chunkStep = ChunkStep::Size;
        break;
    case ChunkStep::Trailer:
        if (line.isEmpty())
            bodyComplete();
        break;
    case ChunkStep::Data:
        break;
    }
    m_line.clear();
    if (m_state == State::Done && m_expectedLength >= 0 && m_body.size() != m_expectedLength)
        fail(Failure::CutShort);
    return used;
}

} // namespace Platform
