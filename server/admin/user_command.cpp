/*
 * Runs the user add, passwd and remove command against the admin account store. It checks the
 * action and name first, then starts AdminSecrets and opens the store. For add and passwd it
 * checks whether the account exists before asking for anything, then reads the password twice
 * through readPassword, which hides echo with HiddenInput when reading a terminal. The password is
 * hashed and written. Any std::exception from the store ends as exit code 1 with a message.
 */
#include "admin/user_command.h"

#include "admin/admin_secrets.h"
#include "admin/admin_store.h"
#include "store/catalogue_rules.h"
#include "store/catalogue_store.h"
#include "store/utf8_text.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>

#include <termios.h>
#include <unistd.h>

namespace CatalogueServer {

namespace {

constexpr std::size_t MaxNameBytes = 256;
constexpr std::size_t MaxPasswordBytes = 4096;

// Turns the terminal's echo off for as long as it lives.
class HiddenInput
{
public:
    // Saves the current terminal settings and clears only the ECHO flag. If active is false or
    // stdin is not a terminal, tcgetattr fails and nothing is changed or later restored.
    explicit HiddenInput(bool active)
    {
        if (!active || tcgetattr(STDIN_FILENO, &m_saved) != 0)
            return;
        termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards input typed but not yet read. m_active records whether the
        // change took, so the destructor restores only a change that was actually made.
        m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~HiddenInput()
    {
        if (m_active)
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    HiddenInput(const HiddenInput &) = delete;
    HiddenInput &operator=(const HiddenInput &) = delete;

private:
    termios m_saved{};
    bool m_active = false;
};

std::optional<std::string> readPassword(std::istream &input, std::ostream &errors,
                                        const char *prompt)
{
    // Echo is hidden only when input is the real standard input and that is a terminal. A piped or
    // test stream is read as it is, with no prompt.
    const bool terminal = &input == &std::cin && isatty(STDIN_FILENO);
    if (terminal)
        errors << prompt << std::flush;
    std::string line;
    {
        const HiddenInput hidden(terminal);
        if (!std::getline(input, line))
            return std::nullopt;
    }
    if (terminal)
        errors << "\n";
    // A line ending in CR LF loses its CR, so the stored password is the same as on a plain LF
    // line.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

std::optional<std::string> problemWithName(const std::string &name)
{
    // The limit is in bytes, not characters: 256 bytes of three-byte UTF-8 characters is about 85
    // characters.
    if (name.empty() || name.size() > MaxNameBytes)
        return "a user name has 1 to " + std::to_string(MaxNameBytes) + " bytes";
    // Bytes below 0x20 and 0x7f are refused. Every byte of a multi-byte UTF-8 sequence is 0x80 or
    // above, so non-ASCII names still pass.
    if (!isValidUtf8(name) || std::any_of(name.begin(), name.end(),
                                          [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return std::string("a user name is UTF-8 text without control characters");
    return std::nullopt;
}

// The new password typed twice, or nothing after saying why not.
std::optional<std::string> newPassword(std::istream &input, std::ostream &errors)
{
    const auto first = readPassword(input, errors, "New password: ");
    // The second prompt appears only if the first line was read. Either read failing gives the
    // same message.
    const auto second = first ? readPassword(input, errors, "Repeat the password: ") : std::nullopt;
    if (!second) {
        errors << "catalogue-server: the password must be given twice, one line each\n";
        return std::nullopt;
    }
    if (*first != *second) {
        errors << "catalogue-server: the two passwords do not match\n";
        return std::nullopt;
    }
    // The minimum counts characters and the maximum counts bytes, so twelve two-byte characters
    // (24 bytes) pass. Text that is not UTF-8 is refused before counting.
    if (!isValidUtf8(*first) || CatalogueRules::characterCount(*first) < MinPasswordCharacters ||
        first->size() > MaxPasswordBytes) {
        errors << "catalogue-server: a password needs at least " << MinPasswordCharacters
               << " characters\n";
        return std::nullopt;
    }
    return first;
}

} // namespace

int runUserCommand(const std::string &location, const std::string &action, const std::string &name,
                   std::istream &input, std::ostream &errors)
{
    // An unknown action returns 2, unlike every other failure here, which returns 1.
    if (action != "add" && action != "passwd" && action != "remove") {
        errors << "catalogue-server: user takes add, passwd or remove\n";
        return 2;
    }
    if (const auto problem = problemWithName(name)) {
        errors << "catalogue-server: " << *problem << "\n";
        return 1;
    }
    // Checked before the store is opened, so this failure ends the command without touching the
    // store.
    if (!AdminSecrets::start()) {
        errors << "catalogue-server: no source of randomness\n";
        return 1;
    }
    try {
        const auto store = openAdminStore(location);
        if (action == "remove") {
            if (!store->removeAccount(name)) {
                errors << "catalogue-server: there is no user " << name << "\n";
                return 1;
            }
            errors << "removed user " << name << "\n";
            return 0;
        }
        // Existence is checked before the password is read, so the user is not asked to type one
        // for a request that will fail.
        if (action == "passwd" && !store->passwordHash(name)) {
            errors << "catalogue-server: there is no user " << name << "\n";
            return 1;
        }
        if (action == "add" && store->passwordHash(name)) {
            errors << "catalogue-server: the user " << name << " exists already\n";
            return 1;
        }
        const auto password = newPassword(input, errors);
        if (!password)
            return 1;
        const auto hash = AdminSecrets::hashPassword(*password);
        if (!hash) {
            errors << "catalogue-server: not enough memory to hash the password\n";
            return 1;
        }
        // The store can still refuse, since the account may have been added or removed after the
        // checks above. A false result is reported as a change meanwhile.
        const bool done =
            action == "add" ? store->addAccount(name, *hash) : store->setPasswordHash(name, *hash);
        if (!done) {
            errors << "catalogue-server: the user " << name << " changed meanwhile, try again\n";
            return 1;
        }
        errors << (action == "add" ? "added user " : "changed the password of ") << name << "\n";
        return 0;
    } catch (const std::exception &error) {
        errors << "catalogue-server: cannot open the catalogue " << shownLocation(location) << ": "
               << error.what() << "\n";
    }
    return 1;
}

} // namespace CatalogueServer
