// A network port as typed ("tcp://HOST:PORT", "mbtcp://HOST:PORT", HOST a name, an IPv4
// address or an IPv6 address in brackets): one reading of it for the link, which connects to
// it, and for the monitor, which refuses a mistyped one before anything is sent.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace gelt::net {

enum class Scheme { tcp, mbtcp };

struct NetworkPort {
    Scheme scheme;
    std::string host;  // without the brackets of an IPv6 address
    int port;          // 1 to 65535
};

// The parts of `text`; nothing for a port of another kind, or for a network port without a
// host or with a port number outside 1 to 65535.
inline std::optional<NetworkPort> parse_network_port(std::string_view text) {
    const std::size_t end = text.find("://");
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view scheme = text.substr(0, end);
    if (scheme != "tcp" && scheme != "mbtcp") return std::nullopt;
    const std::string_view rest = text.substr(end + 3);
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, colon);
    const std::string_view number = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty() || number.empty() || number.size() > 5 ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(std::string(number));
    if (value < 1 || value > 65535) return std::nullopt;
    return NetworkPort{scheme == "tcp" ? Scheme::tcp : Scheme::mbtcp, std::string(host), value};
}

}  // namespace gelt::net
