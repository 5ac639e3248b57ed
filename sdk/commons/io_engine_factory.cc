#include "sdk/commons/io_engine_factory.h"

#include "sdk/commons/http_client.h"
#include "sdk/commons/name_resolution.h"
#include "sdk/commons/tcp_client.h"
#include "sdk/commons/udp_server.h"

namespace tavix {
namespace commons {

io_engine_factory::io_engine_factory(EngineType type) : type_(type) {
  if (type != ENGINE_EVENT) return;
  engine_creator = []() -> io_engine_base* { return new libevent::event_engine(false); };
  dns_creator = &libevent::create_dns_parser;
  udp_creator = [](io_engine_base* engine,
                   std::function<void(udp_server_base*, int)>&& on_error) -> udp_server_base* {
    auto* events = dynamic_cast<libevent::event_engine*>(engine);
    if (events == nullptr) return nullptr;
    return new libevent::udp_server(*events, std::move(on_error));
  };
  tcp_creator = [](io_engine_base* engine, const ip::sockaddr_t& remote, tcp_client_listener* listener,
                   bool keep_alive) -> tcp_client_base* {
    auto* events = dynamic_cast<libevent::event_engine*>(engine);
    if (events == nullptr) return nullptr;
    return new libevent::tcp_client(*events, remote, listener, keep_alive);
  };
  http_creator = [](io_engine_base* engine, const std::string& url, const std::string& host) -> http_client_base* {
    auto* events = dynamic_cast<libevent::event_engine*>(engine);
    if (events == nullptr) return nullptr;
    return new libevent::http_client(*events, url, host);
  };
}

}  // namespace commons
}  // namespace tavix
