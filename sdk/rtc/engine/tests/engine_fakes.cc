/*
 * Records what engine tasks do to a call and runs an engine context on a thread of its own. The
 * fake call turns its main calls into short texts, which tests wait for from another thread under
 * one lock. A factory hands such a fake to the engine and publishes it through a static pointer.
 * ContextLoop sends start-up, test tasks and shutdown through one queue, so they run on the loop's
 * thread in that order.
 */
#include "sdk/rtc/engine/tests/engine_fakes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "tests/support/temp_dir.h"

namespace tavix {
namespace rtc {
namespace testing {

// Engines of a test may outlive its scope (released on their own thread),
// so their folders go when the test program ends.
std::string makeTempDir() { return kolvane::test::MakeTempDirForProcess("kolvane-engine-"); }

// Atomic because the fake may be made on one thread and looked up on another.
std::atomic<FakeCallContext*> FakeCallContext::current{nullptr};

FakeCallContext::~FakeCallContext() {
  FakeCallContext* self = this;
  // Clears the pointer just when it still names this object, so the end of an old fake does not
  // hide a newer one. The exchange may overwrite its first argument, hence the local copy of this.
  current.compare_exchange_strong(self, nullptr);
}

void FakeCallContext::note(const std::string& call) {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
  cv_.notify_all();
}

std::vector<std::string> FakeCallContext::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy made under the lock, so the caller can walk through it while tasks go on
  // recording.
  return calls_;
}

bool FakeCallContext::waitForCall(const std::string& call) const {
  std::unique_lock<std::mutex> guard(lock_);
  // The list is searched from the start on each wake-up, so a call recorded before the wait is
  // found too. The text must match entirely, and after kWait without a match the result is false.
  return cv_.wait_for(guard, kWait, [&] {
    for (const auto& c : calls_) {
      if (c == call) return true;
    }
    return false;
  });
}

int FakeCallContext::startCall(protocol::CmdJoinChannel& cmd) {
  note(format("startCall(%s,%s,%s,%u)", cmd.key.c_str(), cmd.channel.c_str(), cmd.info.c_str(), cmd.uid));
  return 0;
}

int FakeCallContext::stopCall() {
  note("stopCall");
  // The attempt is recorded in either case, but outside a call it fails with -18.
  return callMode == CALL_MODE_IN_CALL ? 0 : -18;
}

void FakeCallContext::setSeiInfo(const protocol::CmdSeiLayout& layout) {
  note(format("setSeiInfo(%ux%u,%zu)", layout.canvasWidth, layout.canvasHeight, layout.regions.size()));
}

int FakeCallContext::setVideoProfileEx(protocol::CmdSetVideoProfileEx& cmd) {
  note(format("setVideoProfileEx(%d,%d,%d,%d)", cmd.width, cmd.height, cmd.frameRate, cmd.bitrate));
  return 0;
}

int FakeCallContext::sendStreamMessage(uint16_t streamId, uint32_t sequence, std::string payload) {
  note(format("sendStreamMessage(%u,%u,%zu)", streamId, sequence, payload.size()));
  return 0;
}

int FakeCallContext::sendWebAgentVideoStats(const protocol::CmdWebAgentVideoStats& cmd) {
  note(format("sendWebAgentVideoStats(%u,%u,%u,%u,%u)", cmd.uid, cmd.value1, cmd.value2, cmd.value3, cmd.value4));
  return 0;
}

int FakeCallContext::sendExternalVarnelCounters(const protocol::CmdReportVarnelCounters& cmd) {
  std::string pairs;
  // Two counters 3001=5 and 17=6 become "[3001,5][17,6]"; an empty list leaves the text empty.
  for (const auto& c : cmd.counters) pairs += format("[%d,%d]", c.id, c.value);
  note(format("sendExternalVarnelCounters(%u,%s)", cmd.uid, pairs.c_str()));
  return 0;
}

int FakeCallContext::sendCallRating(const std::string& callId, int rating, const std::string& description) {
  note(format("sendCallRating(%s,%d,%s)", callId.c_str(), rating, description.c_str()));
  return 0;
}

int FakeCallContext::startVideoRenderer(uint32_t uid) {
  note(format("startVideoRenderer(%u)", uid));
  return 0;
}

namespace {
IEngineCallContext* makeFake(RtcContext& context, const std::string&) {
  auto* call = new FakeCallContext(context);
  FakeCallContext::current.store(call);
  return call;
}
}  // namespace

ScopedCallContextFactory::ScopedCallContextFactory() { setCallContextFactory(&makeFake); }
// Sets no factory at all instead of putting an earlier one back, so these scopes must not be
// nested.
ScopedCallContextFactory::~ScopedCallContextFactory() { setCallContextFactory(nullptr); }

ContextLoop::ContextLoop(IRtcEngineEventHandler* handler, bool extended,
                         const std::function<void(RtcEngineContextEx&)>& adjust) {
  RtcEngineContextEx start;
  start.eventHandler = handler;
  start.isExHandler = extended;
  start.appId = "0123456789abcdef0123456789abcdef";
  // The cache files go to a directory of the test's own.
  start.dataDir = makeTempDir();
  // Runs after the defaults are filled in, so a test can replace any of them, and before the
  // context reads them.
  if (adjust) adjust(start);
  context_.reset(new RtcContext(engine_, start));
  queue_.reset(context_->ioEngineFactory()->create_promise_async_queue<std::function<void()>,
                                                                       commons::cjson::JsonWrapper>(
      context_->ioEngine(), [](std::function<void()>& task) { task(); }));
  queue_->set_priority(0);
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    context_->ioEngine()->run();
  });
  // Waits for the thread to name itself, since runSync compares against this id. The wait also
  // keeps the promise, captured by reference, alive until it is used.
  threadId_ = id.get();
  runSync([this, start] { context_->startService(start); });
}

ContextLoop::~ContextLoop() {
  // The services are stopped on the thread that started them. The join then waits for run() to
  // return, and the queue goes before the context whose I/O engine it was made from.
  runSync([this] {
    context_->removeTaskContext(kCallTaskContextId);
    context_->stopService();
  });
  thread_.join();
  queue_.reset();
  context_.reset();
}

void ContextLoop::runSync(std::function<void()> task) {
  // On the loop's own thread the task runs directly; queueing it and waiting would block the
  // thread that has to run it.
  if (std::this_thread::get_id() == threadId_) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  queue_->async_call([&] {
    task();
    done.set_value();
  });
  // The queued lambda refers to locals of this function, so it may not return before the task is
  // done.
  finished.wait();
}

}  // namespace testing
}  // namespace rtc
}  // namespace tavix
