#ifndef MODULES_VIDEO_CODING_TESTS_REAL_STREAMS_H_
#define MODULES_VIDEO_CODING_TESTS_REAL_STREAMS_H_

// Real H.264 streams from libx264 and real decoding with libavcodec.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace h264_test {

struct EncoderSettings {
  const char* profile = "high";
  int width = 320;
  int height = 240;
  int references = 1;
  int bframes = 0;
  int keyint = 30;
  int frames = 12;
  bool interlaced = false;  // field coding (frame_mbs_only_flag 0)
  bool aud = false;         // an access unit delimiter opens every access unit
  // Key frames after the first are I pictures asked for by type, with the
  // parameter sets and a recovery point of no frames in front, not IDR
  // pictures: the form of the key frames a running call's encoder sends.
  bool recovery_point_keys = false;
};

// One access unit per encoded frame, in decoding order, with SPS and PPS in
// front of every key picture.
std::vector<std::vector<uint8_t>> EncodeWithX264(const EncoderSettings& settings);

struct DecodedFrame {
  int width = 0;
  int height = 0;
  uint64_t hash = 0;  // of the visible Y, U and V samples
};

// A hash of the visible samples of an I420 picture (planes Y, U, V).
uint64_t HashI420(const uint8_t* const planes[3], const int strides[3], int width, int height);

// (offset, length) of each NAL unit of an Annex B access unit, start codes
// and the zero bytes before them left out.
std::vector<std::pair<size_t, size_t>> SplitNalUnits(const std::vector<uint8_t>& au);

// Decodes the access units in order (and flushes); false when the decoder
// refuses one.
bool DecodeWithAvcodec(const std::vector<std::vector<uint8_t>>& units,
                       std::vector<DecodedFrame>* frames);

}  // namespace h264_test

#endif  // MODULES_VIDEO_CODING_TESTS_REAL_STREAMS_H_
