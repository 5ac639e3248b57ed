// The voice engine's lifecycle over its shared part: Init in its three stages
// (device module, audio processing, coding module) and the process thread,
// termination, starting and stopping playout, sending and reception, the
// version text, and the registered callbacks the media engine layer gives.
// The engine's own audio, event and packet callbacks are passed in; the
// lifecycle registers them with the device and coding modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "voice_engine/audio_send_path.h"
#include "voice_engine/include/audio_engine_observer.h"
#include "voice_engine/include/che_transport.h"
#include "voice_engine/include/netjitter.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

struct EngineCallbacks {
  AudioTransport* audio = nullptr;
  AudioDeviceObserver* device_events = nullptr;
  AudioPacketizationCallback* packets = nullptr;
  ACMVADCallback* vad = nullptr;
};

class EngineLifecycle {
 public:
  // The version text is shorter than this; callers pass at least this much.
  static constexpr int kMinVersionBuffer = 256;

  // |callback_lock| guards the registered callbacks and the sending flag; the
  // send path holds it too.
  EngineLifecycle(SharedData* shared, CriticalSectionWrapper* callback_lock, AudioSendPath* send_path,
                  const EngineCallbacks& callbacks);
  ~EngineLifecycle();
  EngineLifecycle(const EngineLifecycle&) = delete;
  EngineLifecycle& operator=(const EngineLifecycle&) = delete;

  int Init();
  int Terminate();
  bool Initialized() const { return shared_->statistics().Initialized(); }

  int StartReceive();
  int StopReceive();
  int StartPlayout();
  int StopPlayout();
  int StartSend();
  int StopSend();

  int GetVersion(char* version);
  int LastError() { return shared_->statistics().LastError(); }

  int RegisterAudioEngineObserver(AudioEngineObserver& observer);
  int DeRegisterAudioEngineObserver();
  int RegisterChETransport(ChETransport& transport);
  int DeRegisterChETransport();
  int RegisterExternalTransport(Transport& transport);
  int DeRegisterExternalTransport();
  int registerJitterStatisticsCallBack(ChENetJitter& source);
  int deRegisterJitterStatisticsCallBack();

  // The external transport path: nothing in the engine makes RTP or RTCP,
  // so only a caller of the engine's Transport face reaches it.
  int SendPacket(int channel, const void* data, int length);
  int SendRTCPPacket(int channel, const void* data, int length);

  // Observer and jitter-source calls of the audio paths, under the callback
  // lock so a de-registration waits for a call in progress; nothing happens
  // when none is registered.
  void NotifyWarning(int warning);
  void NotifyEvent(int event, int value);
  // The local speaker (uid 0) at |level|; false without a jitter source.
  bool ReportLocalSpeaker(int level);

  bool playing() const { return playing_; }
  // The device test starts and stops playout on its own and keeps the flag.
  void set_playing(bool playing) { playing_ = playing; }
  ChENetJitter* jitter_source() const;
  bool sending() const { return sending_; }
  bool receiving() const { return receiving_; }
  AudioEngineObserver* observer() const;

 private:
  int InitADM();
  int InitAPM();
  int InitACM();
  int TerminateInternal();
  void UndoADMRegistrations();
  // Hands a device result to the observer, when one is registered.
  void ReportDeviceError(int32_t result);
  bool CheckInitialized(const char* name);

  SharedData* const shared_;
  CriticalSectionWrapper* const callback_lock_;
  AudioSendPath* const send_path_;
  const EngineCallbacks callbacks_;

  AudioEngineObserver* observer_ = nullptr;
  Transport* external_transport_ = nullptr;
  ChENetJitter* jitter_source_ = nullptr;
  std::atomic<bool> playing_{false};
  std::atomic<bool> sending_{false};
  std::atomic<bool> receiving_{false};
  // Loopback capture is not used in this system; kept so the start and stop
  // paths keep their loopback steps in one place.
  bool loopback_capture_ = false;
};

}  // namespace TavixRTC
