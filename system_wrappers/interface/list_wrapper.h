// A doubly linked list of items carrying a pointer or an unsigned number. The
// list owns its items, never the payloads. Only adding takes the list's lock:
// owners that share a list between threads guard it with a lock of their own.
#pragma once

#include "system_wrappers/interface/critical_section_wrapper.h"

namespace TavixRTC {

class ListItem {
  friend class ListWrapper;

 public:
  explicit ListItem(const void* ptr);
  explicit ListItem(unsigned int item);
  virtual ~ListItem();
  void* GetItem() const;
  unsigned int GetUnsignedItem() const;

 protected:
  ListItem* next_;
  ListItem* prev_;

 private:
  const void* item_ptr_;
  unsigned int item_;
};

class ListWrapper {
 public:
  ListWrapper();
  virtual ~ListWrapper();

  unsigned int GetSize() const;
  int PushBack(const void* ptr);
  int PushBack(unsigned int item_id);
  int PushFront(const void* ptr);
  int PushFront(unsigned int item_id);
  int PopFront();
  int PopBack();
  bool Empty() const;
  ListItem* First() const;
  ListItem* Last() const;
  ListItem* Next(ListItem* item) const;
  ListItem* Previous(ListItem* item) const;
  int Erase(ListItem* item);
  // Link |new_item| after / before |existing| (the list takes it). With a null
  // |existing| only an empty list accepts the item.
  int Insert(ListItem* existing, ListItem* new_item);
  int InsertBefore(ListItem* existing, ListItem* new_item);

  ListWrapper(const ListWrapper&) = delete;
  ListWrapper& operator=(const ListWrapper&) = delete;

 private:
  void PushBackImpl(ListItem* item);
  void PushFrontImpl(ListItem* item);
  int Link(ListItem* existing, ListItem* new_item, bool after);
  // Links |item| between two neighbours (null at an end); the lock is held.
  void LinkBetween(ListItem* prev, ListItem* next, ListItem* item);

  CriticalSectionWrapper* critical_section_;
  ListItem* first_ = nullptr;
  ListItem* last_ = nullptr;
  unsigned int size_ = 0;
};

}  // namespace TavixRTC
