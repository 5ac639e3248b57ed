/*
 * Plays a byte string as a script against the counters and the event report makers, and counts the
 * envelopes that fail to write, read back or fit. Bytes deals out the input, and CheckingHost
 * takes the reporter's place, so envelopes sent by the counters end in its checks instead of a
 * network. The first bytes fix the host's settings; after that, one byte picks a step and the next
 * ones fill its arguments. Reads must happen in a fixed order for an input to mean the same on
 * every compiler, which is why many values are read into locals first.
 */
#include "sdk/rtc/report/call/counter_drive.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sdk/rtc/report/call/call_counters.h"
#include "sdk/rtc/report/call/event_reports.h"
#include "sdk/rtc/report/report_codec.h"

namespace tavix {
namespace rtc {

namespace {

// A reader over memory it does not own; the data must outlive it. Past the end each read gives 0,
// so a step that has begun can always finish, however short the input is.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Most significant byte first: 01 02 03 04 gives 0x01020304. If only the byte 01 is left, the
  // result is 0x01000000.
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  int32_t i32() { return static_cast<int32_t>(u32()); }
  // 0 to 4095 from two bytes: the first's 8 bits, then the second's low 4.
  int u12() {
    // Read in a statement of its own, because the operands of | have no fixed order of evaluation.
    // Bytes 0xFF and 0x0F give 255 * 16 + 15 = 4095.
    const int high = u8();
    return high << 4 | (u8() & 0x0F);
  }
  // Up to 15 bytes of the input, then often a long tail that costs no
  // input: outside texts may be far longer than one datagram.
  std::string text() {
    // The low four bits give the number of input bytes, bit 0x10 asks for the tail, and the top
    // three bits give its length in units of 4000. Shape 0x53 takes 3 bytes and adds 2 * 4000, so
    // the text has 8003 bytes if the input lasts.
    const uint8_t shape = u8();
    std::string t;
    for (size_t n = shape & 0x0F; n > 0 && !empty(); --n) t.push_back(static_cast<char>(u8()));
    if (shape & 0x10) t.append(static_cast<size_t>(shape >> 5) * 4000, 'x');
    return t;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Whether an envelope writes, reads back and fits one datagram.
bool envelopeSound(io::tavix::varnel::ReportItem& item) {
  std::string bytes;
  io::tavix::varnel::ReportItem back;
  // The order matters: the size and the parse are meaningful only once the write has filled the
  // bytes.
  return serializeReportItem(item, &bytes) && bytes.size() <= kMaxReportDatagram && parseReportItem(bytes, &back);
}

// An address from the input: a dotted quad, an IPv6 text or any bytes.
commons::address_info_v2 address(Bytes& in) {
  std::string ip;
  switch (in.u8() % 3) {
    case 0:
      for (int part = 0; part < 4; ++part) ip += (part ? "." : "") + std::to_string(in.u8());
      break;
    case 1:
      ip = "2001:db8::" + std::to_string(in.u32() & 0xFFFF);
      break;
    default:
      ip = in.text();
      break;
  }
  // Takes four input bytes and keeps the low 16 bits, so any port can occur, 0 included.
  const uint16_t port = static_cast<uint16_t>(in.u32());
  return commons::address_info_v2(ip, {port});
}

// A call's header: its session id and channel name are the engine's own
// (a 32-digit id, at most 64 characters of name), not outside texts.
EventHeaderInfo header(Bytes& in) {
  std::string sid = in.text(), channel = in.text();
  // The smaller of the two sizes is used, so a long id is cut and a short one is not padded.
  sid.resize(std::min<size_t>(sid.size(), 32));
  channel.resize(std::min<size_t>(channel.size(), 64));
  // The last value is signed, so the header's wall-clock time may be negative.
  return {sid, channel, in.u32(), in.u32(), in.i32()};
}

// The settings are drawn once from the first five bytes and hold for the whole run; session id and
// clock are constants.
class CheckingHost : public CounterReportHost {
 public:
  explicit CheckingHost(Bytes& in) {
    network = in.u8() % 7;
    level = in.u8() % 50;
    profile = in.u8() % 5;
    role = in.u8() % 4;
    raised = in.u8() & 1;
  }
  std::string sessionId() const override { return "drive"; }
  int networkType() const override { return network; }
  int reportLevel() const override { return level; }
  int channelProfile() const override { return profile; }
  int clientRole() const override { return role; }
  bool raisedToBroadcaster() const override { return raised; }
  int64_t wallClockMs() const override { return 1; }
  int sendReport(io::tavix::varnel::ReportItem& item, int, int) override {
    ++result.envelopes;
    std::string bytes;
    io::tavix::varnel::ReportItem back;
    // The item count is compared as well, so a counter list that reads back shorter is a fault
    // even though parsing succeeded.
    if (!serializeReportItem(item, &bytes) || bytes.size() > kMaxReportDatagram || !parseReportItem(bytes, &back) ||
        back.quarmoCounter.items.size() != item.quarmoCounter.items.size()) {
      ++result.faults;
    }
    // Reports success even for a faulty envelope; the fault is only counted, and the run goes on.
    return 0;
  }
  // The event reports built from outside texts and lists.
  void check(io::tavix::varnel::ReportItem item) {
    ++result.envelopes;
    if (!envelopeSound(item)) ++result.faults;
  }
  void countersReported() override {}

  int network, level, profile, role;
  bool raised;
  CounterDriveResult result;
};

protocol::PRemoteVideoStat remoteStat(Bytes& in) {
  protocol::PRemoteVideoStat r;
  // Only five ids, 0 to 4, so the same user often returns in later reports or twice within one.
  r.uid = in.u8() % 5;
  r.receivedBitrate = in.u32();
  r.delay = in.u32();
  r.extra.width = static_cast<uint16_t>(in.u32());
  r.extra.value2 = in.u32();
  r.extra.flags = in.u32();
  r.extra2.value5 = static_cast<uint16_t>(in.u32());
  return r;
}

}  // namespace

CounterDriveResult driveCallCounters(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  CheckingHost host(in);
  CallCounters counters(host);
  // Each round consumes at least the byte that picks the step, so the loop ends for every input.
  while (!in.empty()) {
    // The remainder runs from 0 to 10; 7 has no case of its own and takes the default branch.
    switch (in.u8() % 11) {
      case 0: {
        // The cast makes the index run from -128 to 127, so negative ones are tried too: byte 0xFF
        // asks for counter -1.
        const int index = static_cast<int8_t>(in.u8());
        counters.setCounter(index, in.i32());
        break;
      }
      case 1:
        counters.reportCounters();
        break;
      case 2: {
        // User and first value are read ahead of the call, since the order in which arguments are
        // evaluated is not fixed; only one read is left inside it.
        const uint32_t uid = in.u32();
        const int32_t first = in.i32();
        counters.onAudioStat(uid, first, in.i32());
        break;
      }
      case 3: {
        protocol::PVideoStats s;
        s.local.sentBitrate = in.u32();
        s.local.value11 = in.u32();
        s.local.value8 = static_cast<uint16_t>(in.u32());
        for (int n = in.u8() % 6; n > 0; --n) s.remotes.push_back(remoteStat(in));
        counters.onVideoStat(s);
        break;
      }
      case 4: {
        protocol::simple_receive_stat_data stat;
        stat.bitrate = static_cast<uint16_t>(in.u32());
        stat.delay = static_cast<uint16_t>(in.u32());
        stat.jitter.p95 = static_cast<uint16_t>(in.u32());
        stat.loss.loss = in.u8();
        const uint32_t uid = in.u32();
        counters.onDataStreamListenerStat(uid, static_cast<uint16_t>(in.u32()), stat);
        break;
      }
      case 5: {
        signal::DataStreamEventData e;
        e.uid = in.u32();
        e.streamId = static_cast<uint16_t>(in.u32());
        e.error = in.i32();
        e.missed = in.i32();
        e.cached = in.i32();
        counters.onStreamMessageError(e);
        break;
      }
      case 6:
        // A braced list reads its values in order.
        counters.sendWebAgentVideoStats({in.u32(), in.u32(), in.u32(), in.u32(), in.u32()});
        break;
      case 8: {
        signal::VocsEventData e;
        e.cid = in.u32();
        e.uid = in.u32();
        e.code = in.u8() & 1 ? in.u32() : 0;
        e.serverCode = in.u32();
        e.successCount = in.u8();
        e.wanIp = in.text();
        e.isp = in.text();
        e.minorIsp = in.u8() & 1;
        std::vector<commons::ip::sockaddr_t> timedOut(in.u8() % 8);
        // Declared outside the branch because the event keeps only a pointer to it, which must
        // stay valid until the report is made.
        commons::ip::sockaddr_t server;
        if (in.u8() & 1) {
          // Either a single server or the list is set, so both branches of the maker are reached.
          // The list may be empty.
          e.server = &server;
        } else {
          e.timedOutServers = &timedOut;
        }
        const EventHeaderInfo h = header(in);
        host.check(makeVocsReport(e, h, in.i32()));
        break;
      }
      case 9: {
        commons::network::network_info_t n;
        n.network_type = static_cast<int8_t>(in.u8());
        n.local_ip4 = in.text();
        n.local_ip6 = in.text();
        n.ssid = in.text();
        n.bssid = in.text();
        n.subtype = in.i32();
        n.level = in.i32();
        n.rssi = in.i32();
        const bool wifiNames = in.u8() & 1;
        host.check(makeNetworkReport(n, wifiNames, header(in)));
        break;
      }
      case 10: {
        std::map<commons::address_info_v2, commons::address_info_v2> external;
        std::vector<commons::address_info_v2> local;
        // A few bytes may name thousands of candidates.
        for (int n = in.u12(); n > 0 && !in.empty(); --n) {
          // The key is read before the mapped address. A key that comes again replaces its earlier
          // entry, while the local list keeps duplicates.
          commons::address_info_v2 mapped = address(in);
          external[mapped] = address(in);
          local.push_back(address(in));
        }
        const uint32_t uid = in.u32();
        const uint32_t openTs = in.u32();
        const EventHeaderInfo h = header(in);
        host.check(makeJoinIceReport(uid, openTs, external, local, h, in.i32()));
        break;
      }
      default: {
        protocol::CmdReportVarnelCounters app;
        app.uid = in.u32();
        // A few bytes can ask for a long list, past the servers' 1000 items.
        const int count = in.u12();
        // One word drives the whole list, so six bytes can yield up to 4095 items. With base 5 the
        // list starts {2995, 5}, {2996, 4}; ids come round again after 1020 items.
        const int32_t base = in.i32();
        for (int i = 0; i < count; ++i) app.counters.push_back({2990 + (base + i) % 1020, base ^ i});
        counters.sendExternalVarnelCounters(app);
        break;
      }
    }
  }
  return host.result;
}

}  // namespace rtc
}  // namespace tavix
