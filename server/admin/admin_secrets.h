#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace CatalogueServer::AdminSecrets {

// Starts libsodium; false when the system gives it no randomness.
bool start();

// An Argon2id hash in libsodium's string form, salt and costs included. Nothing when the
// machine cannot spare the memory.
std::optional<std::string> hashPassword(std::string_view password);
bool passwordMatches(std::string_view password, const std::string &storedHash);
// Costs the same time as a check that fails, for names that have no account.
void spendVerificationTime(std::string_view password);

// 256 random bits as lowercase hex.
std::string randomToken();
// What the catalogue keeps of a token: its BLAKE2b hash, hex.
std::string tokenDigest(std::string_view token);
// A form token bound to a session token, so it never needs storing.
std::string formTokenFor(std::string_view sessionToken);
// Constant time for equal sizes.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace CatalogueServer::AdminSecrets
