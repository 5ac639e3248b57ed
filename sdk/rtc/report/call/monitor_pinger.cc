/*
 * Passes the monitor's requests to ping, or to stop pinging, straight to the loop's ping client,
 * whose results go to the callback given at construction.
 */
#include "sdk/rtc/report/call/monitor_pinger.h"

#include "sdk/commons/io_engine_factory.h"
#include "sdk/commons/log.h"

namespace tavix {
namespace rtc {

LoopPinger::LoopPinger(commons::io_engine_factory* factory, commons::io_engine_base* engine,
                       SystemMonitor::PingCallback callback, int intervalMs)
    : client_(factory, engine, std::move(callback), intervalMs) {}

void LoopPinger::add(const std::string& address, int intervalMs) {
  const int result = client_.add_address(address, intervalMs, nullptr);
  // Without an ICMP socket nothing is pinged and the counters stay 0.
  if (result != 0) commons::log(commons::LOG_FILTER_WARN, "[ep] cannot ping %s: %d", address.c_str(), result);
}

void LoopPinger::remove(const std::string& address) { client_.remove_address(address); }

void LoopPinger::removeAll() { client_.remove_all_addresses(); }

std::unique_ptr<MonitorPinger> makeLoopPinger(commons::io_engine_factory* factory, commons::io_engine_base* engine,
                                              SystemMonitor::PingCallback callback) {
  // The factory and the engine must both exist, and only the event-loop engine type is accepted.
  // Each other case gives null rather than a pinger that does nothing, so the result has to be
  // tested before use.
  if (factory == nullptr || engine == nullptr || factory->type() != commons::io_engine_factory::ENGINE_EVENT) {
    return nullptr;
  }
  return std::make_unique<LoopPinger>(factory, engine, std::move(callback));
}

}  // namespace rtc
}  // namespace tavix
