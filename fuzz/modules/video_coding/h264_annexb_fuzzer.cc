// Annex B and length-prefixed H.264 from a remote sender or the platform's
// sessions into the conversions: a format description from the first chunk,
// the second chunk as Annex B into a sample buffer and back, the third as the
// length-prefixed block of a sample. Fragments must lie inside the output.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "modules/video_coding/codecs/h264/h264_video_toolbox_nalu.h"

namespace {

void CheckBack(CMSampleBufferRef sample, bool key) {
  std::vector<uint8_t> annexb;
  TavixRTC::RTPFragmentationHeader* header = nullptr;
  if (TavixRTC::H264CMSampleBufferToAnnexBBuffer(sample, key, &annexb, &header)) {
    if (header == nullptr) kolvane::fuzz::Fail("success without fragments");
    for (int i = 0; i < header->fragmentationVectorSize; ++i)
      if (uint64_t(header->fragmentationOffset[i]) + header->fragmentationLength[i] > annexb.size())
        kolvane::fuzz::Fail("fragment past the output");
  } else if (header != nullptr) {
    kolvane::fuzz::Fail("failure with fragments");
  }
  delete header;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kolvane::fuzz::FuzzInput in(data, size);
  const bool key = in.ReadBool();
  std::vector<uint8_t> sets = in.ReadChunk();
  std::vector<uint8_t> annexb = in.ReadChunk();
  std::vector<uint8_t> avcc = in.ReadChunk();

  TavixRTC::H264AnnexBBufferHasVideoFormatDescription(sets.data(), sets.size());
  CMVideoFormatDescriptionRef description =
      TavixRTC::CreateVideoFormatDescription(sets.data(), sets.size());

  TavixRTC::AnnexBBufferReader reader(annexb.data(), annexb.size());
  const uint8_t* unit = nullptr;
  size_t unit_size = 0;
  while (reader.ReadNalu(&unit, &unit_size)) {
    if (unit < annexb.data() || unit + unit_size > annexb.data() + annexb.size())
      kolvane::fuzz::Fail("unit outside the buffer");
  }

  CMSampleBufferRef sample = nullptr;
  if (TavixRTC::H264AnnexBBufferToCMSampleBuffer(annexb.data(), annexb.size(), description,
                                                 &sample)) {
    CheckBack(sample, key);
    CFRelease(sample);
  }

  CMBlockBufferRef block = nullptr;
  if (CMBlockBufferCreateWithMemoryBlock(nullptr, avcc.data(), avcc.size(), kCFAllocatorNull,
                                         nullptr, 0, avcc.size(), 0, &block) == noErr) {
    CMSampleBufferRef raw = nullptr;
    if (CMSampleBufferCreate(nullptr, block, true, nullptr, nullptr, description, 1, 0, nullptr, 0,
                             nullptr, &raw) == noErr) {
      CheckBack(raw, key);
      CFRelease(raw);
    }
    CFRelease(block);
  }
  CFRelease(description);
  return 0;
}
