#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CatalogueServer {

// One value bound to a statement: values never become part of the SQL text.
using SqlValue = std::variant<std::int64_t, std::string>;
using SqlRows = std::vector<std::vector<std::string>>;

// Runs statements written with $1, $2, ... placeholders on one database.
class SqlRunner
{
public:
    virtual ~SqlRunner() = default;
    // Each row holds its first `columns` values as text.
    virtual SqlRows run(const std::string &sql, const std::vector<SqlValue> &values = {},
                        int columns = 0) = 0;
};

struct AdminSession
{
    std::string account;
    std::int64_t lastSeen = 0; // seconds since the epoch
};

// One change made in the admin area; before and after are the resource as JSON, empty when
// it did not exist.
struct AuditRecord
{
    std::string account;
    std::int64_t at = 0; // seconds since the epoch
    std::string action;  // "add", "edit", "remove"
    std::int64_t resourceId = 0;
    std::string before;
    std::string after;
};

// Accounts, sessions, sign-in failures and the audit log, kept in the catalogue's own database
// in tables of their own, so that every process serving the catalogue shares them.
class AdminStore
{
public:
    static constexpr std::int64_t FailuresBeforeLock = 5;
    static constexpr std::int64_t LockSeconds = 15 * 60;

    // Creates the tables when missing. postgres: the runner speaks PostgreSQL, else SQLite.
    AdminStore(std::unique_ptr<SqlRunner> runner, bool postgres);

    bool hasAccounts();
    std::optional<std::string> passwordHash(const std::string &account);
    // False when the account exists already.
    bool addAccount(const std::string &account, const std::string &passwordHash);
    // False when there is no such account.
    bool setPasswordHash(const std::string &account, const std::string &passwordHash);
    // Removes the account and its sessions; false when there is no such account.
    bool removeAccount(const std::string &account);

    void addSession(const std::string &tokenDigest, const std::string &account, std::int64_t now);
    // The session when it was used after idleSince; it is then marked as used now.
    std::optional<AdminSession> useSession(const std::string &tokenDigest, std::int64_t idleSince,
                                           std::int64_t now);
    void removeSession(const std::string &tokenDigest);

    // The time a subject (an address or an account) is locked until, or 0.
    std::int64_t lockedUntil(const std::string &subject, std::int64_t now);
    // Counts a failed sign-in; after FailuresBeforeLock within LockSeconds the subject is locked.
    void countFailure(const std::string &subject, std::int64_t now);
    void forgetFailures(const std::string &subject);

    void addAuditRecord(const AuditRecord &record);
    std::vector<AuditRecord> auditRecords(std::int64_t resourceId);

private:
    std::unique_ptr<SqlRunner> m_sql;
};

// The admin tables in the catalogue at this location (an SQLite file that exists, or a
// postgresql:// URI). Throws when it cannot be opened.
std::unique_ptr<AdminStore> openAdminStore(const std::string &location);

} // namespace CatalogueServer
