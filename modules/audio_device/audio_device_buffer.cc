#include "modules/audio_device/audio_device_buffer.h"

#include <cstring>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// The first total above this is logged at once, later ones at most once per
// this many calls plus one.
constexpr int kHighDelayThresholdMs = 300;
constexpr int kHighDelayLogInterval = 500;
}  // namespace

AudioDeviceBuffer::AudioDeviceBuffer()
    : id_(-1),
      critSect_(*CriticalSectionWrapper::CreateCriticalSection()),
      critSectCb_(*CriticalSectionWrapper::CreateCriticalSection()),
      ptrCbAudioTransport_(nullptr),
      ptrObserver_(nullptr),
      recSampleRate_(0),
      playSampleRate_(0),
      recChannels_(0),
      playChannels_(0),
      recChannel_(AudioDeviceModule::kChannelBoth),
      recBytesPerSample_(0),
      playBytesPerSample_(0),
      recSamples_(0),
      recSize_(0),
      loopbackSampleRate_(0),
      loopbackChannels_(0),
      loopbackChannel_(AudioDeviceModule::kChannelBoth),
      loopbackBytesPerSample_(0),
      loopbackSamples_(0),
      loopbackSize_(0),
      playSamples_(0),
      playSize_(0),
      recFile_(*FileWrapper::Create()),
      playFile_(*FileWrapper::Create()),
      currentMicLevel_(0),
      newMicLevel_(0),
      typingStatus_(false),
      playDelayMS_(0),
      recDelayMS_(0),
      clockDrift_(0),
      highDelayCounter_(kHighDelayLogInterval),
      recordCount_(0),
      playoutCount_(0) {
  memset(recBuffer_, 0, sizeof(recBuffer_));
  memset(loopbackBuffer_, 0, sizeof(loopbackBuffer_));
  memset(playBuffer_, 0, sizeof(playBuffer_));
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "~AudioDeviceBuffer");
  {
    CriticalSectionScoped lock(&critSect_);
    recFile_.Flush();
    recFile_.CloseFile();
    delete &recFile_;
    playFile_.Flush();
    playFile_.CloseFile();
    delete &playFile_;
  }
  delete &critSect_;
  delete &critSectCb_;
}

void AudioDeviceBuffer::SetId(uint32_t id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, static_cast<int>(id),
             "AudioDeviceBuffer::SetId(id=%d)", static_cast<int>(id));
  id_ = static_cast<int32_t>(id);
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback) {
  CriticalSectionScoped lock(&critSectCb_);
  ptrCbAudioTransport_ = audioCallback;
  return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioDeviceObserver(AudioDeviceObserver* observer) {
  CriticalSectionScoped lock(&critSectCb_);
  ptrObserver_ = observer;
  return 0;
}

AudioDeviceObserver* AudioDeviceBuffer::Observer() const {
  CriticalSectionScoped lock(&critSectCb_);
  return ptrObserver_;
}

int32_t AudioDeviceBuffer::InitPlayout() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "InitPlayout");
  return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "InitRecording");
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped lock(&critSect_);
  recSampleRate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped lock(&critSect_);
  playSampleRate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetLoopbackSampleRate(fsHz=%u)", fsHz);
  CriticalSectionScoped lock(&critSect_);
  loopbackSampleRate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingSampleRate() const {
  CriticalSectionScoped lock(&critSect_);
  return static_cast<int32_t>(recSampleRate_);
}

int32_t AudioDeviceBuffer::PlayoutSampleRate() const {
  CriticalSectionScoped lock(&critSect_);
  return static_cast<int32_t>(playSampleRate_);
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetRecordingChannels(channels=%u)", channels);
  CriticalSectionScoped lock(&critSect_);
  recChannels_ = channels;
  // A one-channel selection means "one of a stereo pair": on a mono (or any
  // non-stereo) capture it would read every second sample past the device's
  // block, so it is dropped there, and kept as 2 bytes per frame on stereo.
  if (channels != 2) recChannel_ = AudioDeviceModule::kChannelBoth;
  recBytesPerSample_ =
      recChannel_ == AudioDeviceModule::kChannelBoth ? static_cast<uint8_t>(2 * channels) : 2;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)", channels);
  CriticalSectionScoped lock(&critSect_);
  playChannels_ = channels;
  playBytesPerSample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_,
             "AudioDeviceBuffer::SetLoopbackChannels(channels=%u)", channels);
  CriticalSectionScoped lock(&critSect_);
  loopbackChannels_ = channels;
  loopbackBytesPerSample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const {
  CriticalSectionScoped lock(&critSect_);
  return recChannels_;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const {
  CriticalSectionScoped lock(&critSect_);
  return playChannels_;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(const ChannelType channel) {
  CriticalSectionScoped lock(&critSect_);
  if (recChannels_ == 1) return -1;
  // One channel is picked out of a stereo pair; on any other layout (none set
  // yet, or more than two) picking every second sample read past the block.
  if (channel != AudioDeviceModule::kChannelBoth && recChannels_ != 2) return -1;
  if (channel == AudioDeviceModule::kChannelBoth) {
    recBytesPerSample_ = static_cast<uint8_t>(2 * recChannels_);
  } else {
    recBytesPerSample_ = 2;
  }
  recChannel_ = channel;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(ChannelType& channel) const {
  CriticalSectionScoped lock(&critSect_);
  channel = recChannel_;
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples) {
  CriticalSectionScoped lock(&critSect_);
  if (recBytesPerSample_ == 0) return -1;
  const uint64_t size = static_cast<uint64_t>(recBytesPerSample_) * nSamples;
  if (size > kMaxBufferSizeBytes) {
    // Keeping the refused count would make the next delivery hand the
    // transport a block longer than the buffer.
    recSamples_ = 0;
    recSize_ = 0;
    return -1;
  }
  recSamples_ = nSamples;
  recSize_ = static_cast<uint32_t>(size);
  if (recChannel_ == AudioDeviceModule::kChannelBoth) {
    memcpy(recBuffer_, audioBuffer, recSize_);
  } else {
    const int16_t* in = static_cast<const int16_t*>(audioBuffer);
    int16_t* out = reinterpret_cast<int16_t*>(recBuffer_);
    const uint32_t first = recChannel_ == AudioDeviceModule::kChannelRight ? 1 : 0;
    for (uint32_t i = 0; i < nSamples; i++) out[i] = in[2 * i + first];
  }
  if (recFile_.Open()) recFile_.Write(recBuffer_, static_cast<int>(recSize_));
  return 0;
}

int32_t AudioDeviceBuffer::SetCurrentMicLevel(uint32_t level) {
  currentMicLevel_ = level;
  return 0;
}

int32_t AudioDeviceBuffer::SetTypingStatus(bool typingStatus) {
  typingStatus_ = typingStatus;
  return 0;
}

uint32_t AudioDeviceBuffer::NewMicLevel() const { return newMicLevel_; }

void AudioDeviceBuffer::SetVQEData(int playDelayMS, int recDelayMS, int clockDrift) {
  if (highDelayCounter_ < kHighDelayLogInterval) {
    highDelayCounter_++;
  } else if (playDelayMS + recDelayMS > kHighDelayThresholdMs) {
    highDelayCounter_ = 0;
    LOG(LS_WARNING) << "High audio device delay reported (render=" << playDelayMS
                    << " ms, capture=" << recDelayMS << " ms)";
  }
  playDelayMS_ = playDelayMS;
  recDelayMS_ = recDelayMS;
  clockDrift_ = clockDrift;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  CriticalSectionScoped lockCb(&critSectCb_);
  uint32_t frames, rate;
  uint8_t bytesPerFrame, channels;
  {
    CriticalSectionScoped lock(&critSect_);
    frames = recSamples_;
    rate = recSampleRate_;
    bytesPerFrame = recBytesPerSample_;
    // One selected channel of a stereo capture is a mono block.
    channels = recChannel_ == AudioDeviceModule::kChannelBoth ? recChannels_ : 1;
  }
  if (rate == 0 || frames == 0 || bytesPerFrame == 0 || channels == 0) return -1;
  if (ptrCbAudioTransport_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver recorded data (AudioTransport does not exist)");
    return 0;
  }
  uint32_t newMicLevel = 0;
  const uint32_t totalDelayMS = static_cast<uint32_t>(playDelayMS_ + recDelayMS_);
  int32_t res = ptrCbAudioTransport_->RecordedDataIsAvailable(
      recBuffer_, frames, bytesPerFrame, channels, rate, totalDelayMS, clockDrift_,
      currentMicLevel_, typingStatus_, newMicLevel);
  recordCount_++;
  if (res != -1) newMicLevel_ = newMicLevel;
  return 0;
}

int32_t AudioDeviceBuffer::SetLoopbackBuffer(const void* audioBuffer, uint32_t nSamples) {
  CriticalSectionScoped lock(&critSect_);
  if (loopbackBytesPerSample_ == 0) return -1;
  const uint64_t size = static_cast<uint64_t>(loopbackBytesPerSample_) * nSamples;
  if (size > kMaxBufferSizeBytes) {
    loopbackSamples_ = 0;
    loopbackSize_ = 0;
    return -1;
  }
  loopbackSamples_ = nSamples;
  loopbackSize_ = static_cast<uint32_t>(size);
  memcpy(loopbackBuffer_, audioBuffer, loopbackSize_);
  return 0;
}

int32_t AudioDeviceBuffer::DeliverLoopbackData() {
  CriticalSectionScoped lockCb(&critSectCb_);
  uint32_t frames, rate;
  uint8_t bytesPerFrame, channels;
  {
    CriticalSectionScoped lock(&critSect_);
    frames = loopbackSamples_;
    rate = loopbackSampleRate_;
    bytesPerFrame = loopbackBytesPerSample_;
    channels = loopbackChannels_;
  }
  if (rate == 0 || frames == 0 || bytesPerFrame == 0 || channels == 0) return -1;
  if (ptrCbAudioTransport_ == nullptr) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to deliver loopback data (AudioTransport does not exist)");
    return 0;
  }
  ptrCbAudioTransport_->LoopbackDataIsAvailable(loopbackBuffer_, frames, bytesPerFrame, channels,
                                                rate);
  return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples) {
  uint32_t rate;
  uint8_t bytesPerFrame, channels;
  {
    CriticalSectionScoped lock(&critSect_);
    if (playBytesPerSample_ == 0 || playSampleRate_ == 0 || playChannels_ == 0) return -1;
    playSamples_ = nSamples;
    const uint64_t size = static_cast<uint64_t>(nSamples) * playBytesPerSample_;
    // The oversize stays recorded so that the next GetPlayoutData refuses too.
    playSize_ = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    if (playSize_ > kMaxBufferSizeBytes) return -1;
    rate = playSampleRate_;
    bytesPerFrame = playBytesPerSample_;
    channels = playChannels_;
  }
  CriticalSectionScoped lockCb(&critSectCb_);
  uint32_t nSamplesOut = 0;
  int32_t res = 0;
  if (ptrCbAudioTransport_ != nullptr) {
    res = ptrCbAudioTransport_->NeedMorePlayData(nSamples, bytesPerFrame, channels, rate,
                                                 playBuffer_, nSamplesOut);
    playoutCount_++;
    if (res != 0) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "NeedMorePlayData() failed");
    }
  } else {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
               "failed to feed data to playout (AudioTransport does not exist)");
  }
  // What the transport did not write is silence: left as it was, the last
  // block would be played again and again as a buzz.
  CriticalSectionScoped lock(&critSect_);
  uint32_t valid = (ptrCbAudioTransport_ != nullptr && res == 0) ? nSamplesOut : 0;
  if (valid > nSamples) valid = nSamples;
  const uint32_t validBytes = valid * bytesPerFrame;
  const uint32_t totalBytes = nSamples * bytesPerFrame;
  if (validBytes < totalBytes) memset(playBuffer_ + validBytes, 0, totalBytes - validBytes);
  return static_cast<int32_t>(nSamplesOut);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
  CriticalSectionScoped lock(&critSect_);
  if (playSize_ > kMaxBufferSizeBytes) {
    Trace::Add(kTraceError, kTraceUtility, id_,
               "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
               static_cast<int>(playSize_));
    return -1;
  }
  memcpy(audioBuffer, playBuffer_, playSize_);
  if (playFile_.Open()) playFile_.Write(playBuffer_, static_cast<int>(playSize_));
  return static_cast<int32_t>(playSamples_);
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char fileName[kAdmMaxFileNameSize]) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StartInputFileRecording");
  CriticalSectionScoped lock(&critSect_);
  recFile_.Flush();
  recFile_.CloseFile();
  return recFile_.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StopInputFileRecording");
  CriticalSectionScoped lock(&critSect_);
  recFile_.Flush();
  recFile_.CloseFile();
  return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char fileName[kAdmMaxFileNameSize]) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StartOutputFileRecording");
  CriticalSectionScoped lock(&critSect_);
  playFile_.Flush();
  playFile_.CloseFile();
  return playFile_.OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "StopOutputFileRecording");
  CriticalSectionScoped lock(&critSect_);
  playFile_.Flush();
  playFile_.CloseFile();
  return 0;
}

uint32_t AudioDeviceBuffer::GetRecordCount() const { return recordCount_; }
uint32_t AudioDeviceBuffer::GetPlayoutCount() const { return playoutCount_; }

}  // namespace TavixRTC
