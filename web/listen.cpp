// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <fstream>

#include "web/server.h"

namespace web {

ListenAddress ParseListenAddress(const std::string& text, std::string& error) {
    ListenAddress a;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            error = "--listen: [IPv6]:PORT, HOST:PORT or IPv4:PORT";
            return a;
        }
        a.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon) {
            error = "--listen: HOST:PORT (an IPv6 address in brackets)";
            return a;
        }
        a.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    int value = -1;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (a.host.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
        value > 65535) {
        error = "--listen: a host and a port from 0 to 65535";
        return a;
    }
    a.port = value;
    in_addr v4{};
    in6_addr v6{};
    if (a.host == "localhost") {
        a.loopback = true;
    } else if (::inet_pton(AF_INET, a.host.c_str(), &v4) == 1) {
        a.loopback = (ntohl(v4.s_addr) >> 24) == 127;
    } else if (::inet_pton(AF_INET6, a.host.c_str(), &v6) == 1) {
        a.loopback = IN6_IS_ADDR_LOOPBACK(&v6);
    } else {
        error = "--listen: the host must be an IP address or localhost";
    }
    return a;
}

std::string ReadTokenFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--token-file: cannot read " + path;
        return {};
    }
    std::string line;
    std::getline(in, line);
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!line.empty() && space(static_cast<unsigned char>(line.back()))) line.pop_back();
    std::size_t first = 0;
    while (first < line.size() && space(static_cast<unsigned char>(line[first]))) ++first;
    line.erase(0, first);
    if (line.size() < 16) {
        error = "--token-file: the token in " + path + " is shorter than 16 characters";
        return {};
    }
    return line;
}

}  // namespace web
