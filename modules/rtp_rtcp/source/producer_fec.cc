/*
 * Collects copies of media packets, runs the FEC codec over them at the end of a frame, and wraps
 * media and parity in RED packets. AddRtpPacketAndGenerateFec fills an open group, closes it when
 * a 49th packet arrives, and at a marker bit decides whether to generate now or wait for more
 * frames. The parity then stays in fec_packets_ until GetFecPackets wraps it and clears the round.
 * Call GetFecPackets before adding more media: the groups are kept until then, and another
 * generation would protect the same packets again.
 */
#include "modules/rtp_rtcp/source/producer_fec.h"

#include <algorithm>
#include <cstring>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace TavixRTC {

// At least one byte is allocated, but capacity_ stays 0 for a length of 0 or less, so CreateHeader
// refuses such a packet.
RedPacket::RedPacket(int length)
    : data_(new uint8_t[length > 0 ? length : 1]()),
      capacity_(length > 0 ? length : 0),
      length_(0),
      header_length_(0) {}

RedPacket::~RedPacket() { delete[] data_; }

// Keeps the marker bit, swaps in the RED payload type and puts the original type in a one-byte
// block header behind the RTP header. With a 12-byte header, second byte 0xE0 (marker, type 96)
// and RED type 116, byte 1 becomes 0xF4, byte 12 becomes 0x60 and the payload starts at 13. A
// refused header leaves the packet unchanged.
void RedPacket::CreateHeader(const uint8_t* rtp_header, int header_length, int red_pl_type,
                             int pl_type) {
  if (header_length < 2 || header_length + 1 > capacity_) return;
  std::memcpy(data_, rtp_header, static_cast<size_t>(header_length));
  data_[1] = static_cast<uint8_t>((data_[1] & 0x80) | (red_pl_type & 0x7f));
  data_[header_length] = static_cast<uint8_t>(pl_type & 0x7f);  // F clear: the last block
  header_length_ = header_length + 1;
  length_ = header_length_;
}

void RedPacket::SetSeqNum(int seq) {
  if (capacity_ >= 4) PutBe16(&data_[2], static_cast<uint32_t>(seq));
}

// Call after CreateHeader, since the payload goes at header_length_. On false nothing is written.
bool RedPacket::AssignPayload(const uint8_t* payload, int length) {
  if (length < 0 || header_length_ + length > capacity_) return false;
  std::memcpy(data_ + header_length_, payload, static_cast<size_t>(length));
  length_ = header_length_ + length;
  return true;
}

void RedPacket::ClearMarkerBit() {
  if (capacity_ >= 2) data_[1] &= 0x7f;
}

// The codec is borrowed: the destructor does not delete it, so it must outlive this object's use
// of it.
ProducerFec::ProducerFec(ForwardErrorCorrection* fec)
    : fec_(fec),
      num_frames_(0),
      incomplete_frame_(false),
      num_first_partition_(0),
      minimum_media_packets_fec_(1),
      params_(),
      new_params_() {
  params_.fec_rate = 0;
  params_.max_fec_frames = 0;
  new_params_ = params_;
}

ProducerFec::~ProducerFec() {
  DeletePackets();
  ReleaseFecPackets();
}

int ProducerFec::NumMediaPackets() const {
  size_t n = media_packets_fec_.size();
  for (const auto& group : closed_groups_) n += group.size();
  return static_cast<int>(n);
}

// The rate and mask settings wait in new_params_ until no media is held, so one round uses one set
// throughout. The first partition size and the minimum packet count take effect at once.
void ProducerFec::SetFecParameters(const FecProtectionParams* params, int num_first_partition) {
  new_params_ = *params;
  num_first_partition_ =
      std::min(std::max(num_first_partition, 0), ForwardErrorCorrection::kMaxMediaPackets);
  minimum_media_packets_fec_ = params->fec_rate > kHighProtectionThreshold ? 4 : 1;
}

// The caller owns the result. data_buffer must hold the header and the payload back to back.
RedPacket* ProducerFec::BuildRedPacket(const uint8_t* data_buffer, int payload_length,
                                       int rtp_header_length, int red_pl_type) {
  RedPacket* red = new RedPacket(payload_length + kRedForFecHeaderLength + rtp_header_length);
  const int media_pl_type = data_buffer[1] & 0x7f;
  red->CreateHeader(data_buffer, rtp_header_length, red_pl_type, media_pl_type);
  red->AssignPayload(data_buffer + rtp_header_length, payload_length);
  return red;
}

int ProducerFec::AddRtpPacketAndGenerateFec(const uint8_t* data_buffer, int payload_length,
                                            int rtp_header_length) {
  if (media_packets_fec_.empty() && closed_groups_.empty()) params_ = new_params_;
  incomplete_frame_ = true;
  const bool marker_bit = (data_buffer[1] & 0x80) != 0;
  const int length = payload_length + rtp_header_length;
  // Tested on arrival, so a frame of exactly 48 packets stays in the open group and is not forced
  // to generate at its end.
  if (media_packets_fec_.size() >= static_cast<size_t>(ForwardErrorCorrection::kMaxMediaPackets)) {
    // One FEC packet covers at most 48 packets: a longer frame (a large key
    // frame) is protected group by group, or its packets past the 48th would
    // have no parity and a loss among them would lose the frame.
    closed_groups_.push_back(std::move(media_packets_fec_));
    // A moved-from list is valid but its content is unspecified; this makes it surely empty.
    media_packets_fec_.clear();
  }
  // A packet that does not fit a buffer is left out of the group (the
  // generation refuses such sizes anyway); the group then has a gap.
  if (payload_length >= 0 && rtp_header_length >= 0 &&
      length <= ForwardErrorCorrection::kPacketBufferSize) {
    auto* packet = new ForwardErrorCorrection::Packet;
    // A new packet starts with a count of 0; this is the one reference that DeletePackets later
    // releases.
    packet->AddRef();
    packet->length = static_cast<uint16_t>(length);
    std::memcpy(packet->data, data_buffer, static_cast<size_t>(length));
    media_packets_fec_.push_back(packet);
  }
  if (!marker_bit) return 0;
  ++num_frames_;
  incomplete_frame_ = false;
  // Closed groups are protected at the end of their frame, whatever the
  // frame count: the receiver keeps their packets only so long.
  if (!closed_groups_.empty() || num_frames_ == params_.max_fec_frames ||
      (ExcessOverheadBelowMax() && MinimumMediaPacketsReached())) {
    const int ret = GenerateGroups();
    // With no parity FecAvailable stays false and nothing prompts a call to GetFecPackets, so the
    // round is ended here; otherwise the media would pile up.
    if (fec_packets_.empty()) {
      num_frames_ = 0;
      DeletePackets();
    }
    return ret;
  }
  return 0;
}

// Runs the codec once per group, oldest first: 100 packets go as 48, 48 and 4. A failing group
// does not stop the ones behind it, and the last nonzero code is returned.
int ProducerFec::GenerateGroups() {
  std::vector<const ForwardErrorCorrection::PacketList*> groups;
  for (const auto& group : closed_groups_) groups.push_back(&group);
  if (!media_packets_fec_.empty()) groups.push_back(&media_packets_fec_);
  int ret = 0;
  bool first = true;
  for (const ForwardErrorCorrection::PacketList* group : groups) {
    // The codec's output lives in its own buffers until its next call: copied.
    ForwardErrorCorrection::PacketList out;
    const int r = fec_->GenerateFEC(*group, static_cast<uint8_t>(params_.fec_rate),
                                    first ? num_first_partition_ : 0, params_.use_uep_protection,
                                    params_.fec_mask_type, &out);
    // The important packets are counted from the start of the held media, so only the first group
    // gets them.
    first = false;
    if (r != 0) ret = r;
    for (const ForwardErrorCorrection::Packet* fec : out) {
      auto* copy = new ForwardErrorCorrection::Packet;
      copy->AddRef();
      copy->length = fec->length;
      std::memcpy(copy->data, fec->data, fec->length);
      fec_packets_.push_back(copy);
    }
  }
  return ret;
}

// Below two packets per frame on average the minimum need only be reached; otherwise it must be
// exceeded. With a minimum of 4, four one-packet frames are enough, while two frames of two
// packets are not.
bool ProducerFec::MinimumReached(int media_count, int frame_count) const {
  if (frame_count <= 0) return false;
  const float avg_packets_per_frame = static_cast<float>(media_count) / frame_count;
  if (avg_packets_per_frame < 2.0f) return media_count >= minimum_media_packets_fec_;
  return media_count > minimum_media_packets_fec_;
}

// Parity per media packet in 1/256 units, the scale of fec_rate: 2 for 10 gives 512 / 10 = 51,
// about 20%.
int ProducerFec::OverheadFor(int media_count) const {
  if (media_count <= 0) return 0;
  const int num_fec = ForwardErrorCorrection::GetNumberOfFecPackets(media_count, params_.fec_rate);
  return (num_fec << 8) / media_count;
}

// Small rounds overshoot the rate because parity comes in whole packets. At rate 64, one FEC
// packet for one media packet is 256, an excess of 192; for four it is 64, an excess of 0. Waiting
// for more frames brings the excess down.
bool ProducerFec::ExcessOverheadBelowMax() {
  return Overhead() - params_.fec_rate < kMaxExcessOverhead;
}

bool ProducerFec::MinimumMediaPacketsReached() {
  return MinimumReached(NumMediaPackets(), num_frames_);
}

bool ProducerFec::FecAvailable() const { return !fec_packets_.empty(); }

int ProducerFec::NumAvailableFecPackets() const { return static_cast<int>(fec_packets_.size()); }

int ProducerFec::Overhead() const { return OverheadFor(NumMediaPackets()); }

// Each parity packet borrows the RTP header of the newest media packet held. The caller owns the
// returned packets and must set aside as many consecutive sequence numbers as
// NumAvailableFecPackets reports, starting at first_seq_num and wrapping from 65535 to 0.
std::vector<RedPacket*> ProducerFec::GetFecPackets(int red_pl_type, int fec_pl_type,
                                                   uint16_t first_seq_num,
                                                   int rtp_header_length) {
  std::vector<RedPacket*> out;
  const ForwardErrorCorrection::Packet* last_media =
      !media_packets_fec_.empty() ? media_packets_fec_.back()
      : !closed_groups_.empty()  ? closed_groups_.back().back()
                                 : nullptr;
  if (last_media != nullptr && rtp_header_length >= 2 && rtp_header_length <= last_media->length) {
    uint16_t seq = first_seq_num;
    for (const ForwardErrorCorrection::Packet* fec : fec_packets_) {
      RedPacket* red = new RedPacket(fec->length + kRedForFecHeaderLength + rtp_header_length);
      red->CreateHeader(last_media->data, rtp_header_length, red_pl_type, fec_pl_type);
      red->SetSeqNum(seq++);
      // The borrowed header usually comes from the packet that ended the frame, so its marker
      // would be repeated on the parity.
      red->ClearMarkerBit();
      red->AssignPayload(fec->data, fec->length);
      out.push_back(red);
    }
  }
  // Only now, as last_media points into the groups. The round is also cleared when the header
  // length did not fit and nothing was wrapped.
  ReleaseFecPackets();
  DeletePackets();
  num_frames_ = 0;
  return out;
}

// Predicts what AddRtpPacketAndGenerateFec would generate if new_packets more packets completed
// the current frame, hence the extra frame. It repeats that method's conditions, so the two must
// be changed together. Like the first packet of a round, it takes over new_params_ when no media
// is held.
int ProducerFec::EstimateFecPacketNumber(int new_packets) {
  const int frames = num_frames_ + 1;
  const int total = NumMediaPackets() + std::max(new_packets, 0);
  if (media_packets_fec_.empty() && closed_groups_.empty()) params_ = new_params_;
  if (total > ForwardErrorCorrection::kMaxMediaPackets) {
    // Protected group by group at the frame's end, as generated.
    int sum = 0;
    for (int left = total; left > 0; left -= ForwardErrorCorrection::kMaxMediaPackets) {
      sum += ForwardErrorCorrection::GetNumberOfFecPackets(
          std::min(left, ForwardErrorCorrection::kMaxMediaPackets), params_.fec_rate);
    }
    return sum;
  }
  const int n = total;
  if (n <= 0) return 0;
  // Reaching the frame limit generates whatever the overhead or packet count, so both checks are
  // skipped.
  if (frames != params_.max_fec_frames) {
    if (!ExcessOverheadBelowMaxPreEst(n)) return 0;
    if (!MinimumMediaPacketsReachedPreEst(n, frames)) return 0;
  }
  return ForwardErrorCorrection::GetNumberOfFecPackets(n, params_.fec_rate);
}

bool ProducerFec::ExcessOverheadBelowMaxPreEst(int media_count) {
  return OverheadFor(media_count) - params_.fec_rate < kMaxExcessOverhead;
}

bool ProducerFec::MinimumMediaPacketsReachedPreEst(int media_count, int frame_count) {
  return MinimumReached(media_count, frame_count);
}

void ProducerFec::DeletePackets() {
  while (!media_packets_fec_.empty()) {
    media_packets_fec_.front()->Release();
    media_packets_fec_.pop_front();
  }
  for (auto& group : closed_groups_) {
    for (ForwardErrorCorrection::Packet* packet : group) packet->Release();
  }
  closed_groups_.clear();
}

void ProducerFec::ReleaseFecPackets() {
  for (ForwardErrorCorrection::Packet* packet : fec_packets_) packet->Release();
  fec_packets_.clear();
}

}  // namespace TavixRTC
