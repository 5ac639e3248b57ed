#pragma once

#include <cstdio>

#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavixRTC {

class FileWrapperImpl : public FileWrapper {
 public:
  FileWrapperImpl();
  ~FileWrapperImpl() override;

  bool Open() const override;
  int OpenFile(const char* file_name, bool read_only, bool loop = false,
               bool text = false) override;
  int OpenFile() override;
  int CloseFile() override;
  int SetMaxFileSize(size_t bytes) override;
  int Flush() override;
  int FileName(char* file_name_utf8, size_t size) const override;
  int WriteText(const char* format, ...) override __attribute__((format(printf, 2, 3)));
  bool Write(const void* buffer, int length) override;
  int Read(void* buffer, int length) override;
  int Rewind() override;
  size_t FileSize() override;
  void AutoReopen() override;

 private:
  // Opens file_name_ with the remembered flags; the caller holds the write lock.
  int OpenLocked();
  // Closes after an error or a short read; keeps the name in auto-reopen mode.
  void CloseFileImpl();
  // Makes sure a stream exists for writing (reopening in auto-reopen mode).
  bool EnsureOpenForWrite();

  RWLockWrapper* rw_lock_;
  FILE* id_ = nullptr;
  bool open_ = false;
  bool looping_ = false;
  bool read_only_ = false;
  bool text_ = false;
  bool auto_reopen_ = false;
  size_t max_size_in_bytes_ = 0;
  size_t size_in_bytes_ = 0;
  char file_name_utf8_[kMaxFileNameSize];
};

}  // namespace TavixRTC
