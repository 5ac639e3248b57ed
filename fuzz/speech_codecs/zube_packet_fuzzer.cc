// Core packets into the table of contents, the LBRR search (an output buffer
// of the caller's chosen capacity, exactly that large) and the symbol decoder
// frame by frame.
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "speech_codecs/zube/core/zube_payload.h"

namespace {

// Each round feeds one payload to three parsers in turn, each starting from its first byte, so a
// payload one of them rejects still reaches the others. The table of contents must take one of two
// forms: marked corrupt with all else zero, or uncorrupted with its fields in range.
void CheckToc(const ZUBE_TOC_struct& toc) {
  if (toc.corrupt) {
    ZUBE_TOC_struct cleared;
    std::memset(&cleared, 0, sizeof(cleared));
    cleared.corrupt = 1;
    // The comparison is byte for byte, padding included, which is why the expected value is built
    // with memset.
    if (std::memcmp(&toc, &cleared, sizeof(toc)) != 0) kolvane::fuzz::Fail("corrupt table of contents not cleared");
    return;
  }
  if (toc.framesInPacket < 1 || toc.framesInPacket > ZUBE_MAX_FRAMES_PER_PACKET)
    kolvane::fuzz::Fail("frame count out of range");
  if (toc.fs_kHz != 8 && toc.fs_kHz != 12 && toc.fs_kHz != 16 && toc.fs_kHz != 24) kolvane::fuzz::Fail("bad rate");
  if (toc.inbandLBRR < 0 || toc.inbandLBRR > 2) kolvane::fuzz::Fail("bad LBRR offset");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput input(data, size);
  while (!input.empty()) {
    const int offset = static_cast<int>(input.ReadRange(0, 3));
    const int capacity = static_cast<int>(input.ReadRange(0, 1100));
    std::vector<uint8_t> payload = input.ReadChunk();
    // The cut also keeps the length within the int16_t casts below.
    if (payload.size() > 1300) payload.resize(1300);
    // The payload in a buffer of its own size, so any read past it is seen.
    const size_t n = payload.size();
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n ? n : 1]);
    if (n) std::memcpy(bytes.get(), payload.data(), n);

    std::unique_ptr<ZUBE_TOC_struct> toc(new ZUBE_TOC_struct);
    ZUBE_SDK_get_TOC(bytes.get(), static_cast<int16_t>(n), toc.get());
    CheckToc(*toc);

    std::unique_ptr<uint8_t[]> lbrr(new uint8_t[capacity ? capacity : 1]);
    // Goes in as the capacity and comes back as the number of bytes found.
    int16_t count = static_cast<int16_t>(capacity);
    ZUBE_SDK_search_for_LBRR(bytes.get(), static_cast<int16_t>(n), offset, lbrr.get(), &count);
    // What is found must be shorter than the payload, so an empty payload allows only 0.
    if (count < 0 || count > capacity || (count > 0 && static_cast<size_t>(count) >= n))
      kolvane::fuzz::Fail("LBRR count out of range");
    // With n = 100 and a count of 30, the copy must equal bytes 70 to 99.
    if (count > 0 && std::memcmp(lbrr.get(), bytes.get() + n - count, count) != 0)
      kolvane::fuzz::Fail("LBRR copy is not the payload's tail");

    std::unique_ptr<ZUBE_range_coder_state> rc(new ZUBE_range_coder_state);
    ZUBE_range_dec_init(rc.get(), bytes.get(), static_cast<int32_t>(n));
    ZUBE_frame_indices ind;
    std::vector<int> pulses(ZUBE_FRAME_BUF_LENGTH);
    // Both carry over from frame to frame, as does the range coder's position.
    int fs = 16, prev = 0;
    for (int f = 0; f < ZUBE_MAX_FRAMES_PER_PACKET; f++) {
      if (ZUBE_decode_indices(rc.get(), &ind, pulses.data(), &fs, f == 0, &prev) != 0) break;
      // Another frame is tried only if this one ended with 1 and bytes remain.
      if (ind.FrameTermination != 1 || ZUBE_decode_bytes_left(rc.get()) <= 0) break;
    }
  }
  return 0;
}
