// Undecryptable packets on receive threads while the engine thread leaves
// and joins the call again and again: every decryption error reaches the
// application, and its code reaches the call's statistics on the engine
// thread, which frees and makes them at each leave and join.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/commons/steady_clock.h"
#include "sdk/rtc/call/call_manager.h"
#include "sdk/rtc/call/tests/started_engine.h"
#include "sdk/rtc/engine/packet_encryption.h"
#include "sdk/rtc/engine/rtc_context.h"

namespace tavix {
namespace rtc {
namespace {

struct ErrorCounter : kolvane::test::NullEventHandler {
  void onError(int code, const char*) override {
    if (code == PacketEncryption::kDecryptError) ++decryptErrors;
  }
  std::atomic<int> decryptErrors{0};
};

EngineCallContext* engineCall(RtcContext& rtc) { return dynamic_cast<EngineCallContext*>(rtc.callContext()); }

// The loopback port the lookups of each join go to; it never answers.
uint16_t quietPort = 0;

bool joinWithLinkUp(RtcContext& rtc) {
  EngineCallContext* owner = engineCall(rtc);
  if (owner == nullptr) return false;
  CallContext& call = owner->call();
  // The call's own start takes its lookup servers from its parameters, which
  // the engine fills only through its own start.
  call.params().vocsList.setValue({"127.0.0.1"});
  call.params().vocsPort.setValue(quietPort);
  protocol::CmdJoinChannel cmd;
  cmd.key = "key";
  cmd.channel = "demo";
  cmd.uid = 7;
  cmd.ts = static_cast<int64_t>(commons::steady_now_ms());
  if (call.startCall(cmd) != 0) return false;
  // As when the first media server answers: the link is up.
  call.callManager()->onJoinChannelSuccess(0);
  return owner->isLinkUp();
}

bool leave(RtcContext& rtc) {
  EngineCallContext* owner = engineCall(rtc);
  return owner != nullptr && owner->call().stopCall() == 0;
}

TEST(EngineErrorHandover, UndecryptablePacketsWhileTheCallLeavesAndRejoins) {
  // The lookups of each join go to a loopback port that never answers.
  int quiet = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(quiet, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, ::bind(quiet, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
  ASSERT_EQ(0, ::getsockname(quiet, reinterpret_cast<sockaddr*>(&address), &length));
  quietPort = ntohs(address.sin_port);

  ErrorCounter handler;
  testing::StartedEngine engine;
  ASSERT_TRUE(engine.start(&handler));
  const std::string settings = "{\"rtc.vocs_list\":[\"127.0.0.1\"],\"rtc.vocs_port\":" +
                               std::to_string(ntohs(address.sin_port)) +
                               ",\"rtc.encryption.master_key\":\"secret!\"}";
  ASSERT_EQ(0, engine.engine().setParameters(settings.c_str()));
  std::unique_ptr<PacketEncryption> filter;
  ASSERT_TRUE(engine.onEngineThread([&](RtcContext& rtc) {
    EngineCallContext* owner = engineCall(rtc);
    if (owner == nullptr) return false;
    // Leaves without the quit broadcasts and their pauses.
    owner->call().params().clientType.setValue(3);
    filter = std::make_unique<PacketEncryption>(*owner);
    return filter->hasCipher();
  }));

  // Each packet comes 2000 ms after the one before, so each is reported. As in a
  // call, audio and video arrive on threads of their own: a path of the filter
  // (its cipher context and buffer) belongs to one receive thread.
  std::atomic<uint64_t> receiveTime{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> receivers;
  receivers.emplace_back([&] {
    while (!stop.load()) {
      audio_packet_t bad;
      bad.uid = 5;
      bad.vad = 1;
      bad.payload = std::string(27, 'x');
      bad.recv_ts = receiveTime.fetch_add(PacketEncryption::kReportIntervalMs);
      filter->onFilterAudioPacket(bad);
    }
  });
  receivers.emplace_back([&] {
    while (!stop.load()) {
      video_packet_t bad;
      bad.uid = 5;
      bad.payload = std::string(43, 'y');
      bad.recv_ts = receiveTime.fetch_add(PacketEncryption::kReportIntervalMs);
      filter->onFilterVideoPacket(bad);
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(engine.onEngineThread(joinWithLinkUp)) << i;
    ASSERT_TRUE(engine.onEngineThread(leave)) << i;
  }
  // While a call stays joined its statistics take the codes.
  ASSERT_TRUE(engine.onEngineThread(joinWithLinkUp));
  bool cached = false;
  for (int attempt = 0; attempt < 3000 && !cached; ++attempt) {
    ASSERT_TRUE(engine.onEngineThread([&](RtcContext& rtc) {
      CallStat* stat = engineCall(rtc)->call().callManager()->getCallStat();
      std::vector<int> codes = stat != nullptr ? stat->cachedErrors() : std::vector<int>();
      cached = std::find(codes.begin(), codes.end(), PacketEncryption::kDecryptError) != codes.end();
      return true;
    }));
    if (!cached) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.store(true);
  for (auto& r : receivers) r.join();
  EXPECT_TRUE(cached);
  EXPECT_GT(handler.decryptErrors.load(), 0);
  ASSERT_TRUE(engine.onEngineThread([&](RtcContext& rtc) {
    filter.reset();
    return leave(rtc);
  }));
  engine.stop();
  ::close(quiet);
}

}  // namespace
}  // namespace rtc
}  // namespace tavix
