// Makes the io engine and, on a given engine, the io objects and task queues
// of the engine core. Whoever asks owns what is made.
#pragma once

#include <functional>
#include <string>

#include "sdk/commons/io_engine.h"
#include "sdk/commons/io_engine_libevent.h"
#include "sdk/commons/socket_address.h"
#include "sdk/commons/task_queue.h"

namespace tavix {
namespace commons {

class udp_server_base;
class tcp_client_base;
class tcp_client_listener;
class http_client_base;
class dns_parser_manager;
namespace libevent {
class dns_parser_impl;
}

class io_engine_factory {
 public:
  enum EngineType {
    ENGINE_EVENT = 0,  // the libevent engine
    ENGINE_UV = 1,     // named, but no such engine exists: nothing is made
  };

  using engine_creator_t = std::function<io_engine_base*()>;
  // The query-object creator that the name resolution manager is given.
  using dns_creator_t = libevent::dns_parser_impl* (*)(dns_parser_manager* manager, void* owner);
  using udp_creator_t =
      std::function<udp_server_base*(io_engine_base*, std::function<void(udp_server_base*, int)>&&)>;
  using tcp_creator_t = std::function<tcp_client_base*(io_engine_base*, const ip::sockaddr_t&,
                                                       tcp_client_listener*, bool keep_alive)>;
  using http_creator_t =
      std::function<http_client_base*(io_engine_base*, const std::string& url, const std::string& host)>;

  explicit io_engine_factory(EngineType type);

  EngineType type() const { return type_; }

  // Each creator is empty when the engine type has no such object.
  engine_creator_t engine_creator;
  dns_creator_t dns_creator = nullptr;
  udp_creator_t udp_creator;
  tcp_creator_t tcp_creator;
  http_creator_t http_creator;

  // A task queue on the engine's loop; null for an engine type without queues.
  template <typename T>
  async_queue_base<T, int>* create_async_queue(io_engine_base* engine,
                                               typename async_queue_base<T, int>::callback_t&& consumer) {
    event_base* base = event_base_of(engine);
    if (base == nullptr) return nullptr;
    return new libevent::async_queue<T, int, libevent::efd_socketpair, std::mutex>(base, std::move(consumer));
  }

  // A task queue through which a waiting thread gets an answer of type R.
  template <typename T, typename R>
  async_queue_base<T, R>* create_promise_async_queue(io_engine_base* engine,
                                                     typename async_queue_base<T, R>::callback_t&& consumer) {
    event_base* base = event_base_of(engine);
    if (base == nullptr) return nullptr;
    return new libevent::promise_async_queue2<T, R, libevent::efd_socketpair, std::mutex>(base,
                                                                                         std::move(consumer));
  }

 private:
  event_base* event_base_of(io_engine_base* engine) const {
    if (type_ != ENGINE_EVENT) return nullptr;
    auto* events = dynamic_cast<libevent::event_engine*>(engine);
    return events != nullptr ? events->base() : nullptr;
  }

  EngineType type_;
};

}  // namespace commons
}  // namespace tavix
