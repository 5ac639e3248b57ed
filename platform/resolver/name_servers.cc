#include "platform/resolver/name_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform {
namespace {

std::mutex g_mutex;
std::string g_path;

bool from_file(const std::string& path, std::vector<sockaddr_storage>* servers) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    sockaddr_storage a{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    std::string host = value.substr(0, value.find('%'));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(NAMESERVER_PORT);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(NAMESERVER_PORT);
    } else {
      continue;
    }
    // The resolver keeps no more than it can use.
    if (servers->size() < MAXNS) servers->push_back(a);
  }
  return true;
}

bool from_resolver(std::vector<sockaddr_storage>* servers) {
  struct __res_state state;
  std::memset(&state, 0, sizeof(state));
  if (res_ninit(&state) != 0) return false;
  for (int i = 0; i < state.nscount && i < MAXNS; ++i) {
    sockaddr_storage a{};
    // IPv6 servers live in the extension slots; IPv4 ones in the list itself.
    const sockaddr_in6* v6 = state._u._ext.nsaddrs[i];
    if (v6 != nullptr && v6->sin6_family == AF_INET6) {
      std::memcpy(&a, v6, sizeof(*v6));
    } else if (state.nsaddr_list[i].sin_family == AF_INET) {
      std::memcpy(&a, &state.nsaddr_list[i], sizeof(sockaddr_in));
    } else {
      continue;
    }
    servers->push_back(a);
  }
  res_nclose(&state);
  return true;
}

}  // namespace

bool ResolverNameServers(std::vector<sockaddr_storage>* servers) {
  servers->clear();
  std::string path;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    path = g_path;
  }
  return path.empty() ? from_resolver(servers) : from_file(path, servers);
}

void SetResolverConfigurationForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_path = path;
}

}  // namespace platform
