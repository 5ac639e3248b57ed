/*
 * Turns RTP packets arriving at uneven times into one 10 ms block of audio per pull. Insertion
 * checks a packet, splits it into frames, moves its timestamps to the internal clock and stores
 * the frames; each pull picks an operation, extracts and decodes what it needs, lets the signal
 * context fill the algorithm buffer, appends that to the sync buffer and reads one block from
 * there. Packet and pull threads share the buffers, the timestamps and the rate state under one
 * lock. A first packet, a new SSRC or a flush makes the next pull restart its position from the
 * stored packets.
 */
#include "modules/audio_coding/netjitter/netjitter_impl.h"

#include <string.h>

#include <algorithm>

#include "modules/audio_coding/common/audio_file_pcm_buffer.h"
#include "modules/audio_coding/netjitter/recap.h"
#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/logging.h"
#include "system_wrappers/interface/media_engine_context.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {

// These types get their own handling twice: an empty payload is stored as one zero byte, and
// decoding runs through a sample FIFO. AacFrame gives a type missing from its own tests one
// channel of 960 samples, so the two functions have to change together.
bool IsAacPayloadType(uint8_t pt) { return pt == 74 || pt == 75 || pt == 77 || pt == 78 || pt == 79; }

// Each accepted rate is a whole multiple of 8000, which makes fs_mult_ exact: 1, 2, 4 or 6. A
// stream whose decoder reports another rate leaves the current rate as it is.
bool IsSupportedRate(int fs_hz) {
  return fs_hz == 8000 || fs_hz == 16000 || fs_hz == 32000 || fs_hz == 48000;
}

// Samples per channel of one AAC frame of payload type |pt|, and its channels.
void AacFrame(uint8_t pt, size_t* channels, size_t* length) {
  *channels = (pt == 74 || pt == 78) ? 2 : 1;
  *length = (pt == 78 || pt == 79) ? 1920 : 960;
}

// The last error kept for a refused registration. Registration never sees
// the pointer and rate results, so one table serves both calls.
int DatabaseErrorCode(int database_result) {
  switch (database_result) {
    case DecoderDatabase::kInvalidPointer:
      return NetJitter::kInvalidPointer;
    case DecoderDatabase::kDecoderExists:
      return NetJitter::kDecoderExists;
    case DecoderDatabase::kInvalidSampleRate:
      return 7;
    case DecoderDatabase::kCodecNotSupported:
      return NetJitter::kCodecNotSupported;
    case DecoderDatabase::kInvalidRtpPayloadType:
      return NetJitter::kInvalidRtpPayloadType;
    // A result without a case of its own ends as kOtherError. That includes kDecoderNotFound,
    // which is why RemovePayloadType does its own mapping.
    default:
      return NetJitter::kOtherError;
  }
}

// Holds the lock for the length of a scope, so that early returns release it too. The locked
// methods below call unlocked helpers rather than each other, so one call enters the lock once.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  ~ScopedLock() { lock_->Leave(); }

 private:
  // Borrowed, not owned: the critical section belongs to crit_ and has to outlive the scope.
  CriticalSectionWrapper* lock_;
};

}  // namespace

// The caller owns the returned object.
NetJitter* NetJitter::Create(const Config& config) { return new NetJitterImpl(config); }

// The list starts everything at 8 kHz and the body then moves it to the configured rate. Several
// start values mean "nothing yet": 0xFF for a payload type, -1 for the decoded packet number and
// the jitter countdown, 0xFFFFFFFF for the extracted sequence numbers. The packet limit is raised
// to at least 1 for the buffer and the delay manager alike.
NetJitterImpl::NetJitterImpl(const NetJitter::Config& config)
    : config_(config),
      clock_(config.clock ? config.clock : Clock::GetRealTimeClock()),
      crit_(CriticalSectionWrapper::CreateCriticalSection()),
      buffer_level_filter_(new BufferLevelFilter),
      decoder_database_(new DecoderDatabase(config.config)),
      delay_peak_detector_(new DelayPeakDetector),
      delay_manager_(new DelayManager(std::max(config.max_packets_in_buffer, 1),
                                      delay_peak_detector_.get(), clock_)),
      dtmf_buffer_(IsSupportedRate(config.sample_rate_hz) ? config.sample_rate_hz : 8000),
      packet_buffer_(static_cast<size_t>(std::max(config.max_packets_in_buffer, 1))),
      timestamp_scaler_(*decoder_database_),
      lbr_stream_(kLbrCapacity),
      fs_hz_(8000),
      fs_mult_(1),
      output_size_samples_(80),
      decoded_buffer_(AudioDecoder::kDecodedBufferSamplesPerChannel, 0),
      scratch_(AudioDecoder::kDecodedBufferSamplesPerChannel * 2, 0),
      playout_timestamp_(0),
      last_output_position_(0),
      new_codec_(false),
      timestamp_(0),
      reset_decoder_(false),
      current_rtp_payload_type_(0xFF),
      current_cng_rtp_payload_type_(0xFF),
      ssrc_(0),
      first_packet_(true),
      error_code_(0),
      decoder_error_code_(0),
      decoded_packet_sequence_number_(-1),
      decoded_packet_timestamp_(0),
      duplicate_table_(kDuplicateSlots, 0),
      dtx_mode_(kDtxOff),
      last_seq_no_(0),
      same_seq_run_(0),
      max_extracted_index_(0xFFFFFFFF),
      min_extracted_index_(0xFFFFFFFF),
      pack_size_samples_(160),
      pack_frame_count_(32),
      pack_option_(0),
      recap_enabled_(false),
      cng_level_corrected_(false),
      cng_period_samples_(0),
      cng_growth_frames_(0),
      jitter_smoothed_ms_(0),
      jitter_last_ms_(0),
      jitter_countdown_(-1),
      jitter_target_ms_(0),
      jitter_decay_time_ms_(-1),
      jitter_decay_interval_ms_(80000),
      last_operation_(kUndefined),
      last_frame_length_(160) {
  delay_manager_->SetMaximumDelay(config.max_delay_ms);
  int fs = config.sample_rate_hz;
  // An unsupported rate is replaced rather than refused, so construction goes on and the first
  // packets can still move the rate to their decoder's.
  if (!IsSupportedRate(fs)) {
    LOG(LS_ERROR) << "Sample rate " << fs << " Hz not supported. " << "Changing to 8000 Hz.";
    fs = 8000;
  }
  LOG(LS_VERBOSE) << "Create NetJitterImpl object with fs = " << fs << ".";
  // Has to run before the next line reads fs_mult_: at 16000 Hz the multiplier is 2 and the
  // default pack size becomes 320 samples.
  ResetRateState(fs);
  pack_size_samples_ = 160 * fs_mult_;
  // The context must exist before SetSampleRateAndChannels, which rebuilds the signal stages
  // inside it.
  context_.reset(new NetJitterContext(fs, decoder_database_.get(),
                                      config.background_noise_mode, &stats_));
  // This first call also creates the decision logic, which the other methods use without a null
  // check.
  SetSampleRateAndChannels(fs, 1);
}

NetJitterImpl::~NetJitterImpl() { LOG(LS_VERBOSE) << "Deleting NetJitterImpl object."; }

// Derives the rate figures that have to change together. At 48000 Hz the multiplier is 6 and a
// block is 480 samples per channel, which is 10 ms.
void NetJitterImpl::ResetRateState(int fs_hz) {
  fs_hz_ = fs_hz;
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = 80 * fs_mult_;
}

// Moves all rate-dependent parts to a new rate in one go. It runs from the constructor, on
// insertion and in the middle of a pull from Decode; the callers check the rate with
// IsSupportedRate first. The signal stages are rebuilt, so pointers taken from the context
// earlier, such as the sync buffer, must be fetched again afterwards.
void NetJitterImpl::SetSampleRateAndChannels(int fs_hz, size_t channels) {
  LOG(LS_VERBOSE) << "SetSampleRateAndChannels: fs_hz=" << fs_hz << ", channels=" << channels;
  ResetRateState(fs_hz);
  // Zero channels would make the buffer sizes below zero, so it counts as mono.
  if (channels == 0) channels = 1;
  AudioDecoder* cng = decoder_database_->GetActiveCngDecoder();
  if (cng) cng->Init();
  UpdatePlcComponents(fs_hz, channels);
  // Read after the rebuild, so that the two frame lengths start out equal at the new rate.
  last_frame_length_ = context_->decoder_frame_length;
  // The buffers grow but do not shrink: going from stereo back to mono keeps the larger one.
  if (decoded_buffer_.size() < AudioDecoder::kDecodedBufferSamplesPerChannel * channels) {
    decoded_buffer_.assign(AudioDecoder::kDecodedBufferSamplesPerChannel * channels, 0);
  }
  // Several paths use scratch_ for a whole decoded frame, so it is kept at least as large as
  // decoded_buffer_.
  if (scratch_.size() < decoded_buffer_.size()) scratch_.assign(decoded_buffer_.size(), 0);
  // True on the first call alone; later rate changes keep the running logic and its playout mode.
  if (!decision_logic_) CreateDecisionLogic(kPlayoutOn);
  // A logic that was created earlier still holds the old rate and block size, so it is told here
  // as well.
  decision_logic_->SetSampleRate(fs_hz_, output_size_samples_);
  stats_.SetFrameSize(output_size_samples_);
  dtmf_buffer_.SetSampleRate(fs_hz);
  if (recap_enabled_) recap_->SetSampleRateAndChannels(fs_hz, static_cast<int>(channels));
}

void NetJitterImpl::UpdatePlcComponents(int fs_hz, size_t channels) {
  // The context rebuilds every signal stage, the sync buffer with one overlap
  // of silence ahead.
  context_->SetSampleRateAndChannels(fs_hz, channels);
}

// Swaps in a logic for another playout mode. Apart from the DTX rules carried over below, the new
// object starts from its own initial state.
void NetJitterImpl::CreateDecisionLogic(NetJitterPlayoutMode mode) {
  DecisionLogic* logic = DecisionLogic::Create(fs_hz_, output_size_samples_, mode,
                                               decoder_database_.get(), packet_buffer_,
                                               delay_manager_.get(), buffer_level_filter_.get());
  if (!logic) return;  // an unknown mode keeps the running logic
  // Read before the reset destroys the old logic. On the first call there is none, and the rules
  // start at 0.
  const int dtx_rules = decision_logic_ ? decision_logic_->dtx_rules() : 0;
  decision_logic_.reset(logic);
  decision_logic_->set_dtx_rules(dtx_rules);
}

// The type given to an empty packet that insertion turns into comfort noise. 32 and 48 kHz share
// type 99.
uint8_t NetJitterImpl::SelectCngPlType() const {
  if (fs_hz_ == 8000) return 13;
  if (fs_hz_ == 16000) return 98;
  return 99;
}

// One frame's length in ticks of the timestamps on the wire, which for some codecs run at another
// rate than the decoded samples. Callers divide timestamps by the result, so it is kept at 1 or
// more.
uint32_t NetJitterImpl::ExternalFrameLength(uint8_t payload_type) const {
  const uint32_t length = static_cast<uint32_t>(std::max<size_t>(context_->decoder_frame_length, 1));
  const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(payload_type);
  // An unregistered type has no known clock, so the sample count stands unscaled.
  if (!info) return length;
  switch (static_cast<int>(info->codec_type)) {
    case kDecoderG722:
    case kDecoderG722_2ch:
      // G.722 decodes 16 kHz audio but its RTP clock runs at 8 kHz: a frame of 320 samples spans
      // 160 ticks.
      return std::max<uint32_t>(length / 2, 1);
    case 7:
    case kDecoderCNGswb48kHz:
      // Here the wire clock runs half as fast again as the samples: 640 samples span 960 ticks.
      return std::max<uint32_t>(length * 3 / 2, 1);
    default:
      return length;
  }
}

// ---------------------------------------------------------------------------
// Insertion

int NetJitterImpl::InsertPacket(const TavixRtcRTPHeader& header, const uint8_t* payload,
                                int length_bytes, uint32_t receive_timestamp) {
  // Returns kFail with the reason kept for LastError, 1 when the packet was taken without error
  // but lies behind the audio already decoded or played, and kOK otherwise. Duplicates and ignored
  // copies count as taken.
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "InsertPacket: ts=" << header.header.timestamp
                  << ", sn=" << header.header.sequenceNumber
                  << ", pt=" << static_cast<int>(header.header.payloadType & 127)
                  << ", ssrc=" << header.header.ssrc << ", len=" << length_bytes;
  const int error =
      InsertPacketInternal(header, payload, length_bytes, receive_timestamp, false);
  if (error != 0) {
    LOG(LS_WARNING) << "InsertPacketInternal failed: error=" << error;
    error_code_ = error;
    return kFail;
  }
  // The wire timestamp is converted first, because the positions it is compared with are kept in
  // the internal clock.
  const uint32_t ts = timestamp_scaler_.PeekInternal(header.header.timestamp,
                                                     header.header.payloadType & 127);
  if (IsBehindTimestamp(ts, context_->sync_buffer()->end_timestamp()) ||
      IsBehindTimestamp(ts, playout_timestamp_)) {
    return 1;
  }
  return kOK;
}

// Inserts a packet that holds a place in the stream without audio. DecodeLoop recognises its flag
// and writes zeros of the last frame's length.
int NetJitterImpl::InsertSyncPacket(const TavixRtcRTPHeader& header, uint32_t receive_timestamp) {
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "InsertPacket-Sync: ts=" << header.header.timestamp
                  << ", sn=" << header.header.sequenceNumber
                  << ", pt=" << static_cast<int>(header.header.payloadType)
                  << ", ssrc=" << header.header.ssrc;
  // Filler that gives the packet a payload. DecodeLoop tests the flag before it looks at the
  // payload, so no decoder gets these bytes.
  static const uint8_t kSyncPayload[] = {'s', 'y', 'n', 'c'};
  const int error = InsertPacketInternal(header, kSyncPayload, sizeof(kSyncPayload),
                                         receive_timestamp, true);
  if (error != 0) {
    LOG(LS_WARNING) << "InsertPacketInternal failed: error=" << error;
    error_code_ = error;
    return kFail;
  }
  return kOK;
}

int NetJitterImpl::InsertPacketInternal(const TavixRtcRTPHeader& rtp_header,
                                        const uint8_t* payload, int length_bytes,
                                        uint32_t receive_timestamp, bool is_sync_packet) {
  // Checks, classifies and stores one packet. The order matters: duplicates go first, then a new
  // stream clears the old state, then the payload is split and its timestamps converted, and the
  // delay figures are updated last from what was really added. A return of 0 also covers packets
  // dropped on purpose.
  const RTPHeader& header = rtp_header.header;
  // An empty payload needs no storage, and a caller's empty buffer may have
  // none: refused, AAC's empty frames (one in sixteen, where the decoder's
  // surplus plays) were lost and concealed.
  static const uint8_t kNoPayload = 0;
  if (!payload && length_bytes == 0) payload = &kNoPayload;
  if (!payload) {
    LOG(LS_ERROR) << "InsertPacketInternal: payload == NULL";
    return kInvalidPointer;
  }
  // Tested before the allocation and the copy below. A length of zero passes and becomes a
  // one-byte buffer later on.
  if (length_bytes < 0 || static_cast<size_t>(length_bytes) > AudioDecoder::kMaxPayloadBytes) {
    LOG(LS_ERROR) << "InsertPacketInternal: invalid length " << length_bytes;
    return kOtherError;
  }
  // The low seven bits are the payload type and the top bit marks a low-bit-rate copy: 0xCA is
  // type 74 with the mark set.
  const uint8_t pt = header.payloadType & 127;
  if (is_sync_packet) {
    if (decoder_database_->IsDtmf(pt) || decoder_database_->IsRed(pt) ||
        decoder_database_->IsComfortNoise(pt)) {
      LOG(LS_ERROR) << "InsertPacketInternal: Sync-packet with an unacceptable payload type "
                    << static_cast<char>(pt);
      return kSyncPacketNotAccepted;
    }
    // A sync packet can continue a running stream but not begin one, since it carries nothing a
    // codec, an SSRC or a start position could be taken from.
    if (first_packet_ || pt != current_rtp_payload_type_ || header.ssrc != ssrc_) {
      LOG(LS_ERROR) << "InsertPacketInternal: Changing codec, SSRC or first packet with "
                       "sync-packet.";
      return kSyncPacketNotAccepted;
    }
  }
  // The timestamp counted in whole frames: 16000 ticks at 160 per frame give 100. The duplicate
  // table, the RTCP figures and the delay manager use this index instead of the RTP sequence
  // number, which several packets in a row may share.
  const uint32_t frame_index = header.timestamp / ExternalFrameLength(pt);
  const bool lbr_frame = (header.payloadType & 0x80) != 0;
  // A frame behind the playout point whose frame the stream already brought
  // is no late arrival of the stream's but a copy of its past (a member of
  // the channel can stamp one with the sender's id): its distance behind the
  // newest frame read as an inter-arrival time of as many packets, and a few
  // such copies among each of the stream's frames raised the target to that
  // distance, the playout drifting a second behind the talk.
  bool copy_of_the_past = false;
  // Low-bit-rate copies skip the sequence run and the duplicate test. Before the first regular
  // packet there is no stream for them to belong to, so they are dropped without an error.
  if (lbr_frame) {
    if (first_packet_) return 0;
  } else {
    // Serial order: a plain compare froze the run once the numbers wrapped.
    if (first_packet_) {
      last_seq_no_ = header.sequenceNumber;
      same_seq_run_ = 0;
    } else if (header.sequenceNumber == last_seq_no_) {
      // Counts repeats of one sequence number and stops at the largest 32-bit int, so a very long
      // run cannot overflow.
      if (same_seq_run_ < 0x7FFFFFFF) ++same_seq_run_;
    } else if (IsNewerSequenceNumber(header.sequenceNumber, last_seq_no_)) {
      // A new number after a long enough run sets the count negative, which marks the run as just
      // ended. With 32 frames per pack, 33 packets of one number bring the count to 32 and the
      // next number sets it to -32; it then stays negative for the following 31 repeats, or until
      // another new number sets it to 0. An older number changes neither the count nor the last
      // number.
      same_seq_run_ = same_seq_run_ >= pack_frame_count_ ? -pack_frame_count_ : 0;
      last_seq_no_ = header.sequenceNumber;
    }
    const bool run_ended = same_seq_run_ < 0;
    const bool is_cn = decoder_database_->IsComfortNoise(pt);
    stats_.RecordSeqNumber(header.sequenceNumber, run_ended, is_cn);
    // In the buffer's own clock: a G.722 timestamp on the wire counts half.
    const bool expired = IsBehindTimestamp(timestamp_scaler_.PeekInternal(header.timestamp, pt),
                                           context_->sync_buffer()->end_timestamp());
    // Reported before the duplicate test, so a repeated packet is seen by this figure too.
    stats_.PacketExpired(header.sequenceNumber, expired);
    // Another stream's timestamps say nothing about this one's duplicates.
    if (!first_packet_ && header.ssrc != ssrc_) {
      std::fill(duplicate_table_.begin(), duplicate_table_.end(), 0u);
    }
    // The table is a ring over frame indexes: each slot holds the wire timestamp that last fell
    // into it, and a new frame replaces the one kDuplicateSlots frames earlier.
    const size_t slot = frame_index % kDuplicateSlots;
    // An equal timestamp in the slot means the frame has already come. A cleared slot holds 0,
    // which is also a possible timestamp, so the first packet is exempt and a stream can start at
    // 0.
    if (duplicate_table_[slot] == header.timestamp && !first_packet_) {
      stats_.IncDupPacketNumber(run_ended || is_cn);
      return 0;
    }
    // Catches a packet of a known frame whose timestamp differs slightly. With 960 ticks per
    // frame, 96000 and 96010 both give index 100; once that frame has expired, the second one
    // counts as a copy.
    copy_of_the_past = expired && !first_packet_ &&
                       duplicate_table_[slot] / ExternalFrameLength(pt) == frame_index;
    // Must follow the copy test above, which needs the value the slot held before.
    duplicate_table_[slot] = header.timestamp;
    stats_.IncFrameNumber(expired);
  }
  // A run as long as a whole pack switches DTX mode on by itself. Leaving the run does not switch
  // it off again; that takes a call of SetDtxMode.
  if (same_seq_run_ >= pack_frame_count_) {
    dtx_mode_ = kDtxOn;
    decision_logic_->set_dtx_rules(DecisionLogic::kDtxRulesOn);
  } else if (dtx_mode_ != kDtxOn) {
    // Outside DTX mode every packet that gets this far turns the local noise off again.
    context_->local_cng()->Enable(false);
  }

  PacketList packet_list;
  {
    // The list holds raw pointers and owns them until they are stored, so each error return below
    // frees the list first. The header is filled field by field from the values checked above.
    Packet* packet = new Packet;
    packet->header.markerBit = false;
    packet->header.payloadType = pt;
    packet->header.sequenceNumber = header.sequenceNumber;
    packet->header.timestamp = header.timestamp;
    packet->header.ssrc = header.ssrc;
    packet->header.numCSRCs = 0;
    packet->primary = true;
    packet->waiting_time = 0;
    packet->sync_packet = is_sync_packet;
    if (length_bytes > 0) {
      // Copied because the packet outlives this call, while the caller's buffer need not.
      packet->payload = new uint8_t[length_bytes];
      memcpy(packet->payload, payload, static_cast<size_t>(length_bytes));
      packet->payload_length = length_bytes;
    } else if (IsAacPayloadType(pt)) {
      // An empty AAC frame still needs a byte; the caller's pointer may hold nothing.
      packet->payload = new uint8_t[1];
      packet->payload[0] = 0;
      packet->payload_length = 1;
    } else {
      // Empty, but not null: the packet buffer refuses a packet without payload.
      packet->header.payloadType = SelectCngPlType();
      packet->payload = new uint8_t[1];
      packet->payload[0] = 0;
      packet->payload_length = 0;
    }
    packet_list.push_back(packet);
  }

  if (lbr_frame) {
    // Copies keep their wire timestamps and stay out of the delay and RTCP figures. GetDecision
    // moves one into the main buffer when it fits a gap exactly.
    lbr_stream_.InsertPacketList(&packet_list);
    // Frees whatever the stream left in the list.
    PacketBuffer::DeleteAllPackets(&packet_list);
    return 0;
  }

  bool update_rate_and_channels = false;
  // A new source or the first packet after a flush: what is stored belongs to another timeline and
  // is dropped before this packet goes in.
  if (header.ssrc != ssrc_ || first_packet_) {
    rtcp_.Init(static_cast<uint16_t>(frame_index));
    first_packet_ = false;
    packet_buffer_.Flush();
    dtmf_buffer_.Flush();
    lbr_stream_.Flush();
    ssrc_ = header.ssrc;
    // Shifts the end of the decoded audio by the jump between the two timelines, so unplayed
    // samples keep their distance to the stream position. With the old position at 1000, the end
    // at 1160 and a new packet at 50000, the end becomes 50160. The unsigned difference also holds
    // across a wrap.
    context_->sync_buffer()->IncreaseEndTimestamp(header.timestamp - timestamp_);
    timestamp_ = header.timestamp;
    current_rtp_payload_type_ = packet_list.front()->header.payloadType;
    // Tells the next pull to take its position from the first stored packet and to reset the level
    // and delay figures.
    new_codec_ = true;
    // Has to come before the conversion below, so that the new stream's clock is mapped afresh.
    timestamp_scaler_.Reset();
    playout_timestamp_ = header.timestamp;
    last_output_position_ = header.timestamp;
    update_rate_and_channels = true;
  }
  // A sync packet did not come over the network, so it must not count as received.
  if (!is_sync_packet) {
    rtcp_.Update(static_cast<uint16_t>(frame_index), header.timestamp, receive_timestamp);
  }

  uint8_t main_payload_type = packet_list.front()->header.payloadType;
  // A redundant payload is replaced in the list by the packets of its blocks. The front one then
  // gives the main type, and with it the decoder and delay settings used below.
  if (decoder_database_->IsRed(main_payload_type)) {
    if (payload_splitter_.SplitRed(&packet_list) != PayloadSplitter::kOK) {
      LOG(LS_WARNING) << "SplitRed failed: packet_list.size()=" << packet_list.size();
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kRedundancySplitError;
    }
    payload_splitter_.CheckRedPayloads(&packet_list, *decoder_database_);
    // The check can remove every block. The code after this reads the front of the list, so an
    // empty one ends here.
    if (packet_list.empty()) return kRedundancySplitError;
    main_payload_type = packet_list.front()->header.payloadType;
  }
  if (decoder_database_->CheckPayloadTypes(packet_list) == DecoderDatabase::kDecoderNotFound) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "CheckPayloadTypes error, DecoderNotFound");
    PacketBuffer::DeleteAllPackets(&packet_list);
    return kUnknownRtpPayloadType;
  }
  // From here the packets carry internal timestamps, while header.timestamp and frame_index stay
  // in the wire's clock. Mixing the two would misplace codecs whose clocks differ.
  timestamp_scaler_.ToInternal(&packet_list);
  // Saved now because the telephone-event loop below can empty the list.
  const uint32_t main_timestamp = packet_list.front()->header.timestamp;
  // Pre-emptive expand inserts no comfort noise into AAC.
  context_->last_payload_type = main_payload_type;

  // Takes telephone events out of the list and into their own buffer, so that just audio and
  // comfort noise reach the splitters and the packet buffer.
  for (auto it = packet_list.begin(); it != packet_list.end();) {
    Packet* current = *it;
    if (!decoder_database_->IsDtmf(current->header.payloadType)) {
      ++it;
      continue;
    }
    DtmfEvent event;
    const int ret = DtmfBuffer::ParseEvent(current->header.timestamp, current->payload,
                                           current->payload_length, &event);
    if (ret != DtmfBuffer::kOK) {
      LOG(LS_WARNING) << "ParseEvent failed: ret=" << ret
                      << ", current_packet->payload_length=" << current->payload_length;
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kDtmfParsingError;
    }
    if (dtmf_buffer_.InsertEvent(event) != DtmfBuffer::kOK) {
      LOG(LS_WARNING) << "InsertEvent failed";
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kDtmfInsertError;
    }
    // The list holds plain pointers, so erasing the entry would not free the packet. The iterator
    // continues from the result of erase.
    delete current;
    it = packet_list.erase(it);
  }

  int ret = payload_splitter_.SplitFec(&packet_list, decoder_database_.get());
  if (ret != PayloadSplitter::kOK) {
    LOG(LS_WARNING) << "SplitFec failed: packet_list.size()=" << packet_list.size();
    PacketBuffer::DeleteAllPackets(&packet_list);
    return ret == PayloadSplitter::kUnknownPayloadType ? kUnknownRtpPayloadType : kOtherError;
  }
  ret = payload_splitter_.SplitAudio(&packet_list, *decoder_database_);
  if (ret != PayloadSplitter::kOK) {
    LOG(LS_WARNING) << "SplitAudio failed: packet_list.size()=" << packet_list.size();
    PacketBuffer::DeleteAllPackets(&packet_list);
    // Unknown types and frames that cannot be split keep codes of their own; other splitter
    // failures fold into kOtherError.
    if (ret == PayloadSplitter::kUnknownPayloadType) return kUnknownRtpPayloadType;
    if (ret == PayloadSplitter::kFrameSplitError) return kFrameSplitError;
    return kOtherError;
  }

  if (!packet_list.empty() && !packet_list.front()->sync_packet) {
    AudioDecoder* decoder = decoder_database_->GetDecoder(main_payload_type);
    if (decoder) {
      const Packet* first = packet_list.front();
      // Tells the decoder of the arrival ahead of decoding. The 16-bit number passed is again a
      // frame index, here from the internal timestamp: 96000 at 960 samples per frame gives 100.
      // The lower limit of 1 keeps the division defined.
      decoder->IncomingPacket(
          first->payload, static_cast<size_t>(first->payload_length),
          static_cast<uint16_t>((first->header.timestamp /
                                 std::max<size_t>(context_->decoder_frame_length, 1)) & 0xFFFF),
          first->header.timestamp, receive_timestamp);
    }
  }

  // Taken before the insert, so that the difference afterwards tells how many frames this payload
  // added.
  const int packets_before = packet_buffer_.NumPacketsInBuffer();
  bool stamped_ahead = false;
  // Audio stamped ahead of what the stream can have sent by now (a copy a
  // hostile member moved on) waits in the buffer until the stream's own audio
  // catches up with it, but nobody waits for it meanwhile: the delay figure
  // leaves it out until then. Its arrival says so, not its numbers, which the
  // door in front lets near the stream's. The frames of one payload left
  // together once its newest was spoken. Not across a change of codec, which
  // flushes the packets the stream's reach is read from.
  if (!packet_list.empty() && !is_sync_packet &&
      (main_payload_type == current_rtp_payload_type_ || decoder_database_->IsComfortNoise(main_payload_type))) {
    uint32_t reach = 0;
    // Without a known reach there is nothing to compare with, and the packets go in unmarked.
    if (packet_buffer_.StreamReach(static_cast<uint32_t>(output_size_samples_), &reach)) {
      // The payload is judged by its newest frame, found in serial order so that a wrap inside the
      // payload does not matter.
      uint32_t newest = packet_list.front()->header.timestamp;
      for (const Packet* p : packet_list) {
        if (IsNewerTimestamp(p->header.timestamp, newest)) newest = p->header.timestamp;
      }
      // Once due, it lies no further on than the stream has come.
      const int64_t ahead = static_cast<int32_t>(newest - reach);
      if (ahead > int64_t{kEarlyToleranceMs} * fs_hz_ / 1000 && output_size_samples_ > 0) {
        // Converts the lead to output blocks, rounded up so that the packets do not fall due too
        // early: 1000 samples ahead at 160 per block make 7 blocks, not 6.
        const int32_t blocks = static_cast<int32_t>((ahead + output_size_samples_ - 1) / output_size_samples_);
        // All frames of the payload get the same due time, since they arrived together.
        for (Packet* p : packet_list) p->due_after = blocks;
        stamped_ahead = true;
      }
    }
  }
  if (!packet_list.empty()) {
    ret = packet_buffer_.InsertPacketList(&packet_list, *decoder_database_,
                                          &current_rtp_payload_type_,
                                          &current_cng_rtp_payload_type_);
    // A flush inside the insert is treated as a new start: the position counted so far no longer
    // fits what is stored, the low-bit-rate copies of the dropped stretch are of no use, and the
    // rate may have to change.
    if (ret == PacketBuffer::kFlushed) {
      lbr_stream_.Flush();
      new_codec_ = true;
      LOG(LS_WARNING) << "InsertPacketInternal: Packet buffer flushed";
      update_rate_and_channels = true;
    } else if (ret != PacketBuffer::kOK) {
      LOG(LS_WARNING) << "InsertPacketList failed: packet_list.size()=" << packet_list.size();
      PacketBuffer::DeleteAllPackets(&packet_list);
      return kOtherError;
    }
  }

  // Follows the packet that will be played next, which need not be the one just inserted. Changing
  // the rate here means the next pull already works with the right block size and an empty sync
  // buffer.
  if (update_rate_and_channels && !packet_buffer_.Empty()) {
    const RTPHeader* next = packet_buffer_.NextRtpHeader();
    const DecoderDatabase::DecoderInfo* info =
        next ? decoder_database_->GetDecoderInfo(next->payloadType) : nullptr;
    AudioDecoder* decoder = next ? decoder_database_->GetDecoder(next->payloadType) : nullptr;
    // Switching rebuilds the signal stages and loses their history, so it happens when the rate or
    // the channel count really differs. A type without a registered decoder changes nothing.
    if (info && decoder && IsSupportedRate(info->fs_hz) &&
        (info->fs_hz != fs_hz_ || decoder->channels() != context_->channels())) {
      SetSampleRateAndChannels(info->fs_hz, decoder->channels());
    }
  }

  // The pack size in milliseconds: 320 samples at 16000 Hz are 20 ms. It is widened before
  // multiplying because SetOriginalPackSize sets no upper limit, and above about 2.1 million
  // samples an int would overflow.
  delay_manager_->AdjustMinDelayForMultiFrame(
      static_cast<int>(static_cast<int64_t>(pack_size_samples_) * 1000 / fs_hz_));

  // The replay gets the original header and payload, before splitting and clock conversion, and so
  // keeps its own view of the stream.
  if (recap_enabled_) {
    static const uint8_t kZeroByte = 0;
    if (length_bytes > 0) {
      recap_->InsertPacket(rtp_header, payload, length_bytes, receive_timestamp);
    } else {
      recap_->InsertPacket(rtp_header, &kZeroByte, IsAacPayloadType(pt) ? 1 : 0,
                           receive_timestamp);
    }
  }

  const DecoderDatabase::DecoderInfo* main_info =
      decoder_database_->GetDecoderInfo(main_payload_type);
  if (main_info) delay_manager_->LastDecoderType(main_info->codec_type);

  const bool run_ended = same_seq_run_ < 0;
  // Decides whether this arrival may teach the delay manager. Packets inside a run of equal
  // sequence numbers or just after one are left out in DTX mode, unless comfort noise is in use,
  // because their spacing reflects the sender's silence.
  if (delay_manager_->last_pack_cng_or_dtmf() == 0 &&
      !(dtx_mode_ == kDtxOn && !ComfortNoiseInUse() &&
        (run_ended || same_seq_run_ >= pack_frame_count_))) {
    // The audio one network packet carries, measured by what it added: three frames of 960 samples
    // are 2880, or 60 ms at 48 kHz. After a flush the difference can be zero or negative, and the
    // old length stays.
    const int64_t packet_audio = static_cast<int64_t>(packet_buffer_.NumPacketsInBuffer() -
                                                      packets_before) *
                                 static_cast<int64_t>(context_->decoder_frame_length);
    if (packet_audio > 0 && packet_audio != decision_logic_->packet_length_samples()) {
      decision_logic_->set_packet_length_samples(static_cast<int>(packet_audio));
      delay_manager_->SetPacketAudioLength(static_cast<int>(packet_audio * 1000 / fs_hz_));
    }
    // The next pull resets the delay manager before it starts on this stream, so arrivals until
    // then are not measured.
    if (new_codec_) return 0;
    // Nor does its arrival say anything of the network's: taken for the
    // stream's, the next true packet read as arriving many frames late and
    // the target rose to the copy's lead (300 -> 880 ms under a flood).
    if (stamped_ahead || copy_of_the_past) return 0;
    const bool late = IsBehindTimestamp(main_timestamp, timestamp_);
    // The first argument is in wire frames, while the timestamp, the rate and the late flag are in
    // the internal clock.
    delay_manager_->Update(static_cast<uint16_t>(frame_index & 0xFFFF), main_timestamp, fs_hz_,
                           late);
    return 0;
  }
  // State -1 is left by restarting the arrival count, not by measuring it: the pause before this
  // packet would otherwise read as network delay. Measuring resumes with the next packet.
  if (delay_manager_->last_pack_cng_or_dtmf() == -1) {
    delay_manager_->set_last_pack_cng_or_dtmf(0);
    delay_manager_->ResetPacketIatCount();
  } else if (dtx_mode_ == kDtxOn && run_ended && !ComfortNoiseInUse()) {
    delay_manager_->ResetPacketIatCount();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Output

int NetJitterImpl::GetAudio(size_t max_length, int16_t* output, int* samples_per_channel,
                            int* num_channels, NetJitterOutputType* type) {
  // The sizes are written back even when the call fails, so a caller can see how much of a short
  // block is valid. The output type is set on success alone.
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "GetAudio";
  int spc = 0, channels = 1;
  const int error = GetAudioInternal(max_length, output, &spc, &channels);
  if (samples_per_channel) *samples_per_channel = spc;
  if (num_channels) *num_channels = channels;
  LOG(LS_VERBOSE) << "Produced " << spc << " samples/channel for " << channels << " channel(s)";
  if (error != 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetAudioInternal, error %d", error);
    error_code_ = error;
    return kFail;
  }
  if (type) *type = LastOutputType();
  return kOK;
}

int NetJitterImpl::GetAudioInternal(size_t max_length, int16_t* output, int* samples_per_channel,
                                    int* num_channels) {
  // Runs one 10 ms step: decide, decode, process, append, read, then advance the positions. The
  // packets that GetDecision extracts belong to this list and are freed on every way out.
  PacketList packet_list;
  DtmfEvent dtmf_event;
  Operations operation = kUndefined;
  bool play_dtmf = false;
  int return_value = GetDecision(&operation, &packet_list, &dtmf_event, &play_dtmf);
  if (return_value != 0) {
    Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecision return value %d",
               return_value);
    // The next GetDecision hands this mode to the decision logic as the last one.
    context_->last_mode = kModeError;
    PacketBuffer::DeleteAllPackets(&packet_list);
    *num_channels = static_cast<int>(context_->channels());
    return return_value;
  }
  LOG(LS_VERBOSE) << "GetDecision returned operation=" << operation << " and "
                  << packet_list.size() << " packet(s)";

  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeech;
  int decoded_length = 0;
  // Worked out before Decode, which may change the operation and empties the list of audio
  // packets. For such a noise packet Decode leaves the list alone, and DoRfc3389Cng takes it from
  // there.
  const bool sid_frame = operation == kRfc3389Cng && !packet_list.empty();
  // A nonzero result does not end the call. When the decoder failed, the operation has become
  // kExpand, so concealment fills the block; the error is returned at the very end.
  const int decode_return_value = Decode(&packet_list, &operation, &decoded_length, &speech_type);
  // Decode may have replaced the operation that GetDecision reported.
  stats_.CorrectCurrOperation(operation);
  // The detector has to judge the block first: both the quiet count and the local noise below work
  // from its verdict. A noise packet brings no decoded samples and is left out of both.
  context_->vad()->Update(decoded_buffer_.data(), decoded_length, speech_type, sid_frame, fs_hz_);
  if (!sid_frame) context_->CountQuiet(static_cast<size_t>(std::max(decoded_length, 0)));
  if (!sid_frame && decoded_length > 0) {
    context_->local_cng()->SetSilenceMode(context_->vad()->silence_state());
    context_->local_cng()->Update(decoded_buffer_.data(), static_cast<size_t>(decoded_length),
                                  fs_hz_);
  }
  // Each operation appends its result to this buffer and the whole of it goes to the sync buffer
  // afterwards, so a block left from the last call would be played twice.
  context_->algorithm_buffer()->Clear();
  SyncBuffer* sync = context_->sync_buffer();
  const size_t length = static_cast<size_t>(decoded_length);
  switch (operation) {
    case kNormal:
      context_->DoNormal(decoded_buffer_.data(), length, speech_type, play_dtmf);
      break;
    case kMerge:
      context_->DoMerge(decoded_buffer_.data(), length, speech_type, play_dtmf);
      break;
    case kExpand:
      return_value = DoExpand(play_dtmf);
      break;
    case kAccelerate:
      return_value = context_->DoAccelerate(decoded_buffer_.data(), length, speech_type, play_dtmf);
      break;
    case kPreemptiveExpand: {
      int lower = 0, higher = 0;
      delay_manager_->BufferLimits(&lower, &higher);
      const int level = buffer_level_filter_->filtered_current_level();
      const int target = delay_manager_->TargetLevel();
      // How many whole frames the level is short. Levels count 256 per frame: with lower limit
      // 1024, level 700 and target 1100 the two distances are 580 and 400, and 400 >> 8 gives 1.
      // Clamping at 0 keeps a full buffer from giving a negative count.
      const int below = std::max(0, std::min(lower - level + 256, target - level)) >> 8;
      return_value = context_->DoPreemptiveExpand(decoded_buffer_.data(), length, speech_type,
                                                  play_dtmf, below);
      break;
    }
    case kRfc3389Cng:
    case kRfc3389CngNoPacket:
      return_value = DoRfc3389Cng(&packet_list, play_dtmf);
      break;
    case kCodecInternalCng:
      DoCodecInternalCng();
      break;
    case kDtmf:
      return_value = DoDtmf(dtmf_event, &play_dtmf);
      break;
    case kAlternativePlc:
      DoAlternativePlc(false);
      break;
    case kAlternativePlcIncreaseTimestamp:
      DoAlternativePlc(true);
      break;
    case kAudioRepetitionIncreaseTimestamp:
      // This variant also moves the timeline on by one block, as if the missing audio had been
      // played; the other one repeats without moving it.
      sync->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
      // fall through
    case kAudioRepetition: {
      const size_t n = static_cast<size_t>(output_size_samples_) * sync->Channels();
      // Takes the newest block in the sync buffer and appends it once more, using scratch_ for the
      // interleaved copy.
      sync->ReadInterleavedFromEnd(static_cast<size_t>(output_size_samples_), scratch_.data());
      context_->algorithm_buffer()->PushBackInterleaved(scratch_.data(), n);
      // The block did not come from the expander, so a later concealment must start afresh.
      context_->expand()->Reset();
      break;
    }
    case kUndefined:
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "Invalid operation kUndefined.");
      context_->last_mode = kModeError;
      PacketBuffer::DeleteAllPackets(&packet_list);
      *num_channels = static_cast<int>(sync->Channels());
      return kInvalidOperation;
  }
  // Frees what the operation left over, before any of the returns below.
  PacketBuffer::DeleteAllPackets(&packet_list);
  // Negative results alone end the call here. A positive code, such as the stretchers' 9 and 10,
  // still lets the block play and is returned at the end.
  if (return_value < 0) {
    *num_channels = static_cast<int>(sync->Channels());
    return return_value;
  }
  // Leaving a noise period clears the noise state so that the next period starts anew. The local
  // noise also survives blocks of concealment.
  if (context_->last_mode != kModeRfc3389Cng) {
    context_->comfort_noise()->Reset();
    if (context_->last_mode != kModeExpand) context_->local_cng()->Reset();
  }

  // The new samples go behind what is still unplayed; the read below takes the oldest ones first.
  sync->PushBack(*context_->algorithm_buffer());
  const size_t channels = sync->Channels();
  size_t samples_per_channel_wanted = static_cast<size_t>(output_size_samples_);
  const size_t output_samples = samples_per_channel_wanted * channels;
  if (output_samples > max_length) {
    LOG(LS_WARNING) << "Output array is too short. " << max_length << " < "
                    << output_size_samples_ << " * " << channels;
    // max_length counts the samples of all channels. A stereo block of 480 per channel needs 960;
    // with room for 800 just 400 per channel are read, and the check below reports the short
    // block.
    samples_per_channel_wanted = max_length / channels;
  }
  // Without an output array nothing is read, which the check below also reports as an underrun.
  const size_t samples_from_sync = output
                                       ? sync->GetNextAudioInterleaved(samples_per_channel_wanted,
                                                                       output)
                                       : 0;
  *num_channels = static_cast<int>(channels);
  LOG(LS_VERBOSE) << "Sync buffer (" << channels << " channel(s)):" << " insert "
                  << context_->algorithm_buffer()->Size() << " samples, extract "
                  << samples_from_sync << " samples";
  if (samples_from_sync != static_cast<size_t>(output_size_samples_)) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1,
               "samples_from_sync (%d) != output_size_samples_ (%d)",
               static_cast<int>(samples_from_sync), output_size_samples_);
    // What fits was written; the caller learns how much and that it is short.
    if (output && samples_from_sync < samples_per_channel_wanted) {
      memset(output, 0, std::min(output_samples, max_length) * sizeof(int16_t));
    }
    *samples_per_channel = static_cast<int>(samples_from_sync);
    return kSampleUnderrun;
  }
  *samples_per_channel = static_cast<int>(samples_from_sync);

  const size_t overlap = context_->expand()->overlap_length();
  // The operations cross-fade with the last unplayed samples, so one overlap must remain after
  // each read. If less is left, zeros are added and the read index is set one overlap before the
  // end.
  if (sync->FutureLength() < overlap) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1,
               "%s buffer size(%d) future len(%d) expand overlap len(%d) last mode(d)",
               "GetAudioInternal", static_cast<int>(sync->Size()),
               static_cast<int>(sync->FutureLength()), static_cast<int>(overlap));
    sync->PushFrontZeros(overlap);
    sync->set_next_index(sync->Size() - overlap);
  }
  // The tone is written to the output alone, so the sync buffer that concealment draws on stays
  // free of it. DoDtmf clears the flag when the block is already pure tone.
  if (play_dtmf && output) return_value = DtmfOverdub(dtmf_event, channels, output);

  const Modes mode = context_->last_mode;
  // The noise estimate takes in blocks that were played without concealment, merging or a change
  // of length. Noise blocks count as long as DTX mode is off.
  if (mode == kModeNormal || mode == kModeAccelerateFail || mode == kModePreemptiveExpandFail ||
      ((mode == kModeRfc3389Cng || mode == kModeCodecInternalCng) && dtx_mode_ != kDtxOn)) {
    context_->background_noise()->Update(*sync, *context_->vad());
  }
  // Marks where the pure tone ends, so that DtmfOverdub does not write over it.
  if (operation == kDtmf) sync->set_dtmf_index(sync->Size());

  const uint32_t gen = static_cast<uint32_t>(decision_logic_->generated_noise_samples());
  const uint32_t end = sync->end_timestamp();
  const uint32_t future = static_cast<uint32_t>(sync->FutureLength());
  uint32_t position;
  // Concealment does not move the end timestamp, so the generated samples and this block are added
  // to it, and the playout timestamp moves on by one block each time.
  if (mode == kModeExpand) {
    position = gen + end + static_cast<uint32_t>(output_size_samples_) - future;
    playout_timestamp_ += static_cast<uint32_t>(output_size_samples_);
  } else {
    if ((mode == kModeRfc3389Cng || mode == kModeCodecInternalCng) && dtx_mode_ == kDtxOn) {
      position = gen + end + static_cast<uint32_t>(output_size_samples_) - future;
    } else {
      // The end of the decoded audio less what is unplayed: with the end at 48960 and 240 samples
      // left, the position is 48720.
      position = end - future;
    }
    // Outside concealment the playout timestamp moves forward or stays. The signed difference
    // keeps this right when the 32-bit timestamps wrap.
    if (static_cast<int32_t>(position - playout_timestamp_) > 0) playout_timestamp_ = position;
  }
  // Unlike the playout timestamp this one may step back, so it shows which audio was really
  // played. The next decision and GetMaxDelayInJitter start from it.
  last_output_position_ = position;

  if (recap_enabled_ && output) {
    // The replay keeps its packets in wire units.
    recap_->SetNetJitterPlayTimeStamp(timestamp_scaler_.ToExternal(playout_timestamp_));
    // Comes last and works on the finished block, together with the caller's size and channel
    // count.
    recap_->GetAudio(max_length, output, samples_per_channel, num_channels);
    recap_->SetDecoderFrameLength(static_cast<int>(context_->decoder_frame_length));
  }

  // These three belong to one comfort-noise period and are used by GetDecision. The first block of
  // another kind ends the period.
  if (mode != kModeRfc3389Cng && mode != kModeCodecInternalCng) {
    cng_level_corrected_ = false;
    cng_period_samples_ = 0;
    cng_growth_frames_ = 0;
  }
  // A decoding error outranks the result of the operation that covered for it.
  return decode_return_value != 0 ? decode_return_value : return_value;
}

int NetJitterImpl::GetDecision(Operations* operation, PacketList* packet_list,
                               DtmfEvent* dtmf_event, bool* play_dtmf) {
  *play_dtmf = false;
  *operation = kUndefined;
  // Must run once per block: waiting times count in steps of 10 ms, and ExtractPackets multiplies
  // them by 10 to report milliseconds.
  packet_buffer_.IncrementWaitingTimes();
  lbr_stream_.IncrementWaitingTimes();
  stats_.IncreaseCounter(output_size_samples_, fs_hz_);

  SyncBuffer* sync = context_->sync_buffer();
  const uint32_t end_timestamp = sync->end_timestamp();
  // After a switch of stream the end timestamp still belongs to the old one, and comparing with it
  // could throw away the new packets.
  if (!new_codec_) {
    packet_buffer_.DiscardOldPackets(end_timestamp);
    lbr_stream_.DiscardOldPackets(end_timestamp);
  }

  // A low-bit-rate copy fills the gap at exactly the expected position.
  const uint32_t expected =
      end_timestamp + static_cast<uint32_t>(decision_logic_->generated_noise_samples());
  const RTPHeader* lbr_header = lbr_stream_.NextRtpHeader();
  if (lbr_header && lbr_header->timestamp == expected) {
    const RTPHeader* next = packet_buffer_.NextRtpHeader();
    // The copy is used when the main buffer has nothing at this position. If the regular frame is
    // there, it wins.
    if (!next || IsNewerTimestamp(next->timestamp, expected)) {
      Packet* packet = lbr_stream_.GetNextPacket(nullptr);
      if (packet) packet_buffer_.InsertPacket(packet);
    }
  }

  const RTPHeader* last = packet_buffer_.LastRtpHeader();
  decision_logic_->set_newest_packet_is_speech(
      last && !decoder_database_->IsComfortNoise(last->payloadType));

  const RTPHeader* header = packet_buffer_.NextRtpHeader();
  // Tells the expander how many samples lie between the point playout has reached and the next
  // packet: for a packet at 48960, the end at 48000 and 480 samples of noise made, that is 480. -1
  // stands for no packet.
  context_->expand()->set_next_packet_distance(
      header ? static_cast<int32_t>(header->timestamp - end_timestamp -
                                    static_cast<uint32_t>(
                                        decision_logic_->generated_noise_samples()))
             : -1);
  if (dtx_mode_ == kDtxOn && header && !ComfortNoiseInUse() &&
      (decoder_database_->IsZUBE(header->payloadType) ||
       decoder_database_->IsType(header->payloadType, kDecoderQelt))) {
    decision_logic_->set_dtx_rules(DecisionLogic::kDtxRulesOn);
  }

  // While noise plays, noise packets that playout has already passed are dropped, since they would
  // describe a silence that is over. They are kept after a new start, whose positions do not yet
  // fit.
  if ((decision_logic_->cng_state() == DecisionLogic::kCngRfc3389On ||
       (header && context_->last_mode == kModeRfc3389Cng)) &&
      !new_codec_) {
    while (header && decoder_database_->IsComfortNoise(header->payloadType)) {
      // With the end at 48000 and 1920 samples of noise made, playout stands at 49920: a noise
      // packet at 49000 is dropped, one at 50880 waits for its time.
      const uint32_t gen_end =
          end_timestamp + static_cast<uint32_t>(decision_logic_->generated_noise_samples());
      const bool not_future = !IsNewerTimestamp(header->timestamp, end_timestamp) ||
                              IsNewerTimestamp(gen_end, header->timestamp);
      if (!not_future) break;
      packet_buffer_.DiscardNextPacket();
      packet_buffer_.DiscardOldPackets(end_timestamp);
      // Fetched again because the header just examined is gone with its packet.
      header = packet_buffer_.NextRtpHeader();
    }
  }

  // Decoded samples per channel that can still be played once the overlap is set aside. It goes
  // negative when less than the overlap is stored.
  const int samples_left = static_cast<int>(sync->FutureLength()) -
                           static_cast<int>(context_->expand()->overlap_length());
  const Modes last_mode = context_->last_mode;
  if (last_mode == kModeAccelerateSuccess || last_mode == kModeAccelerateLowEnergy ||
      last_mode == kModePreemptiveExpandSuccess || last_mode == kModePreemptiveExpandLowEnergy) {
    // The memory holds the samples that went into the stretch. Taking off what is left and the
    // block played since leaves the change in length: 1440 in, 480 played and 720 left give 240
    // removed. A lengthened block gives a negative number.
    decision_logic_->set_sample_memory(decision_logic_->sample_memory() -
                                       (samples_left + output_size_samples_));
  }

  // Looked up at the position after the generated noise, so that a tone during a pause starts on
  // time.
  if (dtmf_buffer_.GetEvent(expected, dtmf_event)) *play_dtmf = true;
  decision_logic_->set_prev_output_position(last_output_position_);

  // Adjusts the buffer while nothing but noise is heard, where a change of length is least
  // noticeable. It has to come before the decision below, which works with the noise count and
  // level changed here.
  if (last_mode == kModeRfc3389Cng || last_mode == kModeCodecInternalCng) {
    cng_period_samples_ += output_size_samples_;
    int lower = 0, higher = 0;
    delay_manager_->BufferLimits(&lower, &higher);
    const int level = buffer_level_filter_->filtered_current_level();
    // Both figures count 256 per frame, so a deficit of 512 means two frames too few.
    const int deficit = delay_manager_->TargetLevel() - level;
    const int frame = static_cast<int>(context_->decoder_frame_length);
    const int cap_samples = static_cast<int>(static_cast<int64_t>(kMaxCngGrowthMs) * fs_hz_ / 1000);
    // Noise that ends within kMaxCngGrowthMs may stand for no pause at all:
    // a new encoder sends a SID 40-100 ms after it starts, inside speech and
    // just when a codec change has emptied the buffer and raised its target,
    // and the next speech frame follows it within a frame or two. Growing
    // the buffer there played 60 ms more noise over speech that had come.
    // So the noise grows the buffer only by what it lasts beyond
    // kMaxCngGrowthMs when the speech after it is in the buffer (at once,
    // or taken back then); pre-emptive expand in that speech does the rest.
    // A real pause, whose speech comes later, grows as before.
    const RTPHeader* newest = packet_buffer_.LastRtpHeader();
    const bool speech_waiting = newest && !decoder_database_->IsComfortNoise(newest->payloadType);
    // Whole frames the noise has lasted beyond the limit: with a limit of 2880 samples, frames of
    // 960 and 5280 samples of noise, 2400 remain and give 2. An unknown frame length gives 0.
    const int frames_played_beyond =
        frame > 0 ? std::max(0, cng_period_samples_ - cap_samples) / frame : 0;
    // Done at most once per noise period, which the flag set below ensures.
    if (!cng_level_corrected_ && level < lower) {
      // The comfort-noise period may be a short pause between words: taking
      // the whole deficit here (after a rise of the minimum delay, 100 to
      // 300 ms) made it a silence of 200 ms inside speech. One period grows
      // the buffer by at most kMaxCngGrowthMs; pre-emptive expand in the
      // speech that follows makes up the rest.
      int most = frame > 0 ? cap_samples / frame : 0;
      if (speech_waiting) most = std::min(most, frames_played_beyond);
      // With a deficit of 700, a distance to the limit of 900 and at most 3 frames allowed, k is
      // 700 / 256 = 2.
      const int k = std::min(std::min(deficit, lower - level + 256) / 256, most);
      // Taking samples off the noise count moves the next packet further away, so the noise lasts
      // k frames longer while the buffer fills.
      decision_logic_->set_generated_noise_samples(decision_logic_->generated_noise_samples() -
                                                   k * frame);
      // The filter would follow slowly on its own; raising it by the same k frames lets the
      // decision see the growth now.
      buffer_level_filter_->inc_filtered_current_level(k * 256);
      cng_level_corrected_ = true;
      // Remembered when the speech has not come yet, so that growth can be taken back if it turns
      // up early.
      cng_growth_frames_ = speech_waiting ? 0 : k;
    } else {
      if (cng_growth_frames_ > 0 && speech_waiting) {
        // Keeps the growth that the noise has earned by its length and returns the rest: with 3
        // frames added and 1 earned, 2 are put back into the noise count and the level.
        const int back = cng_growth_frames_ - std::min(cng_growth_frames_, frames_played_beyond);
        decision_logic_->set_generated_noise_samples(decision_logic_->generated_noise_samples() +
                                                     back * frame);
        buffer_level_filter_->inc_filtered_current_level(-back * 256);
        cng_growth_frames_ = 0;
      }
      // More than three frames too many: each noise block skips one more frame of the pause until
      // the level has come down.
      if (deficit < -768) {
        const uint32_t reach = static_cast<uint32_t>(decision_logic_->generated_noise_samples()) +
                               end_timestamp + static_cast<uint32_t>(output_size_samples_) +
                               static_cast<uint32_t>(frame);
        // A next packet within one block and one frame of the position is left alone, since
        // skipping would jump past its start.
        if (!(header && !IsNewerTimestamp(header->timestamp, reach))) {
          decision_logic_->set_generated_noise_samples(decision_logic_->generated_noise_samples() +
                                                       frame);
        }
        buffer_level_filter_->inc_filtered_current_level(-256);
      }
    }
  }

  *operation = decision_logic_->GetDecision(*sync, *context_->expand(),
                                            static_cast<int>(context_->decoder_frame_length),
                                            header, last_mode, *play_dtmf, &reset_decoder_);
  // The choice is recorded as the logic made it. The adjustments below do not reach this figure;
  // what Decode changes is reported from GetAudioInternal.
  stats_.SetCurrOperation(*operation);
  last_operation_ = *operation;

  // A full block is already decoded, so nothing is extracted and the normal operation plays it.
  // Merging and the two stretchers are exempt because they work on the stored samples themselves.
  if (samples_left >= output_size_samples_ && *operation != kMerge && *operation != kAccelerate &&
      *operation != kPreemptiveExpand) {
    *operation = kNormal;
    return 0;
  }
  decision_logic_->ExpandDecision(*operation);

  // Starts a stream: the position is taken from the first stored packet, and the operation follows
  // from what that packet holds, noise or audio. Without a packet just a tone can start the
  // stream; otherwise the pull fails.
  if (new_codec_ || *operation == kUndefined) {
    if (!header) {
      if (*play_dtmf) {
        timestamp_ = dtmf_event->timestamp;
      } else {
        LOG(LS_ERROR) << "GetDecision: Packet missing where it shouldn't.";
        return -1;
      }
    } else {
      timestamp_ = header->timestamp;
      if (*operation == kRfc3389Cng || *operation == kRfc3389CngNoPacket) {
        *operation = kRfc3389Cng;
      } else if (decoder_database_->IsComfortNoise(header->payloadType)) {
        *operation = kRfc3389Cng;
      } else {
        *operation = kNormal;
      }
    }
    // The level, delay and noise figures still describe the old stream, so all of them are reset
    // along with the position.
    sync->set_end_timestamp(timestamp_);
    new_codec_ = false;
    decision_logic_->SoftReset();
    buffer_level_filter_->Reset();
    delay_manager_->Reset();
    stats_.ResetMcu();
  }

  // Samples per channel to be extracted, one block unless the operation needs more. At 48 kHz the
  // three lengths below are 480, 960 and 1440.
  int required_samples = output_size_samples_;
  const int samples_10ms = 80 * fs_mult_;
  const int samples_20ms = 2 * samples_10ms;
  const int samples_30ms = 3 * samples_10ms;
  const int frame = static_cast<int>(context_->decoder_frame_length);
  const uint32_t end_now = sync->end_timestamp();
  switch (*operation) {
    case kMerge:
      // Merging needs a stretch of new audio to match against the concealment, which can be longer
      // than a block.
      required_samples = std::max(static_cast<int>(context_->merge()->RequiredFutureSamples()),
                                  required_samples);
      break;
    case kExpand:
    case kRfc3389CngNoPacket:
    case kCodecInternalCng:
      // These make their own sound and need no packet, so the timeline stays at the end of the
      // decoded audio.
      timestamp_ = end_now;
      return 0;
    case kAccelerate:
      // The stretcher works on 30 ms. When that much is already decoded it needs no new packet.
      if (samples_left >= samples_30ms) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      // With long frames, decoding one more just to shorten it is avoided: the 10 ms in store play
      // as they are.
      if (samples_left >= samples_10ms && frame >= samples_30ms) {
        *operation = kNormal;
        return 0;
      }
      // Short frames could not fill 30 ms in one step. 20 ms are fetched and played normally,
      // which builds up material for a later try.
      if (samples_left < samples_20ms && frame < samples_30ms) {
        required_samples = 2 * output_size_samples_;
        *operation = kNormal;
      }
      break;
    case kPreemptiveExpand:
      // Lengthening is content with less than shortening: 10 ms in store are enough when frames
      // are 30 ms or longer.
      if (samples_left >= samples_30ms || (samples_left >= samples_10ms && frame >= samples_30ms)) {
        decision_logic_->set_sample_memory(samples_left);
        decision_logic_->set_prev_time_scale(true);
        return 0;
      }
      // With short frames two blocks are fetched, but unlike above the operation stays.
      if (samples_left < samples_20ms && frame < samples_30ms) {
        required_samples = 2 * output_size_samples_;
      }
      break;
    case kDtmf:
      timestamp_ = end_now;
      // A tone that follows noise first moves the timeline past the noise already played. Later
      // blocks of the same tone must not do so again.
      if (decision_logic_->generated_noise_samples() > 0 && last_mode != kModeDtmf) {
        const uint32_t gen = static_cast<uint32_t>(decision_logic_->generated_noise_samples());
        sync->IncreaseEndTimestamp(gen);
        timestamp_ += gen;
      }
      decision_logic_->set_generated_noise_samples(0);
      return 0;
    default:
      break;
  }

  int extracted_samples = 0;
  // The repeating and replacing operations fill a gap and leave the next packet for its own time.
  if (header && *operation != kAlternativePlc && *operation != kAlternativePlcIncreaseTimestamp &&
      *operation != kAudioRepetition && *operation != kAudioRepetitionIncreaseTimestamp) {
    // The gap between the decoded audio and the packet, 0 when they join up. After noise it spans
    // the silence, after a loss the missing frames.
    const uint32_t advance = header->timestamp - sync->end_timestamp();
    sync->IncreaseEndTimestamp(advance);
    // During comfort noise a gap is silence the sender chose not to send, so it does not count as
    // lost.
    if (decision_logic_->cng_state() == DecisionLogic::kCngOff) {
      stats_.LostSamples(static_cast<int>(advance));
    }
    if (*operation != kRfc3389Cng) decision_logic_->set_cng_state(DecisionLogic::kCngOff);
    // The packet's own timestamp now carries the position, so noise counted on top would be
    // counted twice.
    decision_logic_->set_generated_noise_samples(0);
    extracted_samples = ExtractPackets(required_samples, packet_list);
    if (extracted_samples < 0) {
      LOG(LS_WARNING) << "GetDecision: Failed to extract packets from buffer.";
      return kPacketBufferCorruption;
    }
  }
  // Stores how much audio goes into the stretch, for the correction at the next decision.
  if (*operation == kAccelerate || *operation == kPreemptiveExpand) {
    decision_logic_->set_sample_memory(samples_left + extracted_samples);
    decision_logic_->set_prev_time_scale(true);
    // Shortening still lacks 30 ms after the fetch, for example 200 + 960 samples against 1440 at
    // 48 kHz, so the audio plays unchanged.
    if (*operation == kAccelerate && samples_left + extracted_samples < samples_30ms) {
      *operation = kNormal;
    }
  }
  // Decode sets the sync buffer's end from this value when it changes the decoder.
  timestamp_ = sync->end_timestamp();
  return 0;
}

// Moves packets from the buffer into the list, which then owns them, until the required length is
// covered or the stream breaks off. Returns the span from the first timestamp to the end of the
// last packet, or -1 when nothing could be taken. For 960 samples and frames of 480 it takes two.
int NetJitterImpl::ExtractPackets(int required_samples, PacketList* packet_list) {
  const RTPHeader* header = packet_buffer_.NextRtpHeader();
  if (!header) return -1;
  const uint32_t first_timestamp = header->timestamp;
  timestamp_ = first_timestamp;
  int extracted_samples = 0;
  bool next_packet_available = false;
  uint16_t prev_sequence_number = 0;
  uint8_t prev_payload_type = 0;
  bool first = true;
  do {
    int discard_count = 0;
    Packet* packet = packet_buffer_.GetNextPacket(&discard_count);
    if (!packet) {
      Trace::Add(kTraceError, kTraceAudioCoding, -1,
                 "GetNextPacket should always be able to extract a packet here, discard_cnt %d",
                 discard_count);
      return -1;
    }
    stats_.StoreWaitingTime(packet->waiting_time * 10);
    packet_list->push_back(packet);
    if (dtx_mode_ == kDtxOn) {
      stats_.InsertStatHeader(packet->header.sequenceNumber, packet->header.timestamp,
                              playout_timestamp_);
    }
    // The last and the first sequence number extracted since GetMaxMinSeqNumber cleared them.
    // 0xFFFFFFFF lies outside the 16-bit range and means none.
    max_extracted_index_ = packet->header.sequenceNumber;
    if (min_extracted_index_ == 0xFFFFFFFF) min_extracted_index_ = packet->header.sequenceNumber;
    if (first) {
      decoded_packet_timestamp_ = packet->header.timestamp;
      // Despite its name this is a frame index, timestamp divided by frame length, and
      // DecodedRtpInfo reports it as such.
      decoded_packet_sequence_number_ = static_cast<int>(
          packet->header.timestamp / std::max<size_t>(context_->decoder_frame_length, 1));
      prev_payload_type = packet->header.payloadType;
      prev_sequence_number = packet->header.sequenceNumber;
      first = false;
    }
    // Sync packets and packets without a decoder keep the last known frame length as their
    // duration.
    int duration = static_cast<int>(context_->decoder_frame_length);
    AudioDecoder* decoder = decoder_database_->GetDecoder(packet->header.payloadType);
    if (decoder) {
      if (!packet->sync_packet) {
        // A packet standing in for a lost frame lasts as long as the redundancy inside it, not as
        // long as the payload's own frame.
        duration = packet->fec
                       ? decoder->PacketDurationRedundant(
                             packet->payload, static_cast<size_t>(packet->payload_length))
                       : decoder->PacketDuration(packet->payload,
                                                 static_cast<size_t>(packet->payload_length));
      }
    } else {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1,
                 "Could not find a decoder for a packet about to be extracted, pl %d",
                 packet->header.payloadType);
    }
    // A decoder that cannot tell the length gives less than 1, and the last frame length stands
    // in.
    if (duration < 1) duration = static_cast<int>(context_->decoder_frame_length);
    extracted_samples =
        static_cast<int>(static_cast<int32_t>(packet->header.timestamp - first_timestamp)) +
        duration;

    header = packet_buffer_.NextRtpHeader();
    next_packet_available = false;
    // All packets of one extraction must share the first one's type, since a single decoder
    // handles the list. The 16-bit difference below makes 0 follow 65535.
    if (header && prev_payload_type == header->payloadType) {
      // Serial order: a network packet's frames share one number.
      const bool next_number =
          static_cast<uint16_t>(header->sequenceNumber - prev_sequence_number) == 1;
      const bool same_packet =
          header->sequenceNumber == prev_sequence_number &&
          header->timestamp ==
              first_timestamp + static_cast<uint32_t>(context_->decoder_frame_length);
      if ((next_number || same_packet) && extracted_samples < required_samples) {
        next_packet_available = true;
        prev_sequence_number = header->sequenceNumber;
        timestamp_ = header->timestamp;
      }
    }
  } while (next_packet_available);
  return extracted_samples;
}

int NetJitterImpl::Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
                          AudioDecoder::SpeechType* speech_type) {
  *speech_type = AudioDecoder::kSpeech;
  // Picks the decoder for the first packet, adapts the rate to it and decodes the list. On return
  // the sync buffer's end timestamp already covers the new audio, although the samples are
  // appended later by GetAudioInternal.
  AudioDecoder* decoder = nullptr;
  if (!packet_list->empty()) {
    const uint8_t pt = packet_list->front()->header.payloadType;
    if (!decoder_database_->IsComfortNoise(pt)) {
      decoder = decoder_database_->GetDecoder(pt);
      if (!decoder) {
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoder error, payloadtype %d", pt);
        PacketBuffer::DeleteAllPackets(packet_list);
        return kDecoderNotFound;
      }
      bool decoder_changed = false;
      decoder_database_->SetActiveDecoder(pt, &decoder_changed);
      // The buffer also takes the decoder's rate again when something else
      // moved it off (a comfort-noise packet of another rate that flushed the
      // buffer sets the noise's rate, and the same decoder's frames would go
      // on being played at it: 16 kHz talk at 8 kHz fell seconds behind, at
      // 32 kHz it ran out).
      const DecoderDatabase::DecoderInfo* active = decoder_changed ? nullptr : decoder_database_->GetDecoderInfo(pt);
      if (active && IsSupportedRate(active->fs_hz) && active->fs_hz != fs_hz_) decoder_changed = true;
      if (decoder_changed) {
        const DecoderDatabase::DecoderInfo* info = decoder_database_->GetDecoderInfo(pt);
        if (!info) {
          Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "GetDecoderInfo error, payloadtype %d",
                     pt);
          PacketBuffer::DeleteAllPackets(packet_list);
          return kDecoderNotFound;
        }
        // The signal stages are rebuilt when their format really changes; a decoder change within
        // the same format keeps them, and with them the audio not yet played.
        if (IsSupportedRate(info->fs_hz) &&
            (info->fs_hz != fs_hz_ || decoder->channels() != context_->channels())) {
          SetSampleRateAndChannels(info->fs_hz, decoder->channels());
        }
        // A rebuild has replaced the sync buffer and its timestamp. GetDecision left timestamp_ at
        // the first extracted packet, so all three positions restart there.
        context_->sync_buffer()->set_end_timestamp(timestamp_);
        playout_timestamp_ = timestamp_;
        last_output_position_ = timestamp_;
      }
    }
  }
  // The decision logic asks for this through a flag, which is cleared once it is done. It may be
  // carried out on a pull without a decoder.
  if (reset_decoder_) {
    if (decoder) decoder->Init();
    AudioDecoder* cng = decoder_database_->GetActiveCngDecoder();
    if (cng) cng->Init();
    reset_decoder_ = false;
  }
  *decoded_length = 0;
  // Returned before the loop so that the noise packet stays in the list for DoRfc3389Cng.
  if (*operation == kRfc3389Cng && !packet_list->empty()) return 0;
  // Run for its effect on the decoder's state after a loss. The loop writes its output from the
  // start of the same buffer, over these samples.
  if (*operation == kMerge && decoder && decoder->HasDecodePlc()) {
    decoder->DecodePlc(1, decoded_buffer_.data());
  }
  const int return_value =
      DecodeLoop(packet_list, operation, decoder, decoded_length, speech_type);
  const size_t channels = context_->channels();
  // A negative length is how DecodeLoop reports a failed decoder. The timeline still moves on by
  // one frame, so the stream does not stay behind, and concealment takes the block over.
  if (*decoded_length < 0) {
    *decoded_length = 0;
    context_->sync_buffer()->IncreaseEndTimestamp(static_cast<uint32_t>(last_frame_length_));
    int error_code = 0;
    if (decoder) error_code = decoder->ErrorCode();
    int result;
    if (error_code != 0) {
      // Kept for LastDecoderError, while the pull itself reports kDecoderErrorCode.
      decoder_error_code_ = error_code;
      result = kDecoderErrorCode;
    } else {
      result = kOtherDecoderError;
    }
    LOG(LS_WARNING) << "DecodeLoop failed: error_code=" << error_code
                    << ", packet_list->size()=" << packet_list->size();
    *operation = kExpand;
    PacketBuffer::DeleteAllPackets(packet_list);
    return result;
  }
  // The length counts all channels: 1920 stereo samples move the timeline by 960. Noise from the
  // codec itself does not move it, as with the other kinds of noise.
  if (*speech_type != AudioDecoder::kComfortNoise) {
    context_->sync_buffer()->IncreaseEndTimestamp(
        static_cast<uint32_t>(static_cast<size_t>(*decoded_length) / channels));
  }
  return return_value;
}

int NetJitterImpl::DecodeLoop(PacketList* packet_list, Operations* operation,
                              AudioDecoder* decoder, int* decoded_length,
                              AudioDecoder::SpeechType* speech_type) {
  (void)operation;
  // Decodes the packets one behind the other into decoded_buffer_ and adds up the samples of all
  // channels. It stops at a comfort-noise packet. A decoder failure is told by a length of -1 with
  // return 0, too much output by kDecodedTooMuch.
  const size_t channels = context_->channels();
  while (!packet_list->empty() &&
         !decoder_database_->IsComfortNoise(packet_list->front()->header.payloadType)) {
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    const size_t written = static_cast<size_t>(*decoded_length);
    // What is left after the earlier packets. It bounds both the silence written here and the
    // decoders' output.
    const size_t room = decoded_buffer_.size() > written ? decoded_buffer_.size() - written : 0;
    int16_t* out = decoded_buffer_.data() + written;
    int decode_length = 0;
    const uint8_t pt = packet->header.payloadType;
    if (packet->sync_packet) {
      // Silence of one frame keeps the timeline right where the packet has no audio.
      const size_t n = std::min(last_frame_length_ * channels, room);
      std::fill(out, out + n, 0);
      decode_length = static_cast<int>(n);
    } else if (!decoder) {
      decode_length = -1;
    } else if (IsAacPayloadType(pt)) {
      size_t aac_channels = 1, frame = 960;
      AacFrame(pt, &aac_channels, &frame);
      const size_t frame_samples = aac_channels * frame;
      // An AAC decoder may give more or less than one frame per call, while the rest of the code
      // expects exactly one frame per packet. The FIFO evens this out, and the frame of zeros it
      // starts with covers a decoder that gives nothing at first.
      if (!aac_fifo_) {
        aac_fifo_.reset(new AudioFilePCMBuffer(kAacFifoCapacity));
        std::vector<int16_t> zeros(frame_samples, 0);
        aac_fifo_->Push(zeros.data(), static_cast<int>(frame_samples));
      }
      std::vector<int16_t>& scratch = scratch_;  // at least 5760 x 2 >= any AAC frame
      // Bounded: a decoder that keeps handing out frames cannot grow it without end.
      auto push = [&](int n) {
        if (n > 0 && aac_fifo_->count() + static_cast<unsigned>(n) <= kAacFifoCapacity) {
          aac_fifo_->Push(scratch.data(), n);
        }
      };
      decoder->set_decoded_capacity(scratch.size());
      // Samples held back from an earlier call are older than this packet's and have to enter the
      // FIFO first.
      if (decoder->ExtraCacheDataAvailable()) {
        push(decoder->GetExtraCacheDataPointer(scratch.data()));
      }
      // The single byte stored for an empty frame is not decoded; the surplus in the FIFO plays in
      // its place.
      if (packet->payload_length >= 2) {
        AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
        const int n = decoder->Decode(packet->payload, static_cast<size_t>(packet->payload_length),
                                      scratch.data(), &type);
        push(static_cast<int16_t>(n));
      }
      if (frame_samples <= room) {
        if (aac_fifo_->dataAvailable(static_cast<unsigned>(frame_samples))) {
          aac_fifo_->Pop(out, static_cast<int>(frame_samples));
        } else {
          // Too little for a whole frame: a frame of silence goes out and the FIFO is emptied, so
          // the remainder does not play later as a fragment.
          Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Underflow in NetJitter for AAC decoder");
          std::fill(out, out + frame_samples, 0);
          aac_fifo_->Reset();
        }
        decode_length = static_cast<int>(frame_samples);
      } else {
        decode_length = static_cast<int>(frame_samples);  // caught as too much below
      }
    } else {
      // Each decode gets only the room left: the check after the write came too late.
      decoder->set_decoded_capacity(room);
      // Only an in-band FEC copy decodes the redundancy inside a later frame's
      // packet; a RED block is its own frame's packet, so the frame it stands in
      // for plays as it was sent.
      if (packet->fec) {
        decode_length = decoder->DecodeRedundant(packet->payload,
                                                 static_cast<size_t>(packet->payload_length),
                                                 out, speech_type);
      } else {
        decode_length = decoder->Decode(packet->payload,
                                        static_cast<size_t>(packet->payload_length), out,
                                        speech_type);
      }
      // A primary packet without payload still stands for one frame of time, so it plays as
      // silence.
      if (decode_length == 0 && packet->payload_length == 0 && packet->primary) {
        const size_t n = std::min(last_frame_length_ * channels, room);
        std::fill(out, out + n, 0);
        decode_length = static_cast<int>(n);
      }
    }
    const int payload_length = packet->payload_length;
    delete packet;
    stats_.IncDecodedFrameNumber(decode_length > 0);
    if (decode_length > 0) {
      // Checked before the length is added, so samples from earlier packets of this list remain
      // counted and still play.
      if (static_cast<size_t>(decode_length) > room) {
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "Decoded too much");
        PacketBuffer::DeleteAllPackets(packet_list);
        return kDecodedTooMuch;
      }
      *decoded_length += decode_length;
      // A frame that decoded to nothing keeps the known length: everything divides by it.
      const size_t frame_length = static_cast<size_t>(decode_length) / channels;
      // From here the length per channel applies to the whole object: silence, extraction,
      // timeline and delay figures all use it.
      if (frame_length > 0) {
        last_frame_length_ = frame_length;
        context_->decoder_frame_length = frame_length;
      }
      stats_.SetPackSize(static_cast<int>(last_frame_length_));
    } else if (decode_length < 0) {
      // The packets behind the failed one are dropped with it, and Decode turns the -1 into
      // concealment and an error code.
      LOG(LS_WARNING) << "Decode failed: decode_length=" << decode_length
                      << ", payload_length=" << payload_length;
      *decoded_length = -1;
      PacketBuffer::DeleteAllPackets(packet_list);
      return 0;
    }
  }
  return 0;
}

int NetJitterImpl::DoExpand(bool play_dtmf) { return context_->DoExpand(play_dtmf); }

// Makes one block of comfort noise. A packet in the list first renews the noise parameters; with
// an empty list the noise goes on as it was.
int NetJitterImpl::DoRfc3389Cng(PacketList* packet_list, bool play_dtmf) {
  if (!packet_list->empty()) {
    if (packet_list->size() > 1) {
      Trace::Add(kTraceError, kTraceAudioCoding, -1, "%s packet_list size(%d)", "DoRfc3389Cng",
                 static_cast<int>(packet_list->size()));
      for (const Packet* p : *packet_list) {
        Trace::Add(kTraceError, kTraceAudioCoding, -1, "%s payloadtype(%d)", "DoRfc3389Cng",
                   p->header.payloadType);
      }
    }
    Packet* packet = packet_list->front();
    packet_list->pop_front();
    // Only the first is used; the rest are freed here, not left behind.
    PacketBuffer::DeleteAllPackets(packet_list);
    if (!decoder_database_->IsComfortNoise(packet->header.payloadType)) {
      Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "%s payloadtype(%d) not supported",
                 "DoRfc3389Cng", packet->header.payloadType);
      NetJitterDecoder kind = kDecoderArbitrary;
      if (fs_hz_ == 8000) kind = kDecoderCNGnb;
      if (fs_hz_ == 16000) kind = kDecoderCNGwb;
      if (fs_hz_ == 32000) kind = kDecoderCNGswb32kHz;
      if (fs_hz_ == 48000) kind = kDecoderCNGswb48kHz;
      if (kind != kDecoderArbitrary) {
        packet->header.payloadType = decoder_database_->GetRtpPayloadType(kind);
        Trace::Add(kTraceWarning, kTraceAudioCoding, -1, "%s payloadtype(%d) corrected, fs %u",
                   "DoRfc3389Cng", packet->header.payloadType, static_cast<unsigned>(fs_hz_));
      }
    }
    if (context_->comfort_noise()->UpdateParameters(packet) == ComfortNoise::kInternalError) {
      LOG(LS_WARNING) << "UpdateParameters failed: error="
                      << context_->comfort_noise()->internal_error_code();
      // Parameters that could not be used end the noise for this block, and the negated code is
      // passed back.
      context_->algorithm_buffer()->Zeros(static_cast<size_t>(output_size_samples_));
      return -context_->comfort_noise()->internal_error_code();
    }
  }
  SyncBuffer* sync = context_->sync_buffer();
  const size_t overlap = context_->expand()->overlap_length();
  // The generator blends into one overlap of unplayed audio. If less is there, zeros make up the
  // difference, and the noise starts without the old state.
  if (sync->FutureLength() < overlap) {
    sync->PushFrontZeros(overlap - sync->FutureLength());
    sync->set_next_index(sync->Size() - overlap);
    context_->local_cng()->Reset();
  }
  const int cn_return = context_->local_cng()->GenerateCN(
      static_cast<size_t>(output_size_samples_), overlap, context_->algorithm_buffer(), sync);
  context_->expand()->Reset();
  // Set before the error checks, so that the next pull treats this as a noise period even if the
  // generator complained.
  context_->last_mode = kModeRfc3389Cng;
  // A tone that is still playing over the noise keeps its generator state, so it goes on without a
  // break.
  if (!play_dtmf) context_->dtmf_tone_generator()->Reset();
  if (cn_return == ComfortNoise::kInternalError) {
    LOG(LS_WARNING) << "comfort_noise_->Generate failed: cn_return=" << cn_return;
    decoder_error_code_ = context_->comfort_noise()->internal_error_code();
    return kComfortNoiseErrorCode;
  }
  if (cn_return == ComfortNoise::kUnknownPayloadType) {
    LOG(LS_WARNING) << "comfort_noise_->Generate failed: cn_return=" << cn_return;
    return kUnknownRtpPayloadType;
  }
  return 0;
}

// Lets the active codec produce its own noise, asked for by decoding without a payload. Without a
// decoder, or on an error, the length is 0.
void NetJitterImpl::DoCodecInternalCng() {
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
  int length = 0;
  std::vector<int16_t>& buffer = scratch_;
  if (decoder) {
    AudioDecoder::SpeechType type = AudioDecoder::kSpeech;
    decoder->set_decoded_capacity(buffer.size());
    length = std::max(decoder->Decode(nullptr, 0, buffer.data(), &type), 0);
  }
  // Needs the mode of the previous block to choose how to join, so last_mode is changed after this
  // call.
  context_->normal()->Process(buffer.data(), static_cast<size_t>(length), context_->last_mode,
                              context_->mute_factor_array.data(), context_->algorithm_buffer());
  context_->last_mode = kModeCodecInternalCng;
  context_->expand()->Reset();
}

// Fills a whole block with the tone, for times when there is no audio beneath it.
int NetJitterImpl::DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf) {
  DtmfToneGenerator* gen = context_->dtmf_tone_generator();
  // Initialised at the start of the tone alone; the blocks that follow continue it.
  if (!gen->initialized()) gen->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  const int ret = gen->Generate(output_size_samples_, context_->algorithm_buffer());
  if (ret < 0) {
    context_->algorithm_buffer()->Zeros(static_cast<size_t>(output_size_samples_));
    return ret;
  }
  // The tone stands in for audio on the timeline. Clearing the flag below keeps DtmfOverdub from
  // adding it a second time.
  context_->sync_buffer()->IncreaseEndTimestamp(static_cast<uint32_t>(output_size_samples_));
  context_->expand()->Reset();
  context_->last_mode = kModeDtmf;
  *play_dtmf = false;
  return 0;
}

// Fills a gap with the decoder's own concealment, or with silence when it has none.
void NetJitterImpl::DoAlternativePlc(bool increase_timestamp) {
  AudioDecoder* decoder = decoder_database_->GetActiveDecoder();
  size_t length = 0;
  if (decoder && decoder->HasDecodePlc()) {
    std::vector<int16_t>& buffer = scratch_;
    decoder->set_decoded_capacity(buffer.size());
    const int n = decoder->DecodePlc(1, buffer.data());
    if (n >= 1) {
      context_->algorithm_buffer()->PushBackInterleaved(buffer.data(), static_cast<size_t>(n));
      // The decoder counts the samples of all channels, the timeline those of one: 1920 from a
      // stereo decoder are 960.
      length = static_cast<size_t>(n) / context_->channels();
    }
  } else {
    length = static_cast<size_t>(output_size_samples_);
    context_->algorithm_buffer()->Zeros(length);
    stats_.AddZeros(static_cast<int>(length));
  }
  if (increase_timestamp) {
    // Counts the concealed stretch as played, so the missing packet is given up. Without this the
    // gap stays open on the timeline.
    context_->sync_buffer()->IncreaseEndTimestamp(static_cast<uint32_t>(length));
  }
  context_->expand()->Reset();
}

int NetJitterImpl::DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels,
                               int16_t* output) const {
  // Writes a tone over the finished output block, replacing the audio there instead of mixing with
  // it.
  SyncBuffer* sync = context_->sync_buffer();
  size_t out_index = 0;
  size_t overdub_length = static_cast<size_t>(output_size_samples_);
  // The part before this mark already holds pure tone. With the mark 100 samples ahead of the read
  // index and a block of 480, the first 100 samples stay and 380 are written.
  if (sync->dtmf_index() > sync->next_index()) {
    out_index = std::min(sync->dtmf_index() - sync->next_index(),
                         static_cast<size_t>(output_size_samples_));
    overdub_length = static_cast<size_t>(output_size_samples_) - out_index;
  }
  AudioMultiVector dtmf_output(num_channels);
  DtmfToneGenerator* gen = context_->dtmf_tone_generator();
  int ret = 0;
  if (!gen->initialized()) ret = gen->Init(fs_hz_, dtmf_event.event_no, dtmf_event.volume);
  if (ret == 0) ret = gen->Generate(static_cast<int>(overdub_length), &dtmf_output);
  if (ret < 0) return ret;
  std::vector<int16_t> interleaved(overdub_length * num_channels, 0);
  dtmf_output.ReadInterleaved(overdub_length, interleaved.data());
  // Both the offset and the size cover all channels, as the output is interleaved.
  memcpy(&output[out_index * num_channels], interleaved.data(),
         interleaved.size() * sizeof(int16_t));
  return 0;
}

// Classifies the block just made. Concealment that has faded to zero is reported as
// kOutputPLCtoCNG, judged by the first channel. Passive speech is reported up to 16 kHz, and just
// while the detector runs.
NetJitterOutputType NetJitterImpl::LastOutputType() {
  const Modes mode = context_->last_mode;
  if (mode == kModeRfc3389Cng || mode == kModeCodecInternalCng) return kOutputCNG;
  if (mode == kModeExpand) {
    return context_->expand()->MuteFactor(0) == 0 ? kOutputPLCtoCNG : kOutputPLC;
  }
  if (fs_hz_ <= 16000 && context_->vad()->running() && !context_->vad()->active_speech()) {
    return kOutputVADPassive;
  }
  return kOutputNormal;
}

// ---------------------------------------------------------------------------
// Settings and queries

int NetJitterImpl::RegisterPayloadType(NetJitterDecoder codec, uint8_t rtp_payload_type) {
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "RegisterPayloadType: static_cast<int>(rtp_payload_type)="
                  << static_cast<int>(rtp_payload_type) << ", codec=" << codec;
  const int ret = decoder_database_->RegisterPayload(rtp_payload_type, codec);
  if (ret != DecoderDatabase::kOK) {
    LOG(LS_WARNING) << "RegisterPayload failed: rtp_payload_type="
                    << static_cast<char>(rtp_payload_type) << ", codec=" << codec;
    error_code_ = DatabaseErrorCode(ret);
    return kFail;
  }
  // Passed on after success alone, so the replay does not learn a type this object refused.
  if (recap_enabled_) recap_->RegisterPayloadType(codec, rtp_payload_type);
  return kOK;
}

int NetJitterImpl::RegisterExternalDecoder(AudioDecoder* decoder, NetJitterDecoder kind,
                                           uint8_t rtp_payload_type) {
  ScopedLock lock(crit_.get());
  // Refused without touching error_code_, so LastError still shows the failure before it.
  if (!decoder) {
    LOG(LS_ERROR) << "Cannot register external decoder with NULL pointer";
    return kFail;
  }
  // The rate comes from the codec kind and is not asked of the decoder object.
  const int ret = decoder_database_->InsertExternal(rtp_payload_type, kind,
                                                    AudioDecoder::CodecSampleRateHz(kind), decoder);
  if (ret != DecoderDatabase::kOK) {
    LOG(LS_WARNING) << "InsertExternal failed: rtp_payload_type="
                    << static_cast<char>(rtp_payload_type) << ", codec=" << kind;
    error_code_ = DatabaseErrorCode(ret);
    return kFail;
  }
  if (recap_enabled_) recap_->RegisterPayloadType(kind, rtp_payload_type);
  return kOK;
}

int NetJitterImpl::RemovePayloadType(uint8_t rtp_payload_type) {
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "RemovePayloadType: static_cast<int>(rtp_payload_type)="
                  << static_cast<int>(rtp_payload_type);
  // The replay drops the type first, whether or not the database knows it.
  if (recap_enabled_) recap_->RemovePayloadType(rtp_payload_type);
  const int ret = decoder_database_->Remove(rtp_payload_type);
  if (ret != DecoderDatabase::kOK) {
    error_code_ = ret == DecoderDatabase::kDecoderNotFound ? kDecoderNotFound : kOtherError;
    LOG(LS_WARNING) << "Remove failed: rtp_payload_type=" << static_cast<char>(rtp_payload_type);
    return kFail;
  }
  return kOK;
}

bool NetJitterImpl::SetMinimumDelay(int delay_ms) {
  ScopedLock lock(crit_.get());
  // Out-of-range values are refused, not clamped, and the old limit stays in force.
  if (delay_ms < 0 || delay_ms > kMaxDelayMs) return false;
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool NetJitterImpl::SetMaximumDelay(int delay_ms) {
  ScopedLock lock(crit_.get());
  if (delay_ms < 0 || delay_ms > kMaxDelayMs) return false;
  return delay_manager_->SetMaximumDelay(delay_ms);
}

bool NetJitterImpl::SetAudioRouting(int routing) {
  ScopedLock lock(crit_.get());
  // Routing 3 turns the fading on; any other value turns it off again.
  context_->local_cng()->EnableFading(routing == 3);
  return true;
}

bool NetJitterImpl::SetExternalJitterInfo(int delay_ms, bool flag) {
  // Turns jitter reported from outside into a derived minimum delay. The reports are smoothed,
  // quickly upwards and slowly downwards while the flag was seen lately, and for an audience a
  // separate target adds a floor that decays in steps.
  ScopedLock lock(crit_.get());
  // The flag stays in effect for a while: after it was last set, five calls without it bring the
  // countdown from 4 to -1.
  if (flag) {
    jitter_countdown_ = 4;
  } else if (jitter_countdown_ >= 0) {
    --jitter_countdown_;
  }
  // A negative report ages the countdown above and changes nothing else.
  if (delay_ms < 0) return false;
  // Clamped before any sum: a huge report cannot overflow the smoothing.
  delay_ms = std::min(delay_ms, kMaxDelayReportMs);
  const int d = std::max(delay_ms, 100);
  if (jitter_countdown_ < 0) {
    // A rise is limited to 800 ms per report and a fall is taken at once. From 100 ms, a report of
    // 3000 counts as 900 and moves a smoothed value of 100 to about 260.
    jitter_last_ms_ = std::min(d, jitter_last_ms_ + 800);
    jitter_smoothed_ms_ = static_cast<int>(0.2f * jitter_last_ms_ + 0.8f * jitter_smoothed_ms_);
  } else {
    // With the countdown active a rise may be twice as large and is averaged half and half, while
    // a fall weighs 8 percent: 100 goes to 550 on a report of 1000, and a following 100 brings it
    // to about 514.
    jitter_last_ms_ = std::min(d, jitter_last_ms_ + 1600);
    jitter_smoothed_ms_ =
        jitter_last_ms_ > jitter_smoothed_ms_
            ? static_cast<int>(0.5f * jitter_last_ms_ + 0.5f * jitter_smoothed_ms_)
            : static_cast<int>(0.08f * jitter_last_ms_ + 0.92f * jitter_smoothed_ms_);
  }
  int result = std::max(jitter_smoothed_ms_, 100);
  const tavix::media::MediaEngineContext* media = config_.media_context;
  bool audience = false;
  // The audience setting is read in engine mode 1 alone; in the other modes it counts as false.
  if (media && media->parameter_collection() && media->parameter_collection()->engine_mode() == 1) {
    media->parameter_collection()->GetBool("che.audienceMode", &audience);
  }
  if (audience && jitter_countdown_ >= 0) {
    const int m = delay_manager_->GetMinimumDelay();
    // The target does not go below the minimum delay set by the caller.
    jitter_target_ms_ = std::max(jitter_target_ms_, m);
    const int64_t now = clock_->TimeInMilliseconds();
    // A report within 400 ms of the target shows that the target is still needed: the decay clock
    // restarts with its full 80 seconds.
    if (std::max(jitter_target_ms_ - 400, m) <= delay_ms) {
      jitter_decay_time_ms_ = now;
      jitter_decay_interval_ms_ = 80000;
    }
    if (jitter_decay_time_ms_ > 0 && now - jitter_decay_time_ms_ > jitter_decay_interval_ms_) {
      // After a long enough calm the target drops by 300 ms and the next wait gets shorter, faster
      // while the target is high: 2600 becomes 2300 and 80 s become 60 s. The waits stop at 12 s
      // and 20 s.
      const bool high = jitter_target_ms_ - 300 > 1999;
      jitter_target_ms_ = std::max(jitter_target_ms_ - 300, m);
      jitter_decay_time_ms_ = now;
      jitter_decay_interval_ms_ = high ? std::max(jitter_decay_interval_ms_ - 20000, 12000)
                                       : std::max(jitter_decay_interval_ms_ - 10000, 20000);
    } else if (jitter_target_ms_ <= delay_ms) {
      // Jitter has reached the target, so it rises to 200 ms above the report, by at most 600 ms
      // at a time. Low targets get 300 ms of headroom but stop at 2000: target 1000 and report
      // 1200 give 1400 first, then 1500.
      int x = jitter_target_ms_ + std::min(delay_ms + 200 - jitter_target_ms_, 600);
      if (x <= 1999) {
        x = std::min(jitter_target_ms_ + std::min(delay_ms + 300 - jitter_target_ms_, 600), 2000);
      }
      jitter_target_ms_ = std::min(x, 3200);
    }
    result = std::max(result, jitter_target_ms_);
  }
  return delay_manager_->SetDerivedMinimumDelay(result);
}

int NetJitterImpl::LeastRequiredDelayMs() const {
  ScopedLock lock(crit_.get());
  return delay_manager_->least_required_delay_ms();
}

void NetJitterImpl::SetPlayoutMode(NetJitterPlayoutMode mode) {
  ScopedLock lock(crit_.get());
  // Asking for the running mode must not rebuild the logic, which would lose its state in the
  // middle of a stream.
  if (decision_logic_ && mode == decision_logic_->playout_mode()) return;
  CreateDecisionLogic(mode);
}

NetJitterPlayoutMode NetJitterImpl::PlayoutMode() const {
  ScopedLock lock(crit_.get());
  return decision_logic_->playout_mode();
}

int NetJitterImpl::NetworkStatistics(NetJitterNetworkStatistics* stats) {
  ScopedLock lock(crit_.get());
  // All audio not yet played: packets still encoded plus samples already decoded.
  const int buffered =
      packet_buffer_.NumSamplesInBuffer(decoder_database_.get(),
                                        static_cast<int>(context_->decoder_frame_length)) +
      static_cast<int>(context_->sync_buffer()->FutureLength());
  stats_.GetNetworkStatistics(fs_hz_, buffered, static_cast<int>(context_->decoder_frame_length),
                              *delay_manager_, *decision_logic_, stats);
  return 0;
}

void NetJitterImpl::WaitingTimes(std::vector<int>* waiting_times) {
  ScopedLock lock(crit_.get());
  stats_.WaitingTimes(waiting_times);
}

void NetJitterImpl::GetRtcpStatistics(RtcpStatistics* stats) {
  ScopedLock lock(crit_.get());
  if (stats) rtcp_.GetStatistics(false, stats);
}

void NetJitterImpl::GetRtcpStatisticsNoReset(RtcpStatistics* stats) {
  ScopedLock lock(crit_.get());
  if (stats) rtcp_.GetStatistics(true, stats);
}

void NetJitterImpl::EnableVad() {
  ScopedLock lock(crit_.get());
  context_->vad()->Enable();
}

void NetJitterImpl::DisableVad() {
  ScopedLock lock(crit_.get());
  context_->vad()->Disable();
}

bool NetJitterImpl::GetPlayoutTimestamp(uint32_t* timestamp) {
  ScopedLock lock(crit_.get());
  // Before the first packet there is no position to report. The result is in the sender's clock.
  if (first_packet_ || !timestamp) return false;
  *timestamp = timestamp_scaler_.ToExternal(playout_timestamp_);
  return true;
}

int NetJitterImpl::LastError() {
  ScopedLock lock(crit_.get());
  return error_code_;
}

int NetJitterImpl::LastDecoderError() {
  ScopedLock lock(crit_.get());
  return decoder_error_code_;
}

// Drops packets and unplayed audio but keeps the format, the registered decoders and the delay
// settings.
void NetJitterImpl::FlushBuffers() {
  ScopedLock lock(crit_.get());
  LOG(LS_VERBOSE) << "FlushBuffers: ";
  packet_buffer_.Flush();
  SyncBuffer* sync = context_->sync_buffer();
  sync->Flush();
  // Leaves one overlap to read, which the next operation needs for its cross-fade.
  sync->set_next_index(sync->Size() - context_->expand()->overlap_length());
  // The next packet is then handled as a new stream even when its SSRC is the same, and that path
  // clears the tone and RTCP state too.
  first_packet_ = true;
  // With both at the same value, the next first packet moves the end timestamp exactly to its own
  // timestamp.
  timestamp_ = sync->end_timestamp();
  // Without this, frames sent again after the flush would be dropped as duplicates.
  std::fill(duplicate_table_.begin(), duplicate_table_.end(), 0u);
  lbr_stream_.Flush();
  // The next AAC frame builds a new FIFO with its lead of silence; samples left in the old one
  // belong to the dropped audio.
  aac_fifo_.reset();
}

void NetJitterImpl::PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const {
  ScopedLock lock(crit_.get());
  packet_buffer_.BufferStat(current_num_packets, max_num_packets);
}

int NetJitterImpl::DecodedRtpInfo(int* sequence_number, uint32_t* timestamp) const {
  ScopedLock lock(crit_.get());
  // -1 until a packet has been extracted. The number returned is the frame index kept by
  // ExtractPackets, not an RTP sequence number.
  if (decoded_packet_sequence_number_ < 0) return -1;
  if (sequence_number) *sequence_number = decoded_packet_sequence_number_;
  if (timestamp) *timestamp = decoded_packet_timestamp_;
  return 0;
}

int NetJitterImpl::EnableRecap() {
  ScopedLock lock(crit_.get());
  // A second call keeps the running replay and what it has stored.
  if (recap_enabled_) return 0;
  // After a disable the old object is still there and is replaced here, so recording starts empty.
  recap_.reset(new Recap(config_.config, fs_hz_, config_.recap_max_packets,
                         config_.recap_seconds, decoder_database_.get()));
  recap_->SetSampleRateAndChannels(fs_hz_, static_cast<int>(context_->channels()));
  recap_->SetDecoderFrameLength(static_cast<int>(context_->decoder_frame_length));
  recap_enabled_ = true;
  return 0;
}

int NetJitterImpl::DisableRecap() {
  ScopedLock lock(crit_.get());
  // The object stays allocated. The other methods test this flag before they use it, so nothing
  // more reaches it.
  recap_enabled_ = false;
  return 0;
}

int NetJitterImpl::StartRecap() {
  ScopedLock lock(crit_.get());
  // Returns 1 when the replay is not enabled.
  return recap_enabled_ ? recap_->StartRecap() : 1;
}

int NetJitterImpl::StopRecap() {
  ScopedLock lock(crit_.get());
  return recap_enabled_ ? recap_->StopRecap(true) : 1;
}

int NetJitterImpl::PullRecapArray(uint8_t* array) {
  // The buffer's lock guards the replay object itself (EnableRecap replaces
  // it); the map is read under the replay's own lock inside.
  ScopedLock lock(crit_.get());
  if (!recap_enabled_ || !array) return -1;
  return recap_->FullRecapArray(array);
}

int NetJitterImpl::GetNetJitterSimpleStatus(int* num_packets, int* max_num_packets,
                                            int* frame_length, int* last_operation) {
  // Locked: the packet list is walked while the packet thread inserts.
  ScopedLock lock(crit_.get());
  packet_buffer_.BufferStat(num_packets, max_num_packets);
  if (frame_length) *frame_length = static_cast<int>(context_->decoder_frame_length);
  if (last_operation) *last_operation = last_operation_;
  return 0;
}

int NetJitterImpl::MaxMinTSInNetJitter(uint32_t* highest, uint32_t* lowest) {
  ScopedLock lock(crit_.get());
  packet_buffer_.HighestTimestamp(highest, lowest);
  return 0;
}

int NetJitterImpl::GetMaxMinSeqNumber(uint32_t* highest, uint32_t* lowest) {
  ScopedLock lock(crit_.get());
  // Without a stream both outputs get the same "none" value that the members use.
  if (first_packet_) {
    if (highest) *highest = 0xFFFFFFFF;
    if (lowest) *lowest = 0xFFFFFFFF;
    return -1;
  }
  if (highest) *highest = max_extracted_index_;
  if (lowest) *lowest = min_extracted_index_;
  // Cleared after reading, so each query covers the packets extracted since the one before.
  max_extracted_index_ = 0xFFFFFFFF;
  min_extracted_index_ = 0xFFFFFFFF;
  return 0;
}

int NetJitterImpl::GetMaxDelayInJitter(uint32_t* delay) {
  ScopedLock lock(crit_.get());
  if (!delay) return 0;
  *delay = 0;
  if (first_packet_) return 0;
  // With nothing stored the wait is 0, even if decoded samples are still to be played.
  if (packet_buffer_.Empty()) return 0;
  // How long the newest audio waits: from the position played last, not
  // from the playout timestamp, which never moves back: after a concealed
  // stall it stands ahead of the backlog being played, and the figure said
  // half a second too little while the backlog drained.
  const uint32_t from = last_output_position_;
  // The newest packet the playout will reach in turn. A packet stamped far
  // ahead of the others (a leap the decision logic would take as a new start
  // rather than wait through: 100 output blocks) is not audio anyone waits
  // for; counting it made a single stray packet report a minute of delay.
  // Nor is one that came before the stream could have sent it, until the
  // stream's audio has caught up with it (its due, set on insertion): under a
  // flood of copies moved up to a second on, the few the door let in made
  // the figure 600-1400 ms beside the 340 ms the audio waited.
  const uint32_t newest =
      packet_buffer_.NewestReachableTimestamp(from, 100u * static_cast<uint32_t>(output_size_samples_));
  // Also catches the case where no reachable packet lies beyond the position; the difference would
  // wrap to a huge delay.
  if (!IsNewerTimestamp(newest, from)) return 0;
  // While comfort noise plays, the next packet lies the length of the
  // silence the noise stands for ahead of the position, in every DTX mode
  // (outside DTX mode 2 neither the position nor the playout timestamp moves
  // through the noise), and the audio only waits from when the noise reaches
  // it: counting the silence reported a second's wait at every pause between
  // a talker's sentences. The noise gives no figure, as in DTX mode 2.
  if (context_->last_mode == kModeRfc3389Cng || context_->last_mode == kModeCodecInternalCng) return 0;
  // A difference, scaled back to the wire's clock: not a timestamp to map.
  *delay = timestamp_scaler_.DurationToExternal(newest - from);
  return 0;
}

bool NetJitterImpl::SetOriginalPackSize(int pack_size_samples, int pack_frame_count,
                                        int pack_option) {
  ScopedLock lock(crit_.get());
  if (pack_size_samples < 1) return false;
  pack_size_samples_ = pack_size_samples;
  pack_frame_count_ = pack_frame_count;
  pack_option_ = pack_option;
  // The limit for a run has changed, so a count begun under the old one must not reach the new
  // one.
  same_seq_run_ = 0;
  stats_.SetOrigPackSize(pack_size_samples, pack_option);
  return true;
}

int NetJitterImpl::SetDtxMode(DtxModes mode) {
  ScopedLock lock(crit_.get());
  dtx_mode_ = mode;
  // The rules follow the mode at once. In the other modes they are cleared, until the insertion of
  // a long run sets them again.
  decision_logic_->set_dtx_rules(mode == kDtxOn ? DecisionLogic::kDtxRulesOn : 0);
  return 0;
}

// Takes no lock, so the caller must keep other threads away while it uses the pointer. A rate
// change replaces the object behind it.
const SyncBuffer* NetJitterImpl::sync_buffer_for_test() const { return context_->sync_buffer(); }

}  // namespace TavixRTC
