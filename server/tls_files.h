#pragma once

#include <filesystem>
#include <string>

namespace CatalogueServer {

// A certificate chain and its private key as PEM text, read at start-up.
struct TlsFiles
{
    std::string certificate;
    std::string key;
};

// Reads both files. False with a reason in error, naming the file but never saying what is in
// it, when one cannot be read, is larger than a PEM file ever is, or holds no PEM block.
bool readTlsFiles(const std::filesystem::path &certificateFile,
                  const std::filesystem::path &keyFile, TlsFiles &files, std::string &error);

} // namespace CatalogueServer
