// Turns what arrived into frames the decoders take one at a time: RED blocks,
// FEC copies and sample- or frame-based cuts.
#pragma once

#include "modules/audio_coding/netjitter/packet.h"

namespace TavixRTC {

class DecoderDatabase;

class PayloadSplitter {
 public:
  enum SplitterReturnCodes {
    kOK = 0,
    kNoSplit = 1,
    kTooLargePayload = -1,
    kFrameSplitError = -2,
    kUnknownPayloadType = -3,
    kRedLengthMismatch = -4,
    kFecSplitError = -5,
  };

  PayloadSplitter() {}
  virtual ~PayloadSplitter() {}
  PayloadSplitter(const PayloadSplitter&) = delete;
  PayloadSplitter& operator=(const PayloadSplitter&) = delete;

  // Never reads past a payload: a cut header or a block beyond the end gives
  // kRedLengthMismatch and keeps the blocks that fit.
  virtual int SplitRed(PacketList* packet_list);
  virtual int SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database);
  virtual int CheckRedPayloads(PacketList* packet_list, const DecoderDatabase& decoder_database);
  virtual int SplitAudio(PacketList* packet_list, const DecoderDatabase& decoder_database);
  virtual void SplitBySamples(const Packet* packet, int bytes_per_ms, int timestamps_per_ms,
                              PacketList* new_packets);
  virtual int SplitByFrames(const Packet* packet, int bytes_per_frame, int timestamps_per_frame,
                            PacketList* new_packets);
};

}  // namespace TavixRTC
