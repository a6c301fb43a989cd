#pragma once

#include "admin/admin_store.h"
#include "http/http_exchange.h"
#include "store/catalogue_repository.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace CatalogueServer {

// The pages under /admin/: signing in and out, and listing, adding, editing and removing
// resources. Served only where the gate lets it, and not at all until an account exists.
class AdminArea
{
public:
    // Where the area's forms are posted.
    static constexpr const char *FormTargetPrefix = "/admin/";
    static constexpr std::int64_t SessionIdleSeconds = 12 * 60 * 60;
    static constexpr std::int64_t PageSize = 20;
    static constexpr std::size_t MaxNameBytes = 256;
    static constexpr std::size_t MaxPasswordBytes = 4096;

    // trustedProxy: the address of a proxy that terminates TLS, empty when none.
    AdminArea(CatalogueRepository &repository, AdminStore &store, std::string trustedProxy);

    static bool isAdminPath(std::string_view target);

    // Safe to call from several threads at once.
    HttpAnswer answer(const HttpRequest &request);

private:
    struct Visit;

    HttpAnswer route(const Visit &visit);
    HttpAnswer signIn(const Visit &visit);
    HttpAnswer signInForm(const Visit &visit, std::string_view message, int status);
    HttpAnswer signOut(const Visit &visit);
    HttpAnswer listing(const Visit &visit);
    HttpAnswer editForm(const Visit &visit);
    HttpAnswer save(const Visit &visit);
    HttpAnswer removeResource(const Visit &visit);
    void audit(const Visit &visit, std::string_view action, std::int64_t id,
               const std::optional<CatalogueEntry> &before,
               const std::optional<CatalogueEntry> &after);
    std::string clientAddress(const HttpRequest &request) const;
    bool isSecure(const HttpRequest &request) const;

    CatalogueRepository &m_repository;
    AdminStore &m_store;
    std::string m_trustedProxy;
};

// The resource as one JSON object, as the audit log keeps it.
std::string entryJson(const CatalogueEntry &entry);

} // namespace CatalogueServer
