// rtpdump files: header and record bytes, the RTCP rule, refusals; what we
// write read back by tshark's RTP dissector; and the fragmentation header.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/interface/rtp_dump.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "modules/rtp_rtcp/tests/rtp_test_helpers.h"
#include "system_wrappers/interface/clock.h"

namespace TavixRTC {
namespace {

using rtp_test::Bytes;
using rtp_test::Hex;

using rtp_test::ReadFile;
using rtp_test::RunCommand;

class RtpDumpTest : public ::testing::Test {
 protected:
  RtpDumpTest() : clock_(1000000000), dump_(RtpDump::CreateRtpDump(&clock_)) {
    dir_ = rtp_test::MakeTempDir("rtp_dump_test");
    path_ = dir_ + "/call.rtp";
  }
  ~RtpDumpTest() override {
    RtpDump::DestroyRtpDump(dump_.release());
    rtp_test::RemoveDir(dir_);
  }
  static const size_t kFileHeader = 14 + 16;
  SimulatedClock clock_;
  std::unique_ptr<RtpDump> dump_;
  std::string dir_, path_;
};

TEST_F(RtpDumpTest, FileAndRecordBytes) {
  Bytes rtp(100, 0x5A);
  rtp[0] = 0x80;
  rtp[1] = 193;                                      // counts as RTP for the dump
  EXPECT_EQ(0, dump_->DumpPacket(rtp.data(), 100));  // not started: nothing
  EXPECT_FALSE(dump_->IsActive());
  EXPECT_TRUE(ReadFile(path_).empty());

  ASSERT_EQ(0, dump_->Start(path_.c_str()));
  EXPECT_TRUE(dump_->IsActive());
  clock_.AdvanceTimeMilliseconds(1500);
  EXPECT_EQ(0, dump_->DumpPacket(rtp.data(), 100));
  const Bytes rtcp = {0x80, 201, 0x00, 0x01, 1, 2, 3, 4};
  EXPECT_EQ(0, dump_->DumpPacket(rtcp.data(), 8));
  EXPECT_EQ(-1, dump_->DumpPacket(rtp.data(), 0));
  EXPECT_EQ(-1, dump_->DumpPacket(nullptr, 10));
  const Bytes one = {0x80};
  EXPECT_EQ(0, dump_->DumpPacket(one.data(), 1));
  // 195 is RTCP to the header parser but RTP to the dump.
  const Bytes type195 = {0x80, 195, 0x00, 0x01};
  EXPECT_EQ(0, dump_->DumpPacket(type195.data(), 4));
  ASSERT_EQ(0, dump_->Stop());
  EXPECT_FALSE(dump_->IsActive());
  EXPECT_EQ(0, dump_->DumpPacket(rtp.data(), 100));

  const Bytes file = ReadFile(path_);
  ASSERT_EQ(kFileHeader + 8 + 100 + 8 + 8 + 8 + 1 + 8 + 4, file.size());
  EXPECT_EQ("#!rtpplay1.0 \n", std::string(file.begin(), file.begin() + 14));
  EXPECT_EQ(Bytes(16, 0), Bytes(file.begin() + 14, file.begin() + 30));
  EXPECT_EQ("00 6C 00 64 00 00 05 DC", Hex(file.data() + 30, 8));
  EXPECT_EQ(rtp, Bytes(file.begin() + 38, file.begin() + 138));
  EXPECT_EQ("00 10 00 00 00 00 05 DC", Hex(file.data() + 138, 8));
  EXPECT_EQ("00 09 00 01 00 00 05 DC 80", Hex(file.data() + 154, 9));
  EXPECT_EQ("00 0C 00 04 00 00 05 DC", Hex(file.data() + 163, 8));
}

TEST_F(RtpDumpTest, RestartReplacesTheFileAndLongPacketsAreRefused) {
  ASSERT_EQ(0, dump_->Start(path_.c_str()));
  const Bytes rtp(40, 0x80);
  EXPECT_EQ(0, dump_->DumpPacket(rtp.data(), 40));
  ASSERT_EQ(0, dump_->Start(path_.c_str()));
  // The longest packet a record can carry, and one byte more.
  Bytes longest(65527, 0x80);
  EXPECT_EQ(0, dump_->DumpPacket(longest.data(), 65527));
  longest.push_back(0);
  EXPECT_EQ(-1, dump_->DumpPacket(longest.data(), 65528));
  dump_->Stop();
  const Bytes file = ReadFile(path_);
  ASSERT_EQ(kFileHeader + 8 + 65527, file.size());
  EXPECT_EQ("FF FF FF F7", Hex(file.data() + 30, 4));
  EXPECT_EQ(-1, dump_->Start(nullptr));
  EXPECT_EQ(-1, dump_->Start((dir_ + "/no/such/dir/x.rtp").c_str()));
}

// What the sender writes and the dump records, read back by tshark. tshark
// reads no rtpdump files, so each record becomes a UDP datagram of a pcap
// made with text2pcap.
TEST_F(RtpDumpTest, TsharkReadsWhatWeWrite) {
  rtp_test::CapturingTransport transport;
  SimulatedClock media_clock(5000000);
  RTPSender sender(1, false, &media_clock, &transport, nullptr, nullptr, nullptr);
  sender.SetSSRC(0x11223344);
  sender.SetSequenceNumber(65530);
  sender.SetStartTimestamp(1000, true);
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, 4));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, 5));
  ASSERT_EQ(0, sender.RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, 9));
  sender.SetCVO(1);
  const uint32_t csrcs[2] = {0xA1A2A3A4, 0xB1B2B3B4};
  ASSERT_EQ(0, sender.SetCSRCs(csrcs, 2));
  for (int i = 0; i < 8; ++i) {
    uint8_t buffer[kRtpPacketBufferSize];
    if (i == 4) sender.SetCSRCStatus(false);
    const int32_t header =
        sender.BuildRTPheader(buffer, static_cast<int8_t>(96 + i % 2), i % 3 == 0, 3000u * i,
                              media_clock.TimeInMilliseconds());
    for (int b = 0; b < 200; ++b) buffer[header + b] = static_cast<uint8_t>(b ^ i);
    ASSERT_EQ(
        0, sender.SendToNetwork(buffer, 200, header, media_clock.TimeInMilliseconds(), kDontStore,
                                PacedSender::kNormalPriority, kVideoFrameDelta, i, 8, i, 0));
  }
  ASSERT_EQ(64, sender.SendPadData(96, 99000, 0, 60, kDontStore, false, false));
  ASSERT_EQ(9u, transport.packets.size());

  ASSERT_EQ(0, dump_->Start(path_.c_str()));
  for (const auto& sent : transport.packets) {
    clock_.AdvanceTimeMilliseconds(33);
    ASSERT_EQ(0, dump_->DumpPacket(sent.data.data(), static_cast<uint16_t>(sent.data.size())));
  }
  dump_->Stop();

  // Records back to datagrams, in the hex form text2pcap reads.
  const Bytes file = ReadFile(path_);
  std::ostringstream hex;
  size_t at = kFileHeader;
  int records = 0;
  while (at + 8 <= file.size()) {
    const size_t length = (file[at] << 8) | file[at + 1];
    ASSERT_GE(length, 8u);
    ASSERT_LE(at + length, file.size());
    for (size_t i = 8; i < length; ++i) {
      if ((i - 8) % 16 == 0) {
        char offset[32];
        snprintf(offset, sizeof(offset), "%s%06zx", i == 8 ? "" : "\n", i - 8);
        hex << offset;
      }
      char byte[4];
      snprintf(byte, sizeof(byte), " %02x", file[at + i]);
      hex << byte;
    }
    hex << "\n\n";
    at += length;
    ++records;
  }
  ASSERT_EQ(9, records);
  const std::string text = dir_ + "/records.txt";
  const std::string pcap = dir_ + "/records.pcap";
  std::ofstream(text) << hex.str();
  std::string output;
  ASSERT_TRUE(RunCommand("text2pcap -q -u 40000,5006 '" + text + "' '" + pcap + "' 2>&1", &output))
      << output;
  ASSERT_TRUE(RunCommand("tshark -r '" + pcap +
                             "' -d udp.port==5006,rtp -T fields -e rtp.seq -e rtp.timestamp "
                             "-e rtp.ssrc -e rtp.p_type -e rtp.marker -e rtp.csrc.item "
                             "-e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len -e rtp.padding.count "
                             "-E separator='|' -E occurrence=a -E aggregator=, 2>/dev/null",
                         &output));
  std::istringstream lines(output);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_EQ(9u, got.size()) << output;
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    RTPHeader header;
    const Bytes& packet = transport.packets[i].data;
    ASSERT_TRUE(RtpUtility::RTPHeaderParser(packet.data(), packet.size()).Parse(header));
    std::ostringstream expected;
    expected << header.sequenceNumber << "|" << header.timestamp << "|0x" << std::hex << header.ssrc
             << std::dec << "|" << static_cast<int>(header.payloadType) << "|"
             << (header.markerBit ? 1 : 0) << "|";
    for (int c = 0; c < header.numCSRCs; ++c) {
      expected << (c ? "," : "") << "0x" << std::hex << header.arrOfCSRCs[c] << std::dec;
    }
    expected << "|4,5,9|1,3,3|";
    if (header.paddingLength != 0) expected << static_cast<int>(header.paddingLength);
    EXPECT_EQ(expected.str(), got[i]);
  }
  // The values we chose, as tshark printed them.
  EXPECT_EQ("65530|1000|0x11223344|96|1|0xa1a2a3a4,0xb1b2b3b4|4,5,9|1,3,3|", got[0]);
  EXPECT_EQ("2|99000|0x11223344|96|0||4,5,9|1,3,3|64", got[8]);  // past the wrap
}

TEST(RtpFragmentationHeaderTest, GrowKeepsEntriesAndCopyKeepsAbsentArrays) {
  RTPFragmentationHeader header;
  header.VerifyAndAllocateFragmentationHeader(2);
  header.fragmentationOffset[0] = 10;
  header.fragmentationOffset[1] = 20;
  header.fragmentationLength[0] = 5;
  header.fragmentationLength[1] = 6;
  header.fragmentationTimeDiff[1] = 7;
  header.fragmentationPlType[1] = 8;
  header.VerifyAndAllocateFragmentationHeader(4);
  ASSERT_EQ(4, header.fragmentationVectorSize);
  EXPECT_EQ(20u, header.fragmentationOffset[1]);
  EXPECT_EQ(6u, header.fragmentationLength[1]);
  EXPECT_EQ(7, header.fragmentationTimeDiff[1]);
  EXPECT_EQ(8, header.fragmentationPlType[1]);
  for (int i = 2; i < 4; ++i) {
    EXPECT_EQ(0u, header.fragmentationOffset[i]);
    EXPECT_EQ(0u, header.fragmentationLength[i]);
    EXPECT_EQ(0, header.fragmentationTimeDiff[i]);
    EXPECT_EQ(0, header.fragmentationPlType[i]);
  }
  header.VerifyAndAllocateFragmentationHeader(1);
  EXPECT_EQ(4, header.fragmentationVectorSize);

  // A source that never filled its payload types.
  RTPFragmentationHeader partial;
  partial.fragmentationVectorSize = 1;
  partial.fragmentationOffset = new uint32_t[1]{3};
  partial.fragmentationLength = new uint32_t[1]{4};
  partial.fragmentationTimeDiff = new uint16_t[1]{5};
  RTPFragmentationHeader copy;
  copy.CopyFrom(partial);
  EXPECT_EQ(1, copy.fragmentationVectorSize);
  EXPECT_EQ(3u, copy.fragmentationOffset[0]);
  EXPECT_EQ(5, copy.fragmentationTimeDiff[0]);
  EXPECT_EQ(nullptr, copy.fragmentationPlType);
  copy.CopyFrom(header);
  EXPECT_EQ(4, copy.fragmentationVectorSize);
  EXPECT_EQ(20u, copy.fragmentationOffset[1]);
  EXPECT_EQ(8, copy.fragmentationPlType[1]);
  copy.CopyFrom(copy);  // self: nothing
  EXPECT_EQ(4, copy.fragmentationVectorSize);
  RTPFragmentationHeader moved(std::move(copy));
  EXPECT_EQ(4, moved.fragmentationVectorSize);
  EXPECT_EQ(0, copy.fragmentationVectorSize);
  EXPECT_EQ(nullptr, copy.fragmentationOffset);
}

}  // namespace
}  // namespace TavixRTC
