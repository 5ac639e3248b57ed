#include "voice_engine/mixing/files/farend_file.h"

#include <algorithm>

#include "common_audio/audio_frame/audio_frame.h"
#include "common_audio/include/audio_util.h"
#include "common_audio/resampler/include/simple_resampler.h"
#include "system_wrappers/interface/config.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/mixing/files/audio_file_utility.h"

namespace TavixRTC {

namespace {

std::mutex& StateLock() {
  static std::mutex lock;
  return lock;
}

AudioFileStateStruct& State() {
  static AudioFileStateStruct state;
  return state;
}

int16_t ScaleRounded(int16_t sample, float volume) {
  const float v = sample * volume;
  if (v > 0) return v >= 32766.5f ? 32767 : static_cast<int16_t>(static_cast<int>(v + 0.5f));
  return v <= -32767.5f ? -32768 : static_cast<int16_t>(static_cast<int>(v - 0.5f));
}

constexpr size_t kInitialConversion = 960;

}  // namespace

AudioFileStateStruct GetAudioFileMixingState() {
  std::lock_guard<std::mutex> lock(StateLock());
  return State();
}

void SetAudioFileMixingState(const AudioFileStateStruct& state) {
  std::lock_guard<std::mutex> lock(StateLock());
  State() = state;
}

int FarendFileSource::Start(const char* path, int cycles, bool to_far_end, bool replace) {
  if (path == nullptr || AudioFileUtility::CheckFileProtocol(path, "http")) return -1;
  {
    std::lock_guard<std::mutex> lock(StateLock());
    State().path = path;
    State().cycles = cycles;
    State().to_far_end = to_far_end;
    State().replace = replace;
    State().position = 0;
  }
  if (reader_) reader_->AudioFileClose();
  reader_.reset(new AudioFileReaderMac());
  if (!reader_->AudioFileOpen(path)) {
    reader_.reset();
    return -1;
  }
  playing_ = true;
  read_buffer_.assign(static_cast<size_t>(std::max(reader_->AudioFile10msSize(), 1)), 0);
  converted_.assign(std::max(converted_.size(), kInitialConversion), 0);
  resampler_.reset(new PushResampler());
  mix_ = !replace;
  replace_ = replace;
  loop_forever_ = cycles == -1;
  cycles_ = cycles;
  to_far_end_ = to_far_end;
  played_ms_ = 0;
  length_ms_ = reader_->AudioFileLengthMs();
  return static_cast<int>(length_ms_);
}

int FarendFileSource::Stop() {
  if (reader_) reader_->AudioFileClose();
  paused_ = false;
  playing_ = false;
  return 0;
}

int FarendFileSource::SetPositionMs(int ms) {
  if (!reader_) return -1;
  const int clamped = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(ms, length_ms_)));
  reader_->SeekToPositionMillisecond(clamped);
  played_ms_ = clamped;
  return 0;
}

int FarendFileSource::GetPositionMs() { return reader_ ? reader_->GetCurrentPositionMillisecond() : -1; }

int FarendFileSource::StoreState() {
  if (!reader_) return 0;
  std::lock_guard<std::mutex> lock(StateLock());
  State().position = reader_->GetAudioFileCurrentPosition();
  State().played_ms = static_cast<uint32_t>(played_ms_);
  State().paused = paused_;
  return 0;
}

int FarendFileSource::RestoreState() {
  const AudioFileStateStruct s = GetAudioFileMixingState();
  if (s.position == 0) return 0;
  paused_ = s.paused;
  Start(s.path.c_str(), s.cycles, s.to_far_end, s.replace);
  if (reader_) reader_->SetAudioFileCurrentPosition(s.position);
  played_ms_ = static_cast<int>(s.played_ms);
  return 0;
}

bool FarendFileSource::Mix(AudioFrame& mix, int mode, AudioProcessing* capture) {
  if (!reader_ || !playing_ || paused_) return false;
  const int channels = reader_->AudioFileChannels();
  const int size = reader_->AudioFile10msSize();
  const int rate = reader_->AudioFileSampleRate();
  if (!Simple_Resampler::CheckMixParameterValidity(static_cast<unsigned>(rate),
                                                   static_cast<unsigned>(channels),
                                                   static_cast<unsigned>(size)))
    return false;
  played_ms_ += 10;
  const bool ok = reader_->AudioFileRead(read_buffer_.data());
  for (int16_t& v : read_buffer_) v = ScaleRounded(v, volume_);
  const int frame_room = AudioFrame::kMaxFrameSamples;
  const size_t need = static_cast<size_t>(std::max(mix.SampleCount(), frame_room));
  if (converted_.size() < need) converted_.assign(need, 0);
  const int n = Simple_Resampler::ProcessResample(
      read_buffer_.data(), size / channels, static_cast<int8_t>(channels), rate, converted_.data(), 0,
      static_cast<int8_t>(mix.num_channels_), mix.sample_rate_hz_, *resampler_);
  if (n < 0)
    Trace::Add(kTraceStateInfo, kTraceVoice, -1, "[Mixing], MixAudioFileOnFarend(), resample error");
  if (to_far_end_ && capture) {
    const FileMixMode file_mode = mix_ ? kFileMix : kFileReplace;
    if (mix.sample_rate_hz_ == capture->sample_rate_hz() &&
        mix.num_channels_ == capture->num_output_channels()) {
      capture->PushAudioPacket(converted_.data(), mix.length_per_channel_, mix.num_channels_,
                               mix.sample_rate_hz_, file_mode);
    } else {
      capture->PushAudioPacket(read_buffer_.data(), size / channels, channels, rate, file_mode);
    }
  }
  const size_t count = static_cast<size_t>(mix.SampleCount());
  if (mode == 1) {
    SaturateAddS16(mix.samples_, converted_.data(), count);
  } else {
    std::copy(converted_.begin(), converted_.begin() + static_cast<long>(count), mix.samples_);
  }
  if (ok) return playing_;
  if (!loop_forever_) {
    const int was = cycles_;
    cycles_--;
    if (was < 2) {
      reader_->AudioFileClose();
      playing_ = false;
      finished_ = true;
      return false;
    }
  }
  int magic = 0;
  const bool fresh = config_ && config_->Context() && config_->Context()->parameter_collection() &&
                     config_->Context()->parameter_collection()->GetInt("che.audio.magicId", &magic) &&
                     (magic == 93 || magic == 1);
  if (fresh) {
    const std::string path = GetAudioFileMixingState().path;
    Start(path.c_str(), loop_forever_ ? -1 : cycles_, to_far_end_, replace_);
  } else {
    reader_->AudioFileRewind();
    played_ms_ = 0;
  }
  return playing_;
}

}  // namespace TavixRTC
