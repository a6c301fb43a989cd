/*
 * Wraps libsodium for the admin area. It provides Argon2id password hashes, random session tokens,
 * hex BLAKE2b digests of those tokens for storage, form tokens derived from session tokens, and
 * comparisons that do not stop at the first differing byte. libsodium needs sodium_init, so start
 * has to succeed before the rest is used.
 */
#include "admin/admin_secrets.h"

#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>

namespace CatalogueServer::AdminSecrets {

namespace {

std::string hex(const unsigned char *bytes, std::size_t size)
{
    // sodium_bin2hex writes two characters per byte plus a terminating NUL, so 32 bytes need 65
    // characters, and popping the NUL leaves 64.
    std::string text(size * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), bytes, size);
    text.pop_back();
    return text;
}

std::string keyedDigest(std::string_view text, std::string_view key)
{
    std::array<unsigned char, crypto_generichash_BYTES> digest{};
    // A key over libsodium's 64-byte maximum makes the call fail, which throws here. A
    // 64-character token from randomToken fits exactly.
    if (crypto_generichash(digest.data(), digest.size(),
                           reinterpret_cast<const unsigned char *>(text.data()), text.size(),
                           reinterpret_cast<const unsigned char *>(key.data()), key.size()) != 0)
        throw std::invalid_argument("a digest key of " + std::to_string(key.size()) + " bytes");
    return hex(digest.data(), digest.size());
}

// Made once, so that unknown names cost a real verification.
const std::string &decoyHash()
{
    // As a static local, the costly hash runs once, on first use, even across threads. If hashing
    // fails it stays empty, and spendVerificationTime then does nothing.
    static const std::string hash = hashPassword("a password no account has").value_or("");
    return hash;
}

} // namespace

bool start()
{
    return sodium_init() >= 0;
}

std::optional<std::string> hashPassword(std::string_view password)
{
    std::array<char, crypto_pwhash_STRBYTES> hash{};
    if (crypto_pwhash_str(hash.data(), password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    // crypto_pwhash_str NUL-terminates the string inside the fixed buffer, so the copy stops
    // there.
    return std::string(hash.data());
}

bool passwordMatches(std::string_view password, const std::string &storedHash)
{
    return crypto_pwhash_str_verify(storedHash.c_str(), password.data(), password.size()) == 0;
}

void spendVerificationTime(std::string_view password)
{
    if (!decoyHash().empty())
        passwordMatches(password, decoyHash());
}

std::string randomToken()
{
    std::array<unsigned char, 32> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    return hex(bytes.data(), bytes.size());
}

std::string tokenDigest(std::string_view token)
{
    return keyedDigest(token, {});
}

std::string formTokenFor(std::string_view sessionToken)
{
    // The session token is the key: the catalogue, which holds only its digest, cannot
    // give the form token away.
    return keyedDigest("form", sessionToken);
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // Differing lengths return at once, so only the length is compared without constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace CatalogueServer::AdminSecrets
