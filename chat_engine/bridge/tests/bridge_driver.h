// Drives the bridge core from bytes: received audio and video records of any
// content into the engines, outgoing packets of any size and stream, speakers
// reports and engine errors, with the engine thread's tasks run in between.
// Shared by the seeded test and the libFuzzer target.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "chat_engine/bridge/bridge_core.h"
#include "chat_engine/tests/fake_media_engines.h"
#include "fuzz/fuzz_input.h"

namespace tavix {
namespace rtc {
namespace che {
namespace testing {

// Posted tasks wait in a FIFO that run() drains, so nothing the bridge posts runs inside the call
// that posted it. The queue has no lock: the host is meant for a driver that posts and runs on one
// thread.
class DriverHost : public IBridgeHost {
 public:
  bool connected() const override { return isConnected; }
  int64_t nowMs() const override { return now; }
  bool post(std::function<void()> task) override {
    tasks.push_back(std::move(task));
    return true;
  }
  int channelProfile() const override { return profile; }
  int clientRole() const override { return role; }
  int peerCount() const override { return peers; }
  bool videoEnabled() const override { return true; }
  int applyParameters(const std::string&) override { return 0; }
  void sendAudio(audio_packet_t& p) override { sentBytes += p.payload.size(); }
  void sendVideo(video_packet_t& p) override {
    // 0xFFFF is the largest payload that passes; case 3 of DriveBridge can claim 0x10000, one
    // more. abort() turns a missed refusal into a crash, which a fuzzer and a plain test run both
    // notice.
    if (p.payload.size() > 0xFFFF) abort();  // the bridge must have refused it
    sentBytes += p.payload.size();
  }
  void onEvent(int) override {}
  void onError(int) override {}
  void onWarning(int) override {}
  void onFirstLocalAudioFrame(int) override {}
  void onAudioDeviceStateChange(const std::string&, int, int) override {}
  void onAudioVolumeIndication(const media::IJitterStatistics::SpeakerInfo* list, int count,
                               int) override {
    // Reads each reported entry, so a count larger than the list becomes a real read past its end
    // that a memory checker can catch.
    for (int i = 0; i < count; ++i) sentBytes += list[i].volume & 1;
  }
  // Takes each task out of the queue before calling it, since a task may post again. Tasks posted
  // meanwhile run in the same drain, and the loop ends only once the queue is empty.
  void run() {
    while (!tasks.empty()) {
      std::function<void()> t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
  bool isConnected = true;
  int64_t now = 1;
  int profile = 0, role = 1, peers = 0;
  size_t sentBytes = 0;
  std::deque<std::function<void()>> tasks;
};

using DriverChat = media::testing::FakeChatEngine;

// The input first picks a profile and a role, then each step reads a selector: 0 to 6 choose a
// case and 7 falls to the default. The cap of 200 steps bounds the work for long inputs.
inline void DriveBridge(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  DriverHost host;
  DriverChat chat;
  host.profile = static_cast<int>(in.ReadRange(0, 3));
  host.role = static_cast<int>(in.ReadRange(1, 2));
  // host and chat are declared before the bridge that uses them, so they are destroyed after it.
  // Profile and role are already set when it is built.
  BridgeCore bridge(host, &chat);
  bridge.initializeEngine();
  bridge.initVideo();
  bridge.onJoinedChannel();
  for (int step = 0; step < 200 && !in.empty(); ++step) {
    switch (in.ReadRange(0, 7)) {
      case 0: {
        audio_packet_t p;
        p.uid = in.Read<uint32_t>();
        p.sequence = in.Read<uint32_t>();
        p.codec = in.Read<uint8_t>();
        p.ts = in.Read<uint32_t>();
        const std::vector<uint8_t> bytes = in.ReadChunk();
        p.payload.assign(bytes.begin(), bytes.end());
        bridge.onFilterAudioPacket(p);
        break;
      }
      case 1: {
        video_packet_t p;
        p.uid = in.Read<uint32_t>();
        p.frame = in.Read<uint32_t>();
        for (uint8_t& d : p.descriptor) d = in.Read<uint8_t>();
        const std::vector<uint8_t> bytes = in.ReadChunk();
        p.payload.assign(bytes.begin(), bytes.end());
        bridge.onFilterVideoPacket(p);
        break;
      }
      case 2: {
        const std::vector<uint8_t> bytes = in.ReadChunk();
        // An empty chunk goes in as a null pointer with length 0, which covers the null case as
        // well.
        bridge.sendAudioPacket(bytes.empty() ? nullptr : bytes.data(),
                               static_cast<unsigned short>(bytes.size()), in.Read<uint8_t>(),
                               in.Read<uint8_t>(), in.Read<uint32_t>(), in.Read<uint16_t>());
        break;
      }
      case 3: {
        // A length the record claims, up to one past the call layer's limit,
        // over bytes that are really there.
        const uint32_t claimed = in.ReadRange(0, 0x10000);
        // The bytes are a constant fill, so a short input can still reach lengths around the
        // 16-bit limit.
        std::vector<uint8_t> bytes(claimed, 0xA5);
        media::IVideoListener::PacketInfo info;
        info.data = bytes.data();
        info.length = claimed;
        info.frameNumber = in.Read<uint32_t>();
        // Read as a signed byte, so negative stream types occur too.
        info.streamType = static_cast<int>(in.Read<int8_t>());
        info.codec = in.Read<int32_t>();
        bridge.sendVideoPacket(info);
        break;
      }
      case 4: {
        const int count = static_cast<int>(in.Read<int16_t>());
        // The list is filled only for counts from 1 to kMaxSpeakers. A count of -5 is passed on as
        // -5 with an empty list, and one above the limit is passed as kMaxSpeakers + 1, also with
        // an empty list, so the bridge has to reject both before reading.
        std::vector<media::IJitterStatistics::SpeakerInfo> list(
            count > 0 && count <= BridgeCore::kMaxSpeakers ? count : 0);
        for (auto& s : list) s = {in.Read<uint32_t>(), in.Read<uint32_t>()};
        bridge.GetSpeakersReport(in.ReadBool() ? list.data() : nullptr,
                                 count <= BridgeCore::kMaxSpeakers ? count : BridgeCore::kMaxSpeakers + 1,
                                 in.Read<int32_t>());
        break;
      }
      case 5:
        bridge.OnChatEngineError(in.Read<int32_t>());
        break;
      case 6:
        // The host's state changes before the notice, so the bridge sees the new values when it
        // asks.
        host.peers = static_cast<int>(in.ReadRange(0, 3));
        host.isConnected = in.ReadBool();
        bridge.onPeersChanged();
        break;
      default:
        // The clock moves only here, forward by 0 to 65535 ms, and until the final drain tasks run
        // only here, so they can pile up over several steps.
        host.now += in.Read<uint16_t>();
        host.run();
        break;
    }
  }
  // Runs what is still queued while the bridge is alive; after the return it is destroyed before
  // the host that holds the queue.
  host.run();
}

}  // namespace testing
}  // namespace che
}  // namespace rtc
}  // namespace tavix
