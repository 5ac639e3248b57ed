// Reader/writer locking shared by the video engine's managers (render and input).
// A scoped reader keeps the manager's table stable while a caller uses an item it
// looked up; writers (adding and removing items) wait for every reader to leave.
#pragma once

#include <atomic>
#include <memory>

#include "system_wrappers/interface/rw_lock_wrapper.h"

namespace TavixRTC {

class ViEManagerBase {
 public:
  ViEManagerBase() : instance_rwlock_(RWLockWrapper::CreateRWLock()) {}
  ViEManagerBase(const ViEManagerBase&) = delete;
  ViEManagerBase& operator=(const ViEManagerBase&) = delete;
  ~ViEManagerBase() = default;

  void ReadLockManager() const { instance_rwlock_->AcquireLockShared(); }
  void ReleaseLockManager() const { instance_rwlock_->ReleaseLockShared(); }
  void WriteLockManager() { instance_rwlock_->AcquireLockExclusive(); }
  void ReleaseWriteLockManager() { instance_rwlock_->ReleaseLockExclusive(); }

 private:
  std::unique_ptr<RWLockWrapper> instance_rwlock_;
};

// Holds the manager's shared lock for its lifetime.
class ViEManagerScopedBase {
 public:
  explicit ViEManagerScopedBase(const ViEManagerBase& manager) : vie_manager_(&manager) {
    vie_manager_->ReadLockManager();
  }
  ViEManagerScopedBase(const ViEManagerScopedBase&) = delete;
  ViEManagerScopedBase& operator=(const ViEManagerScopedBase&) = delete;
  ~ViEManagerScopedBase() { vie_manager_->ReleaseLockManager(); }

 protected:
  friend class ViEManagedItemScopedBase;
  const ViEManagerBase* vie_manager_;
  std::atomic<int> ref_count_{0};
};

// Holds the manager's exclusive lock for its lifetime.
class ViEManagerWriteScoped {
 public:
  explicit ViEManagerWriteScoped(ViEManagerBase* manager) : vie_manager_(manager) {
    vie_manager_->WriteLockManager();
  }
  ViEManagerWriteScoped(const ViEManagerWriteScoped&) = delete;
  ViEManagerWriteScoped& operator=(const ViEManagerWriteScoped&) = delete;
  ~ViEManagerWriteScoped() { vie_manager_->ReleaseWriteLockManager(); }

 private:
  ViEManagerBase* vie_manager_;
};

// Counts an item handed out under a scoped reader for as long as the item is used.
class ViEManagedItemScopedBase {
 public:
  explicit ViEManagedItemScopedBase(ViEManagerScopedBase* scoped) : scoped_(scoped) {
    ++scoped_->ref_count_;
  }
  ViEManagedItemScopedBase(const ViEManagedItemScopedBase&) = delete;
  ViEManagedItemScopedBase& operator=(const ViEManagedItemScopedBase&) = delete;
  ~ViEManagedItemScopedBase() { --scoped_->ref_count_; }

 protected:
  ViEManagerScopedBase* scoped_;
};

}  // namespace TavixRTC
