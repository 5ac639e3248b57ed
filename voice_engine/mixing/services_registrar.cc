#include "voice_engine/mixing/services_registrar.h"

#include <atomic>
#include <memory>

#include "common_audio/audio_frame/audio_frame.h"
#include "voice_engine/include/voice_engine_services.h"
#include "voice_engine/mixing/files/audio_file_reader.h"
#include "voice_engine/mixing/files/call_recorder.h"
#include "voice_engine/mixing/files/device_test_engine.h"
#include "voice_engine/mixing/files/raw_audio_handler.h"
#include "voice_engine/mixing/output_mixer.h"

namespace TavixRTC {

namespace {

std::atomic<Clock*> g_mixer_clock{nullptr};

class FarendFileAdapter : public FarendFileFace {
 public:
  explicit FarendFileAdapter(OutputMixer* mixer) : mixer_(mixer) {}
  int Start(const char* path, int cycles, bool to_far_end, bool replace) override {
    return mixer_->StartRenderFarendAudioFile(path, cycles, to_far_end, replace);
  }
  int Stop() override { return mixer_->StopRenderFarendAudioFile(); }
  int Pause(bool pause) override { return mixer_->PauseRenderFarendAudioFile(pause); }
  int SetMode(bool replace) override { return mixer_->SetRenderFarendAudioFileMode(replace); }
  int SetVolume(int percent) override { return mixer_->SetRenderFarendAudioFileVolume(percent); }
  int GetVolume() override { return mixer_->GetRenderFarendAudioFileVolume(); }
  int64_t LengthMs() override { return mixer_->GetRenderFarendAudioFileLengthMs(); }
  int PlayedMs() override { return mixer_->GetRenderFarendAudioFilePlayedMs(); }
  int StoreState() override { return mixer_->StoreFarendAudioFileState(); }
  int RestoreState() override { return mixer_->RestoreFarendAudioFileState(); }
  int SetPositionMs(int ms) override { return mixer_->SetAudioFilePositionMillisecond(ms); }
  int GetPositionMs() override { return mixer_->GetAudioFilePositionMillisecond(); }

 private:
  OutputMixer* const mixer_;
};

class EffectsAdapter : public EffectsFace {
 public:
  explicit EffectsAdapter(OutputMixer* mixer) : mixer_(mixer) {}
  int Play(unsigned int id, const char* path, bool loop, float pitch, float pan, float gain) override {
    return mixer_->PlayEffect(id, path, loop, pitch, pan, gain);
  }
  int Preload(unsigned int id, const char* path) override { return mixer_->PreloadEffect(id, path); }
  int Stop(unsigned int id) override { return mixer_->StopEffect(id); }
  int Unload(unsigned int id) override { return mixer_->UnloadEffect(id); }
  int StopAll() override { return mixer_->StopAllEffects(); }
  int Pause(unsigned int id) override { return mixer_->PauseEffect(id); }
  int PauseAll() override { return mixer_->PauseAllEffects(); }
  int Resume(unsigned int id) override { return mixer_->ResumeEffect(id); }
  int ResumeAll() override { return mixer_->ResumeAllEffects(); }
  double GetVolume() override { return mixer_->GetEffectsVolume(); }
  int SetVolume(double volume) override {
    mixer_->SetEffectsVolume(static_cast<float>(volume));
    return 0;
  }
  int PlaceSoundPosition(unsigned int uid, float x, float y, float z) override {
    return mixer_->PlaceSoundPosition(uid, x, y, z);
  }
  int EnableBinauralMixing(bool enable) override { return mixer_->EnableBinauralMixing(enable); }

 private:
  OutputMixer* const mixer_;
};

class MixerAdapter : public PlayoutMixerFace {
 public:
  explicit MixerAdapter(const VoiceServiceContext& context) {
    OutputMixer::Create(mixer_, context.instance_id, context.config, g_mixer_clock.load());
    mixer_->SetAudioProcessingModule(context.near_end);
    file_.reset(new FarendFileAdapter(mixer_));
    effects_.reset(new EffectsAdapter(mixer_));
  }
  ~MixerAdapter() override { OutputMixer::Destroy(mixer_); }

  int PushPayload(uint32_t uid, const uint8_t* payload, uint16_t length, int payload_type, uint32_t timestamp,
                  uint16_t sequence_number, uint8_t background_noise) override {
    return mixer_->PushPayload(uid, payload, length, payload_type, timestamp, sequence_number, background_noise);
  }
  int PullMixedData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels, uint32_t sample_rate,
                    void* samples, uint32_t& samples_out) override {
    return mixer_->PullMixedData(samples_per_channel, bytes_per_sample, channels, sample_rate, samples, samples_out);
  }
  MixedBlock LastMix() const override {
    const AudioFrame& frame = mixer_->farend_frame();
    MixedBlock block;
    block.samples = frame.samples_;
    block.samples_per_channel = frame.length_per_channel_;
    block.channels = frame.num_channels_;
    block.sample_rate = frame.sample_rate_hz_;
    return block;
  }
  bool AudioFileMixingFinished() override { return mixer_->AudioFileMixingFinished(); }
  int SetNetJitterStatistics(ChENetJitter* source) override { return mixer_->set_netjitter_statistics(source); }
  int GetJitterBufferDelayMs(uint32_t uid, int& ms) override { return mixer_->GetJitterBufferDelayMs(uid, ms); }
  int GetPlayoutTimestampNir(uint32_t uid, unsigned int* timestamp) override {
    return mixer_->GetPlayoutTimestampNir(uid, timestamp);
  }
  int GetNTP(uint32_t uid, unsigned int& high, unsigned int& low) override { return mixer_->GetNTP(uid, high, low); }
  int GetLastReceivedTimestamp(uint32_t uid, unsigned int& timestamp) override {
    return mixer_->GetLastReceivedTimestamp(uid, timestamp);
  }
  int GetLastReceivedTimeMs(uint32_t uid, unsigned long long& ms) override {
    uint64_t value = 0;
    const int r = mixer_->GetLastReceivedTimeMs(uid, value);
    if (r == 0) ms = value;
    return r;
  }
  int SetMaximumPlayoutDelay(uint32_t uid, int ms) override { return mixer_->SetMaximumPlayoutDelay(uid, ms); }
  int SetMinimumPlayoutDelay(uint32_t uid, int ms) override { return mixer_->SetMinimumPlayoutDelay(uid, ms); }
  int SetInitialPlayoutDelay(uint32_t uid, int ms) override { return mixer_->SetInitialPlayoutDelay(uid, ms); }
  int SetExternalJitterInfo(uint32_t uid, int delay_ms, bool flag) override {
    return mixer_->SetExternalJitterInfo(uid, delay_ms, flag);
  }
  int SetOriginalPackSize(uint32_t uid, int samples, int frames, int interleave) override {
    return mixer_->SetOriginalPackSize(uid, samples, frames, interleave);
  }
  int SetDtxMode(int mode) override { return mixer_->SetDtxMode(mode); }
  int StartRecapPlaying() override { return mixer_->StartRecapPlaying(); }
  int StopRecapPlaying() override { return mixer_->StopRecapPlaying(); }
  int SetBweEnable(bool enable) override { return mixer_->SetBweEnable(enable); }
  int SetAudioRouting(int routing) override { return mixer_->SetAudioRouting(routing); }
  int SetRecapFunctionEnable(int enable) override { return mixer_->SetRecapFunctionEnable(enable); }
  int SetVolumeReportEnable(int interval_ms, int smooth) override {
    return mixer_->SetVolumeReportEnable(interval_ms, smooth);
  }
  int SetPlayoutSignalMultiplier(int multiplier) override { return mixer_->SetPlayoutSignalMultiplier(multiplier); }
  int SetFarendRawDataFormat(int rate, int channels, int mode) override {
    return mixer_->SetFarendRawDataFormat(rate, channels, static_cast<RawAudioUseMode>(mode));
  }
  int SetFarendRawDataInterval(int interval) override { return mixer_->SetFarendRawDataInterval(interval); }
  FarendFileFace* farend_file() override { return file_.get(); }
  EffectsFace* effects() override { return effects_.get(); }

 private:
  OutputMixer* mixer_ = nullptr;
  std::unique_ptr<FarendFileAdapter> file_;
  std::unique_ptr<EffectsAdapter> effects_;
};

class RawAudioAdapter : public RawAudioFace {
 public:
  void SetFormat(int rate, int channels, int mode) override {
    handler_.sample_rate_ = rate;
    handler_.channels_ = channels;
    handler_.use_mode_ = static_cast<RawAudioUseMode>(mode);
  }
  void SetInterval(int interval) override { handler_.required_samples_ = interval; }
  int sample_rate() const override { return handler_.sample_rate_; }
  bool CheckFormat(const AudioFrame& frame) override { return handler_.CheckRawAudioDataFormat(frame); }
  bool Process(AudioFrame& frame, bool captured) override {
    RawAudioHandler::RawFrame raw;
    switch (handler_.use_mode_) {
      case kRawAudioReadOnly:
        return handler_.ProcessRawAudioDataRead(raw, frame, captured);
      case kRawAudioWriteOnly:
        return handler_.ProcessRawAudioDataWrite(raw, frame, captured);
      default:
        return handler_.ProcessRawAudioDataReadWrite(raw, frame, captured);
    }
  }
  bool ProcessMixed(const int16_t* samples, int sample_rate, int count) override {
    RawAudioHandler::RawFrame raw;
    return handler_.ProcessMixedRawAudioData(raw, samples, sample_rate, count);
  }

 private:
  RawAudioHandler handler_;
};

// The recorder tells only whether any writer exists; which directions were
// started is kept here.
class RecordingsAdapter : public RecordingsFace {
 public:
  int StartCallRecording(const char* name) override { return Started(call_, recorder_.StartCallRecording(name)); }
  int StopCallRecording() override { return Stopped(call_, recorder_.StopCallRecording()); }
  int StartNearEndRecording(const char* name) override {
    return Started(near_, recorder_.StartNearEndRecording(name));
  }
  int StopNearEndRecording() override { return Stopped(near_, recorder_.StopNearEndRecording()); }
  int StartFarEndRecording(const char* name) override { return Started(far_, recorder_.StartFarEndRecording(name)); }
  int StopFarEndRecording() override { return Stopped(far_, recorder_.StopFarEndRecording()); }
  bool call_recording() const override { return call_ || recorder_.has_call_writer(); }
  bool near_end_recording() const override { return near_; }
  bool far_end_recording() const override { return far_; }
  void InstallDummyCallWriter() override { recorder_.InstallDummyCallWriter(); }
  int PushToNearendBuffer(int16_t* samples, int samples_per_10ms) override {
    return recorder_.PushToNearendBuffer(samples, samples_per_10ms);
  }
  int PushToFarendBuffer(int16_t* samples, int samples_per_10ms, int channels) override {
    return recorder_.PushToFarendBuffer(samples, samples_per_10ms, channels);
  }
  void ProcessBidirectionalRecording() override { recorder_.ProcessBidirectionalRecording(); }

 private:
  static int Started(bool& flag, int result) {
    if (result == 0) flag = true;
    return result;
  }
  static int Stopped(bool& flag, int result) {
    flag = false;
    return result;
  }
  CallRecorder recorder_;
  bool call_ = false;
  bool near_ = false;
  bool far_ = false;
};

class InputFileAdapter : public InputFileReaderFace {
 public:
  // The engine reads into a 1920-byte buffer: a file whose 10 ms is larger
  // (above 48 kHz stereo) is refused rather than overrun it.
  static constexpr int kMaxBlockSamples = 960;

  bool Open(const char* path) override {
    if (!reader_.AudioFileOpen(path)) return false;
    if (reader_.AudioFile10msSize() <= 0 || reader_.AudioFile10msSize() > kMaxBlockSamples) {
      reader_.AudioFileClose();
      return false;
    }
    return true;
  }
  void Close() override { reader_.AudioFileClose(); }
  bool Rewind() override { return reader_.AudioFileRewind(); }
  int channels() override { return reader_.AudioFileChannels(); }
  int sample_rate() override { return reader_.AudioFileSampleRate(); }
  int block_samples() override { return reader_.AudioFile10msSize(); }
  bool Read(int16_t* samples) override { return reader_.AudioFileRead(samples); }

 private:
  AudioFileReaderMac reader_;
};

class DeviceTestAdapter : public DeviceTestFace {
 public:
  explicit DeviceTestAdapter(AudioProcessing* apm) : test_(apm) {}
  AudioTransport* audio_transport() override { return &test_; }
  void SetLevelStatistics(ChENetJitter* sink) override { test_.SetLevelStatistics(sink); }
  void SetReportInterval(int ms) override { test_.SetReportInterval(ms); }
  int OpenPlayoutFile(const char* file) override { return test_.OpenPlayoutFile(file); }
  void ClosePlayoutFile() override { test_.ClosePlayoutFile(); }
  int StartMeetingDecode(const char* file, int decode_rate) override {
    return test_.StartMeetingDecode(file, decode_rate);
  }
  void StopMeetingDecode() override { test_.StopMeetingDecode(); }
  int StartRecordIntro(const char* file, int sample_rate, int duration_ms) override {
    return test_.StartRecordIntro(file, sample_rate, duration_ms);
  }
  int StopRecordIntro() override { return test_.StopRecordIntro(); }
  int level() const override { return test_.level(); }

 private:
  ChEBaseTestImpl test_;
};

std::unique_ptr<PlayoutMixerFace> MakeMixer(const VoiceServiceContext& context) {
  return std::unique_ptr<PlayoutMixerFace>(new MixerAdapter(context));
}
std::unique_ptr<RawAudioFace> MakeRawAudio(const VoiceServiceContext&) {
  return std::unique_ptr<RawAudioFace>(new RawAudioAdapter());
}
std::unique_ptr<RecordingsFace> MakeRecordings(const VoiceServiceContext&) {
  return std::unique_ptr<RecordingsFace>(new RecordingsAdapter());
}
std::unique_ptr<InputFileReaderFace> MakeFileReader(const VoiceServiceContext&) {
  return std::unique_ptr<InputFileReaderFace>(new InputFileAdapter());
}
std::unique_ptr<DeviceTestFace> MakeDeviceTest(const VoiceServiceContext& context) {
  return std::unique_ptr<DeviceTestFace>(new DeviceTestAdapter(context.near_end));
}

// Kept when the library is linked whole, so the engine finds the services
// before the first one is made.
struct Registrar {
  Registrar() { RegisterVoiceMixingServices(); }
} g_registrar;

}  // namespace

void RegisterVoiceMixingServices() {
  VoiceEngineServices services;
  services.make_mixer = &MakeMixer;
  services.make_raw_audio = &MakeRawAudio;
  services.make_recordings = &MakeRecordings;
  services.make_file_reader = &MakeFileReader;
  services.make_device_test = &MakeDeviceTest;
  VoiceEngineServiceTable::Set(services);
}

void SetVoiceMixingClock(Clock* clock) { g_mixer_clock.store(clock); }

}  // namespace TavixRTC
