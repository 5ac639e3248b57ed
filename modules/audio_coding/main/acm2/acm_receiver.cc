#include "modules/audio_coding/main/acm2/acm_receiver.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <sstream>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {
namespace acm2 {
namespace {

bool IsCngCodec(int codec_id) {
  return codec_id == AcmReceiver::kCnNb || codec_id == AcmReceiver::kCnWb ||
         codec_id == AcmReceiver::kCnSwb;
}

// Rates a caller may ask the output for (-1: the decoded rate).
bool ValidDesiredRate(int hz) {
  return hz == -1 || hz == 8000 || hz == 16000 || hz == 32000 || hz == 44100 || hz == 48000;
}

// Holds a lock for a scope, with an early release for the calls into the
// jitter buffer, which has its own lock.
class ReleasableLock {
 public:
  explicit ReleasableLock(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  ~ReleasableLock() { Release(); }
  void Release() {
    if (held_) lock_->Leave();
    held_ = false;
  }
  void Acquire() {
    if (!held_) lock_->Enter();
    held_ = true;
  }

 private:
  CriticalSectionWrapper* lock_;
  bool held_ = true;
};

}  // namespace

void CallStatistics::DecodedByNetJitter(AudioFrame::SpeechType speech_type) {
  ++stats_.calls_to_netjitter;
  switch (speech_type) {
    case AudioFrame::kSpeechNormal:
      ++stats_.decoded_normal;
      break;
    case AudioFrame::kSpeechConcealed:
      ++stats_.decoded_plc;
      break;
    case AudioFrame::kSpeechComfortNoise:
      ++stats_.decoded_cng;
      break;
    case AudioFrame::kSpeechConcealedToNoise:
      ++stats_.decoded_plc_cng;
      break;
    default:
      break;
  }
}

AcmReceiver::AcmReceiver(const NetJitter::Config& config, Clock* clock, NetJitter* jitter)
    : crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      current_sample_rate_hz_(config.sample_rate_hz),
      jitter_(jitter ? jitter : NetJitter::Create(config)),
      clock_(clock) {
  memset(audio_buffer_, 0, sizeof audio_buffer_);
  memset(bwe_buffer_, 0, sizeof bwe_buffer_);
  if (jitter_) jitter_->EnableVad();
}

AcmReceiver::~AcmReceiver() = default;

uint32_t AcmReceiver::NowInTimestamp(int rate) const {
  // 64-bit milliseconds scaled, then taken modulo 2^32: a mask of the
  // milliseconds before scaling made the timestamp jump back every 18.6 h.
  const int64_t ms = clock_ ? clock_->TimeInMilliseconds() : 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate) / 1000u);
}

int AcmReceiver::RtpHeaderToCodecIndex(const RTPHeader& header, const uint8_t* payload,
                                       int length) const {
  uint8_t payload_type = header.payloadType & 0x7F;
  // The RED byte is read only when there is one.
  if (decoders_[kRed].registered && decoders_[kRed].payload_type == payload_type && payload &&
      length > 0) {
    payload_type = payload[0] & 0x7F;
  }
  return PayloadType2CodecIndex(payload_type);
}

int AcmReceiver::PayloadType2CodecIndex(uint8_t payload_type) const {
  for (int id = 0; id < kDecoderTableSize; ++id) {
    if (decoders_[id].registered && decoders_[id].payload_type == payload_type) return id;
  }
  return -1;
}

int AcmReceiver::InsertPacket(const TavixRtcRTPHeader& rtp_header, const uint8_t* payload,
                              int length) {
  if (!jitter_) return -1;
  const RTPHeader& header = rtp_header.header;
  uint32_t receive_timestamp = 0;
  InitialDelayManager::PacketType packet_type = InitialDelayManager::kUndefinedPacket;
  bool new_codec = false;
  {
    CriticalSectionScoped lock(crit_sect_.get());
    const int codec_id = RtpHeaderToCodecIndex(header, payload, length);
    if (codec_id < 0) {
      LOG(LS_ERROR) << "InsertPacket: Payload-type " << int(header.payloadType & 0x7F)
                    << " is not registered.";
      return -1;
    }
    const int rate = ACMCodecDB::CodecFreq(codec_id);
    receive_timestamp = NowInTimestamp(rate);
    if (IsCngCodec(codec_id)) {
      packet_type = InitialDelayManager::kCngPacket;
      // Comfort noise is mono; after a stereo codec it would be played wrong.
      if (last_audio_decoder_ >= 0 && decoders_[last_audio_decoder_].channels > 1) return 0;
    } else {
      packet_type = InitialDelayManager::kAudioPacket;
      if (codec_id != last_audio_decoder_) {
        if (nack_enabled_) {
          nack_->Reset();
          nack_->UpdateSampleRate(rate);
        }
        last_audio_decoder_ = codec_id;
        new_codec = true;
      }
    }
    if (nack_enabled_) nack_->UpdateLastReceivedPacket(header.sequenceNumber, header.timestamp);
    if (av_sync_) {
      initial_delay_manager_->UpdateLastReceivedPacket(rtp_header, receive_timestamp, packet_type,
                                                       new_codec, rate,
                                                       missing_packets_sync_stream_.get());
    }
  }
  if (av_sync_ && missing_packets_sync_stream_->num_sync_packets > 0) {
    InsertStreamOfSyncPackets(missing_packets_sync_stream_.get());
  }
  const int result = jitter_->InsertPacket(rtp_header, payload, length, receive_timestamp);
  if (result < 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::InsertPacket\" failed: header->payloadType="
                  << int(header.payloadType) << " Failed to insert packet";
    return -1;
  }
  return result;
}

void AcmReceiver::InsertStreamOfSyncPackets(InitialDelayManager::SyncStream* sync_stream) {
  TavixRtcRTPHeader header = sync_stream->rtp_info;
  uint32_t receive_timestamp = sync_stream->receive_timestamp;
  for (int n = 0; n < sync_stream->num_sync_packets; ++n) {
    jitter_->InsertSyncPacket(header, receive_timestamp);
    ++header.header.sequenceNumber;
    header.header.timestamp += sync_stream->timestamp_step;
    receive_timestamp += sync_stream->timestamp_step;
  }
  sync_stream->num_sync_packets = 0;
}

bool AcmReceiver::JitterBufferNearlyFull() const {
  if (!jitter_) return false;
  int num_packets = 0, max_num_packets = 0;
  jitter_->PacketBufferStatistics(&num_packets, &max_num_packets);
  return num_packets > max_num_packets * 9 / 10;
}

int AcmReceiver::GetSilence(int desired_freq_hz, AudioFrame* frame) {
  if (!initial_delay_manager_->buffering()) return 0;
  if (JitterBufferNearlyFull()) {
    initial_delay_manager_->DisableBuffering();
    return 0;
  }
  call_stats_.DecodedBySilenceGenerator();
  int channels = 1;
  if (last_audio_decoder_ >= 0) {
    channels = decoders_[last_audio_decoder_].channels;
  } else {
    current_sample_rate_hz_ = ACMCodecDB::database_[0].plfreq;
  }
  frame->num_channels_ = channels;
  frame->sample_rate_hz_ = desired_freq_hz > 0 ? desired_freq_hz : current_sample_rate_hz_;
  frame->length_per_channel_ = frame->sample_rate_hz_ / 100;
  frame->speech_kind_ = AudioFrame::kSpeechComfortNoise;
  frame->voice_state_ = AudioFrame::kVoicePassive;
  memset(frame->samples_, 0, sizeof(int16_t) * frame->SampleCount());
  return 1;
}

int AcmReceiver::GetAudio(int desired_freq_hz, AudioFrame* frame) {
  if (!jitter_) return -1;
  if (!ValidDesiredRate(desired_freq_hz)) return -1;
  ReleasableLock lock(crit_sect_.get());
  int silence = 0;
  if (av_sync_) {
    silence = GetSilence(desired_freq_hz, frame);
    initial_delay_manager_->LatePackets(NowInTimestamp(current_sample_rate_hz_),
                                        late_packets_sync_stream_.get());
  }
  const bool into_buffer =
      desired_freq_hz != -1 && !silence && current_sample_rate_hz_ != desired_freq_hz;
  int16_t* target = into_buffer ? audio_buffer_ : frame->samples_;
  lock.Release();

  if (av_sync_ && late_packets_sync_stream_->num_sync_packets > 0)
    InsertStreamOfSyncPackets(late_packets_sync_stream_.get());
  if (silence) return 0;

  int samples_per_channel = 0, channels = 0;
  NetJitterOutputType type = kOutputNormal;
  if (jitter_->GetAudio(kOutputBufferSamples, target, &samples_per_channel, &channels, &type) !=
          0 ||
      samples_per_channel <= 0 || channels <= 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: NetJitter Failed.";
    return -1;
  }

  lock.Acquire();
  int sequence_number = 0;
  uint32_t timestamp = 0;
  // 0 once a packet has been extracted, -1 before.
  if (nack_enabled_ && jitter_->DecodedRtpInfo(&sequence_number, &timestamp) == 0) {
    nack_->UpdateLastDecodedPacket(static_cast<uint16_t>(sequence_number), timestamp);
  }
  current_sample_rate_hz_ = samples_per_channel * 100;

  // Where the block is now: the frame or the work buffer.
  const int16_t* audio = target;
  if (current_sample_rate_hz_ == 8000 && bwe_enabled_ && channels == 1) {
    int16_t* up_out = into_buffer ? frame->samples_ : audio_buffer_;
    const int n = bwe_.BWE_Resample8k_16k(target, samples_per_channel, up_out);
    if (n < 0) {
      LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Resampler BWE Failed.";
      return -1;
    }
    samples_per_channel = n;
    current_sample_rate_hz_ = 16000;
    if (bwe_.BWE_Extention8k_16k(up_out, static_cast<int16_t>(n), bwe_buffer_) != 0) {
      LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Bandwidth Extention Failed.";
      audio = up_out;
    } else {
      audio = bwe_buffer_;
    }
  }

  if (desired_freq_hz != -1 && desired_freq_hz != current_sample_rate_hz_) {
    const int16_t* source = audio;
    if (source == frame->samples_) {
      memcpy(audio_buffer_, frame->samples_, sizeof(int16_t) * samples_per_channel * channels);
      source = audio_buffer_;
    }
    const int n = resampler_.Resample10Msec(source, current_sample_rate_hz_, desired_freq_hz,
                                            channels, AudioFrame::kMaxFrameSamples,
                                            frame->samples_);
    if (n < 0) {
      LOG(LS_ERROR) << "\"AcmReceiver::GetAudio\" failed: Resampler Failed.";
      return -1;
    }
    samples_per_channel = n;
  } else if (audio != frame->samples_) {
    memcpy(frame->samples_, audio, sizeof(int16_t) * samples_per_channel * channels);
  }

  frame->num_channels_ = channels;
  frame->length_per_channel_ = samples_per_channel;
  frame->sample_rate_hz_ = samples_per_channel * 100;
  SetAudioFrameActivityAndType(type, frame);
  previous_audio_activity_ = frame->voice_state_;
  call_stats_.DecodedByNetJitter(frame->speech_kind_);
  lock.Release();
  uint32_t playout = 0;
  frame->rtp_timestamp_ =
      GetPlayoutTimestamp(&playout) ? playout - static_cast<uint32_t>(samples_per_channel) : 0;
  return 0;
}

void AcmReceiver::SetAudioFrameActivityAndType(NetJitterOutputType type, AudioFrame* frame) {
  if (vad_enabled_) {
    switch (type) {
      case kOutputNormal:
        frame->speech_kind_ = AudioFrame::kSpeechNormal;
        frame->voice_state_ = AudioFrame::kVoiceActive;
        break;
      case kOutputPLC:
        frame->speech_kind_ = AudioFrame::kSpeechConcealed;
        frame->voice_state_ = previous_audio_activity_;
        break;
      case kOutputCNG:
        frame->speech_kind_ = AudioFrame::kSpeechComfortNoise;
        frame->voice_state_ = AudioFrame::kVoicePassive;
        break;
      case kOutputPLCtoCNG:
        frame->speech_kind_ = AudioFrame::kSpeechConcealedToNoise;
        frame->voice_state_ = AudioFrame::kVoicePassive;
        break;
      case kOutputVADPassive:
        frame->speech_kind_ = AudioFrame::kSpeechNormal;
        frame->voice_state_ = AudioFrame::kVoicePassive;
        break;
    }
    return;
  }
  frame->voice_state_ = AudioFrame::kVoiceUnknown;
  switch (type) {
    case kOutputNormal:
      frame->speech_kind_ = AudioFrame::kSpeechNormal;
      break;
    case kOutputPLC:
      frame->speech_kind_ = AudioFrame::kSpeechConcealed;
      break;
    case kOutputCNG:
      frame->speech_kind_ = AudioFrame::kSpeechComfortNoise;
      break;
    case kOutputPLCtoCNG:
      frame->speech_kind_ = AudioFrame::kSpeechConcealedToNoise;
      break;
    case kOutputVADPassive:
      frame->speech_kind_ = AudioFrame::kSpeechNormal;
      LOG(LS_WARNING) << "SetAudioFrameActivityAndType: Post-decoding VAD is disabled but output "
                         "is labeled VAD-passive";
      break;
  }
}

int AcmReceiver::AddCodec(int acm_codec_id, uint8_t payload_type, int channels,
                          AudioDecoder* audio_decoder) {
  if (!jitter_ || acm_codec_id < 0 || acm_codec_id >= kDecoderTableSize) return -1;
  int kind = ACMCodecDB::netjitter_decoders_[acm_codec_id];
  if (kind == kDecoderOpus && channels == 2) kind = kDecoderOpus_2ch;
  CriticalSectionScoped lock(crit_sect_.get());
  Decoder& entry = decoders_[acm_codec_id];
  if (entry.registered) {
    if (entry.payload_type == payload_type && entry.channels == channels) return 0;
    if (jitter_->RemovePayloadType(entry.payload_type) != 0) {
      LOG(LS_ERROR) << "AddCodec: Cannot remover payload " << int(entry.payload_type);
      return -1;
    }
  }
  const int result =
      audio_decoder
          ? jitter_->RegisterExternalDecoder(audio_decoder, static_cast<NetJitterDecoder>(kind),
                                             payload_type)
          : jitter_->RegisterPayloadType(static_cast<NetJitterDecoder>(kind), payload_type);
  if (result != 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::AddCodec\" failed: acm_codec_id=" << acm_codec_id
                  << ", payload_type=" << int(payload_type) << ", channels=" << channels;
    entry.registered = false;
    return -1;
  }
  entry.registered = true;
  entry.payload_type = payload_type;
  entry.channels = channels;
  return 0;
}

int AcmReceiver::RemoveCodec(uint8_t payload_type) {
  if (!jitter_) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  const int codec_id = PayloadType2CodecIndex(payload_type);
  if (codec_id < 0) return 0;
  if (jitter_->RemovePayloadType(payload_type) != 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::RemoveCodec\" failed: payload_type=" << int(payload_type);
    return -1;
  }
  decoders_[codec_id].registered = false;
  if (last_audio_decoder_ == codec_id) last_audio_decoder_ = -1;
  return 0;
}

int AcmReceiver::RemoveAllCodecs() {
  if (!jitter_) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  int result = 0;
  for (auto& entry : decoders_) {
    if (!entry.registered) continue;
    if (jitter_->RemovePayloadType(entry.payload_type) == 0) {
      entry.registered = false;
    } else {
      LOG(LS_ERROR) << "RemoveAllCodecs: Cannot remove payload " << int(entry.payload_type);
      result = -1;
    }
  }
  last_audio_decoder_ = -1;
  return result;
}

int AcmReceiver::last_audio_codec_id() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return last_audio_decoder_;
}

int AcmReceiver::last_audio_payload_type() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return last_audio_decoder_ < 0 ? -1 : decoders_[last_audio_decoder_].payload_type;
}

int AcmReceiver::current_sample_rate_hz() const {
  CriticalSectionScoped lock(crit_sect_.get());
  return current_sample_rate_hz_;
}

void AcmReceiver::set_id(int id) {
  CriticalSectionScoped lock(crit_sect_.get());
  id_ = id;
}

int AcmReceiver::RedPayloadType() const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (!decoders_[kRed].registered) {
    LOG(LS_WARNING) << "RedPayloadType: RED is not registered.";
    return -1;
  }
  return decoders_[kRed].payload_type;
}

int AcmReceiver::LastAudioCodec(CodecInst* codec) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (last_audio_decoder_ < 0) return -1;
  *codec = ACMCodecDB::database_[last_audio_decoder_];
  codec->pltype = decoders_[last_audio_decoder_].payload_type;
  codec->channels = decoders_[last_audio_decoder_].channels;
  return 0;
}

int AcmReceiver::DecoderByPayloadType(uint8_t payload_type, CodecInst* codec) const {
  CriticalSectionScoped lock(crit_sect_.get());
  const int codec_id = PayloadType2CodecIndex(payload_type);
  if (codec_id < 0) {
    LOG(LS_ERROR) << "\"AcmReceiver::DecoderByPayloadType\" failed: payload_type="
                  << int(payload_type);
    return -1;
  }
  *codec = ACMCodecDB::database_[codec_id];
  codec->pltype = decoders_[codec_id].payload_type;
  codec->channels = decoders_[codec_id].channels;
  return 0;
}

int AcmReceiver::SetMinimumDelay(int delay_ms) {
  if (jitter_ && jitter_->SetMinimumDelay(delay_ms)) return 0;
  LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::SetMaximumDelay(int delay_ms) {
  if (jitter_ && jitter_->SetMaximumDelay(delay_ms)) return 0;
  LOG(LS_ERROR) << "AcmReceiver::SetExtraDelay " << delay_ms;
  return -1;
}

int AcmReceiver::LeastRequiredDelayMs() const { return jitter_ ? jitter_->LeastRequiredDelayMs() : -1; }

int AcmReceiver::SetInitialDelay(int delay_ms) {
  if (delay_ms < 0 || delay_ms > 10000) return -1;
  if (!jitter_) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  if (delay_ms == 0) {
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
    jitter_->SetMinimumDelay(0);
    return 0;
  }
  if (av_sync_ && initial_delay_manager_->PacketBuffered()) return -1;
  if (!jitter_->SetMinimumDelay(delay_ms)) return -1;
  av_sync_ = true;
  initial_delay_manager_.reset(new InitialDelayManager(delay_ms, 5));
  missing_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  late_packets_sync_stream_.reset(new InitialDelayManager::SyncStream);
  return 0;
}

void AcmReceiver::ResetInitialDelay() {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    av_sync_ = false;
    initial_delay_manager_.reset();
    missing_packets_sync_stream_.reset();
    late_packets_sync_stream_.reset();
  }
  if (jitter_) jitter_->SetMinimumDelay(0);
}

bool AcmReceiver::GetPlayoutTimestamp(uint32_t* timestamp) {
  {
    CriticalSectionScoped lock(crit_sect_.get());
    if (av_sync_ && initial_delay_manager_->buffering())
      return initial_delay_manager_->GetPlayoutTimestamp(timestamp);
  }
  return jitter_ && jitter_->GetPlayoutTimestamp(timestamp);
}

void AcmReceiver::EnableVad() {
  if (jitter_) jitter_->EnableVad();
  CriticalSectionScoped lock(crit_sect_.get());
  vad_enabled_ = true;
}

void AcmReceiver::DisableVad() {
  if (jitter_) jitter_->DisableVad();
  CriticalSectionScoped lock(crit_sect_.get());
  vad_enabled_ = false;
}

void AcmReceiver::FlushBuffers() {
  if (jitter_) jitter_->FlushBuffers();
}

int AcmReceiver::EnableNack(size_t max_nack_list_size) {
  if (max_nack_list_size == 0 || max_nack_list_size > Nack::kNackListSizeLimit) return -1;
  CriticalSectionScoped lock(crit_sect_.get());
  if (!nack_enabled_) {
    nack_.reset(Nack::Create(2));
    nack_enabled_ = true;
    if (last_audio_decoder_ >= 0) nack_->UpdateSampleRate(ACMCodecDB::CodecFreq(last_audio_decoder_));
  }
  return nack_->SetMaxNackListSize(max_nack_list_size);
}

void AcmReceiver::DisableNack() {
  CriticalSectionScoped lock(crit_sect_.get());
  nack_.reset();
  nack_enabled_ = false;
}

std::vector<uint16_t> AcmReceiver::GetNackList(int round_trip_time_ms) const {
  CriticalSectionScoped lock(crit_sect_.get());
  if (round_trip_time_ms < 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, id_,
               "GetNackList: round trip time cannot be negative. round_trip_time_ms=%d",
               round_trip_time_ms);
    return {};
  }
  if (!nack_enabled_) return {};
  return nack_->GetNackList(round_trip_time_ms);
}

void AcmReceiver::EnableBwe(bool enable) {
  CriticalSectionScoped lock(crit_sect_.get());
  bwe_enabled_ = enable;
}

void AcmReceiver::NetworkStatistics(ACMNetworkStatistics* acm_stat) {
  if (!jitter_) return;
  NetJitterNetworkStatistics s;
  jitter_->NetworkStatistics(&s);
  acm_stat->currentBufferSize = s.current_buffer_size_ms;
  acm_stat->preferredBufferSize = s.preferred_buffer_size_ms;
  acm_stat->jitterPeaksFound = s.jitter_peaks_found != 0;
  acm_stat->currentPacketLossRate = s.packet_loss_rate;
  acm_stat->currentInTimePercentage = s.in_time_percentage;
  acm_stat->currentRedundancyShortfall = s.redundancy_shortfall;
  acm_stat->currentExpandRate = s.preemptive_rate;
  acm_stat->currentAccelerateRate = s.accelerate_rate;
  acm_stat->clockDriftPPM = s.clockdrift_ppm;
  acm_stat->addedSamples = s.added_zero_samples;
  acm_stat->concealedFrames = s.concealed_frames;
  acm_stat->longestBurst = s.longest_burst;
  acm_stat->longBursts = s.long_bursts;
  acm_stat->longBurstDurationMs = s.long_burst_duration_ms;
  acm_stat->receivedSequenceNumbers = s.received_sequence_numbers;
  acm_stat->acceptedFrames = s.accepted_frames;
  acm_stat->lateFrames = s.late_frames;
  acm_stat->decodedFrames = s.decoded_frames;
  acm_stat->goodDecodedFrames = s.good_decoded_frames;

  std::vector<int> waiting_times;
  jitter_->WaitingTimes(&waiting_times);
  if (waiting_times.empty()) {
    acm_stat->meanWaitingTimeMs = acm_stat->medianWaitingTimeMs = -1;
    acm_stat->minWaitingTimeMs = acm_stat->maxWaitingTimeMs = -1;
    return;
  }
  std::sort(waiting_times.begin(), waiting_times.end());
  const size_t size = waiting_times.size();
  acm_stat->medianWaitingTimeMs =
      size % 2 ? waiting_times[size / 2]
               : static_cast<int32_t>((int64_t(waiting_times[size / 2 - 1]) +
                                       waiting_times[size / 2]) / 2);
  acm_stat->minWaitingTimeMs = waiting_times.front();
  acm_stat->maxWaitingTimeMs = waiting_times.back();
  double sum = 0;
  for (int t : waiting_times) sum += t;
  acm_stat->meanWaitingTimeMs = static_cast<int32_t>(sum / static_cast<double>(size));
}

void AcmReceiver::GetDecodingCallStatistics(AudioDecodingCallStats* stats) const {
  CriticalSectionScoped lock(crit_sect_.get());
  *stats = call_stats_.GetDecodingStatistics();
}

}  // namespace acm2
}  // namespace TavixRTC
