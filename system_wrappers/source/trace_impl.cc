#include "system_wrappers/source/trace_impl.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/mach/mach.h"
#include "system_wrappers/interface/sleep.h"
#include "system_wrappers/source/trace_posix.h"

namespace TavixRTC {

std::atomic<int> Trace::level_filter_{kTraceDefault};

namespace {

constexpr char kMissingMessages[] = "WARNING MISSING TRACE MESSAGES";
constexpr unsigned long kWriterWaitMs = 1000;

// Guards the reference count; made on first use and never freed, so it
// outlives every instance.
CriticalSectionWrapper& InstanceLock() {
  static CriticalSectionWrapper* const lock = CriticalSectionWrapper::CreateCriticalSection();
  return *lock;
}

TraceImpl* g_instance = nullptr;
long g_ref_count = 0;

// The 8-character tag that starts a line, or null for a level without one.
const char* LevelTag(TraceLevel level) {
  switch (level) {
    case kTraceStateInfo:
      return "INFO    ";
    case kTraceWarning:
      return "WARN    ";
    case kTraceError:
      return "ERROR   ";
    case kTraceCritical:
      return "FATAL   ";
    case kTraceApiCall:
      return "APICALL ";
    case kTraceModuleCall:
      return "MODCALL ";
    case kTraceMemory:
      return "MEMORY  ";
    case kTraceTimer:
      return "TIMER   ";
    case kTraceStream:
      return "STREAM  ";
    case kTraceDebug:
      return "DEBUG   ";
    case kTraceInfo:
      return "DBGINFO ";
    case kTraceTerseInfo:
      return "        ";
    default:
      return nullptr;
  }
}

// Splits the file name of |name| at its last "." (at a position of 1 or more
// within the file name) into base and extension and writes base + "_n" +
// extension; |cut_at_underscore| first cuts the base at its last "_" (again at
// a position of 1 or more). Only the file name is searched: a "." or "_" in a
// directory must not move the numbered file out of its directory.
bool MakeNumberedName(const char* name, char* out, size_t out_size, unsigned long n,
                      bool cut_at_underscore) {
  const size_t length = strlen(name);
  const char* slash = strrchr(name, '/');
  const size_t file_start = slash != nullptr ? static_cast<size_t>(slash - name) + 1 : 0;
  size_t base_length = length;
  for (size_t i = length; i > file_start + 1; --i) {
    if (name[i - 1] == '.') {
      base_length = i - 1;
      break;
    }
  }
  const char* extension = name + base_length;
  if (cut_at_underscore) {
    for (size_t i = base_length; i > file_start + 1; --i) {
      if (name[i - 1] == '_') {
        base_length = i - 1;
        break;
      }
    }
  }
  const int written = snprintf(out, out_size, "%.*s_%lu%s", static_cast<int>(base_length), name,
                               n, extension);
  return written >= 0 && static_cast<size_t>(written) < out_size;
}

}  // namespace

TraceImpl* TraceImpl::StaticInstance(CountOperation operation, TraceLevel level) {
  // A filtered-out line costs one bit test and takes no lock.
  if (operation == kAddRefNoCreate && level != kTraceAll && (level & level_filter_) == 0) {
    return nullptr;
  }
  CriticalSectionWrapper& lock = InstanceLock();
  CriticalSectionScoped scoped(&lock);
  switch (operation) {
    case kAddRefNoCreate:
      // No reference while the instance is absent or still being built (the
      // writer thread traces its own start from inside the construction).
      if (g_ref_count == 0 || g_instance == nullptr) return nullptr;
      ++g_ref_count;
      return g_instance;
    case kAddRef:
      if (++g_ref_count == 1) g_instance = CreateInstance();
      return g_instance;
    case kRelease:
      if (g_ref_count == 0) return nullptr;
      if (--g_ref_count == 0) {
        TraceImpl* old = g_instance;
        g_instance = nullptr;
        // The writer thread traces while it ends; it must not block on this lock.
        lock.Leave();
        if (platform::CurrentThreadName() == kTraceThreadName) {
          // The writer's own start line held the last reference when the owner
          // gave its back. A thread cannot stop and join itself: end the trace
          // from another thread.
          std::thread([old] { delete old; }).detach();
        } else {
          delete old;
        }
        lock.Enter();
      }
      return nullptr;
  }
  return nullptr;
}

TraceImpl* TraceImpl::GetTrace(TraceLevel level) { return StaticInstance(kAddRefNoCreate, level); }

TraceImpl* TraceImpl::CreateInstance() { return new TracePosix(); }

TraceImpl::TraceImpl()
    : crit_interface_(CriticalSectionWrapper::CreateCriticalSection()),
      trace_file_(FileWrapper::Create()),
      thread_(ThreadWrapper::CreateThread(TraceImpl::Run, this, kLowPriority, kTraceThreadName)),
      event_(EventWrapper::Create()),
      crit_array_(CriticalSectionWrapper::CreateCriticalSection()),
      messages_(new char[2 * kTraceMaxQueue * kTraceMaxMessageSize]) {
  trace_file_->AutoReopen();
  memset(level_, 0, sizeof(level_));
  memset(length_, 0, sizeof(length_));
  unsigned int id = 0;
  thread_->Start(id);
}

TraceImpl::~TraceImpl() {
  StopThread();
  delete crit_array_;
  delete crit_interface_;
}

void TraceImpl::StopThread() {
  if (!thread_) return;
  // Give the writer a moment to empty its queue.
  event_->Set();
  SleepMs(10);
  thread_->SetNotAlive();
  event_->Set();
  const bool stopped = thread_->Stop();
  if (stopped) {
    thread_.reset();
  } else {
    // Still running: leave the thread object to it rather than free it.
    (void)thread_.release();
  }
  // The last lines before the end matter most: write what is still queued
  // rather than drop it.
  if (stopped) WriteToFile();
  CriticalSectionScoped lock(crit_interface_);
  trace_file_->Flush();
  trace_file_->CloseFile();
}

bool TraceImpl::TraceCheck(TraceLevel level) const { return (level & level_filter_) != 0; }

bool TraceImpl::HasSink() const { return trace_file_->Open() || callback_.load() != nullptr; }

void TraceImpl::AddImpl(TraceLevel level, TraceModule /*module*/, int /*id*/, const char* text) {
  char line[kTraceMaxMessageSize];
  int length = 0;
  if (const char* tag = LevelTag(level)) {
    memcpy(line, tag, 8);
    length = 8;
  }
  const int time_length = AddTime(line + length, level);
  if (time_length < 0) return;
  length += time_length;
  length += snprintf(line + length, sizeof(line) - length, "%6u; ", ThreadWrapper::GetThreadId());
  // Room for the newline and the terminator, with one byte to spare.
  const int room = kTraceMaxMessageSize - length - 3;
  int text_length = 0;
  if (text != nullptr && room > 0) {
    text_length = static_cast<int>(strnlen(text, static_cast<size_t>(room)));
    memcpy(line + length, text, static_cast<size_t>(text_length));
  }
  length += text_length;
  line[length] = '\0';
  AddMessageToList(line, static_cast<uint16_t>(length + 1), level);
  event_->Set();
}

void TraceImpl::AddMessageToList(const char* line, uint16_t length, TraceLevel level) {
  CriticalSectionScoped lock(crit_array_);
  const int queue = active_queue_;
  int idx = next_free_idx_[queue];
  if (idx >= kTraceMaxQueue) {
    // Someone reads the queue: keep what is queued and drop the new line.
    if (HasSink()) return;
    // Nobody reads yet: keep the newest quarter.
    const int keep = kTraceMaxQueue / 4;
    const int from = kTraceMaxQueue - keep;
    memmove(&level_[queue][0], &level_[queue][from], keep * sizeof(level_[0][0]));
    memmove(&length_[queue][0], &length_[queue][from], keep * sizeof(length_[0][0]));
    memmove(Message(queue, 0), Message(queue, from),
            static_cast<size_t>(keep) * kTraceMaxMessageSize);
    idx = keep;
  }
  level_[queue][idx] = level;
  length_[queue][idx] = length;
  memcpy(Message(queue, idx), line, length);
  ++idx;
  if (idx == kTraceMaxQueue - 1) {
    // The last place tells the reader that lines were lost here.
    level_[queue][idx] = kTraceWarning;
    length_[queue][idx] = sizeof(kMissingMessages);
    memcpy(Message(queue, idx), kMissingMessages, sizeof(kMissingMessages));
    ++idx;
  }
  next_free_idx_[queue] = static_cast<uint16_t>(idx);
}

bool TraceImpl::Run(void* obj) { return static_cast<TraceImpl*>(obj)->Process(); }

bool TraceImpl::Process() {
  if (event_->Wait(kWriterWaitMs) == kEventSignaled) {
    WriteToFile();
  } else {
    CriticalSectionScoped lock(crit_interface_);
    trace_file_->Flush();
  }
  return true;
}

bool TraceImpl::WouldPassSizeLimit(uint32_t length) const {
  if (max_file_size_ == 0 || file_count_text_ != 0 || file_bytes_ == 0) return false;
  // The two head rows are at most a message each.
  const uint64_t head = row_count_text_ == 0 ? 2u * kTraceMaxMessageSize : 0u;
  return file_bytes_ + head + length > max_file_size_;
}

bool TraceImpl::RotateFile(bool full_by_size) {
  char current[kFileNameSize];
  if (trace_file_->FileName(current, sizeof(current)) != 0) return false;
  if (file_count_text_ != 0) {
    trace_file_->CloseFile();
    file_count_text_ = file_count_text_ >= max_file_count_ ? 1 : file_count_text_ + 1;
    char next[kFileNameSize];
    if (!UpdateFileName(current, next, sizeof(next), file_count_text_)) return false;
    return trace_file_->OpenFile(next, false, false, true) == 0;
  }
  if (max_file_size_ != 0) {
    const bool full = full_by_size || trace_file_->FileSize() >= max_file_size_;
    trace_file_->CloseFile();
    if (full) {
      char backup[kFileNameSize];
      if (UpdateFileName(current, backup, sizeof(backup), 1)) {
        FileWrapper::Remove(backup);
        FileWrapper::Rename(current, backup);
      }
    }
    if (trace_file_->OpenFile(current, false, false, true) != 0) return false;
    file_bytes_ = trace_file_->FileSize();
    return true;
  }
  // Opened for appending, a rewound file goes on growing.
  trace_file_->Rewind();
  return true;
}

void TraceImpl::WriteToFile() {
  // The interface lock is held from the swap to the end of the batch, so a
  // second writer (Flush on another thread) cannot swap the queues while this
  // one still reads the queue it took.
  CriticalSectionScoped interface_lock(crit_interface_);
  // Without a sink the lines stay queued until one is set.
  if (!HasSink()) return;
  int queue;
  int count;
  {
    CriticalSectionScoped lock(crit_array_);
    queue = active_queue_;
    count = next_free_idx_[queue];
    next_free_idx_[queue] = 0;
    active_queue_ = static_cast<uint8_t>(1 - queue);
  }
  bool file_usable = true;
  for (int i = 0; i < count; ++i) {
    char* message = Message(queue, i);
    const uint16_t length = length_[queue][i];
    if (TraceCallback* callback = callback_.load()) {
      callback->Print(level_[queue][i], message, length);
    }
    if (!file_usable || !trace_file_->Open()) continue;
    const bool size_full = WouldPassSizeLimit(length);
    if (row_count_text_ > kTraceRowsBeforeRotation || size_full) {
      row_count_text_ = 0;
      trace_file_->Flush();
      if (!RotateFile(size_full)) {
        file_usable = false;
        continue;
      }
    }
    if (row_count_text_ == 0) {
      char head[kTraceMaxMessageSize];
      int head_length = AddDateTimeInfo(head);
      if (head_length > 0) {
        head[head_length - 1] = '\0';
        const int written = trace_file_->WriteText("%s\n", head);
        if (written > 0) file_bytes_ += static_cast<uint64_t>(written);
        row_count_text_++;
      }
      head_length = AddBuildInfo(head);
      if (head_length > 0) {
        head[head_length - 1] = '\0';
        const int written = trace_file_->WriteText("%s\n\n", head);
        if (written > 0) file_bytes_ += static_cast<uint64_t>(written);
        row_count_text_ += 2;
      }
    }
    message[length - 1] = '\n';
    if (trace_file_->Write(message, length)) file_bytes_ += length;
    row_count_text_++;
  }
}

void TraceImpl::FlushImpl() {
  WriteToFile();
  CriticalSectionScoped lock(crit_interface_);
  trace_file_->Flush();
}

int TraceImpl::SetTraceFileImpl(const char* file_name, int file_count, int max_size) {
  CriticalSectionScoped lock(crit_interface_);
  trace_file_->Flush();
  trace_file_->CloseFile();
  if (file_name == nullptr) {
    row_count_text_ = 0;
    return 0;
  }
  if (strlen(file_name) >= kFileNameSize) return -1;
  if (file_count < 2) {
    max_file_count_ = 1;
    file_count_text_ = 0;
    max_file_size_ = max_size < 0 ? 0 : static_cast<uint32_t>(max_size);
    if (trace_file_->OpenFile(file_name, false, false, true) != 0) return -1;
    if (trace_file_->FileSize() > max_file_size_) {
      trace_file_->CloseFile();
      FileWrapper::Remove(file_name);
      if (trace_file_->OpenFile(file_name, false, false, true) != 0) return -1;
    }
  } else {
    max_file_count_ = static_cast<uint32_t>(file_count);
    file_count_text_ = 1;
    max_file_size_ = 0;
    char first[kFileNameSize];
    if (!CreateFileName(file_name, first, sizeof(first), 1)) return -1;
    if (trace_file_->OpenFile(first, false, false, true) != 0) return -1;
  }
  row_count_text_ = 0;
  file_bytes_ = trace_file_->FileSize();
  return 0;
}

int TraceImpl::TraceFileImpl(char file_name[kFileNameSize]) {
  CriticalSectionScoped lock(crit_interface_);
  return trace_file_->FileName(file_name, kFileNameSize);
}

int TraceImpl::SetTraceCallbackImpl(TraceCallback* callback) {
  CriticalSectionScoped lock(crit_interface_);
  callback_.store(callback);
  return 0;
}

bool TraceImpl::CreateFileName(const char* file_name, char* out, size_t out_size,
                               unsigned long n) {
  return MakeNumberedName(file_name, out, out_size, n, false);
}

bool TraceImpl::UpdateFileName(const char* file_name, char* out, size_t out_size,
                               unsigned long n) {
  return MakeNumberedName(file_name, out, out_size, n, true);
}

// The static entry points: each holds a reference while it works, so the
// instance cannot vanish under its caller.

void Trace::CreateTrace() { TraceImpl::StaticInstance(kAddRef); }

void Trace::ReturnTrace() { TraceImpl::StaticInstance(kRelease); }

namespace {

// Runs |operation| on the instance under a reference; -1 without an instance.
template <typename Operation>
int WithTrace(Operation operation) {
  TraceImpl* trace = TraceImpl::GetTrace();
  if (trace == nullptr) return -1;
  const int result = operation(trace);
  Trace::ReturnTrace();
  return result;
}

}  // namespace

int Trace::SetTraceFile(const char* file_name, int file_count, int max_size) {
  return WithTrace([&](TraceImpl* trace) {
    return trace->SetTraceFileImpl(file_name, file_count, max_size);
  });
}

int Trace::TraceFile(char file_name[kFileNameSize]) {
  return WithTrace([&](TraceImpl* trace) { return trace->TraceFileImpl(file_name); });
}

int Trace::SetTraceCallback(TraceCallback* callback) {
  return WithTrace([&](TraceImpl* trace) { return trace->SetTraceCallbackImpl(callback); });
}

void Trace::Add(TraceLevel level, TraceModule module, int id, const char* format, ...) {
  TraceImpl* trace = TraceImpl::GetTrace(level);
  if (trace == nullptr) return;
  if (trace->TraceCheck(level)) {
    char text[kTraceMaxMessageSize - 1];
    const char* text_ptr = nullptr;
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      vsnprintf(text, sizeof(text), format, args);
      va_end(args);
      text_ptr = text;
    }
    trace->AddImpl(level, module, id, text_ptr);
  }
  ReturnTrace();
}

void Trace::Flush() {
  WithTrace([](TraceImpl* trace) {
    trace->FlushImpl();
    return 0;
  });
}

}  // namespace TavixRTC
