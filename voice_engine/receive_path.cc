/*
 * Takes packets for remote users, checks them and hands their frames to the output mixer, and
 * keeps the playout timestamps and packet delay that go with them. A raw packet is refused before
 * any byte is read if the engine is not initialised, the length is too short or the data is null;
 * then the codec table gives its size, and the header decides between a redundant payload, one
 * frame or several. An accepted RTCP packet stores a playout timestamp of its own, separate from
 * the one GetPlayoutTimestamp() reads. Both are the coding module's timestamp less the device's
 * playout delay. Failures leave a code in the shared last-error record.
 */
#include "voice_engine/receive_path.h"

#include <strings.h>

#include <cstring>

#include "modules/audio_coding/main/acm2/audio_coding_module.h"
#include "system_wrappers/interface/trace.h"
#include "voice_engine/che_packet_header.h"
#include "voice_engine/engine_errors.h"
#include "voice_engine/processing_side.h"
#include "voice_engine/shared_data.h"

namespace TavixRTC {

namespace {
// Compared with the payload type after its top bit is masked off, so 255 counts as redundancy just
// as 127 does.
constexpr int kRedundancyType = 127;
// The fixed RTP header is 12 bytes long. Both bounds are inclusive: 12 and 1292 pass, 11 and 1293
// are refused.
constexpr uint16_t kMinRtpLength = 12;
constexpr uint16_t kMaxRtpLength = 1292;

bool IsG722(const char* name) { return strncasecmp(name, "G722", 4) == 0; }
}  // namespace

// A G722 entry with plfreq 16000 gives 8000, while another codec at 48000 gives 48000.
int CodecTimestampRate(const CodecInst& codec) { return IsG722(codec.plname) ? codec.plfreq / 2 : codec.plfreq; }

ReceivePath::ReceivePath(SharedData* shared) : shared_(shared) {}

int ReceivePath::ReceivedRTPPacket(const void* data, unsigned int length) {
  if (!shared_->statistics().Initialized()) {
    shared_->SetLastError(VE_NOT_INITED, kTraceError, "ReceivedRTPPacket");
    return -1;
  }
  if (length < kMinRtpLength || length > kMaxRtpLength) {
    // This overload only stores the code and writes no trace line, so the next statement traces
    // the length itself.
    shared_->SetLastError(VE_INVALID_PACKET_LENGTH);
    Trace::Add(kTraceError, kTraceVoice, shared_->trace_id(), "Invalid packet length: %u", length);
    return -1;
  }
  if (data == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTPPacket() invalid data vector");
    return -1;
  }
  return 0;
}

int ReceivePath::ReceivedRTCPPacket(const void* data, unsigned int length) {
  if (!shared_->statistics().Initialized()) {
    shared_->SetLastError(VE_NOT_INITED, kTraceError, "ReceivedRTCPPacket");
    return -1;
  }
  if (length <= 3) {
    shared_->SetLastError(VE_INVALID_PACKET_LENGTH, kTraceError, "ReceivedRTCPPacket() invalid packet length");
    return -1;
  }
  if (data == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRTCPPacket() invalid data vector");
    return -1;
  }
  // The packet's bytes are not read; its arrival alone triggers the update. A failed update still
  // returns 0 here and shows only in the last error.
  UpdatePlayoutTimestamp(true);
  return 0;
}

void ReceivePath::PassHowlingFlag(uint8_t level_byte) {
  // The far end's howl (bit 0 of the level byte) goes to the near-end
  // exception detector, which hands it to the capture thread itself.
  PassFarendHowling(shared_->audio_processing(), (level_byte & 1) != 0);
}

int ReceivePath::Push(unsigned int uid, const uint8_t* frame, uint16_t length, int payload_type, uint32_t timestamp,
                      uint16_t sequence_number, uint8_t background_noise) {
  PlayoutMixerFace* mixer = shared_->output_mixer();
  // No mixer counts as success, so packets are still parsed and the codec state still follows
  // them.
  if (mixer == nullptr) return 0;
  return mixer->PushPayload(uid, frame, length, payload_type, timestamp, sequence_number, background_noise);
}

int ReceivePath::ReceivedRawPacket(unsigned int uid, const unsigned char* data, unsigned short length,
                                   int payload_type, unsigned int timestamp, unsigned short sequence_number) {
  if (!shared_->statistics().Initialized()) {
    shared_->SetLastError(VE_NOT_INITED, kTraceError, "ReceivedRawPacket");
    return -1;
  }
  // The header read below takes three bytes, so this check has to come before it.
  if (length <= 2) {
    shared_->SetLastError(VE_INVALID_PACKET_LENGTH, kTraceError, "ReceivedRawPacket() invalid packet length");
    return -1;
  }
  if (data == nullptr) {
    shared_->SetLastError(VE_INVALID_ARGUMENT, kTraceError, "ReceivedRawPacket() invalid data vector");
    return -1;
  }
  const int pt = payload_type & 0x7F;
  const ChEPacketHeader header = ChEPacketHeader::Read(data);
  const uint8_t background_noise = header.background_noise;

  // 1. The packet size of the codec the packet names.
  const int key = pt == kRedundancyType ? (header.third & 0x7F) : pt;
  // The initial kNoPayloadType (255) lies outside the 7-bit range, so the first packet always
  // searches the table. A type missing from the table leaves last_payload_type_ alone, so the
  // sizes of the earlier codec stay and the next such packet searches again.
  if (key != last_payload_type_) {
    for (int i = 0; i < AudioCodingModule::NumberOfCodecs(); ++i) {
      CodecInst codec{};
      if (AudioCodingModule::Codec(i, &codec) != 0 || codec.pltype != key) continue;
      last_payload_type_ = static_cast<uint8_t>(key);
      // Comfort noise is remembered as the last type but keeps the sizes of the speech codec
      // before it. When speech returns, the type differs again and the table is searched anew.
      if (strcasecmp(codec.plname, "CN") != 0) {
        packet_samples_ = static_cast<uint16_t>(codec.pacsize);
        // Frames of one packet step in the codec's timestamp clock, which
        // for G.722 is half its sample rate.
        frame_step_ = codec.plfreq > 0
                          ? static_cast<uint32_t>(static_cast<int64_t>(codec.pacsize) * CodecTimestampRate(codec) /
                                                  codec.plfreq)
                          : static_cast<uint32_t>(codec.pacsize);
      }
      break;
    }
  }
  PlayoutMixerFace* mixer = shared_->output_mixer();

  // 2. Redundancy: one payload from byte 2 on.
  if (pt == kRedundancyType) {
    PassHowlingFlag(header.level);
    if (mixer != nullptr) mixer->SetOriginalPackSize(uid, packet_samples_, 1, 0);
    // The payload type goes on unmasked, and the payload still includes byte 2, whose low seven
    // bits named the codec above.
    Push(uid, data + 2, static_cast<uint16_t>(length - 2), payload_type, timestamp, sequence_number,
         background_noise);
    return 0;
  }

  // 3. A normal packet: frame count and interleave from byte 2.
  const int frames = header.frame_count();
  const int interleave = header.interleave();
  // The mixer hears the size of the whole packet before any of its frames: 3 frames of 960 samples
  // give 2880. A packet of no frames reports 0 and pushes nothing.
  if (mixer != nullptr) mixer->SetOriginalPackSize(uid, packet_samples_ * frames, frames, interleave);
  if (frames == 0) return 1;

  // 4. One frame: the whole body.
  if (frames == 1) {
    PassHowlingFlag(header.level);
    // A packet of exactly three bytes reaches the mixer as a frame of length 0.
    return Push(uid, data + ChEPacketHeader::kSize, static_cast<uint16_t>(length - ChEPacketHeader::kSize),
                payload_type, timestamp, sequence_number, background_noise);
  }

  // 5. Several frames, each behind its length byte.
  int result = 1;
  // Offset of the current length byte. In a 55-byte packet with frames of 20 and 30 bytes, the
  // length bytes sit at 3 and 24, the frames start at 4 and 25, and the last one ends exactly at
  // 55, which still passes.
  unsigned int at = ChEPacketHeader::kSize;
  for (int i = 0; i < frames; ++i) {
    // A frame needs its length byte and its bytes inside the packet.
    if (at >= length || at + 1u + data[at] > length) {
      // Frames before the broken one have already been pushed and stay with the mixer.
      Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(), "ReceivedRawPacket() :Incomplete payload");
      return -1;
    }
    const uint16_t frame_length = data[at];
    PassHowlingFlag(header.level);
    // The frames share one sequence number, so the timestamp has to tell them apart. With a packet
    // timestamp of 1000 and a step of 160, the third frame gets 1320.
    const uint32_t frame_timestamp = timestamp + frame_step_ * static_cast<uint32_t>(i);
    const int r = Push(uid, data + at + 1, frame_length, payload_type, frame_timestamp, sequence_number,
                       background_noise);
    // An error outlasts later successes, because 0 replaces only the initial 1. The remaining
    // frames are still pushed after an error.
    if (r < 0) {
      result = r;
    } else if (r == 0 && result == 1) {
      result = 0;
    }
    at += 1u + frame_length;
  }
  return result;
}

int ReceivePath::GetPlayoutTimestamp(unsigned int& timestamp) {
  // Loaded once, so the value tested is the value returned even if another thread stores a new
  // one. Zero stands for "none yet" and leaves the caller's variable unchanged.
  const uint32_t value = playout_timestamp_.load();
  if (value == 0) {
    shared_->SetLastError(VE_NO_PLAYOUT_TIMESTAMP, kTraceError, "GetPlayoutTimestamp() failed to retrieve timestamp");
    return -1;
  }
  timestamp = value;
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->trace_id(), "GetPlayoutTimestamp() => timestamp=%u", timestamp);
  return 0;
}

int ReceivePath::GetPlayoutTimestampNir(unsigned int uid, unsigned int* timestamp) {
  PlayoutMixerFace* mixer = shared_->output_mixer();
  // Without a mixer *timestamp keeps whatever the caller put there.
  if (mixer != nullptr) mixer->GetPlayoutTimestampNir(uid, timestamp);
  return 0;
}

int ReceivePath::ReceiveTimestampRate() const {
  AudioCodingModule* acm = shared_->coding_module();
  CodecInst codec{};
  if (acm->ReceiveCodec(&codec) == 0 && codec.plfreq > 0) return CodecTimestampRate(codec);
  return acm->PlayoutFrequency();
}

// Either read failing leaves both stored timestamps as they were.
void ReceivePath::UpdatePlayoutTimestamp(bool rtcp) {
  AudioCodingModule* acm = shared_->coding_module();
  uint32_t playout = 0;
  if (acm->PlayoutTimestamp(&playout) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "UpdatePlayoutTimestamp() failed to read playout timestamp from the ACM");
    shared_->SetLastError(VE_NO_PLAYOUT_TIMESTAMP, kTraceError, "UpdatePlayoutTimestamp() failed to retrieve timestamp");
    return;
  }
  uint16_t delay_ms = 0;
  AudioDeviceModule* adm = shared_->audio_device();
  if (adm == nullptr || adm->PlayoutDelay(&delay_ms) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "UpdatePlayoutTimestamp() failed to read playout delay from the ADM");
    shared_->SetLastError(VE_NO_PLAYOUT_TIMESTAMP, kTraceError,
                          "UpdatePlayoutTimestamp() failed to retrieve playout delay");
    return;
  }
  // A rate below 1 kHz (none known yet) has no samples per millisecond.
  const int rate = ReceiveTimestampRate();
  if (rate < 1000) return;
  // Moves the timestamp back by the audio the device has yet to play. At 48000 Hz with a 60 ms
  // delay that is 48 * 60 = 2880 steps, so 100000 becomes 97120. Unsigned arithmetic carries this
  // across the 32-bit wrap.
  const uint32_t timestamp = playout - static_cast<uint32_t>(rate / 1000) * delay_ms;
  if (rtcp) {
    rtcp_playout_timestamp_.store(timestamp);
  } else {
    playout_timestamp_.store(timestamp);
  }
}

void ReceivePath::UpdatePacketDelay(uint32_t timestamp, uint16_t /*sequence_number*/) {
  AudioCodingModule* acm = shared_->coding_module();
  CodecInst codec{};
  if (acm->ReceiveCodec(&codec) == 0) least_required_delay_ = acm->LeastRequiredDelayMs();
  const int rate = ReceiveTimestampRate();
  if (rate < 1000) return;
  const int samples_per_ms = rate / 1000;
  // The signed cast keeps differences right across the wrap: a packet at 100 with playout at
  // 4294967196 is 200 steps ahead, which is 12 ms at 16 steps per millisecond.
  const int32_t delay = static_cast<int32_t>(timestamp - playout_timestamp_.load()) / samples_per_ms;
  const int32_t step = static_cast<int32_t>(timestamp - previous_timestamp_) / samples_per_ms;
  // Stored even if the delay is rejected below, so the next step is measured from this packet.
  previous_timestamp_ = timestamp;
  if (delay >= 1 && delay <= 20000) {
    if (step >= 10 && step <= 60) packet_ms_ = static_cast<uint16_t>(step);
    // Held in thousandths of a millisecond, with the new delay weighing one eighth. A first delay
    // of 100 ms gives 100000; a following 180 ms gives (180000 + 700000 + 500) / 8 = 110062.
    averaged_delay_ = averaged_delay_ == 0
                          ? static_cast<uint32_t>(delay) * 1000
                          : (static_cast<uint32_t>(delay) * 1000 + 7 * averaged_delay_ + 500) / 8;
  }
}

int ReceivePath::OnInitializeDecoder(int /*id*/, int8_t payload_type, const char* name, int frequency,
                                     uint8_t channels, uint32_t rate) {
  CodecInst codec{};
  codec.pltype = payload_type;
  std::strncpy(codec.plname, name != nullptr ? name : "", 31);
  // strncpy writes no terminator when the name fills all 31 characters.
  codec.plname[31] = '\0';
  codec.plfreq = frequency;
  codec.channels = channels;
  codec.rate = static_cast<int>(rate);
  CodecInst table{};
  // A codec the table does not know keeps pacsize 0 and is still offered to the coding module,
  // which decides.
  if (AudioCodingModule::Codec(codec.plname, &table, frequency, channels, -1) == 0) codec.pacsize = table.pacsize;
  if (shared_->coding_module()->RegisterReceiveCodec(codec) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, shared_->trace_id(),
               "OnInitializeDecoder() invalid codec (pt=%d, name=%s) received - 1", payload_type, codec.plname);
    shared_->SetLastError(VE_ACM_ERROR, kTraceError, "OnInitializeDecoder");
    return -1;
  }
  return 0;
}

}  // namespace TavixRTC
