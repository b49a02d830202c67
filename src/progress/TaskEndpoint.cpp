#include "progress/TaskEndpoint.h"

#include <algorithm>
#include <cctype>

namespace PELK {

namespace {

const char kTcpScheme[] = "tcp://";
const unsigned long kLastPort = 65535;

// An IPv6 address is written in brackets ("[::1]", or "[::1]:port" as a source before ";"); a
// bracket left open or stray makes an address ZeroMQ takes but never resolves.
bool bracketsMatch(const std::string& host) {
    // Each ";"-separated part is checked on its own, so "eth0;[::1]" passes.
    size_t start = 0;
    while (true) {
        const size_t end = std::min(host.find(';', start), host.size());
        const std::string part = host.substr(start, end - start);
        const size_t open = part.find('['), close = part.find(']');
        if (open != part.rfind('[') || close != part.rfind(']')) return false;
        if ((open == std::string::npos) != (close == std::string::npos)) return false;
        // "[" must open the part and "]" must follow it, so "a[::1]" and "]x[" are refused.
        if (open != std::string::npos && (open != 0 || close < open)) return false;
        if (end == host.size()) return true;
        start = end + 1;
    }
}

}  // namespace

std::string endpointProblem(const std::string& endpoint) {
    const size_t scheme = endpoint.find("://");
    // A scheme at position 0, as in "://host:1", counts as missing.
    if (scheme == std::string::npos || scheme == 0) return "not of the form transport://address";
    if (endpoint.compare(0, scheme + 3, kTcpScheme) != 0) return {};
    const std::string address = endpoint.substr(scheme + 3);
    // The last colon is used so that IPv6 colons stay in the host: "[::1]:5555" splits into
    // "[::1]" and "5555".
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return "no port";
    const std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    if (host.empty()) return "no host";
    if (!bracketsMatch(host)) return "host \"" + host + "\" has an unmatched bracket";
    // With at most five digits stoul cannot overflow. "99999" reaches the range check, and "0"
    // fails it.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "port \"" + port + "\" is not a number";
    const unsigned long number = std::stoul(port);
    if (number < 1 || number > kLastPort) return "port " + port + " outside 1..65535";
    return {};
}

}  // namespace PELK
