/*
 * Exercises AdminStore directly on SQLite and, when DORVANE_POSTGRES_URI_FILE names a file holding
 * a connection URI, also on PostgreSQL. Each data-driven test calls addBackends, then repeats its
 * rows once for each name from backends(); freshStore reads that backend column and opens an empty
 * store, either a new SQLite file or PostgreSQL after its admin tables are dropped. The last two
 * tests run only against PostgreSQL.
 */
#include "admin/admin_area.h"
#include "admin/admin_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>

#include <future>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One hour in seconds.
constexpr std::int64_t Hour = 60 * 60;
// Base time that every case adds its offsets to.
constexpr std::int64_t Start = 1'800'000'000;

} // namespace

// Accounts, sessions and sign-in failures as the catalogue keeps them, in SQLite and, with the
// test cluster, in PostgreSQL; times are given, so expiry is checked without waiting.
class TestAdminStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sessionExpiry_data();
    void sessionExpiry();
    void throttling_data();
    void throttling();
    void accounts_data();
    void accounts();
    void serversStartingAtOnce();
    void survivesDatabaseRestart_data();
    void survivesDatabaseRestart();

private:
    // Adds the backend column; the rows are made for each of backends().
    void addBackends();
    // SQLite always; PostgreSQL only when a URI was read.
    QStringList backends() const;
    // Calls QFETCH, so it works only inside a test function whose data has the backend column.
    std::unique_ptr<CatalogueServer::AdminStore> freshStore();

    QTemporaryDir m_dir;
    QString m_postgresUri;
    // Numbers each SQLite file, so each store starts from a new file.
    int m_stores = 0;
};

void TestAdminStore::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString uriFile = qEnvironmentVariable("DORVANE_POSTGRES_URI_FILE");
    // With the variable unset only SQLite runs; set but unreadable, the whole test fails.
    if (!uriFile.isEmpty()) {
        QFile file(uriFile);
        QVERIFY2(file.open(QIODevice::ReadOnly), "run with the postgres test fixture");
        m_postgresUri = QString::fromUtf8(file.readAll().trimmed());
    }
}

void TestAdminStore::addBackends()
{
    QTest::addColumn<QString>("backend");
}

QStringList TestAdminStore::backends() const
{
    return m_postgresUri.isEmpty() ? QStringList{u"sqlite"_s}
                                   : QStringList{u"sqlite"_s, u"postgres"_s};
}

std::unique_ptr<CatalogueServer::AdminStore> TestAdminStore::freshStore()
{
    QFETCH(QString, backend);
    if (backend == u"postgres") {
        PGconn *connection = PQconnectdb(m_postgresUri.toUtf8().constData());
        // Dropping the four tables makes openAdminStore create them anew and empty.
        PQclear(PQexec(connection, "DROP TABLE IF EXISTS admin_account, admin_session, "
                                   "admin_failure, admin_audit"));
        PQfinish(connection);
        return CatalogueServer::openAdminStore(m_postgresUri.toStdString());
    }
    const QString path = m_dir.filePath(u"admin-%1.sqlite"_s.arg(++m_stores));
    // Creates the empty file before the store opens it.
    QFile(path).open(QIODevice::WriteOnly);
    return CatalogueServer::openAdminStore(path.toStdString());
}

void TestAdminStore::sessionExpiry_data()
{
    addBackends();
    QTest::addColumn<QList<qint64>>("usedAt"); // hours after signing in
    QTest::addColumn<bool>("alive");           // at the last of them
    // The rows assume sessions idle for 12 hours end. {11, 22, 33} stays alive because each gap is
    // 11 hours; in {13, 14} the session is gone at 13 and stays gone at 14.
    const QList<QPair<const char *, QPair<QList<qint64>, bool>>> cases{
        {"used within 12 hours", {{11}, true}},
        {"idle 12 hours", {{12}, false}},
        {"each use restarts the clock", {{11, 22, 33}, true}},
        {"gone once expired", {{13, 14}, false}},
    };
    for (const QString &backend : backends()) {
        for (const auto &[name, row] : cases)
            QTest::addRow("%s, %s", qPrintable(backend), name)
                << backend << row.first << row.second;
    }
}

void TestAdminStore::sessionExpiry()
{
    QFETCH(QList<qint64>, usedAt);
    QFETCH(bool, alive);
    const auto store = freshStore();
    QVERIFY(store->addAccount("alice", "hash"));
    store->addSession("digest", "alice", Start);
    std::optional<CatalogueServer::AdminSession> session;
    for (const qint64 hours : usedAt) {
        const std::int64_t now = Start + hours * Hour;
        // Passes now minus SessionIdleSeconds as the cutoff; the "idle 12 hours" row expects a use
        // exactly at the cutoff to be refused.
        session =
            store->useSession("digest", now - CatalogueServer::AdminArea::SessionIdleSeconds, now);
    }
    QCOMPARE(session.has_value(), alive);
    if (alive)
        QCOMPARE(session->account, "alice");
}

void TestAdminStore::throttling_data()
{
    addBackends();
    QTest::addColumn<QList<qint64>>("failedAt"); // seconds after the start
    QTest::addColumn<qint64>("checkedAt");
    QTest::addColumn<bool>("locked");
    // Five failures within a minute lock the key for 15 minutes from the fifth: still locked at 40
    // + 899, free at 40 + 900. With the fifth at 901, the four at 0 to 30 are too old to count.
    const QList<QPair<const char *, std::tuple<QList<qint64>, qint64, bool>>> cases{
        {"five in a minute", {{0, 10, 20, 30, 40}, 50, true}},
        {"four in a minute", {{0, 10, 20, 30}, 50, false}},
        {"lock lasts 15 minutes", {{0, 10, 20, 30, 40}, 40 + 899, true}},
        {"lock ends after 15 minutes", {{0, 10, 20, 30, 40}, 40 + 900, false}},
        {"old failures forgotten", {{0, 10, 20, 30, 901}, 902, false}},
    };
    for (const QString &backend : backends()) {
        for (const auto &[name, row] : cases) {
            QTest::addRow("%s, %s", qPrintable(backend), name)
                << backend << std::get<0>(row) << std::get<1>(row) << std::get<2>(row);
        }
    }
}

void TestAdminStore::throttling()
{
    QFETCH(QList<qint64>, failedAt);
    QFETCH(qint64, checkedAt);
    QFETCH(bool, locked);
    const auto store = freshStore();
    for (const qint64 at : failedAt)
        store->countFailure("address 192.0.2.1", Start + at);
    // Any value above zero means locked; a key with no failures answers 0.
    QCOMPARE(store->lockedUntil("address 192.0.2.1", Start + checkedAt) > 0, locked);
    QCOMPARE(store->lockedUntil("address 192.0.2.2", Start + checkedAt), 0);
}

void TestAdminStore::accounts_data()
{
    addBackends();
    for (const QString &backend : backends())
        QTest::newRow(qPrintable(backend)) << backend;
}

// A duplicate name is refused and keeps the first hash; changing or removing an absent account
// fails.
void TestAdminStore::accounts()
{
    const auto store = freshStore();
    QVERIFY(!store->hasAccounts());
    QVERIFY(store->addAccount("alice", "first"));
    QVERIFY(!store->addAccount("alice", "second"));
    QCOMPARE(store->passwordHash("alice"), "first");
    QVERIFY(!store->setPasswordHash("bob", "x"));
    QVERIFY(!store->removeAccount("bob"));

    // A new password or a removed account ends the sessions signed in before.
    store->addSession("one", "alice", Start);
    QVERIFY(store->setPasswordHash("alice", "new"));
    // The cutoff lies an hour before sign-in, so idleness cannot end the session; only the
    // password change does.
    QVERIFY(!store->useSession("one", Start - Hour, Start + 1));
    store->addSession("two", "alice", Start);
    QVERIFY(store->removeAccount("alice"));
    QVERIFY(!store->useSession("two", Start - Hour, Start + 1));
    QVERIFY(!store->hasAccounts());
}

// Servers starting together each create the tables; PostgreSQL can refuse concurrent creations
// of the same table unless they take turns.
void TestAdminStore::serversStartingAtOnce()
{
    if (m_postgresUri.isEmpty())
        QSKIP("run with the postgres test fixture");
    // Five rounds of eight stores opened at once on freshly dropped tables.
    for (int round = 0; round < 5; ++round) {
        PGconn *connection = PQconnectdb(m_postgresUri.toUtf8().constData());
        PQclear(PQexec(connection, "DROP TABLE IF EXISTS admin_account, admin_session, "
                                   "admin_failure, admin_audit"));
        PQfinish(connection);
        std::vector<std::future<std::string>> starts;
        for (int server = 0; server < 8; ++server) {
            // Exceptions are caught in each thread and returned as text, so QVERIFY2 reports them
            // on the test thread.
            starts.push_back(std::async(std::launch::async, [this] {
                try {
                    CatalogueServer::openAdminStore(m_postgresUri.toStdString());
                    return std::string();
                } catch (const std::exception &error) {
                    return std::string(error.what());
                }
            }));
        }
        for (auto &start : starts) {
            const std::string error = start.get();
            QVERIFY2(error.empty(), error.c_str());
        }
    }
}

// Connections the database server dropped (as in a restart) are replaced, for reads and writes.
void TestAdminStore::survivesDatabaseRestart_data()
{
    addBackends();
    if (!m_postgresUri.isEmpty())
        QTest::newRow("postgres") << u"postgres"_s;
}

void TestAdminStore::survivesDatabaseRestart()
{
    const auto store = freshStore();
    // Every other connection to the database ends, and is gone before the store goes on.
    const auto dropConnections = [this] {
        PGconn *connection = PQconnectdb(m_postgresUri.toUtf8().constData());
        const char *others = "FROM pg_stat_activity WHERE pid <> pg_backend_pid() "
                             "AND datname = current_database()";
        PQclear(PQexec(connection,
                       (std::string("SELECT pg_terminate_backend(pid) ") + others).c_str()));
        // Polls for up to 10 seconds until no other connection to the database remains.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                PGresult *left =
                    PQexec(connection, (std::string("SELECT COUNT(*) ") + others).c_str());
                const bool gone = std::string(PQgetvalue(left, 0, 0)) == "0";
                PQclear(left);
                return gone;
            }(),
            10000);
        PQfinish(connection);
    };
    // Each drop is followed by a call that must reconnect: a write, a read, then a write and a
    // read.
    QVERIFY(store->addAccount("alice", "first"));
    dropConnections();
    QVERIFY(store->hasAccounts());
    dropConnections();
    QVERIFY(store->setPasswordHash("alice", "second"));
    QCOMPARE(store->passwordHash("alice"), "second");
}

QTEST_GUILESS_MAIN(TestAdminStore)
#include "tst_admin_store.moc"
