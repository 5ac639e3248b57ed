// Acknowledgements of the report server, read by the report service.
#include <cstddef>
#include <cstdint>

#include "fuzz/sdk/rtc/report/fuzz_report_context.h"
#include "sdk/rtc/report/report_service.h"

// Hands each input, framed as a datagram, to one report service that lives for the whole process,
// so what one input changes is still there for the next.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  static fuzzing::FuzzReportContext context;
  static ReportService* service = [] {
    ReportSettings settings;
    settings.seed = 1;
    auto* s = new ReportService(context, settings);
    for (int i = 0; i < 8; ++i) s->sendReport("r", 1, 10, 5);
    return s;
  }();
  fuzzing::asDatagram(data, size, [&](tavix::commons::unpacker& up, uint16_t type, uint16_t uri) {
    // The service's own server address is passed as the sender.
    service->onPacket(nullptr, service->serverAddress(), up, type, uri);
  });
  return 0;
}
