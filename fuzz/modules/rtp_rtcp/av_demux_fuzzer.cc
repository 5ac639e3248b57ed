// A received audio-and-video payload split into its two parts; what splits must stay
// inside the input and join back to the same bytes.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/rtp_rtcp/source/fec/fec_packet.h"

// Splits a copy of the input, cut to 65535 bytes, checks that both parts lie within that copy,
// then muxes them and compares the result with the start of the input. Input that the demuxer
// refuses ends the run without a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int length = static_cast<int>(size > 65535 ? 65535 : size);
  std::vector<uint8_t> in(data, data + length);
  const uint8_t* audio = nullptr;
  const uint8_t* video = nullptr;
  int audio_len = 0, video_len = 0;
  if (!TavixRTC::Demux_Audio_and_Video(in.data(), length, &audio, &audio_len, &video, &video_len))
    return 0;
  const uint8_t* end = in.data() + in.size();
  // Pointers count only for a part with a length, so an empty part may leave its pointer null.
  if (audio_len < 0 || video_len < 0 || (audio_len && (audio < in.data() || audio + audio_len > end)) ||
      (video_len && (video < in.data() || video + video_len > end)))
    kolvane::fuzz::Fail("demuxed part outside the input");
  std::vector<uint8_t> out(length + 2);
  int out_len = 0;
  if (!TavixRTC::Mux_Audio_and_Video(audio, audio_len, video, video_len, out.data(),
                                      static_cast<int>(out.size()), &out_len))
    kolvane::fuzz::Fail("demuxed parts do not mux back");
  // The length test comes first, which keeps the comparison inside the input copy.
  if (out_len > length || std::memcmp(out.data(), in.data(), out_len) != 0)
    kolvane::fuzz::Fail("mux of the demuxed parts differs");
  return 0;
}
