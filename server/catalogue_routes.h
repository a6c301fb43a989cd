#pragma once

#include "catalogue_repository.h"

#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace CatalogueServer {

// The HTTP face of the catalogue: the listing script, the home page and description pages,
// plain-text errors and one log line per request.
class CatalogueRoutes
{
public:
    // publicUrl ends in '/'; description page links are built on it, never on the Host header.
    CatalogueRoutes(CatalogueRepository &repository, std::string publicUrl, int pageSize);

    void install(httplib::Server &server);

private:
    void handleListing(const httplib::Request &request, httplib::Response &response);
    void handleHome(const httplib::Request &request, httplib::Response &response);
    void handleDetail(const httplib::Request &request, httplib::Response &response);

    CatalogueRepository &m_repository;
    std::string m_publicUrl;
    int m_pageSize;
};

} // namespace CatalogueServer
