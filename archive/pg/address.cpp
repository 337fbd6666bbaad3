#include "archive/pg/address.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

namespace archive::pg {

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

bool IsUri(std::string_view text) {
    for (const std::string_view scheme : kSchemes) {
        if (text.substr(0, scheme.size()) == scheme) return true;
    }
    return false;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// The text shown, and whether a password (or a password field, even an empty one) was taken out.
struct Masked {
    std::string text;
    bool removed = false;
};

// As libpq reads a URI: the user info runs to the first '@' before any '/' (a '?' in it belongs
// to the password), the password from its first ':'; then the hosts and the database name up to
// '?', then key=value parameters separated by '&', each key percent-decoded.
Masked UriWithoutPassword(std::string_view text) {
    Masked masked;
    std::size_t schemeLength = 0;
    for (const std::string_view scheme : kSchemes) {
        if (text.substr(0, scheme.size()) == scheme) schemeLength = scheme.size();
    }
    std::string& out = masked.text;
    out = text.substr(0, schemeLength);
    std::string_view rest = text.substr(schemeLength);

    const std::size_t credentialsEnd = rest.find_first_of("@/");
    if (credentialsEnd != std::string_view::npos && rest[credentialsEnd] == '@') {
        const std::string_view userInfo = rest.substr(0, credentialsEnd);
        const std::size_t colon = userInfo.find(':');
        masked.removed = colon != std::string_view::npos;
        out += userInfo.substr(0, colon);
        out += '@';
        rest = rest.substr(credentialsEnd + 1);
    }
    const std::size_t query = rest.find('?');
    out += rest.substr(0, query);
    if (query == std::string_view::npos) return masked;
    std::string_view parameters = rest.substr(query + 1);
    std::string kept;
    while (true) {
        const std::size_t amp = parameters.find('&');
        const std::string_view item = parameters.substr(0, amp);
        const std::string key = PercentDecoded(item.substr(0, item.find('=')));
        if (key == "password") {
            masked.removed = true;
        } else if (!item.empty()) {
            if (!kept.empty()) kept += '&';
            kept += item;
        }
        if (amp == std::string_view::npos) break;
        parameters = parameters.substr(amp + 1);
    }
    if (!kept.empty()) out += "?" + kept;
    return masked;
}

// libpq's key=value words: key, optional spaces, '=', optional spaces, then a value that is
// either single-quoted or runs to the next space; a backslash escapes the next character.
Masked WordsWithoutPassword(std::string_view text) {
    Masked masked;
    std::string& out = masked.text;
    std::size_t i = 0;
    const auto space = [&](std::size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at])) != 0;
    };
    while (true) {
        while (space(i)) ++i;
        if (i >= text.size()) break;
        const std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && !space(i)) ++i;
        const std::string_view key = text.substr(keyStart, i - keyStart);
        while (space(i)) ++i;
        if (i >= text.size() || text[i] != '=') return {"(not shown: not an address)", true};
        ++i;
        while (space(i)) ++i;
        const std::size_t valueStart = i;
        if (i < text.size() && text[i] == '\'') {
            ++i;
            while (i < text.size() && text[i] != '\'') i += text[i] == '\\' ? 2u : 1u;
            if (i >= text.size()) return {"(not shown: not an address)", true};
            ++i;
        } else {
            while (i < text.size() && !space(i)) i += text[i] == '\\' ? 2u : 1u;
        }
        const std::string_view value =
            text.substr(valueStart, std::min(i, text.size()) - valueStart);
        if (key == "password") {
            masked.removed = true;
        } else {
            if (!out.empty()) out += ' ';
            out += std::string(key) + "=" + std::string(value);
        }
    }
    return masked;
}

Masked Mask(std::string_view text) {
    return IsUri(text) ? UriWithoutPassword(text) : WordsWithoutPassword(text);
}

// Whether one host entry (a name, an address, or a socket folder) stays on this machine.
bool IsLocalHost(std::string_view host) {
    if (host.empty() || host.front() == '/' || host.front() == '@') return true;
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.0.0.0/8 written as a dotted IPv4 address.
    if (host.substr(0, 4) != "127.") return false;
    return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// Whether every entry of a comma-separated host or hostaddr list is local.
bool AllLocal(std::string_view list) {
    for (;;) {
        const std::size_t comma = list.find(',');
        if (!IsLocalHost(list.substr(0, comma))) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// What the parsed address says of its transport: whether it may leave this machine, and the
// sslmode it names ("" for none).
struct Transport {
    bool remote = false;
    bool service = false;  // a service file decides host and mode
    std::string sslmode;
};

Transport TransportOf(const PQconninfoOption* options) {
    Transport transport;
    std::string host;
    std::string hostaddr;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr) continue;
        const std::string_view keyword(option->keyword);
        if (keyword == "host") host = option->val;
        if (keyword == "hostaddr") hostaddr = option->val;
        if (keyword == "sslmode") transport.sslmode = option->val;
        if (keyword == "service" && *option->val != '\0') transport.service = true;
    }
    // What libpq takes from the environment when the address leaves it out.
    if (host.empty() && hostaddr.empty()) {
        if (const char* env = std::getenv("PGHOST")) host = env;
        if (const char* env = std::getenv("PGHOSTADDR")) hostaddr = env;
    }
    if (transport.sslmode.empty()) {
        if (const char* env = std::getenv("PGSSLMODE")) transport.sslmode = env;
    }
    transport.remote = !AllLocal(host) || !AllLocal(hostaddr);
    return transport;
}

// conninfo with sslmode=verify-full added, in its own form.
std::string WithVerifiedTls(const std::string& conninfo) {
    if (!IsUri(conninfo)) return conninfo + " sslmode=verify-full";
    return conninfo + (conninfo.find('?') == std::string::npos ? "?" : "&") + "sslmode=verify-full";
}

}  // namespace

std::string WithoutPassword(std::string_view text) { return Mask(text).text; }

bool ParseServerAddress(std::string_view text, ServerAddress& address, std::string& error) {
    if (text.empty()) {
        error = "no address of the shared archive given";
        return false;
    }
    const std::string conninfo(text);
    char* parseError = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
        PQconninfoParse(conninfo.c_str(), &parseError), &PQconninfoFree);
    if (options == nullptr) {
        // libpq's own message may quote any part of the text, a password too.
        if (parseError != nullptr) PQfreemem(parseError);
        error =
            "the address of the shared archive is not a PostgreSQL connection URI "
            "(postgresql://[user@]host[:port]/database)";
        return false;
    }
    const Masked masked = Mask(text);
    address.conninfo = conninfo;
    address.shown = masked.text;
    // Every password field counts, an empty one too: a later empty parameter would hide an
    // earlier password from libpq's result while the text still holds it.
    bool password = masked.removed;
    for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr &&
            *option->val != '\0') {
            password = true;
        }
    }
    if (password) {
        error = "the address of the shared archive " + address.shown +
                " carries a password; take it out and put the password into ~/.pgpass "
                "(or the file $PGPASSFILE names, or a service file)";
        return false;
    }
    const Transport transport = TransportOf(options.get());
    address.warning.clear();
    if (transport.remote && !transport.service) {
        if (transport.sslmode.empty()) {
            address.conninfo = WithVerifiedTls(conninfo);
        } else if (transport.sslmode == "disable" || transport.sslmode == "allow" ||
                   transport.sslmode == "prefer") {
            address.warning = "sslmode=" + transport.sslmode + " for " + address.shown +
                              ": the password and the records may cross the network unencrypted "
                              "or to a server that only pretends to be this one; use "
                              "sslmode=verify-full";
        }
    }
    error.clear();
    return true;
}

}  // namespace archive::pg
