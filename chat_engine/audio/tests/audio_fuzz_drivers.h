// Drivers shared by the seeded tests and the libFuzzer targets: outside bytes
// as parameter values of the wrapper's observer keys (with packets into a
// calling wrapper), and as a video engine's streaming report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/audio/observer_table.h"
#include "chat_engine/audio/streaming/group_conf_streaming.h"
#include "chat_engine/audio/tests/wrapper_doubles.h"

namespace tavix {
namespace media {
namespace test {

// Byte 0 picks the key, byte 1 how the rest is sent (as JSON text, a quoted
// string, or a packet into the call), the rest is the value.
inline void DriveAudioParameters(const uint8_t* data, size_t size) {
  if (size < 2) return;
  CallLog log;
  RecordingFactory factory(&log);
  factory.hardware.inputs = {{"In", "in"}};
  factory.hardware.outputs = {{"Out", "out"}};
  TavixRTC::SimulatedClock clock(1000000);
  rtc::RtcParameters store(nullptr);
  CheParameterCollection collection(&store);
  MediaEngineContext context(&collection);
  RecordingTransport transport;
  AudioEngineWrapper wrapper(context, nullptr, &factory, &clock);
  if (wrapper.init() != 0) return;
  wrapper.registerTransport(&transport);
  wrapper.prepareCall();
  wrapper.startCall();
  const auto& table = AudioObserverTable();
  const ObserverEntry& entry = table[data[0] % table.size()];
  const std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  switch (data[1] % 4) {
    case 0:
      store.setParameters(("{\"" + std::string(entry.key) + "\":" + rest + "}").c_str());
      break;
    case 1: {
      std::string quoted;
      for (char c : rest) {
        if (c == '"' || c == '\\') quoted += '\\';
        if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
      }
      store.setParameters(("{\"" + std::string(entry.key) + "\":\"" + quoted + "\"}").c_str());
      break;
    }
    case 2:
      // A whole parameter object of outside text.
      store.setParameters(rest.c_str());
      break;
    default: {
      const size_t len = std::min<size_t>(rest.size(), 0xFFFF);
      wrapper.receiveNetPacket(data[0], reinterpret_cast<const unsigned char*>(rest.data()),
                               static_cast<unsigned short>(len), data[1], 0, 0);
      wrapper.SendPacket(reinterpret_cast<const uint8_t*>(rest.data()), static_cast<uint16_t>(len),
                         data[0], static_cast<int16_t>(data[1] % 3), 0);
      break;
    }
  }
  wrapper.stopCall();
}

class NullStreamingEngine : public StreamingVideoEngine {
 public:
  std::string getUserParams() override { return report; }
  int SetUserStream(unsigned, int) override { return 0; }
  int setCodecResolution(int, int) override { return 0; }
  int setMaxVideoBitrate(int) override { return 0; }
  int setCodecRates(int, int) override { return 0; }
  void EnableManyParties(bool) override {}
  std::string report;
};

// The report text twice (first and later runs), with a duration from the
// first bytes.
inline void DriveStreamingReport(const uint8_t* data, size_t size) {
  NullStreamingEngine engine;
  engine.report.assign(reinterpret_cast<const char*>(data), size);
  RenderingAlgorithm algorithm;
  const int duration = size > 0 ? data[0] * 100 : 0;
  algorithm.Run(&engine, duration);
  algorithm.Run(&engine, 4001);
}

}  // namespace test
}  // namespace media
}  // namespace tavix
