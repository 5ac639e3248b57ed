/*
 * Splits a VP8 frame into RTP payloads, each led by a VP8 payload descriptor. The constructors
 * record the partition layout and check it once; the first NextPacket call plans all packets into
 * a queue, and each successful call writes one. Planning takes one of two paths: GeneratePackets
 * fills packets in order, while GeneratePacketsBalancedAggregates groups small partitions and cuts
 * large ones to similar sizes. Both size packets with PayloadDescriptorExtraLength, which must
 * agree with what WriteExtensionFields later writes. The frame itself is not copied, so it must
 * outlive the last NextPacket call.
 */
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <cstring>

#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"

namespace TavixRTC {

namespace {
// Bits of the first descriptor byte: X announces the extension byte, N a non-reference frame, S
// the start of a partition.
constexpr uint8_t kXBit = 0x80;
constexpr uint8_t kNBit = 0x20;
constexpr uint8_t kSBit = 0x10;
constexpr uint8_t kPartIdField = 0x0F;
// Bits of the extension byte, which say which optional fields follow: picture ID, TL0PICIDX, TID
// and KEYIDX.
constexpr uint8_t kIBit = 0x80;
constexpr uint8_t kLBit = 0x40;
constexpr uint8_t kTBit = 0x20;
constexpr uint8_t kKBit = 0x10;
// Layer sync, in the byte shared by TID and KEYIDX.
constexpr uint8_t kYBit = 0x20;
// VP8 has a first partition and up to 8 token partitions (PartID 0-8).
constexpr int kMaxPartitions = 9;
}  // namespace

// The three tables are indexed by packetizer mode and must stay in step; the constructor replaces
// an index outside them with kEqualSize. The first entry keeps partitions apart, the second joins
// whole partitions, the third may also join pieces.
const RtpFormatVp8::AggregationMode RtpFormatVp8::aggr_modes_[kNumModes] = {
    kAggrNone, kAggrPartitions, kAggrFragments};
const bool RtpFormatVp8::balance_modes_[kNumModes] = {true, true, true};
const bool RtpFormatVp8::separate_first_modes_[kNumModes] = {true, false, false};

RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
                           const RTPVideoHeaderVP8& hdr_info, int max_payload_len,
                           const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      vp8_fixed_payload_descriptor_bytes_(1),
      aggr_mode_(aggr_modes_[mode >= 0 && mode < kNumModes ? mode : kEqualSize]),
      balance_(balance_modes_[mode >= 0 && mode < kNumModes ? mode : kEqualSize]),
      separate_first_(separate_first_modes_[mode >= 0 && mode < kNumModes ? mode : kEqualSize]),
      hdr_info_(hdr_info),
      num_partitions_(fragmentation.fragmentationVectorSize),
      max_payload_len_(max_payload_len),
      packets_calculated_(false) {
  part_info_.CopyFrom(fragmentation);
  valid_ = PartitionsValid();
}

// With no fragmentation given, the payload counts as a single partition, cut into near-equal
// pieces.
RtpFormatVp8::RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
                           const RTPVideoHeaderVP8& hdr_info, int max_payload_len)
    : payload_data_(payload_data),
      payload_size_(static_cast<int>(payload_size)),
      vp8_fixed_payload_descriptor_bytes_(1),
      aggr_mode_(kAggrFragments),
      balance_(true),
      separate_first_(false),
      hdr_info_(hdr_info),
      num_partitions_(1),
      max_payload_len_(max_payload_len),
      packets_calculated_(false) {
  part_info_.VerifyAndAllocateFragmentationHeader(1);
  part_info_.fragmentationOffset[0] = 0;
  part_info_.fragmentationLength[0] = payload_size;
  valid_ = PartitionsValid();
}

RtpFormatVp8::~RtpFormatVp8() {}

// Partitions must start at 0, follow one another without gaps and end at the payload size: for 100
// bytes, offset and length pairs (0, 40) and (40, 60) pass, (0, 40) and (41, 59) do not. Both
// planners count bytes from the start and rely on this to find each partition.
bool RtpFormatVp8::PartitionsValid() const {
  if (payload_size_ < 0 || (payload_size_ > 0 && payload_data_ == nullptr)) return false;
  if (num_partitions_ < 1 || num_partitions_ > kMaxPartitions) return false;
  if (part_info_.fragmentationOffset == nullptr || part_info_.fragmentationLength == nullptr) {
    return false;
  }
  int64_t end = 0;
  for (int i = 0; i < num_partitions_; ++i) {
    if (part_info_.fragmentationOffset[i] != end) return false;
    end += part_info_.fragmentationLength[i];
  }
  return end == payload_size_;
}

// Returns the index of the partition the packet begins in, or -1 on bad input, when the descriptor
// leaves no room, or when no packet is left. |packets_left| may be null.
int RtpFormatVp8::NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet,
                             int* packets_left) {
  if (packets_left != nullptr) *packets_left = 0;
  if (!valid_) return -1;
  if (!packets_calculated_) {
    const int ret = aggr_mode_ == kAggrPartitions && balance_ ? GeneratePacketsBalancedAggregates()
                                                              : GeneratePackets();
    if (ret < 0) return ret;
    packets_calculated_ = true;
  }
  if (packets_.empty()) return -1;
  const InfoStruct packet_info = packets_.front();
  packets_.pop();
  // The limit doubles as the buffer size, so |buffer| must hold max_payload_len_ bytes.
  const int bytes = WriteHeaderAndPayload(packet_info, buffer, max_payload_len_);
  if (bytes < 0) return -1;
  *bytes_to_send = bytes;
  *last_packet = packets_.empty();
  if (packets_left != nullptr) *packets_left = static_cast<int>(packets_.size());
  return packet_info.first_partition_ix;
}

// Size of the next piece; 0 tells GeneratePackets to close the packet. A rest that may not be
// split goes in whole or not at all.
int RtpFormatVp8::CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const {
  if (max_payload_len == 0 || remaining_bytes == 0) return 0;
  if (!split_payload) return max_payload_len >= remaining_bytes ? remaining_bytes : 0;
  if (balance_) {
    // Equal pieces of what is left.
    const int num_frags = remaining_bytes / max_payload_len + 1;
    // Recomputed for each packet, so rounding evens out: 2500 bytes at a limit of 1000 give 833,
    // 834 and 833.
    return static_cast<int>(static_cast<double>(remaining_bytes) / num_frags + 0.5);
  }
  return max_payload_len >= remaining_bytes ? remaining_bytes : max_payload_len;
}

int RtpFormatVp8::GeneratePackets() {
  // At least one payload byte must fit behind the descriptor, or planning could not advance.
  if (max_payload_len_ <= vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength()) {
    return -1;
  }
  int total_bytes_processed = 0;
  bool start_on_new_fragment = true;
  bool beginning = true;
  int part_ix = 0;
  while (total_bytes_processed < payload_size_) {
    if (part_ix >= num_partitions_) return -1;
    int packet_bytes = 0;
    bool split_payload = true;
    // End of the partition minus the bytes already planned, so a partition continued from the
    // previous packet counts only its rest.
    int remaining_in_partition = static_cast<int>(part_info_.fragmentationOffset[part_ix]) -
                                 total_bytes_processed +
                                 static_cast<int>(part_info_.fragmentationLength[part_ix]);
    int rem_payload_len =
        max_payload_len_ - (vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength());
    const int first_partition_in_packet = part_ix;
    // With room for 1000 bytes, fragments aggregated and partitions of 300 and 900, the first
    // gives 300; the second does not fit in the 700 left and is halved to 450, and the packet
    // closes at 750. The next packet takes the other 450.
    while (int next_size = CalcNextSize(rem_payload_len, remaining_in_partition, split_payload)) {
      packet_bytes += next_size;
      rem_payload_len -= next_size;
      remaining_in_partition -= next_size;
      if (remaining_in_partition == 0 && !(beginning && separate_first_)) {
        // The partition is done: the next one may continue this packet.
        if (part_ix + 1 < num_partitions_ &&
            (aggr_mode_ == kAggrFragments ||
             (aggr_mode_ == kAggrPartitions && start_on_new_fragment))) {
          remaining_in_partition = static_cast<int>(part_info_.fragmentationLength[++part_ix]);
          // When only whole partitions are joined, a follower that does not fit must wait for the
          // next packet.
          split_payload = aggr_mode_ == kAggrFragments;
        }
      } else if (balance_ && remaining_in_partition > 0) {
        // Without this the room left in the packet would be filled with a further small piece, and
        // the equal sizes would be lost.
        break;
      }
    }
    if (remaining_in_partition == 0) ++part_ix;
    if (packet_bytes == 0) {
      // An empty partition is passed over; anything else that makes no
      // progress would never end.
      if (remaining_in_partition > 0) return -1;
      continue;
    }
    QueuePacket(total_bytes_processed, packet_bytes, first_partition_in_packet,
                start_on_new_fragment);
    total_bytes_processed += packet_bytes;
    start_on_new_fragment = remaining_in_partition == 0;
    beginning = false;
  }
  return 0;
}

// Packet sizes are evened out over the whole frame: small partitions are grouped first, and the
// resulting smallest and largest sizes then guide how the large ones are cut.
int RtpFormatVp8::GeneratePacketsBalancedAggregates() {
  if (max_payload_len_ <= vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength()) {
    return -1;
  }
  std::vector<int> partition_decision;
  const int overhead = vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength();
  const int max_payload_len = max_payload_len_ - overhead;
  int min_size, max_size;
  AggregateSmallPartitions(&partition_decision, &min_size, &max_size);

  int total_bytes_processed = 0;
  int part_ix = 0;
  while (part_ix < num_partitions_) {
    if (partition_decision[part_ix] == -1) {
      // A large partition, cut into fragments that match the aggregates.
      int remaining_partition = static_cast<int>(part_info_.fragmentationLength[part_ix]);
      int num_fragments = Vp8PartitionAggregator::CalcNumberOfFragments(
          remaining_partition, max_payload_len, overhead, min_size, max_size);
      if (num_fragments <= 0) {
        // No count matches the aggregates: the fewest fragments that fit.
        num_fragments = (remaining_partition + max_payload_len - 1) / max_payload_len;
      }
      const int packet_bytes = (remaining_partition + num_fragments - 1) / num_fragments;
      // Rounding up can use the bytes early: 5 bytes in 4 fragments give 2, 2 and 1, and the
      // second condition prevents an empty fourth packet.
      for (int n = 0; n < num_fragments && remaining_partition > 0; ++n) {
        const int this_packet_bytes =
            packet_bytes < remaining_partition ? packet_bytes : remaining_partition;
        QueuePacket(total_bytes_processed, this_packet_bytes, part_ix, n == 0);
        remaining_partition -= this_packet_bytes;
        total_bytes_processed += this_packet_bytes;
        if (this_packet_bytes < min_size) min_size = this_packet_bytes;
        if (this_packet_bytes > max_size) max_size = this_packet_bytes;
      }
      ++part_ix;
    } else {
      // Partitions given the same packet index share one packet.
      int this_packet_bytes = 0;
      const int first_partition_in_packet = part_ix;
      const int aggregation_index = partition_decision[part_ix];
      while (part_ix < num_partitions_ && partition_decision[part_ix] == aggregation_index) {
        this_packet_bytes += static_cast<int>(part_info_.fragmentationLength[part_ix]);
        ++part_ix;
      }
      QueuePacket(total_bytes_processed, this_packet_bytes, first_partition_in_packet, true);
      total_bytes_processed += this_packet_bytes;
    }
  }
  return 0;
}

// Gives each small partition a packet index and leaves -1 for those to be cut. With room for 1000
// bytes and sizes 500, 100, 200, 3000 and 50, groupings {0, 0, 1} and {0} of the two runs become
// 0, 0, 1, -1, 2.
void RtpFormatVp8::AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size,
                                            int* max_size) {
  partition_vec->assign(num_partitions_, -1);
  const int overhead = vp8_fixed_payload_descriptor_bytes_ + PayloadDescriptorExtraLength();
  const int max_payload_len = max_payload_len_ - overhead;
  *min_size = -1;
  *max_size = -1;
  int first_in_set = 0;
  int num_aggregate_packets = 0;
  while (first_in_set < num_partitions_) {
    if (static_cast<int>(part_info_.fragmentationLength[first_in_set]) < max_payload_len) {
      // A run of small partitions, grouped by the tree search.
      int last_in_set = first_in_set;
      while (last_in_set + 1 < num_partitions_ &&
             static_cast<int>(part_info_.fragmentationLength[last_in_set + 1]) < max_payload_len) {
        ++last_in_set;
      }
      Vp8PartitionAggregator aggregator(part_info_, first_in_set, last_in_set);
      // Sizes from earlier runs are passed on, so a later run can be grouped to match them.
      if (*min_size >= 0 && *max_size >= 0) aggregator.SetPriorMinMax(*min_size, *max_size);
      const Vp8PartitionAggregator::ConfigVec optimal =
          aggregator.FindOptimalConfiguration(max_payload_len, overhead);
      aggregator.CalcMinMax(optimal, min_size, max_size);
      for (int i = first_in_set, j = 0; i <= last_in_set; ++i, ++j) {
        (*partition_vec)[i] = num_aggregate_packets + optimal[j];
      }
      // The indices of a run start at 0 again; the offset keeps them distinct from those of
      // earlier runs.
      num_aggregate_packets += optimal.back() + 1;
      first_in_set = last_in_set;
    }
    ++first_in_set;
  }
}

void RtpFormatVp8::QueuePacket(int start_pos, int packet_size, int first_partition_in_packet,
                               bool start_on_new_fragment) {
  packets_.push(
      InfoStruct{start_pos, packet_size, start_on_new_fragment, first_partition_in_packet});
}

int RtpFormatVp8::WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer,
                                        int buffer_length) const {
  buffer[0] = 0;
  if (XFieldPresent()) buffer[0] |= kXBit;
  if (hdr_info_.nonReference) buffer[0] |= kNBit;
  if (packet_info.first_fragment) buffer[0] |= kSBit;
  buffer[0] |= static_cast<uint8_t>(packet_info.first_partition_ix & kPartIdField);
  const int extension_length = WriteExtensionFields(buffer, buffer_length);
  if (extension_length < 0) return -1;
  const int header_length = vp8_fixed_payload_descriptor_bytes_ + extension_length;
  if (header_length + packet_info.size > buffer_length) return -1;
  memcpy(buffer + header_length, payload_data_ + packet_info.payload_start_pos,
         static_cast<size_t>(packet_info.size));
  return header_length + packet_info.size;
}

// Each writer sets its flag in the extension byte and moves extension_length to the next free
// position, so the calls must keep the field order of the descriptor. Picture ID 200, TL0 index 5,
// temporal index 2 with layer sync and key index 3 give F0 80 C8 05 A3.
int RtpFormatVp8::WriteExtensionFields(uint8_t* buffer, int buffer_length) const {
  int extension_length = 0;
  if (XFieldPresent()) {
    if (buffer_length <= vp8_fixed_payload_descriptor_bytes_) return -1;
    uint8_t* x_field = buffer + vp8_fixed_payload_descriptor_bytes_;
    *x_field = 0;
    extension_length = 1;
    if (PictureIdPresent() &&
        WritePictureIDFields(x_field, buffer, buffer_length, &extension_length) < 0) {
      return -1;
    }
    if (TL0PicIdxFieldPresent() &&
        WriteTl0PicIdxFields(x_field, buffer, buffer_length, &extension_length) < 0) {
      return -1;
    }
    if ((TIDFieldPresent() || KeyIdxFieldPresent()) &&
        WriteTIDAndKeyIdxFields(x_field, buffer, buffer_length, &extension_length) < 0) {
      return -1;
    }
  }
  return extension_length;
}

int RtpFormatVp8::WritePictureIDFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                                       int* extension_length) const {
  *x_field |= kIBit;
  const int at = vp8_fixed_payload_descriptor_bytes_ + *extension_length;
  const int pic_id_length = WritePictureID(buffer + at, buffer_length - at);
  if (pic_id_length < 0) return -1;
  *extension_length += pic_id_length;
  return 0;
}

// The top bit of the first byte marks the two-byte form with 15 ID bits: 300 becomes 81 2C.
int RtpFormatVp8::WritePictureID(uint8_t* buffer, int buffer_length) const {
  const uint16_t pic_id = static_cast<uint16_t>(hdr_info_.pictureId);
  const int picture_id_len = PictureIdLength();
  if (picture_id_len > buffer_length) return -1;
  if (picture_id_len == 2) {
    buffer[0] = static_cast<uint8_t>(0x80 | ((pic_id >> 8) & 0x7F));
    buffer[1] = static_cast<uint8_t>(pic_id & 0xFF);
  } else if (picture_id_len == 1) {
    buffer[0] = static_cast<uint8_t>(pic_id & 0x7F);
  }
  return picture_id_len;
}

int RtpFormatVp8::WriteTl0PicIdxFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                                       int* extension_length) const {
  const int at = vp8_fixed_payload_descriptor_bytes_ + *extension_length;
  if (buffer_length < at + 1) return -1;
  *x_field |= kLBit;
  buffer[at] = static_cast<uint8_t>(hdr_info_.tl0PicIdx);
  ++*extension_length;
  return 0;
}

// TID takes the top two bits, layer sync the next and KEYIDX the lower five. The byte is written
// even when just one of the two fields is present, with the other's bits zero.
int RtpFormatVp8::WriteTIDAndKeyIdxFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                                          int* extension_length) const {
  const int at = vp8_fixed_payload_descriptor_bytes_ + *extension_length;
  if (buffer_length < at + 1) return -1;
  uint8_t* data_field = buffer + at;
  *data_field = 0;
  if (TIDFieldPresent()) {
    *x_field |= kTBit;
    *data_field |= static_cast<uint8_t>((hdr_info_.temporalIdx << 6) & 0xC0);
    if (hdr_info_.layerSync) *data_field |= kYBit;
  }
  if (KeyIdxFieldPresent()) {
    *x_field |= kKBit;
    *data_field |= static_cast<uint8_t>(hdr_info_.keyIdx & 0x1F);
  }
  ++*extension_length;
  return 0;
}

// Counts the extension byte only when some field follows it. Picture ID 200 and a TL0 index alone
// give 2 + 1 + 1 = 4.
int RtpFormatVp8::PayloadDescriptorExtraLength() const {
  int length_bytes = PictureIdLength();
  if (TL0PicIdxFieldPresent()) ++length_bytes;
  if (TIDFieldPresent() || KeyIdxFieldPresent()) ++length_bytes;
  if (length_bytes > 0) ++length_bytes;  // the X byte
  return length_bytes;
}

int RtpFormatVp8::PictureIdLength() const {
  if (hdr_info_.pictureId < 0) return 0;
  return hdr_info_.pictureId <= 0x7F ? 1 : 2;
}

bool RtpFormatVp8::XFieldPresent() const {
  return TIDFieldPresent() || TL0PicIdxFieldPresent() || PictureIdPresent() || KeyIdxFieldPresent();
}

// 0xFF stands for no temporal index; the other optional fields use a negative value, so 0 is a
// real value in all of them.
bool RtpFormatVp8::TIDFieldPresent() const {
  return hdr_info_.temporalIdx != 0xFF;
}

bool RtpFormatVp8::KeyIdxFieldPresent() const {
  return hdr_info_.keyIdx >= 0;
}

bool RtpFormatVp8::TL0PicIdxFieldPresent() const {
  return hdr_info_.tl0PicIdx >= 0;
}

}  // namespace TavixRTC
