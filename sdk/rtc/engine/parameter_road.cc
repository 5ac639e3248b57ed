#include "sdk/rtc/engine/parameter_road.h"

#include <string>
#include <utility>

#include "sdk/rtc/engine/rtc_parameters.h"

namespace tavix {
namespace rtc {

int ParameterRoad::setParameters(const char* text) {
  if (text == nullptr) return -2;
  if (queue_ == nullptr || store_ == nullptr) return -7;
  std::function<void()> task = [this, copy = std::string(text)] {
    loopThread_.store(std::this_thread::get_id());
    store_->onSetParameters(copy, true, false);
  };
  return queue_->async_call(std::move(task), 0);
}

int ParameterRoad::getParameters(const char* text, JsonWrapper& answer) {
  if (text == nullptr || *text == '\0') return -2;
  if (queue_ == nullptr || store_ == nullptr) return -7;
  if (onLoopThread()) return -60;
  std::function<void()> task = [this, copy = std::string(text)] {
    loopThread_.store(std::this_thread::get_id());
    JsonWrapper value;
    store_->onGetParameters(copy, value);
    queue_->set_promise_result(std::move(value));
  };
  return queue_->await_async_call(std::move(task), answer, kReadTimeoutMs);
}

}  // namespace rtc
}  // namespace tavix
