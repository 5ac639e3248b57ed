/*
 * Splits incoming RED packets into media and FEC blocks, queues them, and passes media packets,
 * both received and rebuilt, to a sink. AddReceivedRedPacket parses and stores under the lock;
 * ProcessReceivedFec delivers the stored media, runs the decoder over the queue and then delivers
 * what it rebuilt. The lock guards the lists and the decoder, but HandOn drops it around the sink
 * call, so both deliveries work on copied bytes.
 */
#include "modules/rtp_rtcp/source/fec_receiver_impl.h"

#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
// A block that stands alone or last has a one-byte header; one followed by another has four bytes,
// so two blocks need 4 + 1 = 5.
constexpr int kRedHeaderLength = 1;
constexpr int kRedHeaderLengthTwoBlocks = 5;

// Copies header and payload back to back into a new Packet. The caller must have checked that
// together they fit the packet buffer, and it owns the returned wrapper. The reference taken here
// is the one that ~ReceivedPacket releases.
ForwardErrorCorrection::ReceivedPacket* NewReceived(uint16_t seq, uint32_t ssrc, bool is_fec,
                                                    const uint8_t* header, int header_length,
                                                    const uint8_t* payload, int payload_length) {
  auto* rx = new ForwardErrorCorrection::ReceivedPacket;
  rx->seq_num = seq;
  rx->ssrc = ssrc;
  rx->is_fec = is_fec;
  rx->pkt = new ForwardErrorCorrection::Packet;
  rx->pkt->AddRef();
  if (header_length > 0) std::memcpy(rx->pkt->data, header, static_cast<size_t>(header_length));
  std::memcpy(rx->pkt->data + header_length, payload, static_cast<size_t>(payload_length));
  rx->pkt->length = static_cast<uint16_t>(header_length + payload_length);
  return rx;
}
}  // namespace

FecReceiver* FecReceiver::Create(int32_t id, RtpData* callback) {
  return new FecReceiverImpl(id, callback);
}

FecReceiverImpl::FecReceiverImpl(int32_t id, RtpData* callback)
    : id_(id),
      crit_sect_(CriticalSectionWrapper::CreateCriticalSection()),
      recovered_packet_callback_(callback),
      fec_(id) {}

FecReceiverImpl::~FecReceiverImpl() {
  while (!received_packet_list_.empty()) {
    delete received_packet_list_.front();
    received_packet_list_.pop_front();
  }
  // The recovered list holds raw pointers that the decoder made, so ResetState frees them while
  // fec_ is still alive.
  fec_.ResetState(&recovered_packet_list_);
}

int32_t FecReceiverImpl::AddReceivedRedPacket(const RTPHeader& header,
                                              const uint8_t* incoming_rtp_packet,
                                              int packet_length, uint8_t ulpfec_payload_type) {
  CriticalSectionScoped lock(crit_sect_.get());
  const int h = header.headerLength;
  // At least one byte must follow the RTP header, since red[0] is read without a further check.
  if (incoming_rtp_packet == nullptr || h < ForwardErrorCorrection::kRtpHeaderSize ||
      packet_length <= h) {
    return -1;
  }
  const uint8_t* red = incoming_rtp_packet + h;
  const int payload_length = packet_length - h;
  int red_header_length = kRedHeaderLength;
  int block_length = 0;
  uint8_t block_type = red[0] & 0x7f;
  if (red[0] & 0x80) {
    if (payload_length < kRedHeaderLengthTwoBlocks) return -1;
    // The offset has 14 bits: red[1] and the top six bits of red[2]. Only 0 is accepted, as the
    // media packet built below keeps the timestamp of the outer RTP header.
    const int timestamp_offset = ((red[1] << 8) | red[2]) >> 2;
    if (timestamp_offset != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s",
                 "AddReceivedRedPacket");
      return -1;
    }
    if (red[4] & 0x80) return -1;  // three or more blocks
    // Ten-bit length from the low two bits of red[2] and all of red[3]: 0x01 and 0x2C give 256 +
    // 44 = 300.
    block_length = ((red[2] & 0x03) << 8) | red[3];
    // The first block lies behind all five header bytes.
    if (block_length > payload_length - kRedHeaderLengthTwoBlocks) return -1;
    red_header_length = kRedHeaderLengthTwoBlocks;
    // An empty first block leaves the second as the only one.
    if (block_length == 0) block_type = red[4] & 0x7f;
  }
  const uint16_t seq = header.sequenceNumber;

  // The blocks as whole packets: a media packet gets the RTP header with the
  // block's payload type (marker kept).
  std::vector<uint8_t> media_header(incoming_rtp_packet, incoming_rtp_packet + h);
  const uint8_t* media_block = nullptr;
  int media_block_length = 0;
  uint8_t media_type = block_type;
  const uint8_t* fec_block = nullptr;
  int fec_length = 0;
  uint32_t fec_ssrc = header.ssrc;
  // With a non-empty first block the roles go by position: the first block is media, the rest is
  // FEC.
  if (block_length > 0) {
    media_block = red + red_header_length;
    media_block_length = block_length;
    media_type = red[0] & 0x7f;
    fec_block = media_block + block_length;
    fec_length = payload_length - red_header_length - block_length;
  } else if (block_type == ulpfec_payload_type) {
    fec_block = red + red_header_length;
    fec_length = payload_length - red_header_length;
    fec_ssrc = GetBe32(incoming_rtp_packet + 8);
  } else {
    media_block = red + red_header_length;
    media_block_length = payload_length - red_header_length;
  }
  // An FEC packet must hold its own headers and fit a packet buffer.
  if (fec_block != nullptr && fec_length > 0) {
    // Tested before anything is queued, so a bad FEC block rejects the packet whole, its media
    // block included. Bit 0x40 of the first byte selects the longer mask header.
    const int min_fec = ForwardErrorCorrection::kFecHeaderSize +
                        ((fec_block[0] & 0x40) ? ForwardErrorCorrection::kUlpHeaderSizeLBitSet
                                               : ForwardErrorCorrection::kUlpHeaderSizeLBitClear);
    if (fec_length < min_fec || fec_length > ForwardErrorCorrection::kPacketBufferSize) {
      return -1;
    }
  }
  // With the marker set, 0xE3 and media type 96 give 0xE0. XorPackets folds this byte into a
  // rebuilt packet, so the stored copy must carry the media type and not the RED one.
  media_header[1] = static_cast<uint8_t>((media_header[1] & 0x80) | media_type);
  if (media_block != nullptr) {
    const int media_length = h + media_block_length;
    if (media_length > ForwardErrorCorrection::kPacketBufferSize) {
      std::vector<uint8_t> whole(media_header);
      whole.insert(whole.end(), media_block, media_block + media_block_length);
      unkept_media_.push_back(std::move(whole));
    } else {
      received_packet_list_.push_back(NewReceived(seq, header.ssrc, false, media_header.data(), h,
                                                  media_block, media_block_length));
    }
  }
  if (fec_block != nullptr && fec_length > 0) {
    received_packet_list_.push_back(
        NewReceived(seq, fec_ssrc, true, nullptr, 0, fec_block, fec_length));
  }
  return 0;
}

// Call with the lock held. It is held again on return, but the lists may have changed meanwhile,
// so |bytes| must not live in them.
bool FecReceiverImpl::HandOn(const std::vector<uint8_t>& bytes) {
  // Answering true lets the caller go on to the next packet instead of ending its run.
  if (bytes.size() > static_cast<size_t>(kHandOffBufferSize)) return true;  // not handed on
  crit_sect_->Leave();
  const bool ok = recovered_packet_callback_->OnRecoveredPacket(bytes.data(),
                                                                static_cast<int>(bytes.size()));
  crit_sect_->Enter();
  return ok;
}

int32_t FecReceiverImpl::ProcessReceivedFec() {
  CriticalSectionScoped lock(crit_sect_.get());
  // Every received media packet goes on first, as it came.
  std::vector<std::vector<uint8_t>> direct;
  for (const auto* rx : received_packet_list_) {
    if (!rx->is_fec) direct.emplace_back(rx->pkt->data, rx->pkt->data + rx->pkt->length);
  }
  for (auto& m : unkept_media_) direct.push_back(std::move(m));
  unkept_media_.clear();
  for (const auto& bytes : direct) {
    if (!HandOn(bytes)) return -1;
  }
  if (!received_packet_list_.empty()) {
    // Decoding empties received_packet_list_, so its media are not delivered again by the next
    // call.
    if (fec_.DecodeFEC(&received_packet_list_, &recovered_packet_list_) != 0) return -1;
  }
  // Rebuilt packets not yet handed on; the list is searched again after each
  // callback because the sink may call in and change it.
  for (;;) {
    const ForwardErrorCorrection::RecoveredPacket* next = nullptr;
    for (const auto* r : recovered_packet_list_) {
      if (!r->returned) {
        next = r;
        break;
      }
    }
    if (next == nullptr) break;
    // Kept by value: |next| may point to a deleted packet after HandOn, so the entry is looked up
    // again by sequence number.
    const uint16_t seq = next->seq_num;
    const std::vector<uint8_t> bytes(next->pkt->data, next->pkt->data + next->pkt->length);
    // A refused packet stays unmarked, so a later call can offer it again.
    if (!HandOn(bytes)) return -1;
    for (auto* r : recovered_packet_list_) {
      if (r->seq_num == seq) r->returned = true;
    }
  }
  return 0;
}

}  // namespace TavixRTC
