#include "voice_engine/mixing/files/raw_audio_handler.h"

#include <cstring>

#include "common_audio/resampler/include/simple_resampler.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr unsigned kFifoSamples = 2048;
}  // namespace

RawAudioHandler::RawAudioHandler()
    : outgoing_(kFifoSamples),
      incoming_(kFifoSamples),
      scratch_(AudioFrame::kMaxFrameSamples, 0),
      handed_(AudioFrame::kMaxFrameSamples, 0) {}

RawAudioHandler::~RawAudioHandler() = default;

bool RawAudioHandler::CheckRawAudioDataFormat(const AudioFrame& frame) {
  if (sample_rate_ == -1) sample_rate_ = frame.sample_rate_hz_;
  if (channels_ == -1) channels_ = frame.num_channels_;
  if (sample_rate_ < 100 || channels_ < 1 || channels_ > 2) return false;
  if (required_samples_ == -1) {
    required_samples_ = Block();
    return true;
  }
  // The observer writes the block into the frame's own array in write mode:
  // more than the frame holds would run past it.
  return required_samples_ >= Block() && required_samples_ <= AudioFrame::kMaxFrameSamples;
}

bool RawAudioHandler::PushOutgoing(const AudioFrame& frame) {
  if (SameFormat(frame)) {
    outgoing_.Push(frame.samples_, frame.SampleCount());
    return true;
  }
  if (!to_observer_) to_observer_.reset(new PushResampler());
  const int n = Simple_Resampler::ProcessResample(
      const_cast<int16_t*>(frame.samples_), frame.length_per_channel_,
      static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_, scratch_.data(), 0,
      static_cast<int8_t>(channels_), sample_rate_, *to_observer_);
  if (n < 0) return false;
  outgoing_.Push(scratch_.data(), Block());
  return true;
}

int RawAudioHandler::CallObserver(RawFrame& raw, int16_t* samples, Call call) {
  raw.samples = required_samples_ / channels_;
  raw.channels = channels_;
  raw.samplesPerSec = sample_rate_;
  raw.buffer = samples;
  tavix::media::IAudioFrameObserver* observer = ExternalAudioFrameObserver.load();
  static const char* const kNames[] = {"onRecordAudioFrame", "onPlaybackAudioFrame",
                                       "onMixedAudioFrame"};
  if (!observer) {
    Trace::Add(kTraceWarning, kTraceVoice, -1, "%s: ExternalAudioFrameObserver is nullptr",
               kNames[call]);
    return -1;
  }
  bool accepted = false;
  switch (call) {
    case kCaptured:
      accepted = observer->onRecordAudioFrame(raw);
      break;
    case kPlayed:
      accepted = observer->onPlaybackAudioFrame(raw);
      break;
    case kMixed:
      accepted = observer->onMixedAudioFrame(raw);
      break;
  }
  return accepted ? 1 : 0;
}

void RawAudioHandler::PopIncoming(AudioFrame& frame) {
  if (SameFormat(frame)) {
    incoming_.Pop(frame.samples_, frame.SampleCount());
    return;
  }
  incoming_.Pop(scratch_.data(), Block());
  if (!from_observer_) from_observer_.reset(new PushResampler());
  const int n = Simple_Resampler::ProcessResample(
      scratch_.data(), sample_rate_ / 100, static_cast<int8_t>(channels_), sample_rate_,
      frame.samples_, 0, static_cast<int8_t>(frame.num_channels_), frame.sample_rate_hz_,
      *from_observer_);
  if (n < 0) std::memset(frame.samples_, 0, sizeof(int16_t) * static_cast<size_t>(frame.SampleCount()));
}

bool RawAudioHandler::ProcessRawAudioDataRead(RawFrame& raw, AudioFrame& frame, bool captured) {
  if (!PushOutgoing(frame) || !outgoing_.dataAvailable(static_cast<unsigned>(required_samples_)))
    return false;
  outgoing_.Pop(handed_.data(), required_samples_);
  return CallObserver(raw, handed_.data(), captured ? kCaptured : kPlayed) != 1;
}

bool RawAudioHandler::ProcessRawAudioDataWrite(RawFrame& raw, AudioFrame& frame, bool captured) {
  if (!incoming_.dataAvailable(static_cast<unsigned>(Block()))) {
    // The observer writes into a block of our own, so that one refusing the
    // block (after writing or not) leaves the frame as it was.
    if (CallObserver(raw, handed_.data(), captured ? kCaptured : kPlayed) != 1) return true;
    incoming_.Push(handed_.data(), required_samples_);
  }
  PopIncoming(frame);
  return false;
}

bool RawAudioHandler::ProcessRawAudioDataReadWrite(RawFrame& raw, AudioFrame& frame,
                                                   bool captured) {
  if (PushOutgoing(frame) && outgoing_.dataAvailable(static_cast<unsigned>(required_samples_))) {
    outgoing_.Pop(handed_.data(), required_samples_);
    if (CallObserver(raw, handed_.data(), captured ? kCaptured : kPlayed) != 1) return true;
    incoming_.Push(handed_.data(), required_samples_);
  }
  if (incoming_.dataAvailable(static_cast<unsigned>(Block()))) {
    PopIncoming(frame);
  } else {
    // Silent while the first answer is on its way.
    std::memset(frame.samples_, 0, sizeof(int16_t) * static_cast<size_t>(frame.SampleCount()));
  }
  return false;
}

bool RawAudioHandler::ProcessMixedRawAudioData(RawFrame& raw, const int16_t* samples, int rate,
                                               int count) {
  if (samples == nullptr || count < 0) return false;
  if (rate != sample_rate_ || channels_ != 1) {
    if (!to_observer_) to_observer_.reset(new PushResampler());
    const int n = Simple_Resampler::ProcessResample(const_cast<int16_t*>(samples), rate / 100, 1,
                                                    rate, scratch_.data(), 0,
                                                    static_cast<int8_t>(channels_), sample_rate_,
                                                    *to_observer_);
    if (n < 0) return false;
    outgoing_.Push(scratch_.data(), Block());
  } else {
    outgoing_.Push(samples, count);
  }
  if (!outgoing_.dataAvailable(static_cast<unsigned>(required_samples_))) return false;
  outgoing_.Pop(handed_.data(), required_samples_);
  return CallObserver(raw, handed_.data(), kMixed) != 1;
}

}  // namespace TavixRTC
