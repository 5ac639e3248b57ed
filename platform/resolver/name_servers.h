// The system's name servers, as the resolver configuration gives them.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace platform {

// Every configured name server in configuration order, IPv4 and IPv6. False
// when the resolver state cannot be initialised; |servers| is then empty.
bool ResolverNameServers(std::vector<sockaddr_storage>* servers);

// Test hook: read the configuration from |path| (resolv.conf form) instead
// of the system's; an empty path restores the system's. A path that cannot
// be read fails like an uninitialisable resolver.
void SetResolverConfigurationForTesting(const std::string& path);

}  // namespace platform
