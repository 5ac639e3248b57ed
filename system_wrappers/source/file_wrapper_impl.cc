/*
 * Wraps a stdio file with a reader-writer lock, a remembered name, an optional size limit and
 * automatic reopening. OpenFile records the name and mode, and OpenLocked does the actual opening.
 * Writes go through EnsureOpenForWrite, which in auto-reopen mode can open the file again after a
 * failed write has closed it. OpenLocked, EnsureOpenForWrite and CloseFileImpl take no lock
 * themselves and rely on the caller to hold it for writing.
 */
#include "system_wrappers/source/file_wrapper_impl.h"

#include <cstdarg>
#include <cstring>

namespace TavixRTC {

FileWrapper* FileWrapper::Create() { return new FileWrapperImpl(); }

bool FileWrapper::Rename(const char* old_name, const char* new_name) {
  return rename(old_name, new_name) == 0;
}

bool FileWrapper::Remove(const char* name) { return remove(name) == 0; }

FileWrapperImpl::FileWrapperImpl() : rw_lock_(RWLockWrapper::CreateRWLock()) {
  file_name_utf8_[0] = '\0';
}

FileWrapperImpl::~FileWrapperImpl() {
  if (id_ != nullptr) fclose(id_);
  delete rw_lock_;
}

bool FileWrapperImpl::Open() const {
  ReadLockScoped read(*rw_lock_);
  // In auto-reopen mode a remembered name counts as open, even with no handle, because the next
  // write will try to open it.
  if (auto_reopen_) return file_name_utf8_[0] != '\0';
  return open_;
}

int FileWrapperImpl::OpenFile(const char* file_name, bool read_only, bool loop, bool text) {
  WriteLockScoped write(*rw_lock_);
  if (file_name == nullptr) return -1;
  const size_t length = strlen(file_name);
  // The name and its terminator must fit, so at most kMaxFileNameSize - 1 characters are accepted.
  if (length >= kMaxFileNameSize) return -1;
  // A file that is open stays as it was (name and mode) when the new one
  // cannot be opened. With nothing open, the name is remembered even then, so
  // that an auto-reopen file is tried again at the next write.
  const bool keep_on_failure = id_ != nullptr;
  char previous_name[kMaxFileNameSize];
  if (keep_on_failure) memcpy(previous_name, file_name_utf8_, sizeof(previous_name));
  const bool previous_read_only = read_only_;
  const bool previous_looping = looping_;
  const bool previous_text = text_;
  read_only_ = read_only;
  looping_ = loop;
  text_ = text;
  memcpy(file_name_utf8_, file_name, length + 1);
  if (OpenLocked() == 0) return 0;
  if (keep_on_failure) {
    memcpy(file_name_utf8_, previous_name, sizeof(previous_name));
    read_only_ = previous_read_only;
    looping_ = previous_looping;
    text_ = previous_text;
  }
  return -1;
}

// Opens the remembered name again in the recorded mode. If the file is already open, its handle is
// replaced, and a file being read starts again from the beginning.
int FileWrapperImpl::OpenFile() {
  WriteLockScoped write(*rw_lock_);
  if (file_name_utf8_[0] == '\0') return -1;
  return OpenLocked();
}

int FileWrapperImpl::OpenLocked() {
  // Writing uses append mode, so opening an existing file keeps its contents.
  const char* mode = read_only_ ? (text_ ? "rt" : "rb") : (text_ ? "at" : "ab");
  FILE* file = fopen(file_name_utf8_, mode);
  if (file == nullptr) return -1;
  // The old handle is closed only once the new one exists; this is what lets OpenFile keep the
  // current file when opening fails.
  if (id_ != nullptr) fclose(id_);
  id_ = file;
  open_ = true;
  // What an appended file already holds counts against the size limit, so
  // the limit holds across reopens of the same file.
  size_in_bytes_ = 0;
  if (!read_only_ && fseek(id_, 0, SEEK_END) == 0) {
    const long held = ftell(id_);
    if (held > 0) size_in_bytes_ = static_cast<size_t>(held);
  }
  return 0;
}

int FileWrapperImpl::CloseFile() {
  WriteLockScoped write(*rw_lock_);
  if (id_ != nullptr) fclose(id_);
  id_ = nullptr;
  open_ = false;
  // Forgetting the name also stops auto-reopen, so a file closed here stays closed until OpenFile
  // is called with a name.
  file_name_utf8_[0] = '\0';
  return 0;
}

void FileWrapperImpl::CloseFileImpl() {
  if (id_ != nullptr) fclose(id_);
  id_ = nullptr;
  open_ = false;
  // Unlike CloseFile, this keeps the name in auto-reopen mode, so that the next write can open the
  // file again.
  if (!auto_reopen_) file_name_utf8_[0] = '\0';
}

int FileWrapperImpl::SetMaxFileSize(size_t bytes) {
  WriteLockScoped write(*rw_lock_);
  max_size_in_bytes_ = bytes;
  return 0;
}

int FileWrapperImpl::Flush() {
  WriteLockScoped write(*rw_lock_);
  if (id_ == nullptr) return -1;
  return fflush(id_);
}

int FileWrapperImpl::FileName(char* file_name_utf8, size_t size) const {
  ReadLockScoped read(*rw_lock_);
  if (file_name_utf8_[0] == '\0' || file_name_utf8 == nullptr || size == 0) return -1;
  size_t length = strlen(file_name_utf8_);
  // A name that does not fit is cut short and still returns 0: with size 4, "abcdef" comes back as
  // "abc".
  if (length > size - 1) length = size - 1;
  memcpy(file_name_utf8, file_name_utf8_, length);
  file_name_utf8[length] = '\0';
  return 0;
}

bool FileWrapperImpl::EnsureOpenForWrite() {
  if (id_ != nullptr) return true;
  return auto_reopen_ && file_name_utf8_[0] != '\0' && OpenLocked() == 0;
}

int FileWrapperImpl::WriteText(const char* format, ...) {
  WriteLockScoped write(*rw_lock_);
  if (format == nullptr || read_only_) return -1;
  if (!EnsureOpenForWrite()) return -1;
  va_list args;
  va_start(args, format);
  const int written = vfprintf(id_, format, args);
  va_end(args);
  // An output error closes the file; in auto-reopen mode the next write starts with a new handle.
  if (written < 0) {
    CloseFileImpl();
    return -1;
  }
  return written;
}

bool FileWrapperImpl::Write(const void* buffer, int length) {
  WriteLockScoped write(*rw_lock_);
  if (buffer == nullptr || length < 0 || read_only_) return false;
  if (!EnsureOpenForWrite()) return false;
  const size_t n = static_cast<size_t>(length);
  // A maximum of 0 means no limit. With a limit of 100 and 90 bytes held, 10 more are accepted but
  // 11 are refused as a whole; the file stays open, and what was accepted earlier is flushed.
  if (max_size_in_bytes_ > 0 && size_in_bytes_ + n > max_size_in_bytes_) {
    fflush(id_);
    return false;
  }
  const size_t written = fwrite(buffer, 1, n, id_);
  // Only the bytes that were really written are counted, and a partial write still returns true.
  if (written > 0) {
    size_in_bytes_ += written;
    return true;
  }
  CloseFileImpl();
  return false;
}

int FileWrapperImpl::Read(void* buffer, int length) {
  // Reading needs the write lock too, since it moves the file position and may close the file.
  WriteLockScoped write(*rw_lock_);
  if (buffer == nullptr || length < 0 || id_ == nullptr) return -1;
  const int bytes_read = static_cast<int>(fread(buffer, 1, static_cast<size_t>(length), id_));
  // A short read means the end of the file or an error, and closes the file. A looping file stays
  // open so that the caller can Rewind it and read on.
  if (bytes_read != length && !looping_) CloseFileImpl();
  return bytes_read;
}

int FileWrapperImpl::Rewind() {
  WriteLockScoped write(*rw_lock_);
  // A file opened for reading can be rewound only if it was opened as looping.
  if ((read_only_ && !looping_) || id_ == nullptr) return -1;
  size_in_bytes_ = 0;
  return fseek(id_, 0, SEEK_SET);
}

size_t FileWrapperImpl::FileSize() {
  if (id_ == nullptr) {
    if (!auto_reopen_) return 0;
    WriteLockScoped write(*rw_lock_);
    if (file_name_utf8_[0] == '\0' || OpenLocked() != 0) return 0;
  }
  // The position is saved and put back, so that measuring the size does not disturb the next read.
  const long position = ftell(id_);
  fseek(id_, 0, SEEK_END);
  const long size = ftell(id_);
  fseek(id_, position, SEEK_SET);
  return size < 0 ? 0 : static_cast<size_t>(size);
}

void FileWrapperImpl::AutoReopen() { auto_reopen_ = true; }

}  // namespace TavixRTC
