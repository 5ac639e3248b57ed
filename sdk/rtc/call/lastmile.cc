#include "sdk/rtc/call/lastmile.h"

#include <algorithm>

#include "sdk/commons/log.h"
#include "sdk/commons/network_info.h"
#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call_base/video_profile.h"

namespace tavix {
namespace rtc {

namespace {
using commons::ip::sockaddr_t;
}  // namespace

LastMileTest::LastMileTest(LookupServices& services, uint32_t seed) : services_(services) {
  udp_ = services_.createUdpServer();
  if (udp_ != nullptr) {
    std::shared_ptr<commons::port_allocator> allocator = services_.portAllocator();
    if (allocator != nullptr) udp_->set_port_allocator(allocator);
    udp_->set_proxy_server(services_.proxy());
  }
  commons::log(commons::LOG_FILTER_INFO, "[nettest] last mile test enabled");
  VocsClient::Context context;
  context.vocsEvent = &resultSignal_;
  context.findVos = &findSignal_;
  context.networkChanged = &services_.signals().networkChanged;
  lookup_ = std::make_unique<VocsClient>(services_, std::move(context), seed);
  resultSignal_.connect(this, &LastMileTest::onStartTest);
  findSignal_.emit();
  if (call_signal<bool, int, int>* monitor = services_.networkMonitorChanged()) {
    monitor->connect(this, &LastMileTest::onNetworkChanged);
  }
  dispatcher_.add_handler<protocol::PPongET>(this, &LastMileTest::onPong);
  qualityTimer_ = services_.createTimer([this] { onTimer(); }, kQualityMs);
}

LastMileTest::~LastMileTest() {
  commons::log(commons::LOG_FILTER_INFO, "[nettest] last mile test disabled");
  pingTimer_.reset();
  qualityTimer_.reset();
  lookup_.reset();
  udp_.reset();
}

bool LastMileTest::bindSocket() {
  if (udp_ == nullptr) return false;
  int family = services_.ipv6Only() ? AF_INET6 : AF_INET;
  return udp_->bind(
      [this](commons::udp_server_base* udp, const sockaddr_t& from, commons::unpacker& up, uint16_t serverType,
             uint16_t uri) { onPacket(udp, from, up, serverType, uri); },
      family, std::string(), 0, 1);
}

void LastMileTest::onStartTest(const signal::VocsEventData& record) {
  if (record.code != 0 || record.vosList.empty() || !selectServer(record.vosList)) return;
  // Without a socket object there is nothing to ping with; the quality ticks
  // report the test as down.
  if (udp_ == nullptr) return;
  if (!udp_->binded() && !bindSocket()) {
    commons::log(commons::LOG_FILTER_ERROR, "[nettest] cannot bind to socket, err=%d", commons::socket_error());
    return;
  }
  trigger(kPinging);
}

bool LastMileTest::selectServer(const std::vector<protocol::vos_address_info>& list) {
  bool v6only = services_.ipv6Only();
  for (const protocol::vos_address_info& entry : list) {
    bool dotted = commons::network::is_dotted_ipv4(entry.ip);
    if (dotted == v6only) continue;
    echoServer_ = commons::ip::to_address(entry.ip, entry.port);
    return true;
  }
  return false;
}

void LastMileTest::trigger(TestState state) {
  state_ = state;
  pingTimer_.reset();
  pingTimer_ = services_.createTimer([this] { onPingTimer(); }, kPingMs);
}

void LastMileTest::onPingTimer() {
  if (state_ == kNotPinging) return;
  pingEchoTestServer();
}

uint32_t LastMileTest::payloadFor(int bitrateKbps) {
  uint32_t n = kMinPayload;
  // The bytes the bitrate carries in one ping interval.
  if (bitrateKbps >= 0) n = static_cast<uint32_t>(bitrateKbps) * kPingMs / 8;
  return std::clamp(n, kMinPayload, kMaxPayload);
}

uint32_t LastMileTest::payloadSize() const {
  if (!services_.videoEnabled()) return kMinPayload;
  std::pair<int, bool> profile = services_.videoProfile();
  VideoNetOptions options;
  if (!VideoProfile::getVideoOptionsByProfile(profile.first, profile.second, options)) return kMinPayload;
  return payloadFor(options.bitrate);
}

void LastMileTest::pingEchoTestServer() {
  if (udp_ == nullptr) return;
  protocol::PPing2ET ping;
  uint32_t seq = pingSeq_++;
  ping.seq = static_cast<uint16_t>(seq);
  ping.ts = static_cast<uint16_t>(commons::steady_now_ms());
  uint32_t n = payloadSize();
  ping.filler.assign(n, 'a');
  if (seq % 10 != 0) {
    commons::log(commons::LOG_FILTER_DEBUG, "[nettest] Ping seq:%u echo test: %s payload_size:%u", seq,
                 commons::ip::to_string(echoServer_).c_str(), n);
  }
  udp_->send_message(echoServer_, ping);
}

void LastMileTest::onPacket(commons::udp_server_base*, const sockaddr_t& from, commons::unpacker& up,
                            uint16_t serverType, uint16_t uri) {
  if (from != echoServer_) return;
  sockaddr_t sender = from;
  commons::unpacker message = boundedMessage(up);
  dispatcher_.dispatch(&sender, message, serverType, uri, true);
}

void LastMileTest::onPong(protocol::PPongET& pong, const sockaddr_t*, bool) {
  uint64_t now = commons::steady_now_ms();
  stat_.onReceive(pong.seq, pong.ts, now, 0);
  commons::log(commons::LOG_FILTER_DEBUG, "[nettest] recv pong packet:%u ts:%u now:%llu", pong.seq, pong.ts,
               static_cast<unsigned long long>(now));
}

uint32_t LastMileTest::gradeOf(uint32_t loss, uint32_t jitter) {
  uint32_t level = loss > 50 ? 5 : loss >= 31 ? 4 : loss >= 21 ? 3 : loss >= 11 ? 2 : 1;
  if (jitter > 2000) {
    level = std::max<uint32_t>(level, 5);
  } else if (jitter > 1000) {
    level = std::max<uint32_t>(level, 4);
  } else if (jitter > 600) {
    level = std::max<uint32_t>(level, 3);
  }
  return level;
}

void LastMileTest::onTimer() {
  uint64_t now = commons::steady_now_ms();
  int type = services_.networkType();
  if (type == commons::network::NETWORK_UNKNOWN || type == commons::network::NETWORK_DISCONNECTED) {
    reportQuality(kLevelDown, now);
    return;
  }
  if (udp_ == nullptr || !udp_->binded()) {
    reportQuality(kLevelDown, now);
    bindSocket();
    return;
  }
  protocol::simple_receive_stat_data result;
  if (!stat_.calculate(now, 1000, result)) return;
  uint32_t loss = result.loss.lossLate800;
  uint32_t jitter = result.jitter.p95;
  uint32_t level = gradeOf(loss, jitter);
  reportQuality(level, now);
  commons::log(commons::LOG_FILTER_DEBUG, "ontimer for report quality:%u, lost:%u jitter:%u delay:%u", level, loss,
               jitter, static_cast<unsigned>(result.delay));
}

void LastMileTest::reportQuality(uint32_t level, uint64_t time) {
  network_.level = level;
  network_.reportedMs = time;
  services_.onSignalStrenth(static_cast<int>(level));
}

void LastMileTest::onNetworkChanged(bool ipv6OnlyChanged, int, int) {
  if (ipv6OnlyChanged && udp_ != nullptr) udp_->close();
}

}  // namespace rtc
}  // namespace tavix
