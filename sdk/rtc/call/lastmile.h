// The last-mile test: before a call (or for a listener of a live broadcast)
// it finds media servers with a lookup client of its own in find mode, pings
// the first suitable one every 20 ms with a payload sized after the video
// bitrate, and every 2 s grades loss and jitter of the echoes from 1 (best) to
// 5, or 6 when the network or the socket is unusable. Each grade goes to the
// application as its last-mile quality. Engine thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sdk/commons/packet.h"
#include "sdk/protocol/receive_stat.h"
#include "sdk/protocol/report_messages.h"
#include "sdk/protocol/vos_messages.h"
#include "sdk/rtc/call/call_components.h"
#include "sdk/rtc/call/lookup_services.h"
#include "sdk/rtc/call/vocs_client.h"

namespace tavix {
namespace rtc {

class LastMileTest : public sigslot::has_slots<sigslot::thread::st>, public ILastMileTest {
 public:
  enum TestState { kNotPinging = 0, kPinging = 1 };
  struct NetworkState {
    uint32_t level = 0;
    uint64_t reportedMs = 0;
    int32_t reserved = -1;  // never changed; kept for the call report
  };

  static constexpr uint32_t kDeferMs = 850;
  static constexpr int kPingMs = 20;
  static constexpr int kQualityMs = 2000;
  static constexpr uint32_t kMinPayload = 120;
  static constexpr uint32_t kMaxPayload = 1200;
  static constexpr uint32_t kLevelDown = 6;

  explicit LastMileTest(LookupServices& services, uint32_t seed = std::random_device{}());
  ~LastMileTest() override;
  LastMileTest(const LastMileTest&) = delete;
  LastMileTest& operator=(const LastMileTest&) = delete;

  void onStartTest(const signal::VocsEventData& record);
  void onNetworkChanged(bool ipv6OnlyChanged, int oldType, int newType);

  // The level for a window's late loss (per cent) and 95th-percentile jitter.
  static uint32_t gradeOf(uint32_t lossPercent, uint32_t jitterMs);
  // Ping payload size for a video bitrate in kbit/s (negative: video off).
  static uint32_t payloadFor(int bitrateKbps);

  // The last reported level and the kept value, for the call's report.
  int lastQuality() const override { return static_cast<int>(network_.level); }
  int networkState() const override { return network_.reserved; }

  TestState state() const { return state_; }
  const NetworkState& network() const { return network_; }
  const commons::ip::sockaddr_t& echoServer() const { return echoServer_; }
  VocsClient& lookup() { return *lookup_; }
  uint32_t payloadSize() const;

 private:
  bool selectServer(const std::vector<protocol::vos_address_info>& list);
  bool bindSocket();
  void trigger(TestState state);
  void onPingTimer();
  void pingEchoTestServer();
  void onTimer();
  void reportQuality(uint32_t level, uint64_t time);
  void onPacket(commons::udp_server_base* udp, const commons::ip::sockaddr_t& from, commons::unpacker& up,
                uint16_t serverType, uint16_t uri);
  void onPong(protocol::PPongET& pong, const commons::ip::sockaddr_t* from, bool udp);

  LookupServices& services_;
  call_signal<> findSignal_;
  call_signal<const signal::VocsEventData&> resultSignal_;
  std::unique_ptr<commons::udp_server_base> udp_;
  commons::event_dispatcher dispatcher_;
  std::unique_ptr<VocsClient> lookup_;
  TestState state_ = kNotPinging;
  NetworkState network_;
  std::unique_ptr<commons::timer_base> pingTimer_;
  std::unique_ptr<commons::timer_base> qualityTimer_;
  commons::ReceiveStat stat_{kDeferMs};
  commons::ip::sockaddr_t echoServer_;
  uint32_t pingSeq_ = 0;
};

}  // namespace rtc
}  // namespace tavix
