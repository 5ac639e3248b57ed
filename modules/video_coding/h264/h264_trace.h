#ifndef MODULES_VIDEO_CODING_H264_H264_TRACE_H_
#define MODULES_VIDEO_CODING_H264_H264_TRACE_H_

// Diagnostics of the H.264 parser go to the media trace under the video module.
// Every line starts with "Fail to parse: "; the number in brackets at the end of
// each message names the place in the code that failed.

enum H264TraceLevel {
  kH264TraceError = 0x0004,
  kH264TraceDebug = 0x0800,
};

void H264Trace(H264TraceLevel level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // MODULES_VIDEO_CODING_H264_H264_TRACE_H_
