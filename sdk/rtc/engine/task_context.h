// Objects the engine context registers and owns by id; the call context is
// task context 2, which every API task looks up.
#pragma once

namespace tavix {
namespace rtc {

class ITaskContext {
 public:
  virtual ~ITaskContext() {}
  virtual int getTaskContextId() const = 0;
};

template <int Id>
class TaskContextBase : public ITaskContext {
 public:
  static constexpr int kTaskContextId = Id;
  int getTaskContextId() const override { return Id; }
};

// The id under which the call context is registered.
constexpr int kCallTaskContextId = 2;

}  // namespace rtc
}  // namespace tavix
