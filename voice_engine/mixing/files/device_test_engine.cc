#include "voice_engine/mixing/files/device_test_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common_audio/resampler/include/simple_resampler.h"
#include "modules/audio_processing/compressor.h"
#include "voice_engine/mixing/files/audio_file_utility.h"

namespace TavixRTC {

// In a unit of its own: the device and processing headers both declare the
// routing mode, with different underlying types.
void PrepareProcessingForIntro(AudioProcessing* apm);

ChEBaseTestImpl::ChEBaseTestImpl(AudioProcessing* apm) : apm_(apm), playout_(kPlayoutBlock, 0) {}
ChEBaseTestImpl::~ChEBaseTestImpl() {
  if (intro_writer_) intro_writer_->AudioFileClose();
}

void ChEBaseTestImpl::SetLevelStatistics(ChENetJitter* sink) {
  std::lock_guard<std::mutex> lock(lock_);
  sink_ = sink;
}

void ChEBaseTestImpl::SetReportInterval(int ms) {
  std::lock_guard<std::mutex> lock(lock_);
  interval_ = static_cast<uint32_t>(ms / 10);
}

int ChEBaseTestImpl::OpenPlayoutFile(const char* file) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!playout_reader_) playout_reader_.reset(new AudioFileReaderMac());
  if (!file || !playout_reader_->AudioFileOpen(file)) return 1;
  // A block beyond the playout buffer would be read past it.
  if (playout_reader_->AudioFile10msSize() > kPlayoutBlock) {
    playout_reader_->AudioFileClose();
    playout_reader_.reset();
    return 1;
  }
  playout_.assign(kPlayoutBlock, 0);
  mode_ = 0;
  return 0;
}

void ChEBaseTestImpl::ClosePlayoutFile() {
  std::lock_guard<std::mutex> lock(lock_);
  if (playout_reader_) playout_reader_->AudioFileClose();
  playout_reader_.reset();
}

int ChEBaseTestImpl::StartMeetingDecode(const char* file, int decodeRate) {
  std::lock_guard<std::mutex> lock(lock_);
  if (file == nullptr) return kNoFileName;
  FILE* f = std::fopen(file, "rb");
  if (!f) return -1;
  char head[5] = {0};
  const size_t got = std::fread(head, 1, 5, f);
  std::fclose(f);
  // No AMR reader exists here.
  if (got == 5 && std::memcmp(head, "#!AMR", 5) == 0) return -1;
  if (!decode_reader_) decode_reader_.reset(new AudioFileReaderG7221c());
  decode_reader_->SetFileDecodeRate(decodeRate);
  if (!decode_reader_->AudioFileOpen(file)) {
    decode_reader_.reset();
    return -1;
  }
  playout_.assign(kPlayoutBlock, 0);
  decode_buffer_.assign(AudioFileReaderG7221c::kFrameSamples, 0);
  decoded_waiting_ = 0;
  mode_ = 1;
  return 0;
}

void ChEBaseTestImpl::StopMeetingDecode() {
  std::lock_guard<std::mutex> lock(lock_);
  if (decode_reader_) decode_reader_->AudioFileClose();
  decode_reader_.reset();
}

int32_t ChEBaseTestImpl::NeedMorePlayData(const uint32_t nSamples, const uint8_t nBytesPerSample,
                                          const uint8_t nChannels, const uint32_t samplesPerSec,
                                          void* samples, uint32_t& nSamplesOut) {
  std::lock_guard<std::mutex> lock(lock_);
  int16_t* out = static_cast<int16_t*>(samples);
  const int channels = nChannels == 2 ? 2 : 1;
  if (mode_ == 1 && !decode_reader_) {
    std::memset(samples, 0, static_cast<size_t>(nSamples) * nBytesPerSample);
    return 0;
  }
  AudioFrame converted;
  if (mode_ == 1) {
    const int block = decode_reader_->AudioFileSampleRate() / 100;
    // The playout buffer holds one block plus one decoded frame.
    if (static_cast<int>(playout_.size()) < block + AudioFileReaderG7221c::kFrameSamples)
      playout_.resize(static_cast<size_t>(block + AudioFileReaderG7221c::kFrameSamples));
    while (decoded_waiting_ < block) {
      int count = 0;
      if (!decode_reader_->AudioFileRead(decode_buffer_.data(), count)) {
        decode_reader_->AudioFileClose();
        decode_reader_.reset();
        return 0;
      }
      count = std::min(count, static_cast<int>(playout_.size()) - decoded_waiting_);
      std::copy(decode_buffer_.begin(), decode_buffer_.begin() + count, playout_.begin() + decoded_waiting_);
      decoded_waiting_ += count;
    }
    const int n = Simple_Resampler::ProcessResample(playout_.data(), block, 1,
                                                    decode_reader_->AudioFileSampleRate(),
                                                    converted.samples_, 0, static_cast<int8_t>(channels),
                                                    static_cast<int>(samplesPerSec), playout_resampler_);
    if (n < 0) return -1;
    std::move(playout_.begin() + block, playout_.begin() + decoded_waiting_, playout_.begin());
    decoded_waiting_ -= block;
    const uint32_t copy = std::min<uint32_t>(nSamples, static_cast<uint32_t>(n));
    std::memcpy(out, converted.samples_, sizeof(int16_t) * copy * static_cast<uint32_t>(channels));
    nSamplesOut = copy;
    return 0;
  }
  if (playout_reader_) {
    const bool ok = playout_reader_->AudioFileRead(playout_.data());
    const int n = Simple_Resampler::ProcessResample(
        playout_.data(), playout_reader_->AudioFileSampleRate() / 100,
        static_cast<int8_t>(playout_reader_->AudioFileChannels()),
        playout_reader_->AudioFileSampleRate(), converted.samples_, 0,
        static_cast<int8_t>(channels), static_cast<int>(samplesPerSec), playout_resampler_);
    if (!ok) playout_reader_->AudioFileRewind();
    if (n < 0) return -1;
    const uint32_t copy = std::min<uint32_t>(nSamples, static_cast<uint32_t>(n));
    std::memcpy(out, converted.samples_, sizeof(int16_t) * copy * static_cast<uint32_t>(channels));
    nSamplesOut = copy;
  }
  return 0;
}

int32_t ChEBaseTestImpl::RecordedDataIsAvailable(const void* samples, const uint32_t nSamples,
                                                 const uint8_t nBytesPerSample,
                                                 const uint8_t nChannels,
                                                 const uint32_t samplesPerSec, const uint32_t,
                                                 const int32_t, const uint32_t, const bool,
                                                 uint32_t&) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!samples) return -1;
  if (!intro_active_) {
    // The level frame holds one frame's worth at most.
    const size_t bytes = std::min<size_t>(static_cast<size_t>(nSamples) * nBytesPerSample,
                                          sizeof(int16_t) * AudioFrame::kMaxFrameSamples);
    std::memcpy(level_frame_.samples_, samples, bytes);
    level_frame_.num_channels_ = nChannels;
    level_frame_.length_per_channel_ =
        static_cast<int32_t>(bytes / sizeof(int16_t) / std::max<uint8_t>(nChannels, 1));
    meter_.ComputeLevel(level_frame_);
    level_ = (84 * meter_.Level() + 7 * level_) / 10;
    // A level every interval blocks (100 ms: every 10th block; 0: every
    // block), the block just measured counted in.
    if (++counter_ >= interval_) {
      int speaker[2] = {-1, level_};
      if (sink_) sink_->GetSpeakersReport(speaker, 1, level_);
      counter_ = 0;
    }
    return 0;
  }
  const int block = intro_rate_ / 100;
  const int capacity = 10 * intro_rate_;
  if (intro_fill_ + block > capacity) return 0;
  AudioFrame converted;
  const int n = Simple_Resampler::ProcessResample(
      static_cast<int16_t*>(const_cast<void*>(samples)), static_cast<int>(nSamples),
      static_cast<int8_t>(nChannels), static_cast<int>(samplesPerSec), converted.samples_, 0, 1,
      intro_rate_, *intro_resampler_);
  if (n < 0) return -1;
  // Advance by what the resampler gave, within the room left.
  const int take = std::min(n, capacity - intro_fill_);
  std::copy(converted.samples_, converted.samples_ + take, intro_.begin() + intro_fill_);
  intro_fill_ += take;
  return 0;
}

int ChEBaseTestImpl::StartRecordIntro(const char* file, int, int durationMs) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!file) return -1;
  if (!intro_writer_) {
    // Every intro, direct (8 or 16 kHz asked) or not, is a 32 kHz frame file.
    intro_writer_.reset(new AudioFileWriterG7221c());
    intro_writer_->SetFileEncodeRate(48000);
    intro_rate_ = 32000;
  }
  intro_blocks_ = durationMs / 10;
  const std::string name = AudioFileUtility::ToLowerFileExtension(file);
  if (!intro_writer_->AudioFileOpen(name.c_str(), static_cast<unsigned>(intro_rate_), 1)) return -1;
  intro_writer_->SetFileEncodeRate(48000);
  if (intro_.empty()) intro_.assign(static_cast<size_t>(10 * intro_rate_), 0);
  intro_resampler_.reset(new PushResampler());
  intro_fill_ = 0;
  intro_active_ = true;
  if (apm_) PrepareProcessingForIntro(apm_);
  return 0;
}

int ChEBaseTestImpl::StopRecordIntro() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!intro_active_ && intro_fill_ == 0) return 0;
  intro_active_ = false;
  float envelope = 0, sum = 0;
  int count = 0;
  for (int i = 0; i < intro_fill_; i++) {
    const float a = std::fabs(static_cast<float>(intro_[static_cast<size_t>(i)]));
    const float c = a > envelope ? 0.99f : 0.9999f;
    envelope = (1 - c) * a + c * envelope;
    if (envelope > 0.05f) {
      sum += envelope;
      count++;
    }
  }
  // Nothing above 0.05 (silence): written as it is, with no ratio to take.
  if (!compressor_ && count > 0) {
    const float level = sum / static_cast<float>(count) / 32767 * 1.5f;
    compressor_.reset(new Compressor(0.6f / level, 0));
  }
  const int block = intro_rate_ / 100;
  for (int at = 0; at + block <= intro_fill_; at += block) {
    int16_t* samples = intro_.data() + at;
    if (compressor_ && count > 0) compressor_->ProcessBlock(samples, block, 1);
    intro_writer_->AudioFileWrite(samples);
  }
  intro_writer_->AudioFileClose();
  intro_fill_ = 0;
  return 0;
}

}  // namespace TavixRTC
