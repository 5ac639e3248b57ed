#include "modules/audio_coding/netjitter/netjitter_context.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/include/signal_processing_library.h"

namespace TavixRTC {

namespace {

bool IsAacPayloadType(int payload_type) {
  return payload_type == 74 || payload_type == 75 || payload_type == 77 || payload_type == 78 ||
         payload_type == 79;
}

}  // namespace

NetJitterContext::NetJitterContext(int fs_hz, DecoderDatabase* decoder_database,
                                   int background_noise_mode, TimeStretchStatistics* statistics)
    : last_mode(kModeNormal),
      decoder_frame_length(0),
      last_payload_type(255),
      fs_hz_(fs_hz),
      fs_mult_(fs_hz / 8000),
      output_size_samples_(0),
      decoder_database_(decoder_database),
      background_noise_mode_(background_noise_mode),
      statistics_(statistics) {
  TavixRtcSpl_Init();
  SetSampleRateAndChannels(fs_hz, 1);
  local_cng_.Init();
}

NetJitterContext::~NetJitterContext() {}

void NetJitterContext::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  fs_hz_ = fs_hz;
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = static_cast<size_t>(80 * fs_mult_);
  decoder_frame_length = static_cast<size_t>(160 * fs_mult_);
  last_mode = kModeNormal;
  mute_factor_array.assign(channels > 0 ? channels : 1, 16384);
  vad_.Init(fs_hz);
  algorithm_buffer_.reset(new AudioMultiVector(channels));
  sync_buffer_.reset(new SyncBuffer(channels, static_cast<size_t>(11520 * fs_mult_)));
  background_noise_.reset(new BackgroundNoise(channels));
  background_noise_->set_mode(background_noise_mode_);
  random_vector_.Reset();
  expand_.reset(ExpandFactory().Create(background_noise_.get(), sync_buffer_.get(),
                                       &random_vector_, fs_hz, channels));
  merge_.reset(new Merge(fs_hz, channels, expand_.get(), sync_buffer_.get()));
  sync_buffer_->set_next_index(sync_buffer_->Size() - expand_->overlap_length());
  normal_.reset(new Normal(fs_hz, decoder_database_, *background_noise_, expand_.get()));
  accelerate_.reset(AccelerateFactory().Create(fs_hz, channels, *background_noise_));
  preemptive_expand_.reset(PreemptiveExpandFactory().Create(
      fs_hz, channels, *background_noise_, static_cast<int>(expand_->overlap_length())));
  comfort_noise_.reset(new ComfortNoise(fs_hz, decoder_database_, sync_buffer_.get()));
  quiet_samples_ = 0;
  quiet_noise_samples_ = 0;
}

void NetJitterContext::CountQuiet(size_t decoded_length) {
  if (decoded_length == 0) return;
  const size_t n = decoded_length / algorithm_buffer_->Channels();
  if (vad_.silence_state() != 0) {
    quiet_samples_ += n;
  } else {
    quiet_samples_ = 0;
    quiet_noise_samples_ = 0;
  }
}

int NetJitterContext::DoNormal(const int16_t* decoded, size_t decoded_length,
                               AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  normal_->Process(decoded, decoded_length, last_mode, mute_factor_array.data(),
                   algorithm_buffer_.get());
  if (decoded_length != 0) last_mode = kModeNormal;
  if (speech_type == AudioDecoder::kComfortNoise ||
      (last_mode == kModeCodecInternalCng && decoded_length == 0))
    last_mode = kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_.Reset();
  return 0;
}

int NetJitterContext::DoMerge(int16_t* decoded, size_t decoded_length,
                              AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  merge_->Process(decoded, decoded_length, mute_factor_array.data(), algorithm_buffer_.get());
  last_mode = speech_type == AudioDecoder::kComfortNoise ? kModeCodecInternalCng : kModeMerge;
  expand_->Reset();
  if (!play_dtmf) dtmf_tone_generator_.Reset();
  return 0;
}

int NetJitterContext::DoExpand(bool play_dtmf) {
  const int overlap = static_cast<int>(expand_->overlap_length());
  while (static_cast<int>(sync_buffer_->FutureLength()) - overlap <
         static_cast<int>(output_size_samples_)) {
    algorithm_buffer_->Clear();
    const int return_value = expand_->Process(algorithm_buffer_.get());
    local_cng_.AddCN(algorithm_buffer_->Size(), expand_->overlap_length(),
                     algorithm_buffer_.get(), sync_buffer_.get());
    last_mode = kModeExpand;
    if (return_value < 0) return return_value;
    sync_buffer_->PushBack(*algorithm_buffer_);
    algorithm_buffer_->Clear();
  }
  if (!play_dtmf) dtmf_tone_generator_.Reset();
  return 0;
}

size_t NetJitterContext::Borrow(int16_t* decoded, size_t* decoded_length) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t n = *decoded_length / channels;
  const size_t required = static_cast<size_t>(240 * fs_mult_);
  if (n >= required) return 0;
  const size_t borrowed = required - n;
  std::memmove(&decoded[borrowed * channels], decoded, *decoded_length * sizeof(int16_t));
  sync_buffer_->ReadInterleavedFromEnd(borrowed, decoded);
  *decoded_length = required * channels;
  return borrowed;
}

void NetJitterContext::FinishStretch(AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  if (speech_type == AudioDecoder::kComfortNoise) last_mode = kModeCodecInternalCng;
  if (!play_dtmf) dtmf_tone_generator_.Reset();
  expand_->Reset();
}

int NetJitterContext::DoAccelerate(int16_t* decoded, size_t decoded_length,
                                   AudioDecoder::SpeechType speech_type, bool play_dtmf) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t n = decoded_length / channels;
  if (vad_.silence_state() == 2 && n >= decoder_frame_length) {
    // Through silence: keep a short piece and drop the rest. Computed signed: the
    // future may already be longer than one block plus the overlap.
    const int64_t wanted = static_cast<int64_t>(expand_->overlap_length()) -
                           static_cast<int64_t>(sync_buffer_->FutureLength()) +
                           static_cast<int64_t>(output_size_samples_);
    const size_t keep = std::min<size_t>(
        n, static_cast<size_t>(std::max<int64_t>(20 * fs_mult_, wanted)));
    algorithm_buffer_->PushBackInterleaved(decoded, keep * channels);
    AudioMultiVector temp(channels);
    temp.PushBackInterleaved(&decoded[(n - keep) * channels], keep * channels);
    algorithm_buffer_->CrossFade(temp, keep);
    if (statistics_) statistics_->AcceleratedSamples(static_cast<int>(n - keep));
    last_mode = kModeAccelerateLowEnergy;
  } else {
    size_t borrowed = Borrow(decoded, &decoded_length);
    accelerate_->SetCorrelationThreshold(TimeStretch::kCorrelationThreshold);
    int16_t samples_removed = 0;
    const TimeStretch::ReturnCodes ret =
        accelerate_->Process(decoded, decoded_length, algorithm_buffer_.get(), &samples_removed);
    if (statistics_) statistics_->AcceleratedSamples(samples_removed);
    switch (ret) {
      case TimeStretch::kSuccess:
        last_mode = kModeAccelerateSuccess;
        break;
      case TimeStretch::kSuccessLowEnergy:
        last_mode = kModeAccelerateLowEnergy;
        break;
      case TimeStretch::kNoStretch:
        last_mode = kModeAccelerateFail;
        break;
      case TimeStretch::kError:
        last_mode = kModeAccelerateFail;
        return kAccelerateError;
    }
    if (borrowed > 0) {
      const size_t length = algorithm_buffer_->Size();
      if (borrowed <= length) {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed,
                                     sync_buffer_->Size() - borrowed);
      } else {
        sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, length, sync_buffer_->Size() - borrowed);
        sync_buffer_->PushFrontZeros(borrowed - length);
        borrowed = length;
      }
      algorithm_buffer_->PopFront(borrowed);
    }
  }
  FinishStretch(speech_type, play_dtmf);
  return 0;
}

int NetJitterContext::DoPreemptiveExpand(int16_t* decoded, size_t decoded_length,
                                         AudioDecoder::SpeechType speech_type, bool play_dtmf,
                                         int packets_below_target) {
  const size_t channels = algorithm_buffer_->Channels();
  const size_t n = decoded_length / channels;
  // The noise goes only into quiet that has lasted longer than a stop, and
  // at most kMaxPauseGrowthMs of it into one pause: put in at every hold-off
  // while the detector called the audio quiet, 40 ms each time, it made a
  // 50 ms stop between two syllables 120 ms of silence just after a rise of
  // the minimum delay, when the buffer lay far below its new target, and a
  // pause 160 ms longer. The rest grows by the pitch-period method below.
  const bool pause = quiet_samples_ > static_cast<size_t>(kLongestStopMs * fs_hz_ / 1000);
  const size_t most_noise = static_cast<size_t>(kMaxPauseGrowthMs * fs_hz_ / 1000);
  const size_t fade = std::min(decoded_length, static_cast<size_t>(20 * fs_mult_));
  const size_t target = std::min(
      static_cast<size_t>(std::max(std::min(packets_below_target, 2), 0)) * decoder_frame_length,
      most_noise - std::min(most_noise, quiet_noise_samples_));
  const size_t blocks = output_size_samples_ > 0 ? (target + fade) / output_size_samples_ : 0;
  if (!IsAacPayloadType(last_payload_type) && n >= 81 && packets_below_target >= 2 &&
      vad_.silence_state() != 0 && pause && blocks > 0 && channels == 1) {
    local_cng_.Reset();
    bool failed = false;
    for (size_t b = 0; b < blocks && !failed; ++b) {
      const size_t overlap =
          std::min(static_cast<size_t>(20 * fs_mult_), sync_buffer_->FutureLength());
      if (local_cng_.GenerateCN(output_size_samples_, overlap, algorithm_buffer_.get(),
                                sync_buffer_.get()) != 0) {
        failed = true;
        break;
      }
      sync_buffer_->PushBack(*algorithm_buffer_);
      algorithm_buffer_->Clear();
    }
    if (!failed) {
      // The decoded block fades in onto the inserted noise; the sync buffer
      // keeps its length, so history is dropped from its front.
      AudioMultiVector tail(1);
      std::vector<int16_t> last(fade);
      sync_buffer_->ReadInterleavedFromEnd(fade, last.data());
      tail.PushBackInterleaved(last.data(), fade);
      AudioMultiVector block(1);
      block.PushBackInterleaved(decoded, decoded_length);
      tail.CrossFade(block, fade);
      sync_buffer_->ReplaceAtIndex(tail, fade, sync_buffer_->Size() - fade);
      tail.PopFront(fade);
      sync_buffer_->PushBack(tail);
      quiet_noise_samples_ += blocks * output_size_samples_ - fade;
      if (statistics_)
        statistics_->PreemptiveExpandedSamples(
            static_cast<int>(blocks * output_size_samples_) - static_cast<int>(fade));
      last_mode = kModePreemptiveExpandLowEnergy;
      FinishStretch(speech_type, play_dtmf);
      return 0;
    }
    algorithm_buffer_->Clear();
  }

  const size_t future = sync_buffer_->FutureLength();
  const size_t borrowed = Borrow(decoded, &decoded_length);
  const int old_data = borrowed > future ? static_cast<int>(borrowed - future) : 0;
  int16_t samples_added = 0;
  const TimeStretch::ReturnCodes ret = preemptive_expand_->Process(
      decoded, static_cast<int>(decoded_length), old_data, algorithm_buffer_.get(),
      &samples_added);
  if (statistics_) statistics_->PreemptiveExpandedSamples(samples_added);
  switch (ret) {
    case TimeStretch::kSuccess:
      last_mode = kModePreemptiveExpandSuccess;
      break;
    case TimeStretch::kSuccessLowEnergy:
      last_mode = kModePreemptiveExpandLowEnergy;
      break;
    case TimeStretch::kNoStretch:
      last_mode = kModePreemptiveExpandFail;
      break;
    case TimeStretch::kError:
      last_mode = kModePreemptiveExpandFail;
      return kPreemptiveExpandError;
  }
  if (borrowed > 0) {
    sync_buffer_->ReplaceAtIndex(*algorithm_buffer_, borrowed, sync_buffer_->Size() - borrowed);
    algorithm_buffer_->PopFront(borrowed);
  }
  FinishStretch(speech_type, play_dtmf);
  return 0;
}

size_t NetJitterContext::PlayOut(int16_t* output) {
  sync_buffer_->PushBack(*algorithm_buffer_);
  algorithm_buffer_->Clear();
  const size_t samples = sync_buffer_->GetNextAudioInterleaved(output_size_samples_, output);
  const size_t overlap = expand_->overlap_length();
  if (sync_buffer_->FutureLength() < overlap) {
    sync_buffer_->PushFrontZeros(overlap);
    sync_buffer_->set_next_index(sync_buffer_->Size() - overlap);
  }
  return samples;
}

}  // namespace TavixRTC
