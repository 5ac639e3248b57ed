// Access units from a remote encoder into the H.264 parser: the reference model,
// the SEI writer (into an output buffer of exactly the size its header documents),
// whose output a second receiver reads again, SEI reading and replacement, and the
// encoder-header derivation.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/video_coding/h264/parser_h264.h"

namespace {

struct Receivers {
  ParserH264 sender;
  ParserH264 receiver;
  std::string application;
  uint32_t frame_id = 0;
};

void Exercise(Receivers& r, const std::vector<uint8_t>& au, uint8_t op) {
  const unsigned length = static_cast<unsigned>(au.size());
  ++r.frame_id;
  r.sender.ParseHead(au.data(), static_cast<int>(length));

  const size_t capacity =
      2 * size_t(length) + (3 * r.application.size() + 1) / 2 + ParserH264::kSeiInfoGrowth;
  std::vector<uint8_t> written(capacity);
  const unsigned out = r.sender.AddSeiInfo(written.data(), au.data(), length, r.frame_id);
  if (out > capacity) kolvane::fuzz::Fail("AddSeiInfo wrote past its documented room");
  r.receiver.ParseHead(written.data(), static_cast<int>(out));
  r.receiver.IsDecodable(written.data(), static_cast<int>(out), r.frame_id);
  char text[128];
  r.receiver.GetMmString(text, 1 + (op & 63));

  const SEI_H264_Type type = (op & 64) ? kSeiApplicationData : (op & 128) ? kSeiReferenceIds : 5;
  std::vector<uint8_t> sei(1 + (op & 31) * 8);
  r.receiver.GetVideoSei(sei.data(), static_cast<int>(sei.size()), au.data(),
                         static_cast<int>(length), type);
  const std::vector<uint8_t> payload(op & 15, 0x5A);
  std::vector<uint8_t> replaced(length + payload.size() + (op & 7) * 4);
  r.sender.ReplaceVideoSei(replaced.data(), static_cast<int>(replaced.size()), au.data(),
                           static_cast<int>(length), payload.data(),
                           static_cast<int>(payload.size()), type);

  if (r.sender.DeriveH264Parameter(au.data(), length)) r.sender.CheckDerivedParameter();
  if (op == 0xFF) r.sender.ReinitParser();
}

// Start of the NAL unit at `at` (its start code), or the end.
size_t NextStartCode(const uint8_t* data, size_t size, size_t at) {
  for (size_t i = at; i + 3 <= size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return (i > 0 && data[i - 1] == 0) ? i - 1 : i;
  return size;
}

// A plain byte stream (the regression inputs are such streams) is cut into access
// units: each slice with the parameter sets and SEI in front of it.
void ByteStream(Receivers& r, const uint8_t* data, size_t size) {
  std::vector<uint8_t> au;
  size_t start = NextStartCode(data, size, 0);
  while (start < size) {
    size_t header = start;
    while (header < size && data[header] == 0) ++header;
    ++header;  // past the 01
    const size_t next = NextStartCode(data, size, header);
    au.insert(au.end(), data + start, data + next);
    const int type = header < size ? (data[header] & 0x1F) : 0;
    if (type == 1 || type == 5) {
      Exercise(r, au, 0);
      au.clear();
    }
    start = next;
  }
  if (!au.empty()) Exercise(r, au, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Receivers r;
  if (size >= 4 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))) {
    ByteStream(r, data, size);
    return 0;
  }
  kolvane::fuzz::FuzzInput input(data, size);
  r.application = input.ReadString(96);
  if (!r.application.empty())
    r.sender.SetMmString(r.application.data(), static_cast<unsigned>(r.application.size()));
  while (!input.empty()) {
    const uint8_t op = input.Read<uint8_t>();
    Exercise(r, input.ReadChunk(), op);
  }
  return 0;
}
