/*
 * Writes RTP and RTCP packets to a file in the rtpdump format. Start opens the file and writes a
 * text line and a binary file header, DumpPacket appends one record per packet, and Stop closes
 * the file. Whether the file is open decides whether a dump is running, so packets offered while
 * it is closed are dropped without an error. One lock covers the file and the start time, which
 * keeps records whole when several threads dump.
 */
#include "modules/rtp_rtcp/source/rtp_dump_impl.h"

#include <cstdio>

#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

namespace {
constexpr char kFirstLine[] = "#!rtpplay1.0 \n";
constexpr int kFileHeaderLength = 16;
constexpr int kRecordHeaderLength = 8;
// The record length field holds the packet and its 8-byte header in 16 bits.
constexpr int kMaxPacketLength = 0xFFFF - kRecordHeaderLength;
}  // namespace

RtpDump* RtpDump::CreateRtpDump(Clock* wall_clock) {
  return new RtpDumpImpl(wall_clock != nullptr ? wall_clock : Clock::GetRealTimeClock());
}

void RtpDump::DestroyRtpDump(RtpDump* object) {
  delete object;
}

RtpDumpImpl::RtpDumpImpl(Clock* wall_clock)
    : clock_(wall_clock),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      file_(FileWrapper::Create()),
      start_time_(0) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "RtpDumpImpl");
}

// Takes no lock, so no other thread may still be using the object.
RtpDumpImpl::~RtpDumpImpl() {
  file_->Flush();
  file_->CloseFile();
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~RtpDumpImpl");
}

int32_t RtpDumpImpl::Start(const char* file_name) {
  if (file_name == nullptr) return -1;
  CriticalSectionScoped cs(lock_.get());
  file_->Flush();
  file_->CloseFile();
  // A dump is a new file: the file layer appends, and a second header in the
  // middle of an old dump would make it unreadable.
  std::remove(file_name);
  if (file_->OpenFile(file_name, false, false, false) == -1) {
    Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
    return -1;
  }
  start_time_ = GetTimeInMS();
  const uint8_t header[kFileHeaderLength] = {};
  // sizeof counts the terminating zero, which must not reach the file.
  if (!file_->Write(kFirstLine, sizeof(kFirstLine) - 1) ||
      !file_->Write(header, kFileHeaderLength)) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

int32_t RtpDumpImpl::Stop() {
  CriticalSectionScoped cs(lock_.get());
  file_->Flush();
  file_->CloseFile();
  return 0;
}

bool RtpDumpImpl::IsActive() const {
  CriticalSectionScoped cs(lock_.get());
  return file_->Open();
}

int32_t RtpDumpImpl::DumpPacket(const uint8_t* packet, uint16_t length) {
  CriticalSectionScoped cs(lock_.get());
  if (!file_->Open()) return 0;
  if (packet == nullptr || length == 0) return -1;
  if (length > kMaxPacketLength) {
    Trace::Add(kTraceError, kTraceUtility, -1, "packet too long for a dump record: %d", length);
    return -1;
  }
  uint8_t record[kRecordHeaderLength];
  // The length field counts the record header too: a 100-byte RTP packet dumped 250 ms after Start
  // gives 108, 100 and 250. A packet of 65528 bytes would wrap the field to 0, hence the limit
  // above.
  RtpUtility::AssignUWord16ToBuffer(record, static_cast<uint16_t>(length + kRecordHeaderLength));
  // RTCP is marked by a zero packet length. RTCP() reads the second byte, so a one-byte packet
  // must not reach it.
  RtpUtility::AssignUWord16ToBuffer(record + 2, length >= 2 && RTCP(packet) ? 0 : length);
  // Unsigned subtraction stays right when the 32-bit millisecond count wraps between the two
  // readings.
  RtpUtility::AssignUWord32ToBuffer(record + 4, GetTimeInMS() - start_time_);
  if (!file_->Write(record, kRecordHeaderLength) || !file_->Write(packet, length)) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

bool RtpDumpImpl::RTCP(const uint8_t* packet) {
  const uint8_t type = packet[1];
  return type == 192 || (type >= 200 && type <= 207);
}

uint32_t RtpDumpImpl::GetTimeInMS() const {
  // Only differences are written, so the NTP epoch needs no correction.
  return static_cast<uint32_t>(clock_->CurrentNtpInMilliseconds());
}

}  // namespace TavixRTC
