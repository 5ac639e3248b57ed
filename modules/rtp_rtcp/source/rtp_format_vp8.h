// Cuts one encoded VP8 frame into RTP payloads, each starting with the VP8
// payload descriptor (X/N/S/PartID byte and the optional picture id,
// TL0PICIDX and TID/KEYIDX fields).
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_rtcp_defines.h"

namespace TavixRTC {

enum VP8PacketizerMode {
  kStrict = 0,  // a packet never spans partitions; the first packet stands alone
  kAggregate,   // whole small partitions share packets; large ones are split
  kEqualSize,   // fragments of any partition share packets
  kNumModes,
};

class RtpFormatVp8 {
 public:
  // A frame of several partitions, described by |fragmentation|.
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
               const RTPVideoHeaderVP8& hdr_info, int max_payload_len,
               const RTPFragmentationHeader& fragmentation, VP8PacketizerMode mode);
  // The whole frame as one partition, cut into equal fragments.
  RtpFormatVp8(const uint8_t* payload_data, uint32_t payload_size,
               const RTPVideoHeaderVP8& hdr_info, int max_payload_len);
  ~RtpFormatVp8();

  // Writes the next packet (descriptor and payload, at most max_payload_len
  // bytes) into |buffer|. Returns the packet's first partition index, or -1
  // when there is no packet or the frame cannot be cut (too small a maximum, a
  // partition table that does not cover the frame).
  int NextPacket(uint8_t* buffer, int* bytes_to_send, bool* last_packet,
                 int* packets_left = nullptr);

  // Descriptor bytes behind the first one.
  int PayloadDescriptorExtraLength() const;

 private:
  enum AggregationMode {
    kAggrNone = 0,    // no aggregation: a packet holds one partition at most
    kAggrPartitions,  // whole partitions may share a packet
    kAggrFragments,   // fragments of partitions may share a packet
  };
  struct InfoStruct {
    int payload_start_pos;
    int size;
    bool first_fragment;
    int first_partition_ix;
  };

  static const AggregationMode aggr_modes_[kNumModes];
  static const bool balance_modes_[kNumModes];
  static const bool separate_first_modes_[kNumModes];

  int CalcNextSize(int max_payload_len, int remaining_bytes, bool split_payload) const;
  int GeneratePackets();
  int GeneratePacketsBalancedAggregates();
  void AggregateSmallPartitions(std::vector<int>* partition_vec, int* min_size, int* max_size);
  void QueuePacket(int start_pos, int packet_size, int first_partition_in_packet,
                   bool start_on_new_fragment);
  int WriteHeaderAndPayload(const InfoStruct& packet_info, uint8_t* buffer,
                            int buffer_length) const;
  int WriteExtensionFields(uint8_t* buffer, int buffer_length) const;
  int WritePictureIDFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                           int* extension_length) const;
  int WriteTl0PicIdxFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                           int* extension_length) const;
  int WriteTIDAndKeyIdxFields(uint8_t* x_field, uint8_t* buffer, int buffer_length,
                              int* extension_length) const;
  int WritePictureID(uint8_t* buffer, int buffer_length) const;
  int PictureIdLength() const;
  bool XFieldPresent() const;
  bool TIDFieldPresent() const;
  bool KeyIdxFieldPresent() const;
  bool TL0PicIdxFieldPresent() const;
  bool PictureIdPresent() const { return PictureIdLength() > 0; }
  // Partitions lie back to back and cover the frame exactly.
  bool PartitionsValid() const;

  const uint8_t* payload_data_;
  const int payload_size_;
  RTPFragmentationHeader part_info_;
  const int vp8_fixed_payload_descriptor_bytes_;
  const AggregationMode aggr_mode_;
  const bool balance_;
  const bool separate_first_;
  const RTPVideoHeaderVP8 hdr_info_;
  const int num_partitions_;
  const int max_payload_len_;
  std::queue<InfoStruct> packets_;
  bool packets_calculated_;
  bool valid_;
};

}  // namespace TavixRTC
