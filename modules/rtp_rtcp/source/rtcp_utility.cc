/*
 * Turns the bytes of a received RTCP datagram into a sequence of typed items, using a state
 * machine that yields one item per call. Begin rewinds and Iterate advances: at top level a
 * packet's header picks a Parse method, which fills packet_ and sets state_. Later calls read that
 * packet's items until one is refused; then the walk jumps to block_end_ and tries the next
 * packet. kRtcpNotValidCode marks the end. RTCPPacketIterator is a lighter walk that reads headers
 * only.
 */
#include "modules/rtp_rtcp/source/rtcp_utility.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "modules/rtp_rtcp/source/byte_io.h"

namespace TavixRTC {
namespace RTCPUtility {

namespace {
// mantissa << exponent in 64 bits, saturated where it would overflow.
uint64_t ShiftSaturated(uint64_t mantissa, uint32_t exponent) {
  // Saturation is decided before shifting, because bits pushed out can't be detected afterwards
  // and a shift by 64 or more is undefined. With exponent 63, kMax >> 63 is 1, so mantissa 1 gives
  // 2^63 and mantissa 3 gives kMax.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (mantissa == 0) return 0;
  if (exponent >= 64 || mantissa > (kMax >> exponent)) return kMax;
  return mantissa << exponent;
}

// Lets through the characters from space to '{' except '%' and the backslash, so a CNAME with
// control characters or non-ASCII UTF-8 is refused.
bool CnameByteAllowed(uint8_t c) { return c >= 32 && c <= 123 && c != '%' && c != '\\'; }
}  // namespace

bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, RTCPCommonHeader& header) {
  if (begin == nullptr || end < begin || end - begin < 4) return false;
  header.V = begin[0] >> 6;
  header.P = (begin[0] & 0x20) != 0;
  header.IC = begin[0] & 0x1f;
  header.PT = begin[1];
  // The length field counts 32-bit words less one: 6 gives 28 bytes. A field of 0x3FFF gives
  // 65536, which wraps to 0 and is refused below; a zero length would leave a walk stuck on the
  // same packet.
  header.LengthInOctets = static_cast<uint16_t>((GetBe16(begin + 2) + 1) * 4);
  return header.V == 2 && header.LengthInOctets != 0;
}

// Keeps pointers into the caller's buffer, so the datagram must outlive the parser. No item is
// decoded until Begin or Iterate is called.
RTCPParserV2::RTCPParserV2(const uint8_t* rtcp_data, size_t rtcp_data_length,
                           bool rtcp_reduced_size_enable)
    : begin_(rtcp_data),
      end_(rtcp_data + rtcp_data_length),
      rtcp_reduced_size_enable_(rtcp_reduced_size_enable),
      valid_(false),
      ptr_(rtcp_data),
      block_end_(rtcp_data),
      state_(State_TopLevel),
      number_of_blocks_(0),
      packet_type_(kRtcpNotValidCode) {
  Validate();
}

RTCPParserV2::~RTCPParserV2() {}

void RTCPParserV2::Validate() {
  if (begin_ == nullptr) return;
  RTCPCommonHeader header;
  if (!RTCPParseCommonHeader(begin_, end_, header)) return;
  // Looks at the first packet only. Without reduced size, a datagram has to open with a sender
  // report (200) or a receiver report (201).
  if (!rtcp_reduced_size_enable_ && header.PT != 200 && header.PT != 201) return;
  valid_ = true;
}

RTCPPacketTypes RTCPParserV2::Begin() {
  ptr_ = begin_;
  state_ = State_TopLevel;
  return Iterate();
}

RTCPPacketTypes RTCPParserV2::Iterate() {
  packet_type_ = kRtcpNotValidCode;
  if (!valid_) return packet_type_;
  bool ok = true;
  switch (state_) {
    case State_TopLevel:
      IterateTopLevel();
      return packet_type_;
    case State_ReportBlockItem:
      ok = ParseReportBlockItem();
      break;
    case State_SDESChunk:
      ok = ParseSDESChunk();
      break;
    case State_BYEItem:
      ok = ParseBYEItem();
      break;
    case State_ExtendedJitterItem:
      ok = ParseIJItem();
      break;
    case State_RTPFB_NACKItem:
      ok = ParseNACKItem();
      break;
    case State_RTPFB_TMMBRItem:
      ok = ParseTMMBItem(&packet_.TMMBRItem, kRtcpRtpfbTmmbrItemCode);
      break;
    case State_RTPFB_TMMBNItem:
      ok = ParseTMMBItem(&packet_.TMMBNItem, kRtcpRtpfbTmmbnItemCode);
      break;
    case State_PSFB_SLIItem:
      ok = ParseSLIItem();
      break;
    case State_PSFB_RPSIItem:
      ok = ParseRPSIItem();
      break;
    case State_PSFB_FIRItem:
      ok = ParseFIRItem();
      break;
    case State_PSFB_AppItem:
      ok = ParsePsfbAppItem();
      break;
    case State_PSFB_REMBItem:
      ok = ParsePsfbREMBItem();
      break;
    case State_XRItem:
      ok = ParseXRItem();
      break;
    case State_AppItem:
      ok = ParseAPPItem();
      break;
  }
  // A refused item is also the normal end of a packet's item list. The next packet is tried in the
  // same call, so the caller gets its code at once and sees kRtcpNotValidCode only when the walk
  // is over.
  if (!ok) {
    EndCurrentBlock();
    IterateTopLevel();
  }
  return packet_type_;
}

void RTCPParserV2::EndCurrentBlock() {
  state_ = State_TopLevel;
  ptr_ = block_end_;
  packet_type_ = kRtcpNotValidCode;
}

// Loops until a packet yields an item, so unknown types and refused packets stay invisible to the
// caller. On a bad header or an overlong packet ptr_ and state_ stay as they are, so repeated
// calls keep answering kRtcpNotValidCode.
void RTCPParserV2::IterateTopLevel() {
  for (;;) {
    packet_type_ = kRtcpNotValidCode;
    RTCPCommonHeader header;
    if (!RTCPParseCommonHeader(ptr_, end_, header)) return;
    block_end_ = ptr_ + header.LengthInOctets;
    if (block_end_ > end_) return;
    switch (header.PT) {
      case 200:
        // The five-bit field is a count only for some types; APP and feedback packets use the same
        // bits as a subtype or format, so their methods get the whole header.
        number_of_blocks_ = header.IC;
        if (ParseSR()) return;
        break;
      case 201:
        number_of_blocks_ = header.IC;
        if (ParseRR()) return;
        break;
      case 202:
        number_of_blocks_ = header.IC;
        if (ParseSDES()) return;
        break;
      case 203:
        number_of_blocks_ = header.IC;
        if (ParseBYE()) return;
        break;
      case 195:
        number_of_blocks_ = header.IC;
        if (ParseIJ()) return;
        break;
      case 204:
        if (ParseAPP(header)) return;
        break;
      case 205:
      case 206:
        if (ParseFBCommon(header)) return;
        break;
      case 207:
        if (ParseXR()) return;
        break;
      default:
        break;
    }
    EndCurrentBlock();
  }
}

bool RTCPParserV2::ParseSR() {
  // A short report is skipped like any other short packet.
  if (block_end_ - ptr_ < 28) return false;
  const uint8_t* p = ptr_ + 4;
  packet_type_ = kRtcpSrCode;
  packet_.SR.SenderSSRC = GetBe32(p);
  packet_.SR.NTPMostSignificant = GetBe32(p + 4);
  packet_.SR.NTPLeastSignificant = GetBe32(p + 8);
  packet_.SR.RTPTimestamp = GetBe32(p + 12);
  packet_.SR.SenderPacketCount = GetBe32(p + 16);
  packet_.SR.SenderOctetCount = GetBe32(p + 20);
  packet_.SR.NumberOfReportBlocks = number_of_blocks_;
  ptr_ += 28;
  // Without blocks, whatever follows is passed over by moving to the packet's end. Otherwise ptr_
  // stays at the first block for the next Iterate.
  if (number_of_blocks_ != 0) {
    state_ = State_ReportBlockItem;
  } else {
    state_ = State_TopLevel;
    ptr_ = block_end_;
  }
  return true;
}

bool RTCPParserV2::ParseRR() {
  if (block_end_ - ptr_ < 8) return false;
  packet_type_ = kRtcpRrCode;
  packet_.RR.SenderSSRC = GetBe32(ptr_ + 4);
  packet_.RR.NumberOfReportBlocks = number_of_blocks_;
  ptr_ += 8;
  // Set even for zero blocks: ParseReportBlockItem then refuses at once and Iterate goes on with
  // the next packet.
  state_ = State_ReportBlockItem;
  return true;
}

bool RTCPParserV2::ParseReportBlockItem() {
  // Both limits count: bytes after the stated number of blocks are not read as blocks, and too
  // large a count stops where the bytes run out.
  if (block_end_ - ptr_ < 24 || number_of_blocks_ == 0) return false;
  const uint8_t* p = ptr_;
  auto& b = packet_.ReportBlockItem;
  b.SSRC = GetBe32(p);
  b.FractionLost = p[4];
  b.CumulativeNumOfPacketsLost = (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
  b.ExtendedHighestSequenceNumber = GetBe32(p + 8);
  b.Jitter = GetBe32(p + 12);
  b.LastSR = GetBe32(p + 16);
  b.DelayLastSR = GetBe32(p + 20);
  ptr_ += 24;
  --number_of_blocks_;
  packet_type_ = kRtcpReportBlockItemCode;
  return true;
}

bool RTCPParserV2::ParseSDES() {
  if (block_end_ - ptr_ < 8) return false;
  ptr_ += 4;
  packet_type_ = kRtcpSdesCode;
  state_ = State_SDESChunk;
  return true;
}

bool RTCPParserV2::ParseSDESChunk() {
  if (number_of_blocks_ == 0) return false;
  --number_of_blocks_;
  while (block_end_ - ptr_ >= 4) {
    const uint8_t* chunk_start = ptr_;
    const uint32_t ssrc = GetBe32(ptr_);
    ptr_ += 4;
    bool found_cname = false;
    for (;;) {
      if (ptr_ >= block_end_) return false;  // no terminator inside the packet
      const uint8_t type = *ptr_++;
      if (type == 0) {
        // A chunk is padded to 32 bits counted from its start. With a three-byte CNAME it uses 4 +
        // 2 + 3 + 1 = 10 bytes, so 2 more are skipped; at a multiple of four the outer % 4 turns 4
        // into 0.
        const ptrdiff_t used = ptr_ - chunk_start;
        const ptrdiff_t padding = (4 - used % 4) % 4;
        ptr_ = std::min(ptr_ + padding, block_end_);
        break;
      }
      if (ptr_ >= block_end_) return false;
      const uint8_t length = *ptr_++;
      if (block_end_ - ptr_ < length) return false;
      if (type == 1) {
        // The text must leave room for the chunk's terminator.
        if (block_end_ - ptr_ <= length) return false;
        // The whole name is checked before the copy, so a refused one leaves the previous CName
        // untouched. length is at most 255, which leaves the last of the 256 bytes for the
        // terminator.
        for (int i = 0; i < length; ++i) {
          if (!CnameByteAllowed(ptr_[i])) return false;
        }
        std::memcpy(packet_.CName.CName, ptr_, length);
        packet_.CName.CName[length] = '\0';
        packet_.CName.SenderSSRC = ssrc;
        found_cname = true;
      }
      ptr_ += length;
    }
    if (found_cname) {
      packet_type_ = kRtcpSdesChunkCode;
      return true;
    }
  }
  return false;
}

// Reads the first source at once, so a BYE comes out as a single code and one that names no source
// is skipped.
bool RTCPParserV2::ParseBYE() {
  ptr_ += 4;
  state_ = State_BYEItem;
  if (!ParseBYEItem()) return false;
  packet_type_ = kRtcpByeCode;
  return true;
}

bool RTCPParserV2::ParseBYEItem() {
  if (block_end_ - ptr_ < 4 || number_of_blocks_ == 0) return false;
  packet_.BYE.SenderSSRC = GetBe32(ptr_);
  ptr_ += 4;
  // Only the first source is reported. The others are stepped over when they fit, and the zero
  // count makes the next ParseBYEItem refuse, which also passes over a reason text.
  if (block_end_ - ptr_ >= 4 * static_cast<ptrdiff_t>(number_of_blocks_ - 1)) {
    ptr_ += 4 * (number_of_blocks_ - 1);
  }
  number_of_blocks_ = 0;
  packet_type_ = kRtcpByeCode;
  return true;
}

bool RTCPParserV2::ParseIJ() {
  ptr_ += 4;
  packet_type_ = kRtcpExtendedIjCode;
  state_ = State_ExtendedJitterItem;
  return true;
}

bool RTCPParserV2::ParseIJItem() {
  if (block_end_ - ptr_ < 4 || number_of_blocks_ == 0) return false;
  packet_.ExtendedJitterReportItem.Jitter = GetBe32(ptr_);
  ptr_ += 4;
  --number_of_blocks_;
  packet_type_ = kRtcpExtendedIjItemCode;
  return true;
}

bool RTCPParserV2::ParseXR() {
  if (block_end_ - ptr_ < 8) return false;
  packet_.XRVOIPMetricItem.OriginatorSSRC = GetBe32(ptr_ + 4);
  ptr_ += 8;
  return ParseXRItem();
}

bool RTCPParserV2::ParseXRItem() {
  if (block_end_ - ptr_ < 4) return false;
  const uint8_t block_type = ptr_[0];
  const uint8_t type_specific = ptr_[1];
  const uint16_t block_length = GetBe16(ptr_ + 2);
  // Only the VoIP metrics block is accepted: type 7 with a length of 8 words, the 32 bytes read
  // below. If the first block is a different one, the whole packet is skipped.
  if (block_type != 7 || type_specific != 0 || block_length != 8) return false;
  ptr_ += 4;
  if (block_end_ - ptr_ < 32) return false;
  const uint8_t* p = ptr_;
  auto& m = packet_.XRVOIPMetricItem;
  m.SSRC = GetBe32(p);
  m.lossRate = p[4];
  m.discardRate = p[5];
  m.burstDensity = p[6];
  m.gapDensity = p[7];
  m.burstDuration = GetBe16(p + 8);
  m.gapDuration = GetBe16(p + 10);
  m.roundTripDelay = GetBe16(p + 12);
  m.endSystemDelay = GetBe16(p + 14);
  m.signalLevel = p[16];
  m.noiseLevel = p[17];
  m.RERL = p[18];
  m.Gmin = p[19];
  m.Rfactor = p[20];
  m.extRfactor = p[21];
  m.MOSLQ = p[22];
  m.MOSCQ = p[23];
  m.RXconfig = p[24];
  // p[25] reserved
  m.JBnominal = GetBe16(p + 26);
  m.JBmax = GetBe16(p + 28);
  m.JBabsMax = GetBe16(p + 30);
  ptr_ += 32;
  // What follows the block is read as a new packet.
  state_ = State_TopLevel;
  packet_type_ = kRtcpXrVoipMetricCode;
  return true;
}

bool RTCPParserV2::ParseFBCommon(const RTCPCommonHeader& header) {
  // The 12 bytes are the header, the sender's SSRC and the media source's SSRC. An unknown format
  // returns below before packet_ or ptr_ changes.
  if (block_end_ - ptr_ < 12) return false;
  const uint32_t sender = GetBe32(ptr_ + 4);
  const uint32_t media = GetBe32(ptr_ + 8);
  RTCPPacketTypes kind = kRtcpNotValidCode;
  ParseState next = State_TopLevel;
  if (header.PT == 205) {
    switch (header.IC) {
      case 1:
        kind = kRtcpRtpfbNackCode;
        next = State_RTPFB_NACKItem;
        break;
      case 3:
        kind = kRtcpRtpfbTmmbrCode;
        next = State_RTPFB_TMMBRItem;
        break;
      case 4:
        kind = kRtcpRtpfbTmmbnCode;
        next = State_RTPFB_TMMBNItem;
        break;
      case 5:
        kind = kRtcpRtpfbSrReqCode;
        break;
      default:
        return false;
    }
  } else {
    switch (header.IC) {
      case 1:
        kind = kRtcpPsfbPliCode;
        break;
      case 2:
        kind = kRtcpPsfbSliCode;
        next = State_PSFB_SLIItem;
        break;
      case 3:
        kind = kRtcpPsfbRpsiCode;
        next = State_PSFB_RPSIItem;
        break;
      case 4:
        kind = kRtcpPsfbFirCode;
        next = State_PSFB_FIRItem;
        break;
      case 15:
        kind = kRtcpPsfbAppCode;
        next = State_PSFB_AppItem;
        break;
      default:
        return false;
    }
  }
  packet_.Feedback.SenderSSRC = sender;
  packet_.Feedback.MediaSSRC = media;
  packet_type_ = kind;
  ptr_ += 12;
  state_ = next;
  // PLI and the SR request have no items, so the walk goes straight to the packet's end.
  if (next == State_TopLevel) ptr_ = block_end_;
  return true;
}

bool RTCPParserV2::ParseNACKItem() {
  if (block_end_ - ptr_ < 4) return false;
  // BitMask is handed on undecoded: bit i stands for PacketID + i + 1, so PacketID 100 with
  // BitMask 0x0005 asks for 100, 101 and 103.
  packet_.NACKItem.PacketID = GetBe16(ptr_);
  packet_.NACKItem.BitMask = GetBe16(ptr_ + 2);
  ptr_ += 4;
  packet_type_ = kRtcpRtpfbNackItemCode;
  return true;
}

bool RTCPParserV2::ParseTMMBItem(RTCPPacketTMMBItem* item, RTCPPacketTypes kind) {
  if (block_end_ - ptr_ < 8) return false;
  const uint8_t* p = ptr_;
  item->SSRC = GetBe32(p);
  // Six bits of exponent, 17 of mantissa and nine of overhead. Bytes 08 C3 50 28 give exponent 2
  // and mantissa 25000, so 100000 bits per second become 100 kbps, with an overhead of 40.
  const uint32_t exponent = p[4] >> 2;
  const uint64_t mantissa =
      (uint64_t{p[4] & 0x03u} << 15) | (uint64_t{p[5]} << 7) | (uint64_t{p[6]} >> 1);
  const uint64_t kbps = ShiftSaturated(mantissa, exponent) / 1000;
  item->MaxTotalMediaBitRate =
      static_cast<uint32_t>(std::min<uint64_t>(kbps, std::numeric_limits<uint32_t>::max()));
  item->MeasuredOverhead = (uint32_t{p[6] & 0x01u} << 8) | p[7];
  ptr_ += 8;
  packet_type_ = kind;
  return true;
}

bool RTCPParserV2::ParseSLIItem() {
  if (block_end_ - ptr_ < 4) return false;
  // Split as 13, 13 and 6 bits: 0x00280283 gives FirstMB 5, NumberOfMB 10 and PictureId 3.
  const uint32_t v = GetBe32(ptr_);
  packet_.SLIItem.FirstMB = static_cast<uint16_t>(v >> 19);
  packet_.SLIItem.NumberOfMB = static_cast<uint16_t>((v >> 6) & 0x1fff);
  packet_.SLIItem.PictureId = static_cast<uint8_t>(v & 0x3f);
  ptr_ += 4;
  packet_type_ = kRtcpPsfbSliItemCode;
  return true;
}

bool RTCPParserV2::ParseRPSIItem() {
  const ptrdiff_t length = block_end_ - ptr_;
  if (length < 4 || length > 2 + kRtcpRpsiDataSize) return false;
  const uint8_t padding_bits = ptr_[0];
  const int bits = static_cast<int>(length - 2) * 8;
  if (padding_bits > bits) return false;  // more padding than bits: unusable
  packet_.RPSI.PayloadType = ptr_[1] & 0x7f;
  std::memset(packet_.RPSI.NativeBitString, 0, sizeof(packet_.RPSI.NativeBitString));
  std::memcpy(packet_.RPSI.NativeBitString, ptr_ + 2, static_cast<size_t>(length - 2));
  // Eight bytes with 4 padding bits leave 6 * 8 - 4 = 44 valid bits.
  packet_.RPSI.NumberOfValidBits = static_cast<uint16_t>(bits - padding_bits);
  ptr_ = block_end_;
  // ParseFBCommon gives the same code for the packet's header, so a caller meets it twice, and the
  // RPSI fields belong to this second time.
  packet_type_ = kRtcpPsfbRpsiCode;
  return true;
}

bool RTCPParserV2::ParseFIRItem() {
  if (block_end_ - ptr_ < 8) return false;
  packet_.FIRItem.SSRC = GetBe32(ptr_);
  packet_.FIRItem.CommandSequenceNumber = ptr_[4];
  ptr_ += 8;
  packet_type_ = kRtcpPsfbFirItemCode;
  return true;
}

bool RTCPParserV2::ParsePsfbAppItem() {
  if (block_end_ - ptr_ < 4) return false;
  // Application feedback is open to other uses, so the tag decides; without it the packet is
  // skipped. The rate comes with the next Iterate.
  if (ptr_[0] != 'R' || ptr_[1] != 'E' || ptr_[2] != 'M' || ptr_[3] != 'B') return false;
  ptr_ += 4;
  packet_type_ = kRtcpPsfbRembCode;
  state_ = State_PSFB_REMBItem;
  return true;
}

bool RTCPParserV2::ParsePsfbREMBItem() {
  if (block_end_ - ptr_ < 4) return false;
  const uint8_t count = ptr_[0];
  const uint32_t exponent = ptr_[1] >> 2;
  // The mantissa has 18 bits: bytes 0B D0 90 give exponent 2 and mantissa 250000, a rate of
  // 1000000 bits per second.
  const uint64_t mantissa =
      (uint64_t{ptr_[1] & 0x03u} << 16) | (uint64_t{ptr_[2]} << 8) | ptr_[3];
  ptr_ += 4;
  // Tested before the loop reads the list; the eight-bit count can't exceed the 255 entries of
  // SSRCs.
  if (block_end_ - ptr_ < 4 * static_cast<ptrdiff_t>(count)) return false;
  packet_.REMBItem.BitRate = ShiftSaturated(mantissa, exponent);
  packet_.REMBItem.NumberOfSSRCs = count;
  for (int i = 0; i < count; ++i) {
    packet_.REMBItem.SSRCs[i] = GetBe32(ptr_);
    ptr_ += 4;
  }
  packet_type_ = kRtcpPsfbRembItemCode;
  return true;
}

bool RTCPParserV2::ParseAPP(const RTCPCommonHeader& header) {
  if (block_end_ - ptr_ < 12) return false;
  packet_.APP.SubType = header.IC;
  packet_.APP.Name = GetBe32(ptr_ + 8);
  ptr_ += 12;
  packet_type_ = kRtcpAppCode;
  state_ = State_AppItem;
  return true;
}

bool RTCPParserV2::ParseAPPItem() {
  const ptrdiff_t left = block_end_ - ptr_;
  if (left < 4) return false;
  // Longer data comes out in pieces, one per Iterate: 300 bytes give items of 128, 128 and 44.
  // Each overwrites the last, so the caller has to use or copy Data before going on.
  const ptrdiff_t n = std::min<ptrdiff_t>(left, kRtcpAppDataSize);
  std::memcpy(packet_.APP.Data, ptr_, static_cast<size_t>(n));
  packet_.APP.Size = static_cast<uint16_t>(n);
  ptr_ += n;
  packet_type_ = kRtcpAppItemCode;
  return true;
}

// ptr_ is null before Begin and after the walk has ended, and in both cases Current answers null.
RTCPPacketIterator::RTCPPacketIterator(const uint8_t* rtcp_data, size_t rtcp_data_length)
    : begin_(rtcp_data), end_(rtcp_data + rtcp_data_length), ptr_(nullptr) {}

const RTCPCommonHeader* RTCPPacketIterator::Begin() {
  ptr_ = begin_;
  return Iterate();
}

const RTCPCommonHeader* RTCPPacketIterator::Iterate() {
  if (ptr_ == nullptr) return nullptr;
  if (!RTCPParseCommonHeader(ptr_, end_, header_) || end_ - ptr_ < header_.LengthInOctets) {
    ptr_ = nullptr;
    return nullptr;
  }
  // From here ptr_ points behind the packet that header_ describes. The caller gets a pointer to
  // that one member, so the next Iterate may overwrite what it shows.
  ptr_ += header_.LengthInOctets;
  return &header_;
}

const RTCPCommonHeader* RTCPPacketIterator::Current() {
  return ptr_ ? &header_ : nullptr;
}

}  // namespace RTCPUtility
}  // namespace TavixRTC
