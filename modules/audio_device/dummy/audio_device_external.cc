/*
 * Runs a sound device with no hardware behind it: a worker thread, woken by a 10 ms timer, pulls
 * playout blocks from the attached buffer and hands it silent capture blocks. Init starts the
 * thread and the timer and picks the sample rate; Terminate undoes this. StartPlayout and
 * StartRecording only raise a request and wait until the worker has acted on it, while the stops
 * clear the state themselves under critSect_. Each start needs its Init call first, and the buffer
 * should be attached before Init, which passes it the rates. The volume, mute and stereo methods
 * give fixed answers.
 */
#include "modules/audio_device/dummy/audio_device_external.h"

#include <cstring>

#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/tick_time.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr uint32_t kDefaultSampleRate = 48000;
// At this ceiling a 10 ms block holds 192000 / 100 = 1920 samples.
constexpr uint32_t kMaxSampleRate = 192000;
// The block size is worked out as sampleRate_ / 100, which assumes this period; changing one
// requires changing the other.
constexpr unsigned long kBlockMs = 10;
// Behind the 10 ms grid by more than this, the thread runs an extra block.
constexpr int64_t kCatchUpSlackMs = 40;
const char kThreadName[] = "external_audio_module_thread";

// Clears the whole field before copying at most size - 1 characters, so the text stays terminated
// even when strncpy cuts it short. Both arrays must have their full size; guid may be null.
void CopyPaddedName(const char* text, char* name, char* guid) {
  memset(name, 0, kAdmMaxDeviceNameSize);
  strncpy(name, text, kAdmMaxDeviceNameSize - 1);
  if (guid != nullptr) memset(guid, 0, kAdmMaxGuidSize);
}
}  // namespace

// The lock and the events are heap objects bound to references, which is why the destructor
// deletes them by address. Both directions begin with index 0 marked as specified, so InitPlayout
// and InitRecording work without a device having been chosen. No thread exists until Init.
AudioDeviceExternal::AudioDeviceExternal(const Config* config, int32_t id)
    : config_(config),
      audioBuffer_(nullptr),
      critSect_(*CriticalSectionWrapper::CreateCriticalSection()),
      timeEvent_(*EventWrapper::Create()),
      recStartEvent_(*EventWrapper::Create()),
      playStartEvent_(*EventWrapper::Create()),
      ptrThread_(nullptr),
      threadID_(0),
      id_(id),
      inputDeviceIndex_(0),
      outputDeviceIndex_(0),
      inputDeviceIsSpecified_(true),
      outputDeviceIsSpecified_(true),
      initialized_(false),
      recording_(false),
      playing_(false),
      recIsInitialized_(false),
      playIsInitialized_(false),
      startRec_(false),
      startPlay_(false),
      playoutDelay_(0),
      recordingDelay_(0),
      playWarning_(0),
      playError_(0),
      recWarning_(0),
      recError_(0),
      tickOrigin_(0),
      tickCount_(0),
      sampleRate_(kDefaultSampleRate) {
  // Nothing ever writes the capture block: it is delivered as silence.
  memset(captureBuffer_, 0, sizeof(captureBuffer_));
  memset(playoutBuffer_, 0, sizeof(playoutBuffer_));
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceExternal");
}

AudioDeviceExternal::~AudioDeviceExternal() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceExternal");
  // Has to come before the deletes: the worker waits on timeEvent_ and takes critSect_, so both
  // must exist until it has stopped.
  Terminate();
  delete &timeEvent_;
  delete &recStartEvent_;
  delete &playStartEvent_;
  delete &critSect_;
}

// A missing config, context, parameter collection or key each gives the default of 48000.
// Otherwise the configured rate is used if it passes the checks below; for example 44100 is kept
// and yields 441 samples per block, while 22050 leaves a remainder of 50 and falls back to 48000.
uint32_t AudioDeviceExternal::ChooseSampleRate(const Config* config) {
  int rate = 0;
  if (config == nullptr || config->Context() == nullptr ||
      config->Context()->parameter_collection() == nullptr ||
      !config->Context()->parameter_collection()->GetInt("che.audio.audioSampleRate", &rate)) {
    return kDefaultSampleRate;
  }
  // A rate that is no whole number of frames per 10 ms drifts (22050 Hz lost
  // 0.2 %), and one above 192 kHz makes blocks the buffer refuses.
  if (rate <= 0 || rate % 100 != 0 || static_cast<uint32_t>(rate) > kMaxSampleRate) {
    return kDefaultSampleRate;
  }
  return static_cast<uint32_t>(rate);
}

int32_t AudioDeviceExternal::ActiveAudioLayer(AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kDummyAudio;
  return 0;
}

// Calling it again after success does nothing and returns 0. The lock is held throughout, so the
// worker, once started, cannot process a block before the setup is finished.
int32_t AudioDeviceExternal::Init() {
  CriticalSectionScoped lock(&critSect_);
  if (initialized_) return 0;
  if (ptrThread_ != nullptr) return 0;
  playWarning_ = 0;
  playError_ = 0;
  recWarning_ = 0;
  recError_ = 0;

  // The grid belongs to the worker once it runs: reset it before.
  tickOrigin_ = 0;
  tickCount_ = 0;
  ptrThread_ = ThreadWrapper::CreateThread(ThreadFunc, this, kRealtimePriority, kThreadName);
  if (ptrThread_ == nullptr) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to create the external audio thread");
    return -1;
  }
  unsigned int threadID = 0;
  if (!ptrThread_->Start(threadID)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the audio thread");
    // The thread never ran, so its object can be deleted without a Stop, and the cleared pointer
    // lets a later Init try again.
    delete ptrThread_;
    ptrThread_ = nullptr;
    return -1;
  }
  threadID_ = threadID;

  // The timer is periodic, so this one call paces all later blocks.
  if (!timeEvent_.StartTimer(true, kBlockMs)) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the timer event");
    ptrThread_->SetNotAlive();
    timeEvent_.Set();
    if (ptrThread_->Stop()) {
      delete ptrThread_;
      ptrThread_ = nullptr;
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unable to stop the activated thread");
    }
    return -1;
  }

  // The worker reads sampleRate_ and audioBuffer_ under the lock held here, so it never sees a
  // rate the buffer has not been told about.
  sampleRate_ = ChooseSampleRate(config_);
  if (audioBuffer_ != nullptr) {
    audioBuffer_->SetRecordingSampleRate(sampleRate_);
    audioBuffer_->SetPlayoutSampleRate(sampleRate_);
    // Mono both ways, so one sample is one frame and sampleRate_ / 100 serves as either count.
    audioBuffer_->SetRecordingChannels(1);
    audioBuffer_->SetPlayoutChannels(1);
  }
  // Set last, so that any failure above leaves the device uninitialized.
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceExternal::Terminate() {
  if (!initialized_) return 0;
  critSect_.Enter();
  // Taken out of the member under the lock, so a second Terminate running at the same time finds
  // null and does not stop or delete the thread twice. The lock is released before Stop because
  // the worker needs it to finish its pass.
  ThreadWrapper* thread = ptrThread_;
  ptrThread_ = nullptr;
  critSect_.Leave();
  if (thread != nullptr) {
    thread->SetNotAlive();
    // Wakes the worker from its wait, which could otherwise last up to a second.
    timeEvent_.Set();
    if (!thread->Stop()) {
      // Kept, so that a later Terminate can stop it and nothing deletes the
      // device under a running thread.
      CriticalSectionScoped lock(&critSect_);
      ptrThread_ = thread;
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to close down the audio thread");
      return -1;
    }
    delete thread;
  }
  // Stopped only after the thread is gone, because the worker restarts this timer itself when a
  // wait fails.
  timeEvent_.StopTimer();
  // Not reached when Stop fails; the flag then stays true, so the next Terminate gets past its
  // first check and tries again.
  initialized_ = false;
  return 0;
}

bool AudioDeviceExternal::Initialized() const { return initialized_; }

int16_t AudioDeviceExternal::PlayoutDevices() {
  CriticalSectionScoped lock(&critSect_);
  return static_cast<int16_t>(outputDeviceIndex_);
}

int16_t AudioDeviceExternal::RecordingDevices() {
  CriticalSectionScoped lock(&critSect_);
  return static_cast<int16_t>(inputDeviceIndex_);
}

int32_t AudioDeviceExternal::PlayoutDeviceName(uint16_t, char name[kAdmMaxDeviceNameSize],
                                               char guid[kAdmMaxGuidSize]) {
  CopyPaddedName("External Audio Output Device", name, guid);
  return 0;
}

int32_t AudioDeviceExternal::RecordingDeviceName(uint16_t, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  CopyPaddedName("External Audio Input Device", name, guid);
  return 0;
}

// Writes an empty string over the full kAdmMaxDeviceNameSize bytes, so the buffer must be at least
// that large.
int32_t AudioDeviceExternal::CurrentPlayoutDevice(char* buffer) {
  memset(buffer, 0, kAdmMaxDeviceNameSize);
  return 0;
}

int32_t AudioDeviceExternal::CurrentRecordingDevice(char* buffer) {
  memset(buffer, 0, kAdmMaxDeviceNameSize);
  return 0;
}

// Any index is accepted, but only before InitPlayout; afterwards the call returns -1 until
// StopPlayout.
int32_t AudioDeviceExternal::SetPlayoutDevice(uint16_t index) {
  CriticalSectionScoped lock(&critSect_);
  if (playIsInitialized_) return -1;
  outputDeviceIndex_ = index;
  outputDeviceIsSpecified_ = true;
  return 0;
}

// The typed zero matters: a plain 0 converts equally well to uint16_t and to a null const char*,
// so the call would be ambiguous.
int32_t AudioDeviceExternal::SetPlayoutDevice(const char*) { return SetPlayoutDevice(uint16_t{0}); }

int32_t AudioDeviceExternal::SetRecordingDevice(uint16_t index) {
  CriticalSectionScoped lock(&critSect_);
  if (recIsInitialized_) return -1;
  inputDeviceIndex_ = index;
  inputDeviceIsSpecified_ = true;
  return 0;
}

int32_t AudioDeviceExternal::SetRecordingDevice(const char*) {
  return SetRecordingDevice(uint16_t{0});
}

int32_t AudioDeviceExternal::PlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

// Repeating it before the start is harmless; during playout it fails and changes nothing.
int32_t AudioDeviceExternal::InitPlayout() {
  CriticalSectionScoped lock(&critSect_);
  if (playing_ || !outputDeviceIsSpecified_) return -1;
  playIsInitialized_ = true;
  return 0;
}

bool AudioDeviceExternal::PlayoutIsInitialized() const { return playIsInitialized_; }

int32_t AudioDeviceExternal::RecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceExternal::InitRecording() {
  CriticalSectionScoped lock(&critSect_);
  if (recording_ || !inputDeviceIsSpecified_) return -1;
  recIsInitialized_ = true;
  return 0;
}

bool AudioDeviceExternal::RecordingIsInitialized() const { return recIsInitialized_; }

// Does not take critSect_, because the worker needs that lock to act on the request; holding it
// across the wait would make every start time out.
int32_t AudioDeviceExternal::StartPlayout() {
  if (!playIsInitialized_) return -1;
  if (playing_) return 0;
  startPlay_ = true;
  if (playStartEvent_.Wait(kStartTimeoutMs) != kEventSignaled) {
    startPlay_ = false;
    // Also cancels the initialization, so after a timeout InitPlayout must be called before
    // another attempt.
    StopPlayout();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playout");
    return -1;
  }
  // A StopPlayout on another thread can clear playing_ between the worker's signal and this check.
  if (!playing_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate playing");
    return -1;
  }
  return 0;
}

// Returns 0 even when there is nothing to stop. The worker and the timer keep running, so a later
// InitPlayout and StartPlayout need no new Init of the device.
int32_t AudioDeviceExternal::StopPlayout() {
  CriticalSectionScoped lock(&critSect_);
  if (playIsInitialized_) {
    playIsInitialized_ = false;
    playing_ = false;
  }
  return 0;
}

bool AudioDeviceExternal::Playing() const { return playing_; }

// Works like StartPlayout but with its own flag and event, so the two directions can be started
// independently.
int32_t AudioDeviceExternal::StartRecording() {
  if (!recIsInitialized_) return -1;
  if (recording_) return 0;
  startRec_ = true;
  if (recStartEvent_.Wait(kStartTimeoutMs) != kEventSignaled) {
    startRec_ = false;
    StopRecording();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate recording");
    return -1;
  }
  if (!recording_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to activate recording");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceExternal::StopRecording() {
  CriticalSectionScoped lock(&critSect_);
  if (recIsInitialized_) {
    recIsInitialized_ = false;
    recording_ = false;
  }
  return 0;
}

bool AudioDeviceExternal::Recording() const { return recording_; }

int32_t AudioDeviceExternal::QueryLoudspeakerStatus(int*) { return -1; }
int32_t AudioDeviceExternal::SetAGC(bool) { return -1; }
bool AudioDeviceExternal::AGC() const { return false; }

int32_t AudioDeviceExternal::SpeakerIsAvailable(bool& available) {
  available = true;
  return 0;
}
// There is no hardware to open, so speaker and microphone count as initialized at all times and
// this succeeds without doing anything.
int32_t AudioDeviceExternal::InitSpeaker() { return 0; }
bool AudioDeviceExternal::SpeakerIsInitialized() const { return true; }
int32_t AudioDeviceExternal::MicrophoneIsAvailable(bool& available) {
  available = true;
  return 0;
}
int32_t AudioDeviceExternal::InitMicrophone() { return 0; }
bool AudioDeviceExternal::MicrophoneIsInitialized() const { return true; }

namespace {
int32_t Unavailable(bool& available) {
  available = false;
  return 0;
}
int32_t Answer(uint32_t& out, uint32_t value) {
  out = value;
  return 0;
}
// The reference type picks the overload, so callers can pass plain literals such as 255 or 1 for
// either width.
int32_t Answer(uint16_t& out, uint16_t value) {
  out = value;
  return 0;
}
int32_t Off(bool& enabled) {
  enabled = false;
  return 0;
}
}  // namespace

// Volume is reported as not adjustable, yet the queries still describe a consistent range: 0 to
// 255 in steps of 1, fixed at 255. Setting the speaker volume is accepted and ignored, whereas
// setting the microphone volume returns -1.
int32_t AudioDeviceExternal::SpeakerVolumeIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetSpeakerVolume(uint32_t) { return 0; }
int32_t AudioDeviceExternal::SpeakerVolume(uint32_t& v) const { return Answer(v, 255); }
int32_t AudioDeviceExternal::MaxSpeakerVolume(uint32_t& v) const { return Answer(v, 255); }
int32_t AudioDeviceExternal::MinSpeakerVolume(uint32_t& v) const { return Answer(v, 0); }
int32_t AudioDeviceExternal::SpeakerVolumeStepSize(uint16_t& s) const { return Answer(s, 1); }
int32_t AudioDeviceExternal::MicrophoneVolumeIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetMicrophoneVolume(uint32_t) { return -1; }
int32_t AudioDeviceExternal::MicrophoneVolume(uint32_t& v) const { return Answer(v, 255); }
int32_t AudioDeviceExternal::MaxMicrophoneVolume(uint32_t& v) const { return Answer(v, 255); }
int32_t AudioDeviceExternal::MinMicrophoneVolume(uint32_t& v) const { return Answer(v, 0); }
int32_t AudioDeviceExternal::MicrophoneVolumeStepSize(uint16_t& s) const { return Answer(s, 1); }

// Mute, boost and stereo share one pattern: not available, setting fails even for false, and the
// query succeeds with false.
int32_t AudioDeviceExternal::SpeakerMuteIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetSpeakerMute(bool) { return -1; }
int32_t AudioDeviceExternal::SpeakerMute(bool& e) const { return Off(e); }
int32_t AudioDeviceExternal::MicrophoneMuteIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetMicrophoneMute(bool) { return -1; }
int32_t AudioDeviceExternal::MicrophoneMute(bool& e) const { return Off(e); }
int32_t AudioDeviceExternal::MicrophoneBoostIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetMicrophoneBoost(bool) { return -1; }
int32_t AudioDeviceExternal::MicrophoneBoost(bool& e) const { return Off(e); }

int32_t AudioDeviceExternal::StereoPlayoutIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetStereoPlayout(bool) { return -1; }
int32_t AudioDeviceExternal::StereoPlayout(bool& e) const { return Off(e); }
int32_t AudioDeviceExternal::StereoRecordingIsAvailable(bool& a) { return Unavailable(a); }
int32_t AudioDeviceExternal::SetStereoRecording(bool) { return -1; }
int32_t AudioDeviceExternal::StereoRecording(bool& e) const { return Off(e); }

// Accepts any buffer type and size but stores neither; the block length depends on the sample rate
// alone.
int32_t AudioDeviceExternal::SetPlayoutBuffer(const BufferType, uint16_t) { return 0; }
int32_t AudioDeviceExternal::PlayoutBuffer(BufferType&, uint16_t&) const { return 0; }
int32_t AudioDeviceExternal::PlayoutDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(&critSect_);
  delayMS = playoutDelay_;
  return 0;
}
int32_t AudioDeviceExternal::RecordingDelay(uint16_t& delayMS) const {
  CriticalSectionScoped lock(&critSect_);
  delayMS = recordingDelay_;
  return 0;
}
int32_t AudioDeviceExternal::GetPlayoutAudioParameters(AudioParameters*) const { return 0; }
int32_t AudioDeviceExternal::GetRecordAudioParameters(AudioParameters*) const { return 0; }
int32_t AudioDeviceExternal::CPULoad(uint16_t& load) const { return Answer(load, 0); }

// The conditions are kept as numbers and shown as flags; clearing resets to 0 whatever the number
// was.
bool AudioDeviceExternal::PlayoutWarning() const { return playWarning_ > 0; }
bool AudioDeviceExternal::PlayoutError() const { return playError_ > 0; }
bool AudioDeviceExternal::RecordingWarning() const { return recWarning_ > 0; }
bool AudioDeviceExternal::RecordingError() const { return recError_ > 0; }
void AudioDeviceExternal::ClearPlayoutWarning() { playWarning_ = 0; }
void AudioDeviceExternal::ClearPlayoutError() { playError_ = 0; }
void AudioDeviceExternal::ClearRecordingWarning() { recWarning_ = 0; }
void AudioDeviceExternal::ClearRecordingError() { recError_ = 0; }

// The worker uses the buffer under the same lock, so a change never falls in the middle of a
// block, and once this returns the previous buffer is no longer touched. Null is allowed: starts
// and stops still work, but no data moves. The sample rate is not passed on here, only in Init.
void AudioDeviceExternal::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  CriticalSectionScoped lock(&critSect_);
  audioBuffer_ = audioBuffer;
}

// Static entry point for the thread, with the device passed as obj. ThreadProcess returns true on
// every path, so the worker does not end by itself but through SetNotAlive and Stop.
bool AudioDeviceExternal::ThreadFunc(void* obj) {
  return static_cast<AudioDeviceExternal*>(obj)->ThreadProcess();
}

bool AudioDeviceExternal::ThreadProcess() {
  // The wait spans a hundred timer periods, so a timeout means the timer is not running, as before
  // Init has started it; the pass then ends without counting a tick.
  switch (timeEvent_.Wait(1000)) {
    case kEventSignaled:
      break;
    case kEventTimeout:
      return true;
    case kEventError:
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "EventWrapper::Wait() failed => restarting timer");
      timeEvent_.StopTimer();
      // The grid restarts together with the timer. Otherwise the time lost to the failure would
      // count as backlog and be made up with a burst of extra blocks.
      tickOrigin_ = 0;
      tickCount_ = 0;
      timeEvent_.StartTimer(true, kBlockMs);
      return true;
  }
  const int64_t now = TickTime::MillisecondTimestamp();
  // Zero marks a grid without a first tick. That tick sets the origin and leaves the count at 0,
  // so the next one, due 10 ms later, is number 1.
  if (tickOrigin_ == 0) {
    tickOrigin_ = now;
  } else {
    // Counted even while nothing plays or records, so a start after a long idle time finds the
    // grid up to date.
    tickCount_++;
  }

  // Blocks move under the lock, so a stop that has returned sees no more of them.
  CriticalSectionScoped lock(&critSect_);
  // The state is set before the event, so StartPlayout finds playing_ true when it wakes. The
  // request is cleared so that it acts only once.
  if (startPlay_) {
    startPlay_ = false;
    playing_ = true;
    playStartEvent_.Set();
  }
  if (startRec_) {
    startRec_ = false;
    recording_ = true;
    recStartEvent_.Set();
  }
  if (audioBuffer_ != nullptr) {
    if (playing_) {
      // The request makes the buffer fetch a block, 480 samples at 48000 Hz, and GetPlayoutData
      // then copies it out, so the order matters. Nothing here reads playoutBuffer_ afterwards;
      // the next block overwrites it.
      audioBuffer_->RequestPlayoutData(sampleRate_ / 100);
      audioBuffer_->GetPlayoutData(playoutBuffer_);
    }
    if (recording_) {
      // The block has to be placed in the buffer before DeliverRecordedData passes it on.
      audioBuffer_->SetRecordedBuffer(captureBuffer_, sampleRate_ / 100);
      audioBuffer_->DeliverRecordedData();
    }
  }
  // Signals the event at once when the worker lags, so the next pass does not wait for the timer.
  // With origin 1000 and count 5, tick 5 was due at 1050: at 1090 the test is 50 > 50 and nothing
  // happens, at 1095 it is 55 > 50 and an extra pass follows. That pass raises the count to 6, and
  // 55 > 60 ends the catch-up, so a lag of up to 40 ms remains.
  if ((now - kCatchUpSlackMs) - tickOrigin_ >
      tickCount_ * static_cast<int64_t>(kBlockMs)) {
    timeEvent_.Set();
  }
  return true;
}

}  // namespace TavixRTC
