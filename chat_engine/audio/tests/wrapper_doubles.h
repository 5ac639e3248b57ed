// Recording doubles of the voice engine's views (the codec view over the
// real codec table), a device list, the engine core's packet sink and the
// chat engine's observer.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chat_engine/audio/audio_engine_wrapper.h"
#include "chat_engine/audio/tests/recording_views.h"
#include "chat_engine/parameters/parameter_collection.h"
#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "sdk/rtc/engine/rtc_parameters.h"
#include "system_wrappers/interface/clock.h"

namespace tavix {
namespace media {
namespace test {

// The codec view answers the voice engine's real codec table; HE-AAC rows
// cannot be sent (no encoder for them), as with the real engine.
class TableCodec : public RecordingChECodec {
 public:
  using RecordingChECodec::RecordingChECodec;
  // Counts the rows of the real table, so a loop over the indexes sees the same codecs as with the
  // real engine.
  int NumOfCodecs() override {
    log_->Add("NumOfCodecs()");
    return TavixRTC::AudioCodingModule::NumberOfCodecs();
  }
  // A nonzero answer from the real table, as for an index outside it, becomes -1. This query
  // leaves no log entry.
  int GetCodec(int index, CodecInst& codec) override {
    return TavixRTC::AudioCodingModule::Codec(index, &codec) == 0 ? 0 : -1;
  }
  // The call is logged before onSend runs, so a test that blocks in the hook can already see it in
  // the log. "SetSendCodec returned" follows only when the codec is accepted, which lets a test
  // tell a call in progress from a finished one.
  int SetSendCodec(const CodecInst& codec) override {
    log_->Add(std::string("SetSendCodec(") + codec.plname + "," + std::to_string(codec.pltype) + ")");
    if (onSend) onSend();
    // Only the first five characters are compared, so each name that starts with HEAAC is refused.
    // A refusal leaves sent and sentType at the last accepted codec.
    if (strncmp(codec.plname, "HEAAC", 5) == 0) return -1;
    sent = codec.plname;
    sentType = codec.pltype;
    log_->Add("SetSendCodec returned");
    return 0;
  }
  // Empty, with sentType at -1, until a first codec is accepted.
  std::string sent;
  int sentType = -1;
  // Run inside SetSendCodec (a test holds the caller there).
  std::function<void()> onSend;
};

struct FakeDevice {
  std::string name, id;
};

class DeviceHardware : public RecordingChEHardware {
 public:
  using RecordingChEHardware::RecordingChEHardware;
  // The count follows the vector, so a test can add or remove devices between two calls.
  int GetNumOfRecordingDevices(int& n) override {
    n = static_cast<int>(inputs.size());
    return 0;
  }
  int GetNumOfPlayoutDevices(int& n) override {
    n = static_cast<int>(outputs.size());
    return 0;
  }
  int GetRecordingDeviceName(int i, char* name, char* id) override { return Name(inputs, i, name, id); }
  int GetPlayoutDeviceName(int i, char* name, char* id) override { return Name(outputs, i, name, id); }
  // Answers currentInput without looking it up in inputs, so a test can name a current device that
  // the list lacks. The buffer must hold 128 bytes.
  int GetCurrentRecordingDevice(char* id) override {
    snprintf(id, 128, "%s", currentInput.c_str());
    return 0;
  }
  int GetCurrentPlayoutDevice(char* id) override {
    snprintf(id, 128, "%s", currentOutput.c_str());
    return 0;
  }
  std::vector<FakeDevice> inputs, outputs;
  std::string currentInput = "default-in", currentOutput = "default-out";

 private:
  // An index outside the list gives -1 and leaves both buffers alone; with two devices, 0 and 1
  // are valid while -1 and 2 fail. Text is cut to 127 characters plus the terminator. A null id is
  // skipped, but name must point to a buffer.
  static int Name(const std::vector<FakeDevice>& list, int i, char* name, char* id) {
    if (i < 0 || i >= static_cast<int>(list.size())) return -1;
    snprintf(name, 128, "%s", list[i].name.c_str());
    if (id) snprintf(id, 128, "%s", list[i].id.c_str());
    return 0;
  }
};

class Engine : public TavixRTC::AudioEngine {};

// Hands out its own members as the engine and its views. They share one CallLog, so a test can
// check the order of calls across views. The factory must outlive whatever uses these pointers.
class RecordingFactory : public VoiceEngineFactory {
 public:
  explicit RecordingFactory(CallLog* log)
      : base(log), codec(log), apm(log), volume(log), hardware(log), network(log), sync(log), log_(log) {}
  // Counts and logs the attempt even when failCreate makes it answer null.
  TavixRTC::AudioEngine* Create(MediaEngineContext&) override {
    ++created;
    log_->Add("Create()");
    return failCreate ? nullptr : &engine;
  }
  // Frees nothing, since the engine is a member; it only clears the caller's pointer and counts
  // the call.
  void Delete(TavixRTC::AudioEngine*& e) override {
    ++deleted;
    log_->Add("Delete()");
    e = nullptr;
  }
  TavixRTC::ChEBase* Base(TavixRTC::AudioEngine*) override { return &base; }
  TavixRTC::ChECodec* Codec(TavixRTC::AudioEngine*) override { return &codec; }
  TavixRTC::ChEAudioProcessing* Processing(TavixRTC::AudioEngine*) override { return &apm; }
  TavixRTC::ChEVolumeControl* Volume(TavixRTC::AudioEngine*) override { return &volume; }
  TavixRTC::ChEHardware* Hardware(TavixRTC::AudioEngine*) override { return &hardware; }
  // With noNetwork set the engine seems to lack this one view, which lets a test reach the
  // caller's path for a missing interface.
  TavixRTC::ChENetwork* Network(TavixRTC::AudioEngine*) override {
    return noNetwork ? nullptr : &network;
  }
  TavixRTC::ChEVideoSync* VideoSync(TavixRTC::AudioEngine*) override { return &sync; }

  Engine engine;
  RecordingChEBase base;
  TableCodec codec;
  RecordingChEAudioProcessing apm;
  RecordingChEVolumeControl volume;
  DeviceHardware hardware;
  RecordingChENetwork network;
  RecordingChEVideoSync sync;
  int created = 0, deleted = 0;
  bool failCreate = false, noNetwork = false;

 private:
  CallLog* log_;
};

class RecordingObserver : public IChatEngineObserver {
 public:
  void OnChatEngineEvent(int event) override { events.push_back(event); }
  void OnChatEngineError(int e) override { errors.push_back(e); }
  void OnChatEngineWarning(int w) override { warnings.push_back(w); }
  // Kept unsigned, so a status with the top bit set compares as written: -1 is stored as
  // 4294967295.
  void OnChatEngineStatus(int s) override { statuses.push_back(static_cast<uint32_t>(s)); }
  void OnAudioDeviceStateChange(const char*, int, int) override {}
  void OnVideoDeviceStateChange(const char*, int, int) override {}
  std::vector<int> events, errors, warnings;
  std::vector<uint32_t> statuses;
};

struct SentPacket {
  std::vector<unsigned char> data;
  int payloadType, flag;
  unsigned timestamp;
  unsigned short sequence;
  // Tells a null data pointer from a packet of zero length, since data is empty in both cases.
  bool null;
};

class RecordingTransport : public IAudioTransport {
 public:
  // Copies the bytes, because the caller's buffer need not last past the call. With null data the
  // length is ignored.
  int sendAudioPacket(const unsigned char* data, unsigned short length, int payloadType, int flag,
                      unsigned timestamp, unsigned short sequence) override {
    SentPacket p{data ? std::vector<unsigned char>(data, data + length) : std::vector<unsigned char>(),
                 payloadType, flag, timestamp, sequence, data == nullptr};
    packets.push_back(p);
    return 0;
  }
  std::vector<SentPacket> packets;
};

}  // namespace test
}  // namespace media
}  // namespace tavix
