// Reader/writer lock with scoped holders.
#pragma once

namespace TavixRTC {

// Gives shared or exclusive access; the two scoped holders acquire in the constructor and make the
// matching release in the destructor, so early returns and exceptions release too.
class RWLockWrapper {
 public:
  // Null when the system lock cannot be initialised.
  static RWLockWrapper* CreateRWLock();

  virtual ~RWLockWrapper() {}
  virtual void AcquireLockExclusive() = 0;
  virtual void ReleaseLockExclusive() = 0;
  virtual void AcquireLockShared() = 0;
  virtual void ReleaseLockShared() = 0;
};

class ReadLockScoped {
 public:
  explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
  ~ReadLockScoped() { lock_.ReleaseLockShared(); }
  ReadLockScoped(const ReadLockScoped&) = delete;
  ReadLockScoped& operator=(const ReadLockScoped&) = delete;

 private:
  // Not owned: the lock must outlive the holder, whose destructor still calls it.
  RWLockWrapper& lock_;
};

class WriteLockScoped {
 public:
  // No upgrade from a shared hold: this requests exclusive access without releasing anything
  // first.
  explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
  ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }
  WriteLockScoped(const WriteLockScoped&) = delete;
  WriteLockScoped& operator=(const WriteLockScoped&) = delete;

 private:
  RWLockWrapper& lock_;
};

}  // namespace TavixRTC
