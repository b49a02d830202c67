#pragma once
#include <string>

namespace PELK {

// Why a task server address cannot be connected to, empty when it can. ZeroMQ itself accepts
// TCP addresses without a host or with a port outside 1..65535 and then never connects; those
// are refused here, other transports are left to ZeroMQ.
std::string endpointProblem(const std::string& endpoint);

}  // namespace PELK
