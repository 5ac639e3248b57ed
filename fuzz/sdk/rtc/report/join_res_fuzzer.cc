// Report load-balancer answers, read by the load-balancer client.
#include <cstddef>
#include <cstdint>
#include <random>

#include "fuzz/sdk/rtc/report/fuzz_report_context.h"
#include "sdk/commons/socket_address.h"
#include "sdk/rtc/report/report_balancer.h"

// Reads each input as a datagram into one balancer client kept across inputs, so its state carries
// over. Whenever the client reports a server list, the callback demands that firstUsable finds an
// address in it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  static fuzzing::FuzzReportContext context;
  static std::mt19937 random(1);
  static ReportSettings settings;
  static ReportLoadBalancerClient client(context, settings, random, [](const auto& servers) {
    tavix::commons::address_info_v2 first;
    if (!ReportLoadBalancerClient::firstUsable(servers, &first)) __builtin_trap();
  });
  // Packets are passed off as coming from the fallback address and port in the settings.
  static const tavix::commons::ip::sockaddr_t balancer =
      tavix::commons::ip::to_address(settings.balancerFallback, settings.balancerPort);
  fuzzing::asDatagram(data, size, [&](tavix::commons::unpacker& up, uint16_t type, uint16_t uri) {
    client.onPacket(nullptr, balancer, up, type, uri);
  });
  return 0;
}
