#include "sdk/rtc/report/report_codec.h"

namespace tavix {
namespace rtc {

bool serializeReportItem(const io::tavix::varnel::ReportItem& item, std::string* out) {
  return cache::encodeCompact(item, out) && !out->empty();
}

bool parseReportItem(const std::string& bytes, io::tavix::varnel::ReportItem* item) {
  return cache::decodeCompact(bytes, kReportReadLimits, item);
}

}  // namespace rtc
}  // namespace tavix
