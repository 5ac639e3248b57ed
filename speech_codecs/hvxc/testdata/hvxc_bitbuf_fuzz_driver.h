// Received payload bytes through the HVXC bit reader: a script of reads of every width
// and closes that drop the consumed bits, checked against a plain model of the bits.
// Shared by the libFuzzer target and the seeded test.
#ifndef SPEECH_CODECS_HVXC_TESTDATA_HVXC_BITBUF_FUZZ_DRIVER_H_
#define SPEECH_CODECS_HVXC_TESTDATA_HVXC_BITBUF_FUZZ_DRIVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include "speech_codecs/hvxc/src/hvxc_bitbuf.h"
}

namespace hvxc_fuzz {

// Input: one length byte (payload bytes, at most 60: the decoder's 480-bit buffer),
// the payload, then one byte per operation: bits 0..5 the width, bits 6..7 the kind.
// Returns an empty string, or what went wrong.
inline std::string RunBitReaderScript(const uint8_t* data, size_t size) {
  if (size == 0) return "";
  const size_t len = data[0] % 61;
  size_t pos = 1;
  BsBuffer* buf = BsAllocBuffer(480);
  if (!buf) return "allocation";
  std::vector<int> model;  // the valid bits not yet dropped, in order
  for (size_t i = 0; i < len && pos < size; ++i, ++pos) {
    BsGetBufferAddr(buf)[i] = data[pos];
    for (int b = 7; b >= 0; --b) model.push_back((data[pos] >> b) & 1);
  }
  BsSetBufferBit(buf, int64_t(model.size()));
  HvxcCounters counters = {};
  BsStream s;
  BsOpenBufferRead(&s, buf, &counters);
  std::string err;
  size_t at = 0;  // model position of the stream
  for (; pos < size && err.empty(); ++pos) {
    const int n = data[pos] & 0x3f;
    const int kind = data[pos] >> 6;
    if (kind == 3) {
      BsCloseRemove(&s, 1);
      model.erase(model.begin(), model.begin() + long(at));
      if (BsBufferNumBit(buf) != int64_t(model.size())) err = "valid bits after removal";
      BsOpenBufferRead(&s, buf, &counters);
      at = 0;
      continue;
    }
    uint32_t v = 0;
    int rc;
    int limit = 32;
    if (kind == 0) {
      rc = BsGetBit(&s, &v, n);
    } else if (kind == 1) {
      unsigned char c = 0;
      rc = BsGetBitChar(&s, &c, n);
      v = c;
      limit = 8;
    } else {
      rc = BsGetBitInt(&s, &v, n);
      limit = 16;
    }
    if (n > limit) {
      if (rc != -1) err = "width over the limit accepted";
      continue;
    }
    if (at + size_t(n) <= model.size()) {
      uint32_t want = 0;
      for (int b = 0; b < n; ++b) want = (want << 1) | uint32_t(model[at + size_t(b)]);
      if (rc != 0) err = "read within the data failed";
      if (v != want) err = "wrong value";
      at += size_t(n);
    } else if (rc != 1) {
      err = "read past the data did not report it";
    } else {
      at = size_t(BsCurrentBit(&s));
    }
    if (BsCurrentBit(&s) != int64_t(at) || at > model.size()) err = "position";
  }
  BsClose(&s);
  BsFreeBuffer(buf);
  return err;
}

}  // namespace hvxc_fuzz

#endif
