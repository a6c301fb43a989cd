// Any bytes as a request head: the first line is the target, each further line a field split
// at its first colon. Whatever the check lets through is a head the server can serve: names
// are tokens, framing is one plain length within the body limit, and the head within its own.

#include "http/request_head.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace CatalogueServer;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    // ASCII-only case folding; bytes outside 'A'-'Z' are compared as they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

bool isTokenByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    // Visible ASCII bytes except the separators listed here; space, control bytes and bytes from
    // 0x7F up never count.
    return byte > 0x20 && byte < 0x7F &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(c) == std::string_view::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    // Without a newline, the whole input is the target and no field lines follow.
    const std::size_t lineEnd = std::min(input.find('\n'), input.size());
    const std::string_view target = input.substr(0, lineEnd);

    const HeadRefusal targetRefusal = checkRequestTarget(target);
    check(targetRefusal.status == 0 || targetRefusal.status == 414);
    // A target within the length limit and without '&' must be accepted; otherwise the only
    // refusal allowed is 414.
    if (target.size() <= RequestHeadLimits::MaxTarget && target.find('&') == std::string_view::npos)
        check(!targetRefusal.refused());

    HeaderFields fields;
    // Each further line becomes one field. A line with no colon gives the whole line as the name
    // and an empty value, and an empty line gives an empty name, which the check must refuse for
    // the assertions below to hold.
    for (std::size_t at = lineEnd + 1; at < input.size();) {
        const std::size_t end = std::min(input.find('\n', at), input.size());
        const std::string_view line = input.substr(at, end - at);
        const std::size_t colon = line.find(':');
        fields.emplace_back(line.substr(0, colon), colon == std::string_view::npos
                                                       ? std::string_view()
                                                       : line.substr(colon + 1));
        at = end + 1;
    }
    // The second argument counts the target line plus its two-byte line end.
    const HeadRefusal refusal = checkHeaderFields(fields, target.size() + 2);
    check(refusal.status == 0 || refusal.status == 400 || refusal.status == 411 ||
          refusal.status == 413 || refusal.status == 431);
    check(refusal.refused() == !refusal.reason.empty());
    // A second check must give the same status, so the check carries no state from one call to the
    // next.
    check(checkHeaderFields(fields, target.size() + 2).status == refusal.status);
    if (refusal.refused())
        return 0;

    // Recomputes the head size: the target plus its line end and the blank line's, then each field
    // as name, value and four more bytes for the colon, space and line end. For target "/x" and
    // one field "A:1", that is 2+4 plus 1+1+4, which is 12.
    std::size_t bytes = target.size() + 4;
    int lengths = 0;
    for (const auto &[name, value] : fields) {
        check(!name.empty() && std::all_of(name.begin(), name.end(), isTokenByte));
        check(!sameIgnoringCase(name, "Transfer-Encoding"));
        bytes += name.size() + value.size() + 4;
        if (sameIgnoringCase(name, "Content-Length")) {
            ++lengths;
            check(!value.empty() && std::all_of(value.begin(), value.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }));
            check(std::strtoull(std::string(value).c_str(), nullptr, 10) <=
                  RequestHeadLimits::MaxBody);
        }
    }
    // At most one Content-Length may pass, so the body length is never ambiguous.
    check(lengths <= 1);
    check(fields.size() <= RequestHeadLimits::MaxFields);
    check(bytes <= RequestHeadLimits::MaxHeadBytes);
    return 0;
}
