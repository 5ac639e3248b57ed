/*
 * Feeds device errors, warnings and change notices into the engine and checks the observer reports
 * and device calls that come out. Two scripted devices answer the engine's SoundDeviceControl
 * queries, one from queues the test fills and one from seeded random bytes. A notice enters
 * through an engine_ method, the engine asks the device what happened, and the answers come back
 * as rows in log_ and, for device changes, as restarts in the device's call record. The observer
 * has to be registered before the notice, since earlier notices are not kept for it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>

#include "tests/support/trace_lines.h"
#include "voice_engine/device_events.h"
#include "voice_engine/tests/engine_fixture.h"

namespace TavixRTC {
namespace {

using Report = test::ReportLog::Report;
using Reports = std::vector<Report>;
using kolvane::test::FakeAudioDevice;

// A device that answers the engine's device control messages from a script:
// a pending kind per query input, then change records, an interruption state
// and a route value.
class AnsweringDevice : public FakeAudioDevice {
 public:
  int32_t SoundDeviceControl(unsigned int message, void* input, unsigned int, void* output,
                             unsigned int* length) override {
    // The base call runs outside lock_ and its result is dropped: the script alone decides the
    // answer. The restart test below filters "SoundDeviceControl" entries out of the device's
    // record.
    FakeAudioDevice::SoundDeviceControl(message, input, 0, output, length);
    std::lock_guard<std::mutex> l(lock_);
    switch (message) {
      case EngineDeviceEvents::kPendingKind: {
        const int32_t query = *static_cast<int32_t*>(input);
        // Query 2 takes from warning_kinds and any other value from change_kinds. One kind leaves
        // the queue per query, and an empty queue answers -1.
        std::deque<int32_t>& kinds = query == 2 ? warning_kinds : change_kinds;
        if (kinds.empty()) return -1;
        std::memcpy(output, &kinds.front(), sizeof(int32_t));
        kinds.pop_front();
        return 0;
      }
      case EngineDeviceEvents::kRecordingChangeRecord:
      case EngineDeviceEvents::kPlayoutChangeRecord: {
        auto& records = message == EngineDeviceEvents::kRecordingChangeRecord ? recording_records : playout_records;
        // Nothing is popped on this path, so the device never answers -1 for a record and the
        // engine's own limit has to end the reading. The flag acts on both directions.
        if (endless_records) {
          EngineDeviceEvents::ChangeRecord r{1, 2, {}};
          // The whole field is overwritten, so the name reaches the engine without a terminator.
          std::memset(r.name, 'e', sizeof(r.name));
          std::memcpy(output, &r, sizeof(r));
          return 0;
        }
        // -1 says that this direction has no further record. Each record is handed out once, front
        // first.
        if (records.empty()) return -1;
        std::memcpy(output, &records.front(), sizeof(records.front()));
        records.pop_front();
        return 0;
      }
      // The interruption state and the route are not used up: a repeated query gets the same value
      // until the test changes it.
      case EngineDeviceEvents::kInterruptionState:
        std::memcpy(output, &interruption, sizeof(interruption));
        return 0;
      case EngineDeviceEvents::kRouteValue:
        std::memcpy(output, &route, sizeof(route));
        return 0;
      default:
        return -1;
    }
  }

  // Tests write these directly, without lock_, so they are filled before the engine call that
  // starts the queries.
  std::deque<int32_t> warning_kinds, change_kinds;
  std::deque<EngineDeviceEvents::ChangeRecord> recording_records, playout_records;
  bool endless_records = false;
  int32_t interruption = 1;
  int32_t route = 5;

 private:
  std::mutex lock_;
};

using DeviceEventsTest = test::EngineFixture<>;
using AnsweredDeviceEventsTest = test::EngineFixture<AnsweringDevice>;

TEST_F(DeviceEventsTest, ErrorsAndWarningsBecomeEvents) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  engine_->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
  engine_->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
  // A warning code given to the error callback is not dropped but becomes event 0; the last call
  // below does the reverse with the same result.
  engine_->OnErrorIsReported(AudioDeviceObserver::kPlayoutWarning);
  engine_->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
  // The fake device answers no query: a recording warning is an event.
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingError);
  // One row per call, in call order. Errors and warnings both arrive through OnEvent here, with
  // value 0, and not through OnError or OnWarning.
  EXPECT_EQ(Reports({{"event", 1017, 0},
                     {"event", 1015, 0},
                     {"event", 0, 0},
                     {"event", 1014, 0},
                     {"event", 1016, 0},
                     {"event", 0, 0}}),
            log_.reports);
}

TEST_F(DeviceEventsTest, NoObserverNoReports) {
  engine_->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  engine_->OnMacDataSourceChange(kRoutingBuiltInSpeaker);
  engine_->OniOSDeviceSampleRateChange(22050);
  engine_->OnWindowsDeviceChange();
  // Registering only after the notices shows that they were not queued for a later observer.
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  EXPECT_TRUE(log_.reports.empty());
}

TEST_F(DeviceEventsTest, DeviceChangeWithoutRecordsIsOneGeneralReport) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  engine_->OnWindowsDeviceChange();
  EXPECT_EQ(Reports({{"device", -1, 0}}), log_.reports);
  EXPECT_EQ(std::vector<std::string>({"General-device-guid"}), log_.devices);
  // Call counts are not negative, so a sum of 0 means that neither direction was stopped.
  EXPECT_EQ(0, device_.Calls("StopRecording") + device_.Calls("StopPlayout"));
}

TEST_F(DeviceEventsTest, RouteAndMobileReports) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  engine_->OnMacDataSourceChange(kRoutingBuiltInSpeaker);
  engine_->OniOSDeviceSampleRateChange(22050);
  engine_->OniOSDeviceSampleRateChange(44100);
  engine_->OniOSAudioRoutingChange(3);
  engine_->OniOSAudioCategoryNotPlayAndRecord();
  engine_->OniOSDeviceMalfunction(1040);
  // A rate change, a wrong category and a malfunction each give a warning followed by event 110.
  // For a rate change the event's value is the rate: 44100 passes through, while 22050 is reported
  // as 48000. The other two carry 0, and the routing change gives a single event with no warning.
  EXPECT_EQ(Reports({{"source", 3, 0},
                     {"warning", 1030, 0},
                     {"event", 110, 48000},
                     {"warning", 1030, 0},
                     {"event", 110, 44100},
                     {"event", 103, 0},
                     {"warning", 1029, 0},
                     {"event", 110, 0},
                     {"warning", 1040, 0},
                     {"event", 110, 0}}),
            log_.reports);
}

TEST_F(AnsweredDeviceEventsTest, RecordingWarningAsksTheDevice) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  // Each warning below uses up one kind. The first reads the interruption state, the second reads
  // the route, whose default 5 becomes the error code, and 3 falls back to the plain event 1016.
  device_.warning_kinds = {EngineDeviceEvents::kInterruption, EngineDeviceEvents::kRoute, 3};
  // Differs from the default of 1, so the reported 0 must have been read from the device.
  device_.interruption = 0;
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
  EXPECT_EQ(Reports({{"interrupted", 0, 0}, {"error", 5, 0}, {"event", 1016, 0}}), log_.reports);
}

// Builds a change record. The braces zero the name field, so a short name ends in zeros; a name as
// long as the field or longer is cut and has no terminator.
EngineDeviceEvents::ChangeRecord Record(int kind, int state, const std::string& name) {
  EngineDeviceEvents::ChangeRecord r{kind, state, {}};
  std::memcpy(r.name, name.data(), std::min(name.size(), sizeof(r.name)));
  return r;
}

TEST_F(AnsweredDeviceEventsTest, EachChangeRecordRestartsItsDirection) {
  test::TraceLines traces;
  ASSERT_EQ(0, Init());
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  // The device's name fills its whole field with no terminator.
  const std::string long_name(200, 'm');
  device_.change_kinds = {EngineDeviceEvents::kRecordingDevicesChanged, EngineDeviceEvents::kPlayoutDevicesChanged};
  device_.recording_records = {Record(1, 1, "USB mic"), Record(1, 0, long_name)};
  device_.playout_records = {Record(2, 1, "Headset")};
  // Marks the end of the calls made by Init, so that only those caused by the device change are
  // compared.
  const size_t before = device_.Record().size();
  engine_->OnWindowsDeviceChange();
  EXPECT_EQ(Reports({{"device", 1, 1}, {"device", 1, 0}, {"device", 2, 1}}), log_.reports);
  ASSERT_EQ(3u, log_.devices.size());
  EXPECT_EQ("USB mic", log_.devices[0]);
  EXPECT_EQ(std::string(127, 'm'), log_.devices[1]);
  EXPECT_EQ("Headset", log_.devices[2]);
  std::vector<std::string> calls;
  const std::vector<std::string> record = device_.Record();
  for (size_t i = before; i < record.size(); ++i) {
    // Queries are interleaved with the restarts and their number is not what is tested, so they
    // are left out.
    if (record[i] != "SoundDeviceControl") calls.push_back(record[i]);
  }
  // Three records give three restarts of four calls, the two recording ones first. The record with
  // state 0 restarts its direction just like those with state 1.
  const std::vector<std::string> expected = {
      "StopRecording", "SetRecordingDevice(-2)", "InitRecording", "StartRecording",
      "StopRecording", "SetRecordingDevice(-2)", "InitRecording", "StartRecording",
      "StopPlayout",   "SetPlayoutDevice(-2)",   "InitPlayout",   "StartPlayout"};
  EXPECT_EQ(expected, calls);
  // The device name is traced once per restart, hence two recording lines and one playout line.
  EXPECT_EQ(2, traces.Count("OnWindowsDeviceChange, current recording device name: Fake microphone"));
  EXPECT_EQ(1, traces.Count("OnWindowsDeviceChange, current playout device name: Fake speaker"));
}

TEST_F(AnsweredDeviceEventsTest, ADeviceThatNeverStopsAnsweringGivesAtMost64Records) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  // The second kind, 0, adds no playout records: endless_records would answer that direction as
  // well, yet the count stays at 64.
  device_.change_kinds = {EngineDeviceEvents::kRecordingDevicesChanged, 0};
  device_.endless_records = true;
  engine_->OnWindowsDeviceChange();
  ASSERT_EQ(64u, log_.devices.size());
  EXPECT_EQ(std::string(127, 'e'), log_.devices[63]);
}

// A device answering every control message with seeded random bytes (and
// sometimes failing): the engine reads no more than the answers hold, hands
// out names terminated within their field and stops after 64 records a
// direction.
class RandomDevice : public FakeAudioDevice {
 public:
  int32_t SoundDeviceControl(unsigned int, void*, unsigned int, void* output, unsigned int* length) override {
    std::lock_guard<std::mutex> l(lock_);
    // About one query in eight fails. The generator is drawn from under lock_, as its state
    // changes with each call.
    if (rng() % 8 == 0) return -1;
    if (output == nullptr || length == nullptr) return -1;
    uint8_t* out = static_cast<uint8_t*>(output);
    // Writes exactly the length the caller passed in, so the engine's buffer is filled but not
    // overrun.
    for (unsigned int i = 0; i < *length; ++i) out[i] = static_cast<uint8_t>(rng());
    // Pending kinds are mostly ones the engine acts on.
    if (*length == sizeof(int32_t) && rng() % 2 == 0) {
      // Gives 2 to 5. The other four-byte answers keep their random bytes.
      const int32_t kind = static_cast<int32_t>(2 + rng() % 4);
      std::memcpy(output, &kind, sizeof(kind));
    }
    return 0;
  }
  // The fixed seed makes a failing run repeatable as long as the engine asks in the same order.
  std::mt19937 rng{20261227};

 private:
  std::mutex lock_;
};

using RandomDeviceEventsTest = test::EngineFixture<RandomDevice>;

TEST_F(RandomDeviceEventsTest, ArbitraryDeviceAnswersAreReadSafely) {
  ASSERT_EQ(0, base_->RegisterAudioEngineObserver(log_));
  for (int round = 0; round < 300; ++round) {
    // log_ gathers over all rounds, so the limit is checked on the growth within one round.
    const size_t before = log_.devices.size();
    if (round % 2 == 0) {
      engine_->OnWindowsDeviceChange();
      EXPECT_LE(log_.devices.size() - before, 128u);  // 64 per direction at most
    } else {
      engine_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
    }
  }
  for (const std::string& name : log_.devices) ASSERT_LT(name.size(), 128u);
  // Without a single report the checks above would pass while testing nothing.
  EXPECT_FALSE(log_.reports.empty());
}

}  // namespace
}  // namespace TavixRTC
