// The pieces of the call's event reports that stand apart from the call:
// writing an envelope and handing it to the report service, the texts taken
// from outside the engine, the elapsed time since the join, the rating
// report and the network observers' events (which send nothing).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "quarmo_report_items_types.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/socket_address.h"
#include "sdk/rtc/call_base/signal_data.h"

namespace tavix {
namespace rtc {

class ReportService;

// What takes the written envelope: (bytes, length, level, retries), the
// service's answer.
using ReportSendFn = std::function<int(const void*, size_t, int, int)>;

// The service refuses datagrams above this.
constexpr size_t kMaxReportDatagram = 65507;
// Texts from outside the engine are cut to this many bytes, so that no
// envelope can pass the service's limit.
constexpr size_t kMaxOutsideText = 1024;

// -1 when nothing could be written, else what |send| answers.
int sendReport(io::tavix::varnel::ReportItem& item, const ReportSendFn& send, int level, int retries);
int sendReport(io::tavix::varnel::ReportItem& item, ReportService& service, int level, int retries);

std::string capOutsideText(const std::string& text);

// The lookup answer's idea of our public address: an address inet_pton
// takes (IPv6 cut at its zone), never "0.0.0.0"; else the empty text.
std::string localWanIpText(const std::string& text);
// The text of a server address; empty without family or when all zero.
std::string serverIpText(const commons::ip::sockaddr_t& address);

// Steady milliseconds since the join, worked in 64 bits and kept inside
// 0..INT32_MAX.
int64_t elapsedSinceJoin(uint64_t steadyNowMs, uint64_t joinStampMs);

// The rating report (uri 1009), which needs no call: -101 without an
// application id, -2 without a call id, else the send result.
int sendCallRating(const std::string& appId, const std::string& callId, int rating, const std::string& description,
                   const ReportSendFn& send);

// What the network observers hand over: -2 when empty, else 0; nothing is
// sent and the text is left as it was.
int reportNetObEvent(const std::string& payload);

// Header fields of a call's event report.
struct EventHeaderInfo {
  std::string sid;
  std::string channelName;
  uint32_t cid = 0;
  uint32_t uid = 0;
  int64_t wallClockMs = 0;
};
void packHeader(io::tavix::varnel::QuarmoHeader& header, const EventHeaderInfo& info, bool full);

// The result of a lookup or a login: a code fails it; success marks the
// first one when the count of successes is 1.
template <class Report>
void setResult(Report& report, uint32_t code, uint32_t successCount) {
  if (code != 0) {
    report.__set_ec(static_cast<int32_t>(code));
    report.header.__set_success(false);
  } else {
    report.header.__set_success(true);
    if (successCount == 1) report.__set_firstSuccess(true);
  }
}

// The channel-lookup result (uri 1002) without its Wi-Fi names, which need
// the network information.
io::tavix::varnel::ReportItem makeVocsReport(const signal::VocsEventData& event, const EventHeaderInfo& info,
                                             int64_t elapse);

// The local address of a network reading: the IPv6 one on an IPv6-only
// network, else the IPv4 one.
std::string localIpOf(const commons::network::network_info_t& info);
// Mobile networks (2G, 3G, 4G) have a signal strength.
inline bool isCellular(int networkType) { return networkType >= 3 && networkType <= 5; }

// The network-change report (uri 1020) of a reading; the Wi-Fi names only
// when |wifiNames|.
io::tavix::varnel::ReportItem makeNetworkReport(const commons::network::network_info_t& info, bool wifiNames,
                                                const EventHeaderInfo& header);

// The peer-to-peer ICE-join report (uri 1014). The lists come from a peer's
// candidates: at most kMaxIceAddresses of each go in, so that the envelope
// stays inside one datagram.
constexpr size_t kMaxIceAddresses = 256;
io::tavix::varnel::ReportItem makeJoinIceReport(
    uint32_t uid, uint64_t openTs, const std::map<commons::address_info_v2, commons::address_info_v2>& external,
    const std::vector<commons::address_info_v2>& local, const EventHeaderInfo& header, int64_t elapse);

}  // namespace rtc
}  // namespace tavix
