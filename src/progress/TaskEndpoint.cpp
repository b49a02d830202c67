#include "progress/TaskEndpoint.h"

#include <algorithm>
#include <cctype>

namespace PELK {

namespace {

const char kTcpScheme[] = "tcp://";
const unsigned long kLastPort = 65535;

}  // namespace

std::string endpointProblem(const std::string& endpoint) {
    const size_t scheme = endpoint.find("://");
    if (scheme == std::string::npos || scheme == 0) return "not of the form transport://address";
    if (endpoint.compare(0, scheme + 3, kTcpScheme) != 0) return {};
    const std::string address = endpoint.substr(scheme + 3);
    const size_t colon = address.rfind(':');
    if (colon == std::string::npos) return "no port";
    const std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    if (host.empty()) return "no host";
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
        return "port \"" + port + "\" is not a number";
    const unsigned long number = std::stoul(port);
    if (number < 1 || number > kLastPort) return "port " + port + " outside 1..65535";
    return {};
}

}  // namespace PELK
