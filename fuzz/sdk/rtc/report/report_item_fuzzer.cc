// Report envelopes from outside bytes: what reads is written and read again
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/rtc/report/report_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::rtc;
  io::tavix::varnel::ReportItem item;
  if (!parseReportItem(std::string(reinterpret_cast<const char*>(data), size), &item)) return 0;
  std::string once;
  if (!serializeReportItem(item, &once)) return 0;
  io::tavix::varnel::ReportItem again;
  if (!parseReportItem(once, &again)) __builtin_trap();
  std::string twice;
  if (!serializeReportItem(again, &twice) || twice != once) __builtin_trap();
  return 0;
}
