// A slot owner beside the cache manager that knows its call; it has no
// operations and nothing in the engine creates one yet.
#pragma once

#include "sdk/sigslot/sigslot.h"

namespace tavix {
namespace rtc {

class CallContext;

class CallDiskCache : public sigslot::has_slots<sigslot::thread::st> {
 public:
  explicit CallDiskCache(CallContext& call) : call_(call) {}
  CallContext& call() { return call_; }

 private:
  CallContext& call_;
};

}  // namespace rtc
}  // namespace tavix
