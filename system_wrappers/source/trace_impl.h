// The process-wide trace instance: two alternating queues of lines, the trace
// file and the writer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/event_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/thread_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

// Lines per queue, and bytes per line with its newline and terminator.
constexpr int kTraceMaxQueue = 500;
constexpr int kTraceMaxMessageSize = 256;
// Rows written to a file before it is checked for rotation.
constexpr uint32_t kTraceRowsBeforeRotation = 1000;

enum CountOperation {
  kRelease = 0,
  kAddRef = 1,
  kAddRefNoCreate = 2,
};

class TraceImpl : public Trace {
 public:
  virtual ~TraceImpl();

  static TraceImpl* CreateInstance();
  // A counted reference to the instance, or null when none exists (or when
  // |level| is filtered out).
  static TraceImpl* GetTrace(TraceLevel level = kTraceAll);
  // kAddRef, kAddRefNoCreate or kRelease; see the definition.
  static TraceImpl* StaticInstance(CountOperation operation, TraceLevel level = kTraceAll);

  int SetTraceFileImpl(const char* file_name, int file_count, int max_size);
  int TraceFileImpl(char file_name[kFileNameSize]);
  int SetTraceCallbackImpl(TraceCallback* callback);
  void AddImpl(TraceLevel level, TraceModule module, int id, const char* text);
  bool TraceCheck(TraceLevel level) const;
  void FlushImpl();

  // base + "_n" + extension; UpdateFileName first cuts the base at its last "_".
  static bool CreateFileName(const char* file_name, char* out, size_t out_size,
                             unsigned long n);
  static bool UpdateFileName(const char* file_name, char* out, size_t out_size,
                             unsigned long n);

 protected:
  TraceImpl();
  // Ends the writer; run by the most derived destructor, because the writer
  // calls the virtual stamps below.
  void StopThread();

  // Each writes into |buffer| and returns its length (the stamps of a line
  // without terminator; the head lines with it), or -1.
  virtual int AddTime(char* buffer, TraceLevel level) const = 0;
  virtual int AddBuildInfo(char* buffer) const = 0;
  virtual int AddDateTimeInfo(char* buffer) const = 0;

 private:
  static bool Run(void* obj);
  bool Process();
  // Hands the active queue's lines to the callback and the file; without
  // either, the lines stay queued.
  void WriteToFile();
  void AddMessageToList(const char* line, uint16_t length, TraceLevel level);
  bool HasSink() const;
  // Starts the next file when the current one has had its rows or, with a
  // size limit, when |full| says the next line would pass it; false when no
  // file could be opened.
  bool RotateFile(bool full);
  // With a size limit: the next |length| bytes (and the head rows a fresh
  // file starts with) would take a non-empty file past the limit.
  bool WouldPassSizeLimit(uint32_t length) const;
  char* Message(int queue, int index) const {
    return messages_.get() + (queue * kTraceMaxQueue + index) * kTraceMaxMessageSize;
  }

  CriticalSectionWrapper* crit_interface_;
  std::atomic<TraceCallback*> callback_{nullptr};
  uint32_t row_count_text_ = 0;
  uint32_t file_count_text_ = 0;
  uint32_t max_file_count_ = 1;
  uint32_t max_file_size_ = 0;
  // Bytes in the current file, kept as lines are written so the size limit is
  // checked before every line without asking the file system.
  uint64_t file_bytes_ = 0;
  std::unique_ptr<FileWrapper> trace_file_;
  std::unique_ptr<ThreadWrapper> thread_;
  std::unique_ptr<EventWrapper> event_;

  CriticalSectionWrapper* crit_array_;
  uint16_t next_free_idx_[2] = {0, 0};
  TraceLevel level_[2][kTraceMaxQueue];
  uint16_t length_[2][kTraceMaxQueue];
  std::unique_ptr<char[]> messages_;
  uint8_t active_queue_ = 0;
};

}  // namespace TavixRTC
