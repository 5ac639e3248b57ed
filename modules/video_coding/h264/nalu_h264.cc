#include "modules/video_coding/h264/nalu_h264.h"

#include <cstring>

#include "modules/video_coding/h264/h264_trace.h"

NaluH264::NaluH264(uint32_t type)
    : nal_unit_type(type), nal_ref_idc(0), bitstream(std::make_shared<BitstreamH264>()) {}

int NaluH264::GetAnnexBNalu(const uint8_t* buffer, int length, int offset) {
  if (buffer == nullptr || offset < 0 || offset >= length) {
    H264Trace(kH264TraceDebug, "Incorrect bitstream. (%d)", 10);
    return -1;
  }
  int pos = offset;
  int zeros = 0;
  while (pos < length && buffer[pos] == 0) {
    ++zeros;
    ++pos;
  }
  if (pos >= length || zeros < 2 || buffer[pos] != 1) {
    H264Trace(kH264TraceDebug, "Incorrect bitstream. (%d)", 11);
    return -1;
  }
  ++pos;  // the 1 of the start code
  if (pos >= length) {
    H264Trace(kH264TraceDebug, "Incorrect bitstream. (%d)", 12);
    return -1;
  }
  uint8_t header = buffer[pos];
  if (header & 0x80) {
    H264Trace(kH264TraceDebug, "Nalu forbidden bit is 1. (%d)", 13);
    return -1;
  }
  nal_ref_idc = (header >> 5) & 3;
  nal_unit_type = header & 0x1f;
  header_offset = pos;

  // The unit ends at the next 00 00 01; the zero bytes in front of it belong
  // to no NAL unit.
  int end = length;
  for (int i = pos + 1; i + 2 < length; ++i) {
    if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
      end = i;
      while (end > pos + 1 && buffer[end - 1] == 0) --end;
      break;
    }
  }
  bitstream->data.assign(buffer + pos + 1, buffer + end);
  bitstream->position = 0;
  bitstream->failed = false;
  return end;
}

int NaluH264::ReadOneNalu(const uint8_t* buffer, int length, int offset) {
  int end = GetAnnexBNalu(buffer, length, offset);
  if (end < 0) {
    H264Trace(kH264TraceDebug, "ReadOneNalu Failed. (%d)", 14);
    return -1;
  }
  if (NaluToSodb() < 0) {
    H264Trace(kH264TraceDebug, "NaluToSodb Failed. (%d)", 15);
    return -1;
  }
  return end;
}

int NaluH264::NaluToSodb() {
  if (EbspToRbsp() < 0) {
    H264Trace(kH264TraceDebug, "EbspToRbsp. (%d)", 16);
    return -1;
  }
  return RbspToSodb();
}

int NaluH264::EbspToRbsp() {
  std::vector<uint8_t>& data = bitstream->data;
  if (data.empty()) {
    H264Trace(kH264TraceDebug, "No EBSP bitstream. (%d)", 17);
    return -1;
  }
  size_t out = 0;
  int zeros = 0;
  const size_t size = data.size();
  for (size_t in = 0; in < size; ++in) {
    uint8_t byte = data[in];
    if (zeros >= 2) {
      if (byte < 3) {
        H264Trace(kH264TraceDebug, "Incorrect bitstream. 0 0 %x (%d)", byte, 18);
        return -1;
      }
      if (byte == 3) {
        if (in + 1 < size) {
          if (data[in + 1] >= 4) {
            H264Trace(kH264TraceDebug, "Incorrect bitstream. 0 0 3 %x (%d)", data[in + 1], 19);
            return -1;
          }
          zeros = 0;
          continue;  // emulation-prevention byte
        }
      }
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    data[out++] = byte;
  }
  data.resize(out);
  bitstream->position = 0;
  return static_cast<int>(out);
}

int NaluH264::RbspToSodb() {
  std::vector<uint8_t>& data = bitstream->data;
  while (!data.empty() && data.back() == 0) data.pop_back();
  return static_cast<int>(data.size());
}

void NaluH264::SodbToRbsp() {
  BitstreamH264& bs = *bitstream;
  if ((bs.position & 7) == 0) {
    bs.data.resize(static_cast<size_t>(bs.position) >> 3);
    bs.data.push_back(0);
  }
  bs.data[static_cast<size_t>(bs.position) >> 3] |= static_cast<uint8_t>(0x80 >> (bs.position & 7));
  bs.position = static_cast<int32_t>(bs.data.size()) * 8;
}

void NaluH264::AppendWithEmulationPrevention(std::vector<uint8_t>& out, const uint8_t* data,
                                             size_t size) {
  int zeros = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t byte = data[i];
    if (zeros >= 2 && byte < 4) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
}

void NaluH264::RbspToEbsp() {
  std::vector<uint8_t>& data = bitstream->data;
  std::vector<uint8_t> out;
  out.reserve(data.size() + data.size() / 2 + 1);
  AppendWithEmulationPrevention(out, data.data(), data.size());
  data.swap(out);
  bitstream->position = static_cast<int32_t>(data.size()) * 8;
}

void NaluH264::SodbToNalu() {
  SodbToRbsp();
  RbspToEbsp();
}

void NaluH264::WriteOneNalu(uint8_t* out, unsigned* position) {
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  memcpy(out + *position, kStartCode, 4);
  out[*position + 4] = static_cast<uint8_t>(((nal_ref_idc & 3) << 5) | (nal_unit_type & 0x1f));
  *position += 5;
  SodbToNalu();
  const std::vector<uint8_t>& data = bitstream->data;
  if (!data.empty()) memcpy(out + *position, data.data(), data.size());
  *position += static_cast<unsigned>(data.size());
}
