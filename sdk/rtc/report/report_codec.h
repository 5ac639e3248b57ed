// The report message set's compact encoding as the sender makes it, and the
// bounded reading of report bytes that come from outside the process.
#pragma once

#include <string>

#include "quarmo_report_items_types.h"
#include "sdk/rtc/cache/compact_io.h"

namespace tavix {
namespace rtc {

// Outside Thrift input: 256 KiB in all and per string, 1000 elements per container.
constexpr cache::ReadLimits kReportReadLimits{256 * 1024, 256 * 1024, 1000};

// The envelope's compact bytes; false when nothing could be written.
bool serializeReportItem(const io::tavix::varnel::ReportItem& item, std::string* out);
// Reads an envelope from outside bytes; on failure |item| is a default one.
bool parseReportItem(const std::string& bytes, io::tavix::varnel::ReportItem* item);

}  // namespace rtc
}  // namespace tavix
