// The media engine's trace: every thread adds stamped lines, a low-priority
// writer thread "Trace" hands them to a callback and writes them to the trace file.
#pragma once

#include <atomic>
#include <cstdint>

namespace TavixRTC {

// The name of the trace's writer thread.
constexpr char kTraceThreadName[] = "Trace";

// One bit per line.
enum TraceLevel : int {
  kTraceNone = 0x0000,
  kTraceStateInfo = 0x0001,   // information
  kTraceWarning = 0x0002,
  kTraceError = 0x0004,
  kTraceCritical = 0x0008,    // fatal error
  kTraceApiCall = 0x0010,     // keeps its own time delta
  kTraceDefault = 0x00ff,
  kTraceModuleCall = 0x0020,
  kTraceMemory = 0x0100,
  kTraceTimer = 0x0200,
  kTraceStream = 0x0400,
  kTraceDebug = 0x0800,
  kTraceInfo = 0x1000,        // debug information
  kTraceTerseInfo = 0x2000,
  kTraceAll = 0xffff,         // no particular level
};

// Who speaks; accepted with each line but not printed.
enum TraceModule : int {
  kTraceUndefined = 0,
  kTraceVoice = 1,
  kTraceVideo = 2,
  kTraceUtility = 3,
  kTraceRtpRtcp = 4,
  kTraceTransport = 5,
  kTraceSrtp = 6,
  kTraceAudioCoding = 7,
  kTraceAudioMixerServer = 8,
  kTraceAudioMixerClient = 9,
  kTraceFile = 10,
  kTraceAudioProcessing = 11,
  kTraceVideoCoding = 16,
  kTraceVideoMixer = 17,
  kTraceAudioDevice = 18,
  kTraceVideoEngine = 19,
  kTraceVideoRenderer = 20,
  kTraceVideoCapture = 21,
  kTraceVideoProcessing = 22,
  kTraceMediaSdk = 256,
  kTraceChatEngine = 257,
};

// Receives every line that passes the filter, on the writer thread (or in the
// thread that calls Trace::Flush), under the trace's interface lock: it must not
// call SetTraceFile, SetTraceCallback or Flush, and must not block for long.
class TraceCallback {
 public:
  // |message| is the line without its newline, NUL-terminated; |length| is
  // its characters + 1.
  virtual void Print(TraceLevel level, const char* message, int length) = 0;

 protected:
  virtual ~TraceCallback() {}
};

class Trace {
 public:
  // Size of the buffer that TraceFile fills.
  static constexpr int kFileNameSize = 1024;

  // Reference counting of the process-wide trace; the first CreateTrace starts
  // it with its writer thread, the last ReturnTrace ends it.
  static void CreateTrace();
  static void ReturnTrace();

  // file_count below 2: one file limited to max_size bytes (0: none), moved to
  // name_1.ext when it reaches the limit. 2 or more: rotation over name_1.ext
  // ... name_N.ext. A null name stops writing to a file. 0 or -1 (also without
  // a trace).
  static int SetTraceFile(const char* file_name, int file_count = 0, int max_size = 0);
  // Copies the current file name into a buffer of kFileNameSize bytes.
  static int TraceFile(char file_name[kFileNameSize]);
  static int SetTraceCallback(TraceCallback* callback);

  // Formats and queues one line when |level| passes level_filter_.
  static void Add(TraceLevel level, TraceModule module, int id, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // Writes every queued line now on the calling thread, then flushes the file.
  static void Flush();

  // Bit mask of the levels that are traced; written directly by its users.
  static std::atomic<int> level_filter_;
};

}  // namespace TavixRTC
