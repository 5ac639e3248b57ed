/*
 * Turns call events into report envelopes and envelopes into bytes. The makers depend on their
 * arguments alone and return a filled item, with packHeader supplying the common header, so they
 * can be run without a live call. The text helpers limit or check what comes from outside before
 * it enters an item. sendReport is the last step: it writes the item into a buffer kept per thread
 * and hands the bytes to the given send function.
 */
#include "sdk/rtc/report/call/event_reports.h"

#include <arpa/inet.h>

#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "sdk/rtc/report/report_codec.h"
#include "sdk/rtc/report/report_service.h"

namespace tavix {
namespace rtc {

using io::tavix::varnel::QuarmoHeader;
using io::tavix::varnel::ReportItem;

int sendReport(ReportItem& item, const ReportSendFn& send, int level, int retries) {
  // One buffer per thread, written in place: a report is written every few
  // seconds per call, and a fresh buffer and a copy of its bytes each time
  // cost more than the writing itself.
  using Buffer = apache::thrift::transport::TMemoryBuffer;
  // All reports of a thread share this buffer, and the protocol object writes into it. The pointer
  // given to send is therefore good only until the thread's next report: send must copy what it
  // keeps, and must be done with the bytes before another report is written.
  thread_local auto buffer = std::make_shared<Buffer>();
  thread_local apache::thrift::protocol::TCompactProtocolT<Buffer> protocol(buffer);
  uint8_t* data = nullptr;
  uint32_t length = 0;
  try {
    // Empties the buffer but keeps its memory; without this the new report would follow the bytes
    // of the last one.
    buffer->resetBuffer();
    item.write(&protocol);
    buffer->getBuffer(&data, &length);
  } catch (const std::exception&) {
    return -1;
  }
  if (length == 0) return -1;
  // Outside the try block, so -1 for a failed write is not mixed up with send's own outcome; an
  // exception from send reaches the caller.
  return send(data, length, level, retries);
}

int sendReport(ReportItem& item, ReportService& service, int level, int retries) {
  return sendReport(
      item, [&service](const void* data, size_t length, int l, int r) { return service.sendReport(data, length, l, r); },
      level, retries);
}

std::string capOutsideText(const std::string& text) {
  // The limit counts bytes, not characters; a text of exactly kMaxOutsideText bytes passes whole.
  return text.size() <= kMaxOutsideText ? text : text.substr(0, kMaxOutsideText);
}

std::string localWanIpText(const std::string& text) {
  unsigned char buf[sizeof(in6_addr)];
  if (text.find(':') == std::string::npos) {
    // The all-zero address counts as no address, and so does anything inet_pton rejects; both give
    // an empty text. The parsed bytes in buf are not used.
    if (text == "0.0.0.0" || inet_pton(AF_INET, text.c_str(), buf) != 1) return std::string();
    return text;
  }
  // inet_pton takes no zone suffix, so it is cut off first: "fe80::1%eth0" is checked and returned
  // as "fe80::1". Without a '%' the whole text is kept.
  std::string address = text.substr(0, text.find('%'));
  return inet_pton(AF_INET6, address.c_str(), buf) == 1 ? address : std::string();
}

std::string serverIpText(const commons::ip::sockaddr_t& address) { return commons::ip::address_to_ip(address); }

int64_t elapsedSinceJoin(uint64_t steadyNowMs, uint64_t joinStampMs) {
  // The values are unsigned, so a join stamp later than now would wrap to a huge number: now 5000
  // with join 5200 gives 0 instead.
  if (steadyNowMs <= joinStampMs) return 0;
  // The cap is reached after about 24.8 days; longer calls keep reporting that same value.
  return static_cast<int64_t>(std::min<uint64_t>(steadyNowMs - joinStampMs, INT32_MAX));
}

int sendCallRating(const std::string& appId, const std::string& callId, int rating, const std::string& description,
                   const ReportSendFn& send) {
  // The app id is checked first, so when both ids are empty the result is -101.
  if (appId.empty()) return -101;
  if (callId.empty()) return -2;
  ReportItem item;
  item.uri = 1009;
  item.__isset.quarmoRating = true;
  auto& r = item.quarmoRating;
  r.__isset.header = true;
  // No call object is at hand here, so the header gets just the session id, taken from the
  // caller's text and limited like the description.
  r.header.__set_sid(capOutsideText(callId));
  r.__set_vk(appId);
  r.__set_rating(rating);
  r.__set_description(capOutsideText(description));
  return sendReport(item, send, 20, 5);
}

int reportNetObEvent(const std::string& payload) { return payload.empty() ? -2 : 0; }

void packHeader(QuarmoHeader& header, const EventHeaderInfo& info, bool full) {
  header.__set_sid(info.sid);
  header.__set_lts(info.wallClockMs);
  // The short form ends here, with session id and time only.
  if (!full) return;
  if (!info.channelName.empty()) header.__set_cname(info.channelName);
  // Zero means the id is not known, so the field stays unset and a reader can tell it from a real
  // value.
  if (info.cid != 0) header.__set_cid(info.cid);
  if (info.uid != 0) header.__set_uid(info.uid);
}

ReportItem makeVocsReport(const signal::VocsEventData& event, const EventHeaderInfo& info, int64_t elapse) {
  ReportItem item;
  item.uri = 1002;
  item.__isset.quarmoVocs = true;
  auto& v = item.quarmoVocs;
  v.__isset.header = true;
  packHeader(v.header, info, true);
  // The call's own ids win, and the event's only fill gaps: with 0 in the call and 77 in the
  // event, the header gets 77. Must follow packHeader, which leaves these fields unset in that
  // case.
  if (info.cid == 0 && event.cid != 0) v.header.__set_cid(event.cid);
  if (info.uid == 0 && event.uid != 0) v.header.__set_uid(event.uid);
  if (event.serverCode != 0) v.__set_sc(static_cast<int32_t>(event.serverCode));
  v.header.__set_elapse(elapse);
  v.__set_responseTime(static_cast<int32_t>(std::min<uint32_t>(event.responseTime, INT32_MAX)));
  setResult(v, event.code, event.successCount);
  // A single server takes precedence over the list of those that timed out; with neither, no
  // address field is set.
  if (event.server) {
    v.__set_serverIp(serverIpText(*event.server));
  } else if (event.timedOutServers) {
    // Marked before the loop, so a list without entries is still sent, as an empty one.
    v.__isset.serverIpList = true;
    for (const auto& s : *event.timedOutServers) v.serverIpList.push_back(serverIpText(s));
  }
  // If the text is not a usable address, the field is still set, but empty; it is left out only
  // when the event had no text.
  if (!event.wanIp.empty()) v.__set_localWanIp(localWanIpText(event.wanIp));
  if (!event.isp.empty()) v.__set_ispName(capOutsideText(event.isp));
  if (event.minorIsp) v.__set_minorIsp(true);
  return item;
}

std::string localIpOf(const commons::network::network_info_t& info) {
  // IPv6 is used only when the network has nothing else; with both, the IPv4 address is reported.
  return info.ipv6_only() ? info.local_ip6 : info.local_ip4;
}

ReportItem makeNetworkReport(const commons::network::network_info_t& info, bool wifiNames,
                             const EventHeaderInfo& header) {
  ReportItem item;
  item.uri = 1020;
  item.__isset.quarmoNetworkInformation = true;
  auto& n = item.quarmoNetworkInformation;
  n.__isset.header = true;
  packHeader(n.header, header, true);
  n.__set_localIp(capOutsideText(localIpOf(info)));
  // The caller decides on the names, since the rule needs the call's region, which the reading
  // does not hold.
  if (wifiNames) {
    n.__set_ssid(capOutsideText(info.ssid));
    n.__set_bssid(capOutsideText(info.bssid));
  }
  n.__set_networkType(info.network_type);
  n.__set_networkSubType(info.subtype);
  if (isCellular(info.network_type)) n.__set_rssi(info.rssi);
  n.__set_siglevel(info.level);
  return item;
}

ReportItem makeJoinIceReport(uint32_t uid, uint64_t openTs,
                             const std::map<commons::address_info_v2, commons::address_info_v2>& external,
                             const std::vector<commons::address_info_v2>& local, const EventHeaderInfo& header,
                             int64_t elapse) {
  ReportItem item;
  item.uri = 1014;
  item.__isset.quarmoJoinIce = true;
  auto& j = item.quarmoJoinIce;
  j.__isset.header = true;
  packHeader(j.header, header, true);
  j.header.__set_elapse(elapse);
  j.__set_peerUid(uid);
  j.__set_openTs(static_cast<int64_t>(openTs));
  // An address text is at most 51 bytes (IPv6 text, ":", port): 256 pairs and
  // 256 local ones stay far below the datagram limit.
  j.__isset.externalAddresses = true;
  for (const auto& pair : external) {
    // Tests the size of the result, so pairs whose keys give the same text count once. The map is
    // walked in key order, so the lowest keys are the ones kept.
    if (j.externalAddresses.size() >= kMaxIceAddresses) break;
    j.externalAddresses[pair.first.to_string()] = pair.second.to_string();
  }
  j.__isset.localAddress = true;
  for (const auto& address : local) {
    // The local list keeps the caller's order, and whatever exceeds the limit at its end is
    // dropped.
    if (j.localAddress.size() >= kMaxIceAddresses) break;
    j.localAddress.push_back(address.to_string());
  }
  return item;
}

}  // namespace rtc
}  // namespace tavix
