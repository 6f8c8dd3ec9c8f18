#pragma once
// A TCP connect with a deadline: non-blocking connect, then poll.

#include <chrono>
#include <cstdint>
#include <string>

#include "system_services.h"

namespace orvelle::connection_app {

// Tries each address host resolves to until one answers or the time is up.
TcpProbeResult ProbeTcp(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeout);

}  // namespace orvelle::connection_app
