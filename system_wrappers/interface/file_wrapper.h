// Files opened by name for reading or appending, with a size limit, looping for
// readers and an auto-reopen mode for writers.
#pragma once

#include <cstddef>

namespace TavixRTC {

class InStream {
 public:
  virtual int Read(void* buffer, int length) = 0;
  virtual int Rewind() { return -1; }
  virtual ~InStream() {}

 protected:
  InStream() {}
};

class OutStream {
 public:
  virtual bool Write(const void* buffer, int length) = 0;
  virtual int Rewind() { return -1; }
  virtual ~OutStream() {}

 protected:
  OutStream() {}
};

class FileWrapper : public InStream, public OutStream {
 public:
  // Longest file name, with its terminator.
  static constexpr size_t kMaxFileNameSize = 1024;

  static FileWrapper* Create();
  static bool Rename(const char* old_name, const char* new_name);
  static bool Remove(const char* name);

  // In auto-reopen mode: whether a name is remembered; otherwise whether a
  // stream is open.
  virtual bool Open() const = 0;
  // A writable file is opened for appending. 0 or -1.
  virtual int OpenFile(const char* file_name, bool read_only, bool loop = false,
                       bool text = false) = 0;
  // Opens the remembered name again with the remembered flags.
  virtual int OpenFile() = 0;
  // Closes the file and forgets its name.
  virtual int CloseFile() = 0;
  virtual int SetMaxFileSize(size_t bytes) = 0;
  virtual int Flush() = 0;
  // Copies the name, cut to size - 1 characters; -1 when none is remembered.
  virtual int FileName(char* file_name_utf8, size_t size) const = 0;
  virtual int WriteText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
  bool Write(const void* buffer, int length) override = 0;
  int Read(void* buffer, int length) override = 0;
  int Rewind() override = 0;
  virtual size_t FileSize() = 0;
  // From now on, a file closed by an error is opened again on the next write.
  virtual void AutoReopen() = 0;
};

}  // namespace TavixRTC
