#pragma once

#include <filesystem>
#include <stdexcept>

namespace CatalogueServer::CatalogueBackup {

class BackupError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Copies a live SQLite catalogue with SQLite's online backup: one consistent state, taken while
// the server goes on reading and writing. The copy is made as TARGET.partial and then put in
// place; an existing TARGET is never replaced. Throws BackupError.
void backupSqlite(const std::filesystem::path &source, const std::filesystem::path &target);

} // namespace CatalogueServer::CatalogueBackup
