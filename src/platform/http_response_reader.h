#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QtGlobal>

#include <utility>

namespace Platform {

inline bool isSuccessStatus(int status)
{
    return status >= 200 && status <= 299;
}

// Reads one HTTP/1.x response to a GET as its bytes arrive, holding only what it must: the body,
// and at most one line of the head. Every limit is checked as the bytes come, so a server that
// sends without end costs neither memory nor time past the limit.
class HttpResponseReader
{
public:
    static constexpr qsizetype DefaultMaxHeadSize = 64 * 1024;

    enum class State
    {
        Head,
        Body,
        Done,
        Failed
    };
    enum class Failure
    {
        None,
        HeadTooLarge,
        Malformed,    // not HTTP/1.x as written
        BadLength,    // a Content-Length that is no single plain number
        BadEncoding,  // a content or transfer coding other than chunked
        BodyTooLarge, // more body than the limit allows
        CutShort,     // the connection ended before the body did
        OutOfMemory   // no room for the body
    };

    explicit HttpResponseReader(qint64 maxBodySize, qsizetype maxHeadSize = DefaultMaxHeadSize);

    // Takes the next bytes from the connection. Bytes after the end of the response are ignored.
    void read(QByteArrayView bytes);
    // The server closed the connection.
    void endOfInput();

    State state() const { return m_state; }
    Failure failure() const { return m_failure; }
    // Whether the final response's head has been read, and its status; 1xx answers before it
    // are skipped.
    bool headRead() const { return m_headRead; }
    int status() const { return m_status; }
    // The head's field of this name, repeated fields joined by ", " as HTTP allows; empty if none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
    qint64 bodySize() const { return m_body.size(); }
    QByteArray takeBody() { return std::exchange(m_body, {}); }

private:
    enum class Framing
    {
        None,   // no body at all
        Length, // Content-Length bytes
        Chunked,
        UntilClose
    };
    enum class ChunkStep
    {
        Size,
        Data,
        DataEnd,
        Trailer
    };

    void fail(Failure failure);
    qsizetype readHead(QByteArrayView bytes);
    qsizetype readBody(QByteArrayView bytes);
    qsizetype readChunked(QByteArrayView bytes);
    // Gathers one line, adding its bytes to counted, which must stay within the head's limit;
    // true once the line is whole.
    bool takeLine(QByteArrayView bytes, qsizetype &used, qsizetype &counted);
    bool parseStatusLine();
    bool parseHeaderLine();
    void headComplete();
    bool appendBody(QByteArrayView bytes);
    void bodyComplete();

    qint64 m_maxBodySize;
    qsizetype m_maxHeadSize;
    qsizetype m_headSize = 0; // the head with any 1xx heads before it, then the trailer
    qsizetype m_chunkLineSize = 0;
    State m_state = State::Head;
    Failure m_failure = Failure::None;
    int m_status = 0;
    bool m_statusRead = false;
    bool m_headRead = false;
    QByteArray m_line;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    Framing m_framing = Framing::None;
    qint64 m_expectedLength = -1; // from Content-Length, when given
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_chunkLeft = 0;
    QByteArray m_body;
};

} // namespace Platform
