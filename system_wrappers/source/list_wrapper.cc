/*
 * A doubly linked list whose items carry either a pointer or an unsigned number. New items are
 * linked in by LinkBetween under the critical section, and removals end in Erase, which deletes
 * the item. The list owns its items but not the objects their pointers refer to.
 */
#include "system_wrappers/interface/list_wrapper.h"

#include "system_wrappers/interface/trace.h"

namespace TavixRTC {

ListItem::ListItem(const void* ptr) : next_(nullptr), prev_(nullptr), item_ptr_(ptr), item_(0) {}

ListItem::ListItem(unsigned int item)
    : next_(nullptr), prev_(nullptr), item_ptr_(nullptr), item_(item) {}

ListItem::~ListItem() {}

// The pointer comes back without its const. An item made from a number gives null here, and one
// made from a pointer gives 0 as its number.
void* ListItem::GetItem() const { return const_cast<void*>(item_ptr_); }

unsigned int ListItem::GetUnsignedItem() const { return item_; }

ListWrapper::ListWrapper() : critical_section_(CriticalSectionWrapper::CreateCriticalSection()) {}

ListWrapper::~ListWrapper() {
  if (!Empty()) {
    Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
    // PopFront returns -1 once the list is empty, which ends the loop. The items are freed, the
    // objects they point to are not.
    while (PopFront() == 0) {
    }
  }
  delete critical_section_;
}

unsigned int ListWrapper::GetSize() const { return size_; }

bool ListWrapper::Empty() const { return first_ == nullptr && last_ == nullptr; }

ListItem* ListWrapper::First() const { return first_; }

ListItem* ListWrapper::Last() const { return last_; }

ListItem* ListWrapper::Next(ListItem* item) const { return item ? item->next_ : nullptr; }

ListItem* ListWrapper::Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }

// A null neighbour means an end of the list: on an empty list both are null and the item becomes
// first and last. The caller holds the lock.
void ListWrapper::LinkBetween(ListItem* prev, ListItem* next, ListItem* item) {
  item->prev_ = prev;
  item->next_ = next;
  if (prev != nullptr) {
    prev->next_ = item;
  } else {
    first_ = item;
  }
  if (next != nullptr) {
    next->prev_ = item;
  } else {
    last_ = item;
  }
  ++size_;
}

void ListWrapper::PushBackImpl(ListItem* item) {
  CriticalSectionScoped lock(critical_section_);
  // last_ is read after the lock is taken, so two pushes cannot link behind the same item.
  LinkBetween(last_, nullptr, item);
}

void ListWrapper::PushFrontImpl(ListItem* item) {
  CriticalSectionScoped lock(critical_section_);
  LinkBetween(nullptr, first_, item);
}

int ListWrapper::PushBack(const void* ptr) {
  PushBackImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushBack(unsigned int item_id) {
  PushBackImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PushFront(const void* ptr) {
  PushFrontImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushFront(unsigned int item_id) {
  PushFrontImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PopFront() { return Erase(first_); }

int ListWrapper::PopBack() { return Erase(last_); }

// The item must belong to this list, which is not checked. It is deleted here, so a loop has to
// fetch Next before erasing.
int ListWrapper::Erase(ListItem* item) {
  if (item == nullptr) return -1;
  if (item->prev_ != nullptr) item->prev_->next_ = item->next_;
  if (item->next_ != nullptr) item->next_->prev_ = item->prev_;
  // Erasing a sole item sets both ends to null, which is what Empty tests.
  if (item == first_) first_ = item->next_;
  if (item == last_) last_ = item->prev_;
  --size_;
  delete item;
  return 0;
}

int ListWrapper::Insert(ListItem* existing, ListItem* new_item) {
  return Link(existing, new_item, true);
}

int ListWrapper::InsertBefore(ListItem* existing, ListItem* new_item) {
  return Link(existing, new_item, false);
}

// On 0 the list owns new_item; on -1 it stays with the caller. A null existing is accepted only
// for an empty list.
int ListWrapper::Link(ListItem* existing, ListItem* new_item, bool after) {
  if (new_item == nullptr) return -1;
  if (existing == nullptr) {
    if (!Empty()) return -1;
    PushBackImpl(new_item);
    return 0;
  }
  CriticalSectionScoped lock(critical_section_);
  if (after) {
    // Inserting X after B in A, B, C links it between B and C; before B it goes between A and B.
    LinkBetween(existing, existing->next_, new_item);
  } else {
    LinkBetween(existing->prev_, existing, new_item);
  }
  return 0;
}

}  // namespace TavixRTC
