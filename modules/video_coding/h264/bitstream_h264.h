#ifndef MODULES_VIDEO_CODING_H264_BITSTREAM_H264_H_
#define MODULES_VIDEO_CODING_H264_BITSTREAM_H264_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// Results of the H.264 readers and writers.
enum H264Result {
  kH264Ok = 0,
  // Malformed framing (no start code, forbidden bit, bad emulation
  // prevention) or a feature the reader refuses (profile, bit depth).
  kH264Error = -1,
  // A well-formed stream that uses something this parser does not model;
  // the decoder may still handle it.
  kH264Unsupported = -2,
  // The stream ends inside a syntax structure or a value lies outside the
  // range that the standard allows for it (an index, a count, a length).
  kH264Damaged = -3,
};

// A bit cursor over one NAL unit payload. Reading takes bits most significant
// first from bit 0 of byte 0; writing appends at the position and grows the
// data by whole bytes.
//
// A read that would pass the end of the data, or an Exp-Golomb code that is
// longer than 32 bits, yields 0, leaves the position where it was and marks
// the cursor failed. Readers of a syntax structure check the mark before they
// use a value to size anything and give up on a failed cursor: such a stream
// is damaged and nothing read from it is trusted.
struct BitstreamH264 {
  int32_t position = 0;
  std::vector<uint8_t> data;
  bool failed = false;

  void Clear() {
    position = 0;
    data.clear();
    failed = false;
  }
  int64_t BitsLeft() const {
    return static_cast<int64_t>(data.size()) * 8 - position;
  }
};

class VlcH264 {
 public:
  // Fixed-length and Exp-Golomb readers (n <= 32).
  static uint32_t ReadUV(BitstreamH264& bs, int n);
  static bool ReadU1(BitstreamH264& bs);
  static uint32_t ReadUeV(BitstreamH264& bs);
  static int32_t ReadSeV(BitstreamH264& bs);
  // more_rbsp_data(): whether anything but the stop bit and its alignment
  // zeros is left.
  static bool MoreRbspData(const BitstreamH264& bs);

  static void WriteBits(BitstreamH264& bs, int n, uint32_t value);
  static void WriteUV(BitstreamH264& bs, int n, uint32_t value) { WriteBits(bs, n, value); }
  static void WriteU1(BitstreamH264& bs, bool flag) { WriteBits(bs, 1, flag ? 1 : 0); }
  static void WriteVlcSymbol(BitstreamH264& bs, uint32_t value);
  static void WriteUeV(BitstreamH264& bs, uint32_t value) { WriteVlcSymbol(bs, value); }
  static void WriteSeV(BitstreamH264& bs, int32_t value);

  // Primitives under the readers: read at a bit position against a limit in
  // bits. GetBits answers whether the n bits fit; GetVlcSymbol returns the
  // number of bits of the code (or -1) and its codeNum in *value.
  static bool GetBits(const uint8_t* data, int64_t position, int64_t limit, int n,
                      uint32_t* value);
  static int GetVlcSymbol(const uint8_t* data, int64_t position, int64_t limit,
                          uint32_t* value);
};

#endif  // MODULES_VIDEO_CODING_H264_BITSTREAM_H264_H_
