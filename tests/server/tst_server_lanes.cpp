#include "http/catalogue_routes.h"
#include "http/http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace CatalogueServer;
using namespace std::chrono_literals;

namespace {

constexpr char SearchTarget[] = "/admin_upload.php?page=1&q=a&t=1";
constexpr char KeptTarget[] = "/admin_upload.php?page=1&q=kept&t=1";
constexpr int SearchQueue = 2;

// Holds every search until opened, and counts those that reached a worker.
class SearchGate
{
public:
    void enter()
    {
        std::unique_lock lock(m_mutex);
        ++m_entered;
        m_changed.notify_all();
        // Bounded, so a failing test cannot hang its workers for ever.
        m_changed.wait_for(lock, 30s, [this] { return m_open; });
    }

    bool waitForEntered(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_entered >= count; });
    }

    int entered()
    {
        const std::lock_guard lock(m_mutex);
        return m_entered;
    }

    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

// One request sent on its own connection, read until the server closes it.
class PendingRequest
{
public:
    PendingRequest(quint16 port, const QByteArray &target)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        if (m_socket.waitForConnected(5000)) {
            m_socket.write("GET " + target +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
            m_socket.waitForBytesWritten(5000);
        }
    }

    // Whether anything came back within a short wait.
    bool answeredSoon()
    {
        m_raw += m_socket.readAll();
        if (m_raw.isEmpty() && m_socket.waitForReadyRead(300))
            m_raw += m_socket.readAll();
        return !m_raw.isEmpty();
    }

    QByteArray answer()
    {
        m_raw += m_socket.readAll();
        while (m_socket.state() == QAbstractSocket::ConnectedState &&
               m_socket.waitForReadyRead(10000))
            m_raw += m_socket.readAll();
        return m_raw;
    }

private:
    QTcpSocket m_socket;
    QByteArray m_raw;
};

int statusOf(const QByteArray &raw)
{
    return raw.startsWith("HTTP/1.1 ") ? raw.mid(9, 3).toInt() : 0;
}

QByteArray bodyOf(const QByteArray &raw)
{
    const qsizetype end = raw.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : raw.mid(end + 4);
}

} // namespace

// Searches and every other request are answered by separate workers: searches held back must
// not delay other answers, and too many waiting searches are turned away at once.
class TestServerLanes : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void othersAnsweredWhileSearchesHeld_data();
    void othersAnsweredWhileSearchesHeld();
    void fullSearchQueueAnswersBusyAtOnce();
    void shutdownAnswersTakenRequests();
    void heldRequestOutlastsIdleTimeout();

private:
    void startServer(int idleTimeoutSeconds);
    // The server's search worker and its queue are taken, the searches held by the gate.
    std::vector<std::unique_ptr<PendingRequest>> occupySearchWorkers();

    std::unique_ptr<SearchGate> m_gate;
    std::unique_ptr<HttpServer> m_server;
};

void TestServerLanes::init()
{
    m_gate = std::make_unique<SearchGate>();
    startServer(15);
}

void TestServerLanes::startServer(int idleTimeoutSeconds)
{
    m_server.reset();
    HttpServerSettings settings;
    settings.port = 0;
    settings.threads = 1;
    settings.searchThreads = 1;
    settings.searchQueue = SearchQueue;
    settings.firstByteTimeoutSeconds = idleTimeoutSeconds;
    settings.idleTimeoutSeconds = idleTimeoutSeconds;
    SearchGate *gate = m_gate.get();
    m_server = std::make_unique<HttpServer>(
        settings,
        [gate](const HttpRequest &request) {
            const bool search = CatalogueRoutes::isSearch(request);
            if (search)
                gate->enter();
            return HttpAnswer{200,
                              "text/plain",
                              {},
                              (search ? "search " : "other ") + std::string(request.target)};
        },
        &CatalogueRoutes::isSearch,
        [](const HttpRequest &request) -> std::optional<HttpAnswer> {
            if (request.target != KeptTarget)
                return std::nullopt;
            return HttpAnswer{200, "text/plain", {}, "kept"};
        },
        nullptr);
    std::string error;
    QVERIFY2(m_server->start(error), error.c_str());
}

void TestServerLanes::cleanup()
{
    m_gate->open();
    m_server.reset();
    m_gate.reset();
}

std::vector<std::unique_ptr<PendingRequest>> TestServerLanes::occupySearchWorkers()
{
    std::vector<std::unique_ptr<PendingRequest>> searches;
    searches.push_back(std::make_unique<PendingRequest>(m_server->port(), SearchTarget));
    if (!m_gate->waitForEntered(1))
        return {};
    for (int i = 0; i < SearchQueue; ++i)
        searches.push_back(std::make_unique<PendingRequest>(m_server->port(), SearchTarget));
    // The queued ones are in once they are not answered busy.
    for (const auto &search : searches) {
        if (search->answeredSoon())
            return {};
    }
    return searches;
}

void TestServerLanes::othersAnsweredWhileSearchesHeld_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("listing") << QByteArray("/admin_upload.php?page=2");
    QTest::newRow("empty keyword") << QByteArray("/admin_upload.php?page=1&q=&t=1");
    QTest::newRow("home page") << QByteArray("/");
    QTest::newRow("description page") << QByteArray("/detail/7");
    QTest::newRow("unknown path") << QByteArray("/nothing?q=a&t=1");
    QTest::newRow("bad listing") << QByteArray("/admin_upload.php?page=0&q=a&t=1");
}

void TestServerLanes::othersAnsweredWhileSearchesHeld()
{
    QFETCH(QByteArray, target);
    auto searches = occupySearchWorkers();
    QCOMPARE(searches.size(), std::size_t(1 + SearchQueue));

    PendingRequest other(m_server->port(), target);
    const QByteArray answer = other.answer();
    QCOMPARE(statusOf(answer), 200);
    QCOMPARE(bodyOf(answer), "other " + target);
    QCOMPARE(m_gate->entered(), 1);

    m_gate->open();
    for (const auto &search : searches) {
        const QByteArray raw = search->answer();
        QCOMPARE(statusOf(raw), 200);
        QCOMPARE(bodyOf(raw), "search " + QByteArray(SearchTarget));
    }
    QCOMPARE(m_gate->entered(), 1 + SearchQueue);
}

void TestServerLanes::fullSearchQueueAnswersBusyAtOnce()
{
    auto searches = occupySearchWorkers();
    QCOMPARE(searches.size(), std::size_t(1 + SearchQueue));

    PendingRequest turnedAway(m_server->port(), SearchTarget);
    const QByteArray busy = turnedAway.answer();
    QCOMPARE(statusOf(busy), 503);
    QVERIFY(busy.toLower().contains("\r\nretry-after: 1\r\n"));
    QCOMPARE(m_gate->entered(), 1); // answered while every search was still held
    // A search answered before needs no worker.
    PendingRequest kept(m_server->port(), KeptTarget);
    const QByteArray keptAnswer = kept.answer();
    QCOMPARE(statusOf(keptAnswer), 200);
    QCOMPARE(bodyOf(keptAnswer), QByteArray("kept"));

    m_gate->open();
    for (const auto &search : searches)
        QCOMPARE(statusOf(search->answer()), 200);
    // Once the queue has room, searches are taken again.
    PendingRequest later(m_server->port(), SearchTarget);
    QCOMPARE(statusOf(later.answer()), 200);
}

void TestServerLanes::shutdownAnswersTakenRequests()
{
    auto searches = occupySearchWorkers();
    QCOMPARE(searches.size(), std::size_t(1 + SearchQueue));

    std::jthread stopping([this] { m_server->shutdown(30s); });
    QVERIFY(!searches.front()->answeredSoon()); // shutdown waits for it
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_server->port()));
    QVERIFY(!late.waitForConnected(2000));
    m_gate->open();
    for (const auto &search : searches) {
        const QByteArray raw = search->answer();
        QCOMPARE(statusOf(raw), 200);
        QCOMPARE(bodyOf(raw), "search " + QByteArray(SearchTarget));
        QVERIFY(raw.toLower().contains("\r\nconnection: close\r\n"));
    }
    stopping.join();
}

void TestServerLanes::heldRequestOutlastsIdleTimeout()
{
    startServer(1);
    PendingRequest held(m_server->port(), SearchTarget);
    QVERIFY(m_gate->waitForEntered(1));
    QTest::qWait(2500); // longer than the connection may stay silent
    m_gate->open();
    QCOMPARE(statusOf(held.answer()), 200);
}

QTEST_GUILESS_MAIN(TestServerLanes)
#include "tst_server_lanes.moc"
