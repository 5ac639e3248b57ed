// kolvane_codec_alone: a speech file through the call's audio codec and
// nothing else (no capture, processing, network or jitter buffer), so that
// what a call did to the speech can be told from what the codec does.
//
//   kolvane_codec_alone IN.wav OUT.wav [--codec QELT|ZUBE] [--bitrate B] [--dtx 0|1]
//
// IN.wav is 16-bit mono at the codec's rate (QELT 32000 Hz, ZUBE 16000 Hz);
// OUT.wav is the decoded speech at the same rate, one 20 ms frame per frame
// sent. The encoder and decoder are the adapters the audio coding module and
// the jitter buffer call, made as the module makes them (normal complexity).
// Packing several frames into one packet changes no frame's bytes, so the
// call's frames per packet do not enter here.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "scripts/demo/wav_file.h"
#include "speech_codecs/zube/zube_adapter.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: kolvane_codec_alone IN.wav OUT.wav [--codec QELT|ZUBE] [--bitrate B] [--dtx 0|1]\n");
  return 2;
}

bool Number(const char* text, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end || end == text || v < 0 || v > 1000000) return false;
  *value = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string codec = "QELT";
  int bitrate = -1, dtx = 0;
  for (int i = 3; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string flag = argv[i];
    if (flag == "--codec") {
      codec = argv[i + 1];
    } else if (flag == "--bitrate") {
      if (!Number(argv[i + 1], &bitrate)) return Usage();
    } else if (flag == "--dtx") {
      if (!Number(argv[i + 1], &dtx) || dtx > 1) return Usage();
    } else {
      return Usage();
    }
  }
  // The codec table's rows: QELT 32000 Hz at 18000 bit/s, ZUBE 16000 Hz at 9600.
  int rate = 0;
  if (codec == "QELT") {
    rate = 32000;
    if (bitrate < 0) bitrate = 18000;
  } else if (codec == "ZUBE") {
    rate = 16000;
    if (bitrate < 0) bitrate = 9600;
  } else {
    std::fprintf(stderr, "kolvane_codec_alone: unknown codec %s (QELT or ZUBE)\n", codec.c_str());
    return 2;
  }
  if (bitrate < 8000 || bitrate > 40000) {
    std::fprintf(stderr, "kolvane_codec_alone: bit rate %d outside 8000..40000\n", bitrate);
    return 2;
  }
  kolvane_demo::Pcm in;
  std::string error;
  if (!kolvane_demo::read_wav(argv[1], &in, &error)) {
    std::fprintf(stderr, "kolvane_codec_alone: %s\n", error.c_str());
    return 1;
  }
  if (in.rate != rate) {
    std::fprintf(stderr, "kolvane_codec_alone: %s is at %d Hz, %s wants %d Hz\n", argv[1], in.rate, codec.c_str(),
                 rate);
    return 1;
  }
  ZUBE_encinst_t* enc = nullptr;
  ZUBE_decinst_t* dec = nullptr;
  if (TavixRtcZube_CreateEncoder(&enc, rate, bitrate, 0) != 0 || TavixRtcZube_EncoderInit(enc, dtx) != 0 ||
      TavixRtcZube_CreateDecoder(&dec, rate) != 0 || TavixRtcZube_DecoderInit(dec) != 0) {
    std::fprintf(stderr, "kolvane_codec_alone: cannot make the %s encoder or decoder\n", codec.c_str());
    if (enc) TavixRtcZube_FreeEncoder(enc);
    if (dec) TavixRtcZube_FreeDecoder(dec);
    return 1;
  }
  const int frame = rate / 50;
  kolvane_demo::Pcm out;
  out.rate = rate;
  std::vector<uint8_t> payload(1500);
  std::vector<int16_t> decoded(static_cast<size_t>(frame) * 6);
  long frames = 0, bytes = 0;
  int status = 0;
  for (size_t at = 0; at + static_cast<size_t>(frame) <= in.samples.size(); at += static_cast<size_t>(frame)) {
    int16_t refresh = 0;
    const int n = TavixRtcZube_Encode(enc, &in.samples[at], frame, 0, payload.data(), &refresh);
    if (n < 0) {
      std::fprintf(stderr, "kolvane_codec_alone: the encoder refused frame %ld\n", frames);
      status = 1;
      break;
    }
    int16_t type = 0;
    // An empty payload (DTX) plays as the decoder's concealment, as the
    // jitter buffer would fill it.
    const int got = n > 0 ? TavixRtcZube_Decode(dec, payload.data(), n, decoded.data(), &type)
                          : TavixRtcZube_DecodePlc(dec, decoded.data());
    if (got < 0 || got > static_cast<int>(decoded.size())) {
      std::fprintf(stderr, "kolvane_codec_alone: the decoder refused frame %ld\n", frames);
      status = 1;
      break;
    }
    out.samples.insert(out.samples.end(), decoded.begin(), decoded.begin() + got);
    ++frames;
    bytes += n;
  }
  TavixRtcZube_FreeEncoder(enc);
  TavixRtcZube_FreeDecoder(dec);
  if (status != 0) return status;
  if (!kolvane_demo::write_wav(argv[2], out)) {
    std::fprintf(stderr, "kolvane_codec_alone: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%s at %d bit/s: %ld frames, %.0f bit/s of payload\n", codec.c_str(), bitrate, frames,
              frames ? bytes * 8.0 * 50 / static_cast<double>(frames) : 0.0);
  return 0;
}
