// A sound device the test drives by hand: every capture or render tick is one
// call the test makes, the microphone plays a buffer (or a WAV) in 10 ms
// blocks, the speaker's blocks are kept, any operation can be scripted to
// fail with a given result, and every state change is written to a record the
// test reads back. No thread, no clock: the test decides when audio moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "tests/support/test_data.h"

namespace kolvane {
namespace test {

// Implements the engine's audio device interface in memory. The engine registers an AudioTransport
// and starts a direction; the test then calls CaptureTick or RenderTick, which copy the callback
// pointer and the format under mutex_, release it and call the transport. Operations built on
// Change, Log or Store look up a scripted result, add an entry to the record and alter state when
// that result is 0. No call order is enforced: StartPlayout succeeds without InitPlayout, and a
// tick needs just a callback and the running flag, or a callback and |force|.
class FakeAudioDevice : public TavixRTC::AudioDeviceModule {
 public:
  using AudioDeviceObserver = TavixRTC::AudioDeviceObserver;
  using AudioTransport = TavixRTC::AudioTransport;

  FakeAudioDevice() = default;
  ~FakeAudioDevice() override = default;

  // --- Test controls -------------------------------------------------------

  // The microphone's signal, looped; interleaved, |channels| per frame.
  void SetMicrophoneSignal(std::vector<int16_t> samples, int rate, int channels) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    mic_ = std::move(samples);
    mic_rate_ = rate;
    mic_channels_ = channels;
    // The old position could lie past the end of a shorter new signal, and CaptureTick indexes
    // mic_ before it wraps, so the position goes back to 0 together with the swap.
    mic_pos_ = 0;
  }
  bool SetMicrophoneWav(const std::string& path) {
    Wav wav;
    // A file that cannot be read leaves the previous signal, rate and position in place.
    if (!ReadWav(path, &wav)) return false;
    SetMicrophoneSignal(std::move(wav.samples), wav.sample_rate, wav.channels);
    return true;
  }
  // Takes effect from the next RenderTick. What the speaker has already recorded stays, so a
  // change of format midway leaves blocks of both formats in one buffer.
  void SetSpeakerFormat(int rate, int channels) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    speaker_rate_ = rate;
    speaker_channels_ = channels;
  }

  // One 10 ms capture block to the registered callback (silence without a
  // signal). Returns the callback's result, or -2 without a callback or while
  // not recording (unless |force|).
  int CaptureTick(bool force = false) {
    // The pointer is copied under the lock and called after it is released, so a callback may use
    // the device, even from another thread, without blocking on this tick. Unregistering does not
    // wait for a tick in progress, so the transport has to outlive the call.
    AudioTransport* cb;
    std::vector<int16_t> block;
    uint32_t frames;
    int channels, rate;
    {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      cb = audio_callback_;
      // |force| overrides the stopped state but not a missing callback, which gives -2 either way.
      if (cb == nullptr || (!recording_ && !force)) return -2;
      rate = mic_rate_;
      channels = mic_channels_;
      // 10 ms is a hundredth of the rate, rounded down: 16000 gives 160 frames, 44100 gives 441.
      // With two channels at 48000 the block holds 480 * 2 = 960 samples.
      frames = static_cast<uint32_t>(rate / 100);
      block.assign(frames * channels, 0);
      // The check also keeps the modulo below from dividing by zero when no signal is set; the
      // block then stays at the zeros it was filled with.
      if (!mic_.empty()) {
        for (auto& s : block) {
          s = mic_[mic_pos_];
          // The position counts samples and carries over between ticks: a mono signal of 100
          // samples at 16000 fills a block of 160 and leaves the position at 60. For stereo the
          // signal's length must be a multiple of 2, or the channels swap at the wrap.
          mic_pos_ = (mic_pos_ + 1) % mic_.size();
        }
      }
    }
    uint32_t new_level = 0;
    // The third argument is the size of a frame in bytes, two per 16-bit sample, so 4 for stereo.
    // The callback also gets the current microphone level and may answer with another through
    // new_level.
    const int r = cb->RecordedDataIsAvailable(block.data(), frames, static_cast<uint8_t>(2 * channels),
                                              static_cast<uint8_t>(channels), static_cast<uint32_t>(rate),
                                              capture_delay_ms, 0, mic_level_.load(), false, new_level);
    // new_level starts at 0 and 0 is read as no change, so a callback cannot bring the level down
    // to 0 this way. The new level goes straight into mic_level_ and leaves no entry in the
    // record.
    if (new_level != 0) mic_level_ = new_level;
    return r;
  }

  // One 10 ms render block from the registered callback, appended to the
  // speaker's record. Same results as CaptureTick.
  int RenderTick(bool force = false) {
    // As in CaptureTick, the callback runs without the lock, which is taken again for the append.
    AudioTransport* cb;
    int rate, channels;
    {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      cb = audio_callback_;
      if (cb == nullptr || (!playing_ && !force)) return -2;
      rate = speaker_rate_;
      channels = speaker_channels_;
    }
    const uint32_t frames = static_cast<uint32_t>(rate / 100);
    // The block starts as silence, so whatever the callback leaves unwritten is kept as zeros.
    std::vector<int16_t> block(frames * channels, 0);
    uint32_t out = 0;
    const int r = cb->NeedMorePlayData(frames, static_cast<uint8_t>(2 * channels), static_cast<uint8_t>(channels),
                                       static_cast<uint32_t>(rate), block.data(), out);
    std::lock_guard<std::recursive_mutex> l(mutex_);
    // The full block is appended whatever result and sample count the callback gives, so each tick
    // that reaches the callback adds the same amount for a given format: 320 samples for stereo at
    // 16000.
    speaker_.insert(speaker_.end(), block.begin(), block.end());
    return r;
  }

  // A copy of everything rendered since construction; reading it does not clear it, so a test that
  // wants just the newest part must remember the earlier size.
  std::vector<int16_t> SpeakerOutput() const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return speaker_;
  }

  // |operation| (the operation's name, e.g. "StartPlayout") gives |result|
  // from now on; 0 puts it back to success.
  void Script(const std::string& operation, int32_t result) {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    if (result == 0) {
      // An absent entry means success in Result, so erasing is the same as scripting 0. The name
      // must match the string the operation passes to Result; overloads such as the three
      // SetPlayoutDevice share one name and so one result.
      scripted_.erase(operation);
    } else {
      scripted_[operation] = result;
    }
  }
  void SetMicrophoneAvailable(bool available) { mic_available_ = available; }
  void SetSpeakerAvailable(bool available) { speaker_available_ = available; }
  // Both start as false, unlike speaker and microphone availability, which start as true. They
  // change what the availability queries answer and do not stop SetStereoPlayout or
  // SetStereoRecording from succeeding.
  void SetStereoAvailable(bool playout, bool recording) {
    stereo_playout_available_ = playout;
    stereo_recording_available_ = recording;
  }

  // Every change and every call the record keeps, in order.
  std::vector<std::string> Record() const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return record_;
  }
  // How often |operation| was called.
  int Calls(const std::string& operation) const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    int n = 0;
    // Whole entries are compared, so an operation recorded with its argument is counted by that
    // text, such as "SetPlayoutDevice(0)", and a null registration by
    // "RegisterAudioCallback(null)". Availability queries made through Query are not recorded and
    // count as 0.
    for (const auto& r : record_) n += (r == operation) ? 1 : 0;
    return n;
  }

  AudioDeviceObserver* event_observer() const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return observer_;
  }
  AudioTransport* audio_callback() const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return audio_callback_;
  }
  // Starts at 0, so it is back at 0 once each AddRef has been matched by a Release.
  int32_t ref_count() const { return refs_.load(); }

  // Handed to the callback with each capture block and reported by RecordingDelay, so both tell
  // the engine the same delay.
  uint32_t capture_delay_ms = 0;
  uint16_t playout_delay_ms = 0;

  // --- RefCountedModule ----------------------------------------------------
  int32_t AddRef() override { return ++refs_; }
  // The test owns the object; the count only tells whether the engine gave
  // its reference back.
  int32_t Release() override { return --refs_; }
  // A constant, paired with a Process that does nothing: audio moves in the ticks, not in periodic
  // processing.
  int32_t TimeUntilNextProcess() override { return 1000; }
  int32_t Process() override { return 0; }

  // --- AudioDeviceModule ---------------------------------------------------
  int32_t ActiveAudioLayer(AudioLayer* layer) const override {
    if (layer) *layer = kDummyAudio;
    return 0;
  }
  int32_t SetExternalDevice(bool enable) override { return Log("SetExternalDevice", enable); }
  ErrorCode LastError() const override { return kAdmErrNone; }
  int32_t RegisterEventObserver(AudioDeviceObserver* observer) override {
    // The result is looked up under the plain name for a null observer too, so a scripted failure
    // also blocks unregistering. The call is recorded either way, and on failure the old observer
    // stays.
    const int32_t r = Result("RegisterEventObserver");
    std::lock_guard<std::recursive_mutex> l(mutex_);
    record_.push_back(observer ? "RegisterEventObserver" : "RegisterEventObserver(null)");
    if (r == 0) observer_ = observer;
    return r;
  }
  int32_t RegisterAudioCallback(AudioTransport* callback) override {
    const int32_t r = Result("RegisterAudioCallback");
    std::lock_guard<std::recursive_mutex> l(mutex_);
    record_.push_back(callback ? "RegisterAudioCallback" : "RegisterAudioCallback(null)");
    // From here the ticks use this pointer; null makes them return -2, even when forced.
    if (r == 0) audio_callback_ = callback;
    return r;
  }

  int32_t Init() override { return Change("Init", &initialized_, true); }
  int32_t Terminate() override {
    const int32_t r = Change("Terminate", &initialized_, false);
    // A successful Terminate also stops both directions and clears their initialized flags,
    // without separate StopPlayout or StopRecording entries in the record. Volumes, mutes,
    // registered pointers and the speaker's samples survive. A scripted failure leaves every flag
    // as it was.
    if (r == 0) {
      playing_ = recording_ = false;
      playout_initialized_ = recording_initialized_ = false;
    }
    return r;
  }
  bool Initialized() const override { return initialized_; }

  // One device each way, which matches DeviceName accepting index 0 and nothing else.
  int16_t PlayoutDevices() override { return 1; }
  int16_t RecordingDevices() override { return 1; }
  int32_t PlayoutDeviceName(uint16_t index, char name[TavixRTC::kAdmMaxDeviceNameSize],
                            char guid[TavixRTC::kAdmMaxGuidSize]) override {
    return DeviceName(index, "Fake speaker", name, guid);
  }
  int32_t RecordingDeviceName(uint16_t index, char name[TavixRTC::kAdmMaxDeviceNameSize],
                              char guid[TavixRTC::kAdmMaxGuidSize]) override {
    return DeviceName(index, "Fake microphone", name, guid);
  }
  // The selected device's name, as the platform device answers (not its
  // identifier: "Fake speaker-guid" is what the enumeration gives as that).
  int32_t CurrentPlayoutDevice(char* buffer) override { return Copy(buffer, "Fake speaker"); }
  int32_t CurrentRecordingDevice(char* buffer) override { return Copy(buffer, "Fake microphone"); }
  int32_t CurrentPlayoutDeviceName(char* buffer) override { return Copy(buffer, "Fake speaker"); }
  int32_t CurrentRecordingDeviceName(char* buffer) override { return Copy(buffer, "Fake microphone"); }
  int32_t CurrentPlayoutDeviceType(char* buffer) override { return Copy(buffer, "fake"); }
  int32_t CurrentRecordingDeviceType(char* buffer) override { return Copy(buffer, "fake"); }

  // The choice is recorded but not stored, so the current device's name stays the same. The string
  // overload passes -3 and is recorded without its argument.
  int32_t SetPlayoutDevice(uint16_t index) override { return Log("SetPlayoutDevice", index); }
  int32_t SetPlayoutDevice(WindowsDeviceType device) override { return Log("SetPlayoutDevice", device); }
  int32_t SetPlayoutDevice(const char*) override { return Log("SetPlayoutDevice", -3); }
  int32_t SetRecordingDevice(uint16_t index) override { return Log("SetRecordingDevice", index); }
  int32_t SetRecordingDevice(WindowsDeviceType device) override { return Log("SetRecordingDevice", device); }
  int32_t SetRecordingDevice(const char*) override { return Log("SetRecordingDevice", -3); }

  int32_t PlayoutIsAvailable(bool* available) override { return Query("PlayoutIsAvailable", available, true); }
  int32_t InitPlayout() override { return Change("InitPlayout", &playout_initialized_, true); }
  bool PlayoutIsInitialized() const override { return playout_initialized_; }
  int32_t RecordingIsAvailable(bool* available) override { return Query("RecordingIsAvailable", available, true); }
  int32_t InitRecording() override { return Change("InitRecording", &recording_initialized_, true); }
  bool RecordingIsInitialized() const override { return recording_initialized_; }

  int32_t SetAudioDeviceVPIOState(bool enable) override { return Log("SetAudioDeviceVPIOState", enable); }
  int32_t SetAudioEarsBack(bool enable) override { return Log("SetAudioEarsBack", enable); }
  int32_t SwitchRecordingMicSource() override { return Log("SwitchRecordingMicSource", -3); }
  // The interface returns nothing here, so a result scripted for this name has no effect beyond
  // the lookup.
  void EnableLoopbackRecording(bool enable) override { Log("EnableLoopbackRecording", enable); }
  int32_t InitLoopbackRecording() override { return Log("InitLoopbackRecording", -3); }
  int32_t StartLoopbackRecording() override { return Log("StartLoopbackRecording", -3); }
  int32_t StopLoopbackRecording() override { return Log("StopLoopbackRecording", -3); }

  // playing_ is what lets RenderTick run without |force|, as recording_ does for CaptureTick.
  int32_t StartPlayout() override { return Change("StartPlayout", &playing_, true); }
  int32_t StopPlayout() override { return Change("StopPlayout", &playing_, false); }
  bool Playing() const override { return playing_; }
  int32_t StartRecording() override { return Change("StartRecording", &recording_, true); }
  int32_t StopRecording() override { return Change("StopRecording", &recording_, false); }
  bool Recording() const override { return recording_; }

  // The record gets "SetAGC" without the value; a test that needs the value reads AGC(). The mute,
  // boost, stereo and loudspeaker setters work the same way.
  int32_t SetAGC(bool enable) override { return Change("SetAGC", &agc_, enable); }
  bool AGC() const override { return agc_; }
  // A fixed failure that neither consults the script nor appears in the record.
  int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
  int32_t WaveOutVolume(uint16_t*, uint16_t*) const override { return -1; }

  int32_t SpeakerIsAvailable(bool* available) override {
    return Query("SpeakerIsAvailable", available, speaker_available_.load());
  }
  int32_t InitSpeaker() override { return Change("InitSpeaker", &speaker_initialized_, true); }
  bool SpeakerIsInitialized() const override { return speaker_initialized_; }
  int32_t MicrophoneIsAvailable(bool* available) override {
    return Query("MicrophoneIsAvailable", available, mic_available_.load());
  }
  int32_t InitMicrophone() override { return Change("InitMicrophone", &mic_initialized_, true); }
  bool MicrophoneIsInitialized() const override { return mic_initialized_; }

  int32_t SpeakerVolumeIsAvailable(bool* available) override { return Query("SpeakerVolumeIsAvailable", available, true); }
  // Recorded with its value, as "SetSpeakerVolume(100)", and stored without being limited to
  // max_speaker_volume.
  int32_t SetSpeakerVolume(uint32_t volume) override { return Store("SetSpeakerVolume", &speaker_volume_, volume); }
  int32_t SpeakerVolume(uint32_t* volume) const override { return Load(volume, speaker_volume_); }
  int32_t MaxSpeakerVolume(uint32_t* v) const override { return Load(v, max_speaker_volume.load()); }
  int32_t MinSpeakerVolume(uint32_t* v) const override { return Load(v, 0u); }
  int32_t SpeakerVolumeStepSize(uint16_t* step) const override { return Load16(step, 1); }

  int32_t MicrophoneVolumeIsAvailable(bool* available) override {
    return Query("MicrophoneVolumeIsAvailable", available, true);
  }
  // Shares its slot with the level CaptureTick passes on. After SetMicrophoneVolume(100) the next
  // tick hands 100 to the callback; if that answers 120, MicrophoneVolume gives 120 while the
  // record still shows just the 100.
  int32_t SetMicrophoneVolume(uint32_t volume) override { return Store("SetMicrophoneVolume", &mic_level_, volume); }
  int32_t MicrophoneVolume(uint32_t* volume) const override { return Load(volume, mic_level_.load()); }
  int32_t MaxMicrophoneVolume(uint32_t* v) const override { return Load(v, max_microphone_volume.load()); }
  int32_t MinMicrophoneVolume(uint32_t* v) const override { return Load(v, 0u); }
  int32_t MicrophoneVolumeStepSize(uint16_t* step) const override { return Load16(step, 1); }

  int32_t SpeakerMuteIsAvailable(bool* available) override { return Query("SpeakerMuteIsAvailable", available, true); }
  int32_t SetSpeakerMute(bool enable) override { return Change("SetSpeakerMute", &speaker_mute_, enable); }
  int32_t SpeakerMute(bool* enabled) const override { return LoadBool(enabled, speaker_mute_); }
  int32_t MicrophoneMuteIsAvailable(bool* available) override {
    return Query("MicrophoneMuteIsAvailable", available, true);
  }
  int32_t SetMicrophoneMute(bool enable) override { return Change("SetMicrophoneMute", &mic_mute_, enable); }
  int32_t MicrophoneMute(bool* enabled) const override { return LoadBool(enabled, mic_mute_); }
  int32_t MicrophoneBoostIsAvailable(bool* available) override {
    return Query("MicrophoneBoostIsAvailable", available, false);
  }
  int32_t SetMicrophoneBoost(bool enable) override { return Change("SetMicrophoneBoost", &mic_boost_, enable); }
  int32_t MicrophoneBoost(bool* enabled) const override { return LoadBool(enabled, mic_boost_); }

  int32_t StereoPlayoutIsAvailable(bool* available) const override {
    // The interface makes this query const, so it goes through LoadBool, which can consult the
    // script; unlike Query, it gives -1 for a null pointer.
    return LoadBool(available, stereo_playout_available_, "StereoPlayoutIsAvailable");
  }
  int32_t SetStereoPlayout(bool enable) override { return Change("SetStereoPlayout", &stereo_playout_, enable); }
  int32_t StereoPlayout(bool* enabled) const override { return LoadBool(enabled, stereo_playout_); }
  int32_t StereoRecordingIsAvailable(bool* available) const override {
    return LoadBool(available, stereo_recording_available_, "StereoRecordingIsAvailable");
  }
  int32_t SetStereoRecording(bool enable) override { return Change("SetStereoRecording", &stereo_recording_, enable); }
  int32_t StereoRecording(bool* enabled) const override { return LoadBool(enabled, stereo_recording_); }
  int32_t SetRecordingChannel(const ChannelType channel) override { return Log("SetRecordingChannel", channel); }
  int32_t RecordingChannel(ChannelType* channel) const override {
    // Fixed, whatever SetRecordingChannel was given; that call is merely recorded.
    if (channel) *channel = kChannelBoth;
    return 0;
  }

  int32_t SetPlayoutBuffer(const BufferType type, uint16_t) override { return Log("SetPlayoutBuffer", type); }
  int32_t PlayoutBuffer(BufferType* type, uint16_t* size_ms) const override {
    if (type) *type = kAdaptiveBufferSize;
    if (size_ms) *size_ms = 0;
    return 0;
  }
  int32_t PlayoutDelay(uint16_t* delay_ms) const override { return Load16(delay_ms, playout_delay_ms); }
  int32_t RecordingDelay(uint16_t* delay_ms) const override {
    // Cut to 16 bits: a delay of 70000 would be reported as 4464.
    return Load16(delay_ms, static_cast<uint16_t>(capture_delay_ms));
  }
  int32_t GetPlayoutAudioParameters(TavixRTC::AudioParameters*) const override { return -1; }
  int32_t GetRecordAudioParameters(TavixRTC::AudioParameters*) const override { return -1; }
  int32_t CPULoad(uint16_t* load) const override { return Load16(load, 0); }

  int32_t StartRawOutputFileRecording(const char[TavixRTC::kAdmMaxFileNameSize]) override { return -1; }
  int32_t StopRawOutputFileRecording() override { return -1; }
  int32_t StartRawInputFileRecording(const char[TavixRTC::kAdmMaxFileNameSize]) override { return -1; }
  int32_t StopRawInputFileRecording() override { return -1; }

  int32_t SetRecordingSampleRate(const uint32_t rate) override {
    const int32_t r = Log("SetRecordingSampleRate", static_cast<int>(rate));
    if (r == 0) {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      // The signal is not resampled, the same samples are just read at the new pace: going from
      // 16000 to 48000 makes a tick consume 480 frames instead of 160. SetMicrophoneSignal sets
      // the rate again.
      mic_rate_ = static_cast<int>(rate);
    }
    return r;
  }
  int32_t RecordingSampleRate(uint32_t* rate) const override {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return Load(rate, static_cast<uint32_t>(mic_rate_));
  }
  int32_t SetPlayoutSampleRate(const uint32_t rate) override {
    const int32_t r = Log("SetPlayoutSampleRate", static_cast<int>(rate));
    if (r == 0) {
      std::lock_guard<std::recursive_mutex> l(mutex_);
      // Changes the size of the blocks RenderTick asks for, as SetSpeakerFormat does, but keeps
      // the channel count.
      speaker_rate_ = static_cast<int>(rate);
    }
    return r;
  }
  int32_t PlayoutSampleRate(uint32_t* rate) const override {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    return Load(rate, static_cast<uint32_t>(speaker_rate_));
  }

  int32_t ResetAudioDevice() override { return Log("ResetAudioDevice", -3); }
  int32_t NotifyLoudspeakerStatus(bool enable) override { return Log("NotifyLoudspeakerStatus", enable); }
  int32_t SetLoudspeakerStatus(bool enable) override { return Change("SetLoudspeakerStatus", &loudspeaker_, enable); }
  int32_t GetLoudspeakerStatus(bool* enabled) const override { return LoadBool(enabled, loudspeaker_); }
  int32_t QueryLoudspeakerStatus(int* status) override {
    const int32_t r = Log("QueryLoudspeakerStatus", -3);
    // A null |status| is not an error here; the call still succeeds and is recorded.
    if (r == 0 && status) *status = loudspeaker_ ? 1 : 0;
    return r;
  }
  int32_t SoundDeviceControl(unsigned int, void*, unsigned int, void*, unsigned int*) override {
    return Log("SoundDeviceControl", -3);
  }
  int32_t GetWindowsDeviceErrorCode() override { return 0; }

  bool BuiltInAECIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return -1; }
  bool BuiltInAECIsEnabled() const override { return false; }
  int32_t SetAudioMode(int mode) override {
    const int32_t r = Log("SetAudioMode", mode);
    // A scripted failure keeps the previous mode, though the attempt is in the record.
    if (r == 0) audio_mode_ = mode;
    return r;
  }
  int GetAudioMode() const override { return audio_mode_; }

  uint32_t GetRecordCount() const override { return 0; }
  uint32_t GetPlayoutCount() const override { return 0; }

  // The upper limits reported to the engine, public so that a test can set them; the lower limits
  // are fixed at 0 and the step at 1.
  std::atomic<uint32_t> max_speaker_volume{255};
  std::atomic<uint32_t> max_microphone_volume{255};

 private:
  // Takes and releases the lock itself; the callers lock again to record, so the lookup and the
  // entry are two separate steps.
  int32_t Result(const std::string& operation) const {
    std::lock_guard<std::recursive_mutex> l(mutex_);
    auto it = scripted_.find(operation);
    return it == scripted_.end() ? 0 : it->second;
  }
  // Records the call (with its argument unless -3) and gives the scripted result.
  int32_t Log(const std::string& operation, int argument) {
    // The entry is added even when the scripted result is a failure. SetExternalDevice(true) is
    // recorded as "SetExternalDevice(1)", since a bool arrives here as an int.
    const int32_t r = Result(operation);
    std::lock_guard<std::recursive_mutex> l(mutex_);
    record_.push_back(argument == -3 ? operation : operation + "(" + std::to_string(argument) + ")");
    return r;
  }
  // A state flag that changes only when the operation succeeds; the record
  // keeps the bare name so tests can count calls.
  int32_t Change(const char* operation, std::atomic<bool>* flag, bool value) {
    const int32_t r = Result(operation);
    std::lock_guard<std::recursive_mutex> l(mutex_);
    record_.push_back(operation);
    // Set under the same lock as the entry, so a thread that sees the new flag and then reads the
    // record finds the call there.
    if (r == 0) *flag = value;
    return r;
  }
  // Leaves no entry in the record. On a scripted failure |out| is untouched, and a null |out|
  // still returns 0.
  int32_t Query(const char* operation, bool* out, bool value) {
    const int32_t r = Result(operation);
    if (r == 0 && out) *out = value;
    return r;
  }
  // Log does the lookup and the recording; the slot keeps its old value when the result is not 0.
  int32_t Store(const char* operation, std::atomic<uint32_t>* slot, uint32_t value) {
    const int32_t r = Log(operation, static_cast<int>(value));
    if (r == 0) *slot = value;
    return r;
  }
  int32_t Load(uint32_t* out, uint32_t value) const {
    if (!out) return -1;
    *out = value;
    return 0;
  }
  int32_t Load16(uint16_t* out, uint16_t value) const {
    if (!out) return -1;
    *out = value;
    return 0;
  }
  // Without |operation| this is a plain read that ignores the script; with it, a scripted failure
  // is returned before |out| is looked at.
  int32_t LoadBool(bool* out, bool value, const char* operation = nullptr) const {
    if (operation) {
      const int32_t r = Result(operation);
      if (r != 0) return r;
    }
    if (!out) return -1;
    *out = value;
    return 0;
  }
  static int32_t Copy(char* buffer, const char* text) {
    if (!buffer) return -1;
    // Cuts the text to fit and ends it with a zero. The caller's buffer must have room for
    // kAdmMaxDeviceNameSize bytes, also where a device type is asked for.
    std::snprintf(buffer, TavixRTC::kAdmMaxDeviceNameSize, "%s", text);
    return 0;
  }
  static int32_t DeviceName(uint16_t index, const char* text, char* name, char* guid) {
    // The name is required, the guid optional.
    if (index != 0 || !name) return -1;
    std::snprintf(name, TavixRTC::kAdmMaxDeviceNameSize, "%s", text);
    if (guid) std::snprintf(guid, TavixRTC::kAdmMaxGuidSize, "%s-guid", text);
    return 0;
  }

  // Guards the pointers, the script, the record, both formats and both sample buffers. The state
  // flags are atomics, so their getters read them without it. It is mutable because const methods
  // lock it too.
  mutable std::recursive_mutex mutex_;
  std::atomic<int32_t> refs_{0};
  AudioDeviceObserver* observer_ = nullptr;
  AudioTransport* audio_callback_ = nullptr;
  std::map<std::string, int32_t> scripted_;
  std::vector<std::string> record_;

  std::vector<int16_t> mic_;
  // An index into mic_ in samples, not frames; below mic_.size() whenever a signal is set.
  size_t mic_pos_ = 0;
  int mic_rate_ = 16000;
  int mic_channels_ = 1;
  int speaker_rate_ = 16000;
  int speaker_channels_ = 1;
  // Grows with every rendered block and is not emptied, not even by Terminate.
  std::vector<int16_t> speaker_;

  std::atomic<bool> initialized_{false}, playout_initialized_{false}, recording_initialized_{false};
  std::atomic<bool> playing_{false}, recording_{false}, agc_{false};
  std::atomic<bool> speaker_initialized_{false}, mic_initialized_{false};
  std::atomic<bool> speaker_available_{true}, mic_available_{true};
  std::atomic<bool> stereo_playout_available_{false}, stereo_recording_available_{false};
  std::atomic<bool> stereo_playout_{false}, stereo_recording_{false};
  std::atomic<bool> speaker_mute_{false}, mic_mute_{false}, mic_boost_{false}, loudspeaker_{false};
  std::atomic<uint32_t> speaker_volume_{0}, mic_level_{0};
  std::atomic<int> audio_mode_{0};
};

}  // namespace test
}  // namespace kolvane
