#include "modules/video_coding/h264/bitstream_h264.h"

#include "modules/video_coding/h264/h264_trace.h"

namespace {

inline uint32_t BitAt(const uint8_t* data, int64_t position) {
  return (data[position >> 3] >> (7 - (position & 7))) & 1;
}

// Only the first failure of a cursor is traced: what follows it is noise.
void MarkFailed(BitstreamH264& bs, const char* what, int place) {
  if (!bs.failed) H264Trace(kH264TraceDebug, "%s Failed. (%d)", what, place);
  bs.failed = true;
}

}  // namespace

bool VlcH264::GetBits(const uint8_t* data, int64_t position, int64_t limit, int n,
                      uint32_t* value) {
  if (n < 0 || n > 32 || position < 0 || position + n > limit) return false;
  uint32_t result = 0;
  for (int i = 0; i < n; ++i) result = (result << 1) | BitAt(data, position + i);
  *value = result;
  return true;
}

int VlcH264::GetVlcSymbol(const uint8_t* data, int64_t position, int64_t limit,
                          uint32_t* value) {
  if (position < 0) return -1;
  int zeros = 0;
  while (position + zeros < limit && BitAt(data, position + zeros) == 0) {
    if (++zeros > 31) return -1;  // codeNum would not fit 32 bits
  }
  int length = 2 * zeros + 1;
  if (position + length > limit) return -1;
  uint32_t info = 0;
  for (int i = 0; i < zeros; ++i) info = (info << 1) | BitAt(data, position + zeros + 1 + i);
  *value = static_cast<uint32_t>((1ull << zeros) - 1 + info);
  return length;
}

uint32_t VlcH264::ReadUV(BitstreamH264& bs, int n) {
  uint32_t value = 0;
  if (!GetBits(bs.data.data(), bs.position, static_cast<int64_t>(bs.data.size()) * 8, n,
               &value)) {
    MarkFailed(bs, "GetBits", 1);
    return 0;
  }
  bs.position += n;
  return value;
}

bool VlcH264::ReadU1(BitstreamH264& bs) { return ReadUV(bs, 1) != 0; }

uint32_t VlcH264::ReadUeV(BitstreamH264& bs) {
  uint32_t value = 0;
  int length = GetVlcSymbol(bs.data.data(), bs.position,
                            static_cast<int64_t>(bs.data.size()) * 8, &value);
  if (length < 0) {
    MarkFailed(bs, "GetVlcSymbol", 2);
    return 0;
  }
  bs.position += length;
  return value;
}

int32_t VlcH264::ReadSeV(BitstreamH264& bs) {
  uint32_t k = ReadUeV(bs);
  // codeNum k -> (-1)^(k+1) * ceil(k / 2), computed without overflow.
  int64_t magnitude = (static_cast<int64_t>(k) + 1) / 2;
  return static_cast<int32_t>((k & 1) ? magnitude : -magnitude);
}

bool VlcH264::MoreRbspData(const BitstreamH264& bs) {
  int64_t size = static_cast<int64_t>(bs.data.size());
  int64_t byte = bs.position >> 3;
  if (bs.position < 0 || byte >= size) return false;
  if (byte < size - 1) return true;
  int bit = bs.position & 7;
  uint8_t last = bs.data[byte];
  if (((last >> (7 - bit)) & 1) == 0) return true;
  // The current bit is 1: more data only if a later bit of the byte is also 1.
  uint8_t lower = static_cast<uint8_t>(last & ((1u << (7 - bit)) - 1));
  return lower != 0;
}

void VlcH264::WriteBits(BitstreamH264& bs, int n, uint32_t value) {
  for (int i = n - 1; i >= 0; --i) {
    size_t byte = static_cast<size_t>(bs.position) >> 3;
    if (byte >= bs.data.size()) bs.data.push_back(0);
    if ((value >> i) & 1) bs.data[byte] |= static_cast<uint8_t>(0x80 >> (bs.position & 7));
    ++bs.position;
  }
}

void VlcH264::WriteVlcSymbol(BitstreamH264& bs, uint32_t value) {
  uint64_t code = static_cast<uint64_t>(value) + 1;
  int bits = 0;
  while ((code >> bits) > 1) ++bits;  // bits = floor(log2(value + 1))
  WriteBits(bs, bits, 0);
  WriteBits(bs, 1, 1);
  WriteBits(bs, bits, static_cast<uint32_t>(code - (1ull << bits)));
}

void VlcH264::WriteSeV(BitstreamH264& bs, int32_t value) {
  int64_t v = value;
  uint64_t code = v > 0 ? 2 * v - 1 : -2 * v;
  WriteVlcSymbol(bs, static_cast<uint32_t>(code));
}
