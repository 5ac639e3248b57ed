// The monitor's pinger on the engine's event loop: the loop's ICMP ping
// client, its answers handed to the monitor on the loop's thread.
#pragma once

#include <memory>
#include <string>

#include "sdk/commons/ping_client.h"
#include "sdk/rtc/report/call/system_monitor.h"

namespace tavix {
namespace commons {
class io_engine_base;
class io_engine_factory;
}  // namespace commons

namespace rtc {

class LoopPinger : public MonitorPinger {
 public:
  // Each address is pinged again |intervalMs| after each answer or time-out.
  LoopPinger(commons::io_engine_factory* factory, commons::io_engine_base* engine, SystemMonitor::PingCallback callback,
             int intervalMs = SystemMonitor::kPingIntervalMs);

  // A new |address| is pinged at once; one already pinged is pinged again
  // |intervalMs| from now.
  void add(const std::string& address, int intervalMs) override;
  void remove(const std::string& address) override;
  void removeAll() override;

  commons::ping_client& client() { return client_; }

 private:
  commons::ping_client client_;
};

// A pinger for the monitor where the engine's network engine can ping (the
// event-loop engine); null elsewhere.
std::unique_ptr<MonitorPinger> makeLoopPinger(commons::io_engine_factory* factory, commons::io_engine_base* engine,
                                              SystemMonitor::PingCallback callback);

}  // namespace rtc
}  // namespace tavix
