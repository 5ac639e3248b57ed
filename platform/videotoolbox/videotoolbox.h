// What the compression and decompression sessions share: the session base
// that VTSessionSetProperty reaches, result codes, and the process-wide
// setting tests use to make sessions unavailable, fail or drop frames.
#pragma once

#include <cstdint>

#include "platform/coremedia/coremedia.h"
#include "platform/corevideo/corevideo.h"

enum : OSStatus {
  kVTPropertyNotSupportedErr = -12900,
  kVTPropertyReadOnlyErr = -12901,
  kVTParameterErr = -12902,
  kVTInvalidSessionErr = -12903,
  kVTAllocationFailedErr = -12904,
  kVTPixelTransferNotSupportedErr = -12905,
  kVTCouldNotFindVideoDecoderErr = -12906,
  kVTCouldNotCreateInstanceErr = -12907,
  kVTCouldNotFindVideoEncoderErr = -12908,
  kVTVideoDecoderBadDataErr = -12909,
  kVTVideoDecoderUnsupportedDataFormatErr = -12910,
  kVTVideoDecoderMalfunctionErr = -12911,
  kVTVideoEncoderMalfunctionErr = -12912,
};

// The base of both session kinds.
struct KvVTSession : KvCFObject {
  explicit KvVTSession(CFTypeID type) : KvCFObject(type) {}
  virtual OSStatus SetProperty(CFStringRef key, CFTypeRef value) = 0;
};
// Either session kind (the property call serves both).
typedef CFTypeRef VTSessionRef;

OSStatus VTSessionSetProperty(VTSessionRef session, CFStringRef key, CFTypeRef value);

// How sessions created from now on behave (tests; process-wide).
struct KvVTBehaviour {
  enum Mode {
    kWorking,       // backed by the codec library
    kUnavailable,   // creation fails (no such coder)
    kFailAfter,     // after |frames| frames each further frame call fails
    kDropAfter,     // after |frames| frames each further frame is reported dropped
  };
  Mode mode = kWorking;
  int frames = 0;
};
void KvVTSetCompressionBehaviour(const KvVTBehaviour& behaviour);
KvVTBehaviour KvVTCompressionBehaviour();
void KvVTSetDecompressionBehaviour(const KvVTBehaviour& behaviour);
KvVTBehaviour KvVTDecompressionBehaviour();
