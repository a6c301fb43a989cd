/*
 * Reads a TLS certificate and its key as PEM text, refusing folders, unreadable files, files over
 * 1 MiB and files without a BEGIN line.
 */
#include "tls_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>

namespace CatalogueServer {

namespace {

// A long chain is a few tens of KiB; a path to a device or a huge file stops here.
constexpr std::size_t MaxPemBytes = 1024 * 1024;

bool readPem(const std::filesystem::path &file, const char *what, std::string &text,
             std::string &error)
{
    std::error_code ignored;
    // The folder test comes first so a folder gets its own message; its error code is ignored,
    // which leaves a missing file to the open below.
    if (std::filesystem::is_directory(file, ignored)) {
        error =
            std::string("cannot read the TLS ") + what + " " + file.string() + ": it is a folder";
        return false;
    }
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        error = std::string("cannot read the TLS ") + what + " " + file.string() + ": " +
                std::strerror(errno);
        return false;
    }
    // One byte more than the limit is read, so a file of exactly 1 MiB passes while any larger one
    // shows as MaxPemBytes + 1 bytes.
    text.resize(MaxPemBytes + 1);
    input.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(input.gcount()));
    if (input.bad() || text.size() > MaxPemBytes || text.find("-----BEGIN ") == std::string::npos) {
        error = std::string("the TLS ") + what + " " + file.string() +
                " is not a PEM file of at most 1 MiB";
        text.clear();
        return false;
    }
    return true;
}

} // namespace

bool readTlsFiles(const std::filesystem::path &certificateFile,
                  const std::filesystem::path &keyFile, TlsFiles &files, std::string &error)
{
    // The key is read only when the certificate was read, so error names the first file that
    // failed.
    return readPem(certificateFile, "certificate", files.certificate, error) &&
           readPem(keyFile, "key", files.key, error);
}

} // namespace CatalogueServer
