// The media engine's recursive lock and its scoped holder.
#pragma once

namespace TavixRTC {

class CriticalSectionWrapper {
 public:
  // Always returns a lock; the caller owns it.
  static CriticalSectionWrapper* CreateCriticalSection();

  virtual ~CriticalSectionWrapper() {}
  // The same thread may enter again; every Enter needs its Leave.
  virtual void Enter() = 0;
  virtual void Leave() = 0;
};

// Holds a lock for the lifetime of the object.
class CriticalSectionScoped {
 public:
  explicit CriticalSectionScoped(CriticalSectionWrapper* lock) : lock_(lock) { lock_->Enter(); }
  ~CriticalSectionScoped() { lock_->Leave(); }
  CriticalSectionScoped(const CriticalSectionScoped&) = delete;
  CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

 private:
  CriticalSectionWrapper* lock_;
};

}  // namespace TavixRTC
