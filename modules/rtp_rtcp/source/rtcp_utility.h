// Walks one received compound RTCP datagram and hands out one decoded item at
// a time, without copying or allocating. Malformed packets are skipped; a
// header that does not parse or a packet running past the datagram ends it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TavixRTC {
namespace RTCPUtility {

struct RTCPCommonHeader {
  uint8_t V = 0;
  bool P = false;
  uint8_t IC = 0;
  uint8_t PT = 0;
  uint16_t LengthInOctets = 0;  // (length field + 1) * 4, wrapping at 65536
};

// True for at least 4 bytes, version 2 and a non-zero length in octets.
bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& header);

enum RTCPPacketTypes {
  kRtcpNotValidCode = 0,
  kRtcpRrCode,
  kRtcpSrCode,
  kRtcpReportBlockItemCode,
  kRtcpSdesCode,
  kRtcpSdesChunkCode,
  kRtcpByeCode,
  kRtcpExtendedIjCode,
  kRtcpExtendedIjItemCode,
  kRtcpRtpfbNackCode,
  kRtcpRtpfbNackItemCode,
  kRtcpPsfbPliCode,
  kRtcpPsfbRpsiCode,
  kRtcpPsfbSliCode,
  kRtcpPsfbSliItemCode,
  kRtcpPsfbAppCode,
  kRtcpPsfbRembCode,
  kRtcpPsfbRembItemCode,
  kRtcpRtpfbTmmbrCode,
  kRtcpRtpfbTmmbrItemCode,
  kRtcpRtpfbTmmbnCode,
  kRtcpRtpfbTmmbnItemCode,
  kRtcpPsfbFirCode,
  kRtcpPsfbFirItemCode,
  kRtcpRtpfbSrReqCode,
  kRtcpXrVoipMetricCode,
  kRtcpAppCode,
  kRtcpAppItemCode,
};

constexpr int kRtcpCnameSize = 256;
constexpr int kRtcpRpsiDataSize = 30;
constexpr int kRtcpAppDataSize = 128;
constexpr int kRtcpRembMaxSsrcs = 255;

struct RTCPPacketRR {
  uint32_t SenderSSRC = 0;
  uint8_t NumberOfReportBlocks = 0;
};
struct RTCPPacketSR {
  uint32_t SenderSSRC = 0;
  uint32_t NTPMostSignificant = 0;
  uint32_t NTPLeastSignificant = 0;
  uint32_t RTPTimestamp = 0;
  uint32_t SenderPacketCount = 0;
  uint32_t SenderOctetCount = 0;
  uint8_t NumberOfReportBlocks = 0;
};
struct RTCPPacketReportBlockItem {
  uint32_t SSRC = 0;
  uint8_t FractionLost = 0;
  uint32_t CumulativeNumOfPacketsLost = 0;
  uint32_t ExtendedHighestSequenceNumber = 0;
  uint32_t Jitter = 0;
  uint32_t LastSR = 0;
  uint32_t DelayLastSR = 0;
};
// The text is valid up to its terminator, written with it; the parser makes
// one of these per datagram, so the rest of the array is left unwritten.
struct RTCPPacketSDESCName {
  RTCPPacketSDESCName() { CName[0] = '\0'; }
  uint32_t SenderSSRC = 0;
  char CName[kRtcpCnameSize];
};
struct RTCPPacketBYE {
  uint32_t SenderSSRC = 0;
};
struct RTCPPacketExtendedJitterReportItem {
  uint32_t Jitter = 0;
};
struct RTCPPacketFeedback {  // NACK, PLI, SLI, RPSI, FIR, TMMBR, TMMBN, app
  uint32_t SenderSSRC = 0;
  uint32_t MediaSSRC = 0;
};
struct RTCPPacketRTPFBNACKItem {
  uint16_t PacketID = 0;
  uint16_t BitMask = 0;
};
struct RTCPPacketPSFBSLIItem {
  uint16_t FirstMB = 0;
  uint16_t NumberOfMB = 0;
  uint8_t PictureId = 0;
};
struct RTCPPacketPSFBRPSI {
  uint8_t PayloadType = 0;
  uint8_t NativeBitString[kRtcpRpsiDataSize] = {};
  uint16_t NumberOfValidBits = 0;
};
struct RTCPPacketPSFBFIRItem {
  uint32_t SSRC = 0;
  uint8_t CommandSequenceNumber = 0;
};
// SSRCs is valid for its first NumberOfSSRCs entries only: the parser makes
// one of these per datagram, and clearing the kilobyte each time cost more
// than the rest of a small compound.
struct RTCPPacketPSFBREMBItem {
  RTCPPacketPSFBREMBItem() {}
  // Bits per second, worked out in 64 bits and saturated.
  uint64_t BitRate = 0;
  uint8_t NumberOfSSRCs = 0;
  uint32_t SSRCs[kRtcpRembMaxSsrcs];
};
struct RTCPPacketTMMBItem {  // TMMBR and TMMBN
  uint32_t SSRC = 0;
  uint32_t MaxTotalMediaBitRate = 0;  // kbps, saturated
  uint32_t MeasuredOverhead = 0;
};
struct RTCPPacketXRVOIPMetricItem {
  uint32_t OriginatorSSRC = 0;
  uint32_t SSRC = 0;
  uint8_t lossRate = 0, discardRate = 0, burstDensity = 0, gapDensity = 0;
  uint16_t burstDuration = 0, gapDuration = 0, roundTripDelay = 0, endSystemDelay = 0;
  uint8_t signalLevel = 0, noiseLevel = 0, RERL = 0, Gmin = 0, Rfactor = 0, extRfactor = 0,
          MOSLQ = 0, MOSCQ = 0, RXconfig = 0;
  uint16_t JBnominal = 0, JBmax = 0, JBabsMax = 0;
};
// Data is valid for its first Size bytes only.
struct RTCPPacketAPP {
  RTCPPacketAPP() {}
  uint8_t SubType = 0;
  uint32_t Name = 0;
  uint8_t Data[kRtcpAppDataSize];
  uint16_t Size = 0;
};

// The current item's fields; which member means something follows the kind.
struct RTCPPacket {
  RTCPPacketRR RR;
  RTCPPacketSR SR;
  RTCPPacketReportBlockItem ReportBlockItem;
  RTCPPacketSDESCName CName;
  RTCPPacketBYE BYE;
  RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
  RTCPPacketFeedback Feedback;
  RTCPPacketRTPFBNACKItem NACKItem;
  RTCPPacketPSFBSLIItem SLIItem;
  RTCPPacketPSFBRPSI RPSI;
  RTCPPacketPSFBFIRItem FIRItem;
  RTCPPacketPSFBREMBItem REMBItem;
  RTCPPacketTMMBItem TMMBRItem;
  RTCPPacketTMMBItem TMMBNItem;
  RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
  RTCPPacketAPP APP;
};

class RTCPParserV2 {
 public:
  RTCPParserV2(const uint8_t* rtcp_data, size_t rtcp_data_length, bool rtcp_reduced_size_enable);
  ~RTCPParserV2();

  RTCPPacketTypes PacketType() const { return packet_type_; }
  const RTCPPacket& Packet() const { return packet_; }
  ptrdiff_t LengthLeft() const { return end_ - ptr_; }
  bool IsValid() const { return valid_; }

  RTCPPacketTypes Begin();
  RTCPPacketTypes Iterate();

 private:
  enum ParseState {
    State_TopLevel,
    State_ReportBlockItem,
    State_SDESChunk,
    State_BYEItem,
    State_ExtendedJitterItem,
    State_RTPFB_NACKItem,
    State_RTPFB_TMMBRItem,
    State_RTPFB_TMMBNItem,
    State_PSFB_SLIItem,
    State_PSFB_RPSIItem,
    State_PSFB_FIRItem,
    State_PSFB_AppItem,
    State_PSFB_REMBItem,
    State_XRItem,
    State_AppItem,
  };

  void Validate();
  void IterateTopLevel();
  // Ends the current packet: the walk goes on with the next one.
  void EndCurrentBlock();
  bool ParseRR();
  bool ParseSR();
  bool ParseReportBlockItem();
  bool ParseSDES();
  bool ParseSDESChunk();
  bool ParseBYE();
  bool ParseBYEItem();
  bool ParseIJ();
  bool ParseIJItem();
  bool ParseXR();
  bool ParseXRItem();
  bool ParseFBCommon(const RTCPCommonHeader& header);
  bool ParseNACKItem();
  bool ParseTMMBItem(RTCPPacketTMMBItem* item, RTCPPacketTypes kind);
  bool ParseSLIItem();
  bool ParseRPSIItem();
  bool ParseFIRItem();
  bool ParsePsfbAppItem();
  bool ParsePsfbREMBItem();
  bool ParseAPP(const RTCPCommonHeader& header);
  bool ParseAPPItem();

  const uint8_t* const begin_;
  const uint8_t* const end_;
  const bool rtcp_reduced_size_enable_;
  bool valid_;
  const uint8_t* ptr_;
  const uint8_t* block_end_;
  ParseState state_;
  uint8_t number_of_blocks_;
  RTCPPacketTypes packet_type_;
  RTCPPacket packet_;
};

class RTCPPacketIterator {
 public:
  RTCPPacketIterator(const uint8_t* rtcp_data, size_t rtcp_data_length);
  const RTCPCommonHeader* Begin();
  const RTCPCommonHeader* Iterate();
  const RTCPCommonHeader* Current();

 private:
  const uint8_t* const begin_;
  const uint8_t* const end_;
  const uint8_t* ptr_;
  RTCPCommonHeader header_;
};

}  // namespace RTCPUtility
}  // namespace TavixRTC
