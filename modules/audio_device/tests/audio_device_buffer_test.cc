/*
 * Exercises AudioDeviceBuffer on its own, with the test standing in for the sound device on one
 * side and a RecordingTransport on the other. Capture runs from SetRecordedBuffer, which stores a
 * block, to DeliverRecordedData, which hands it to the transport; playout runs from
 * RequestPlayoutData, which asks the transport for a block, to GetPlayoutData, which copies it
 * out. Channel counts and sample rates have to be set before blocks move, and several tests check
 * the refusals when they are not. Sizes are passed in frames, while the limits are in bytes, so
 * many expected values come from frames x channels x 2.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "modules/audio_device/tests/fake_transport.h"
#include "modules/audio_device/tests/trace_collector.h"
#include "tests/support/temp_dir.h"

namespace {

using TavixRTC::AudioDeviceBuffer;
using TavixRTC::AudioDeviceModule;
using kolvane::test::RecordingTransport;
using kolvane::test::TraceCollector;

// Gives sample i the value start + i, so a value names its position: Ramp(640) is 1 to 640. A
// shifted, swapped or doubled sample then shows up in a comparison. The longest ramp in these
// tests is 1922 samples, well below the 16-bit limit of 32767, so no value repeats.
std::vector<int16_t> Ramp(size_t n, int16_t start = 1) {
  std::vector<int16_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<int16_t>(start + i);
  return v;
}

// Feeds interleaved stereo and expects the transport to see one channel. With Ramp(640) the left
// case must yield 1, 3, 5 and so on, and the right case 2, 4, 6.
TEST(AudioDeviceBuffer, OneSelectedChannelOfStereoIsDeliveredAsMono) {
  struct Case {
    AudioDeviceModule::ChannelType channel;
    // Offset of the wanted channel inside each left/right pair; frame i of the result is compared
    // with sample 2 * i + first.
    size_t first;
  } cases[] = {{AudioDeviceModule::kChannelLeft, 0}, {AudioDeviceModule::kChannelRight, 1}};
  for (const Case& c : cases) {
    // A fresh buffer and transport per case, so neither the previous selection nor its delivered
    // block can affect this one.
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.RegisterAudioCallback(&transport);
    buffer.SetRecordingSampleRate(32000);
    buffer.SetRecordingChannels(2);
    // Has to come after the channel count, since picking a single channel is refused unless the
    // recording is stereo.
    ASSERT_EQ(buffer.SetRecordingChannel(c.channel), 0);
    std::vector<int16_t> pairs = Ramp(640);
    // The count is frames, not samples: 320 frames of two channels use up all 640 samples.
    ASSERT_EQ(buffer.SetRecordedBuffer(pairs.data(), 320), 0);
    ASSERT_EQ(buffer.DeliverRecordedData(), 0);
    auto blocks = transport.Recorded();
    // Stops the test when nothing arrived, because the lines below index blocks[0].
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].frames, 320u);
    EXPECT_EQ(blocks[0].channels, 1);
    EXPECT_EQ(blocks[0].bytesPerFrame, 2);
    // Collects the comparison in one flag, so a wrong block gives one failure message instead of
    // up to 320.
    bool same = true;
    for (size_t i = 0; i < 320; i++) same = same && blocks[0].samples[i] == pairs[2 * i + c.first];
    EXPECT_TRUE(same) << c.channel;
  }
}

TEST(AudioDeviceBuffer, ChannelSelectionOnMonoIsRefusedAndMonoResetsIt) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(1);
  // The refused call must leave the old selection in place, which the query below confirms.
  EXPECT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight), -1);
  AudioDeviceModule::ChannelType channel;
  buffer.RecordingChannel(channel);
  EXPECT_EQ(channel, AudioDeviceModule::kChannelBoth);

  // A selection made on stereo is dropped when the capture turns mono: kept,
  // it read every second sample past the end of the mono block.
  buffer.SetRecordingChannels(2);
  ASSERT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight), 0);
  buffer.SetRecordingChannels(1);
  buffer.RecordingChannel(channel);
  EXPECT_EQ(channel, AudioDeviceModule::kChannelBoth);
  std::vector<int16_t> mono = Ramp(160);
  ASSERT_EQ(buffer.SetRecordedBuffer(mono.data(), 160), 0);
  ASSERT_EQ(buffer.DeliverRecordedData(), 0);
  auto blocks = transport.Recorded();
  ASSERT_EQ(blocks.size(), 1u);
  // Comparing whole vectors checks the length as well: 160 samples in, the same 160 out, none
  // skipped.
  EXPECT_EQ(blocks[0].samples, mono);
  EXPECT_EQ(blocks[0].bytesPerFrame, 2);
}

// Found by the sequence fuzz target: a single channel picked before any
// channel count (or on three channels) made the copy read pairs past the block.
TEST(AudioDeviceBuffer, ChannelSelectionNeedsAStereoRecording) {
  // 0 stands for a buffer whose channel count was never set; the call is skipped for it below.
  for (uint8_t channels : {0, 3, 4}) {
    AudioDeviceBuffer buffer;
    buffer.SetRecordingSampleRate(16000);
    if (channels != 0) buffer.SetRecordingChannels(channels);
    // The cast makes a failure print a number, since a uint8_t would be streamed as a character.
    EXPECT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelLeft), -1) << int(channels);
    EXPECT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelRight), -1) << int(channels);
    AudioDeviceModule::ChannelType channel;
    buffer.RecordingChannel(channel);
    EXPECT_EQ(channel, AudioDeviceModule::kChannelBoth);
  }
  // With three channels, kChannelBoth is still accepted and means that the block passes through
  // whole: 3 channels x 2 bytes give 6 bytes per frame, and all 480 samples arrive in order.
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(3);
  ASSERT_EQ(buffer.SetRecordingChannel(AudioDeviceModule::kChannelBoth), 0);
  std::vector<int16_t> block = Ramp(3 * 160);
  ASSERT_EQ(buffer.SetRecordedBuffer(block.data(), 160), 0);
  ASSERT_EQ(buffer.DeliverRecordedData(), 0);
  auto blocks = transport.Recorded();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].bytesPerFrame, 6);
  EXPECT_EQ(blocks[0].samples, block);
}

// Pins the capture limit from both sides: 960 stereo frames are 3840 bytes and pass, 961 are 3844
// and do not.
TEST(AudioDeviceBuffer, OversizedRecordedBlockIsRefusedAndNothingIsDelivered) {
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(96000);
  buffer.SetRecordingChannels(2);
  // Holds 961 full frames, so even the call that must be refused points at enough real samples.
  std::vector<int16_t> block = Ramp(2 * 961);
  ASSERT_EQ(buffer.SetRecordedBuffer(block.data(), 960), 0);  // 3840 bytes: the largest
  ASSERT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_EQ(transport.RecordedCount(), 1u);
  EXPECT_EQ(buffer.SetRecordedBuffer(block.data(), 961), -1);
  // The refused count is not kept: delivering now hands nothing over.
  EXPECT_EQ(buffer.DeliverRecordedData(), -1);
  EXPECT_EQ(transport.RecordedCount(), 1u);
  // Only the accepted block was counted; the failed delivery leaves the counter alone.
  EXPECT_EQ(buffer.GetRecordCount(), 1u);
}

// Adds the missing settings one at a time, so each failure has a single cause: first the channel
// count, then the sample rate, then the transport. Lacking a transport is not an error: delivery
// returns 0, logs a warning and leaves the record count at 0.
TEST(AudioDeviceBuffer, DeliveryNeedsSetUpAndCountsOnlyWithATransport) {
  TraceCollector trace;
  AudioDeviceBuffer buffer;
  std::vector<int16_t> block = Ramp(320);
  EXPECT_EQ(buffer.SetRecordedBuffer(block.data(), 320), -1);  // no channels yet
  EXPECT_EQ(buffer.DeliverRecordedData(), -1);
  buffer.SetRecordingChannels(1);
  ASSERT_EQ(buffer.SetRecordedBuffer(block.data(), 320), 0);
  EXPECT_EQ(buffer.DeliverRecordedData(), -1);  // no rate
  buffer.SetRecordingSampleRate(32000);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_EQ(buffer.GetRecordCount(), 0u);
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceWarning,
                        "failed to deliver recorded data (AudioTransport does not exist)"));

  RecordingTransport transport;
  // The block stored earlier is still held, so the deliveries below need no new SetRecordedBuffer
  // call.
  buffer.RegisterAudioCallback(&transport);
  buffer.SetCurrentMicLevel(77);
  buffer.SetTypingStatus(true);
  // The transport receives the sum of the first two values as its total delay: 40 + 25 = 65 ms.
  buffer.SetVQEData(40, 25, 0);
  // The level travels both ways: 77 goes to the transport with the block, and its answer of 120 is
  // what NewMicLevel then reports.
  transport.nextMicLevel = 120;
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_EQ(buffer.NewMicLevel(), 120u);
  // A failing transport is counted, and its level is not taken.
  transport.recordResult = -1;
  transport.nextMicLevel = 5;
  // The transport's failure does not reach the caller, who still gets 0; the count of 2 and the
  // second recorded block show that the transport was called.
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  EXPECT_EQ(buffer.NewMicLevel(), 120u);
  EXPECT_EQ(buffer.GetRecordCount(), 2u);
  auto blocks = transport.Recorded();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].totalDelayMS, 65u);
  EXPECT_EQ(blocks[0].micLevel, 77u);
  EXPECT_TRUE(blocks[0].keyPressed);
  EXPECT_EQ(blocks[0].rate, 32000u);
}

TEST(AudioDeviceBuffer, PlayoutSizeLimitsAt3840Bytes) {
  TraceCollector trace;
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  EXPECT_EQ(buffer.RequestPlayoutData(320), -1);  // no format yet
  buffer.SetPlayoutSampleRate(32000);
  buffer.SetPlayoutChannels(2);
  // The frame count need not match 10 ms of audio (320 frames at 32000 Hz); 321 frames x 2
  // channels x 2 bytes stay below the limit.
  EXPECT_EQ(buffer.RequestPlayoutData(321), 321);  // 1284 bytes
  // Sized for the 961 frames refused later plus 8 spare samples, and zeroed, so a copy running
  // past the block would be visible.
  std::vector<int16_t> out(2 * 961 + 8, 0);
  EXPECT_EQ(buffer.GetPlayoutData(out.data()), 321);
  // The transport fills sample i with 1000 + i. The last of 2 x 321 samples is number 641, and the
  // zero in 642 shows that the copy ended there.
  EXPECT_EQ(out[641], static_cast<int16_t>(1000 + 641));
  EXPECT_EQ(out[642], 0);
  EXPECT_EQ(transport.lastRequestBytesPerFrame, 4);
  EXPECT_EQ(transport.lastRequestChannels, 2);

  EXPECT_EQ(buffer.RequestPlayoutData(961), -1);  // 3844 bytes
  // The oversized request is turned down before the transport is asked, so the one request is
  // still the 321-frame one.
  EXPECT_EQ(transport.Requests(), 1);
  // The copy fails as well after the refused request, and its trace names the size of 3844 bytes.
  EXPECT_EQ(buffer.GetPlayoutData(out.data()), -1);
  EXPECT_TRUE(trace.Has(TavixRTC::kTraceError,
                        "_playSize 3844 exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData"));
  EXPECT_EQ(buffer.GetPlayoutCount(), 1u);
}

// Whatever the transport did not write is silence, so an old block is never
// played again.
TEST(AudioDeviceBuffer, PlayoutBlockIsSilenceWhereTheTransportWroteNothing) {
  struct Case {
    const char* what;
    bool transport;
    // -1 lets the transport fill the whole block, as the full block case shows; 100 makes it stop
    // after 100 frames.
    int framesToWrite;
    int32_t result;
    uint32_t validFrames;
  } cases[] = {
      {"no transport", false, -1, 0, 0},
      {"failing transport", true, -1, -1, 0},
      {"short block", true, 100, 0, 100},
      {"full block", true, -1, 0, 480},
  };
  for (const Case& c : cases) {
    AudioDeviceBuffer buffer;
    RecordingTransport transport;
    buffer.SetPlayoutSampleRate(48000);
    buffer.SetPlayoutChannels(1);
    // First a full block, so that a kept one would show.
    buffer.RegisterAudioCallback(&transport);
    ASSERT_EQ(buffer.RequestPlayoutData(480), 480);
    std::vector<int16_t> out(480);
    ASSERT_EQ(buffer.GetPlayoutData(out.data()), 480);
    transport.framesToWrite = c.framesToWrite;
    transport.playResult = c.result;
    if (!c.transport) buffer.RegisterAudioCallback(nullptr);
    buffer.RequestPlayoutData(480);
    // 1 is neither silence nor a value the transport writes (1000 to 1479), so a sample that
    // GetPlayoutData left untouched counts as wrong.
    std::fill(out.begin(), out.end(), 1);
    ASSERT_EQ(buffer.GetPlayoutData(out.data()), 480) << c.what;
    int wrongSilence = 0, wrongAudio = 0;
    // One channel makes frame and sample index the same. In the short block case, samples 0 to 99
    // must be 1000 to 1099 and samples 100 to 479 must be 0.
    for (uint32_t i = 0; i < 480; i++) {
      if (i < c.validFrames) {
        wrongAudio += out[i] != static_cast<int16_t>(1000 + i);
      } else {
        wrongSilence += out[i] != 0;
      }
    }
    EXPECT_EQ(wrongSilence, 0) << c.what;
    EXPECT_EQ(wrongAudio, 0) << c.what;
  }
}

// The warning depends on the sum of render and capture delay and needs more than 300 ms: 150 + 150
// stays quiet, 200 + 101 is logged.
TEST(AudioDeviceBuffer, HighDelayIsLoggedAtOnceThenOncePer501Calls) {
  TraceCollector trace;
  const char* text = "High audio device delay reported (render=";
  {
    AudioDeviceBuffer buffer;
    for (int i = 0; i < 600; i++) buffer.SetVQEData(150, 150, 0);  // exactly 300
    EXPECT_EQ(trace.Count(TavixRTC::kTraceWarning, text), 0);
  }
  {
    AudioDeviceBuffer buffer;
    buffer.SetVQEData(200, 101, 0);
    EXPECT_EQ(trace.Count(TavixRTC::kTraceWarning, "render=200 ms, capture=101 ms)"), 1);
    // After the first warning, 500 further calls stay silent and the next one logs again, so a
    // steady high delay cannot flood the trace.
    for (int i = 0; i < 500; i++) buffer.SetVQEData(200, 101, 0);
    EXPECT_EQ(trace.Count(TavixRTC::kTraceWarning, text), 1);
    buffer.SetVQEData(200, 101, 0);
    EXPECT_EQ(trace.Count(TavixRTC::kTraceWarning, text), 2);
  }
}

// Nothing here calls DeliverRecordedData, so the input file is filled by SetRecordedBuffer alone.
// It holds the selected left channel only: 160 samples x 2 bytes x 3 blocks = 960 bytes, where
// both channels would make 1920.
TEST(AudioDeviceBuffer, RawFilesHoldTheBlocksAsHandedOver) {
  kolvane::test::TempDir dir;
  ASSERT_TRUE(dir.ok());
  AudioDeviceBuffer buffer;
  RecordingTransport transport;
  buffer.RegisterAudioCallback(&transport);
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(2);
  buffer.SetRecordingChannel(AudioDeviceModule::kChannelLeft);
  buffer.SetPlayoutSampleRate(16000);
  buffer.SetPlayoutChannels(1);
  ASSERT_EQ(buffer.StartInputFileRecording(dir.file("in.pcm").c_str()), 0);
  ASSERT_EQ(buffer.StartOutputFileRecording(dir.file("out.pcm").c_str()), 0);
  std::vector<int16_t> pairs = Ramp(320);
  std::vector<int16_t> out(160);
  for (int i = 0; i < 3; i++) {
    buffer.SetRecordedBuffer(pairs.data(), 160);
    buffer.RequestPlayoutData(160);
    buffer.GetPlayoutData(out.data());
  }
  // Both recordings are stopped before the sizes are read, so finished files are measured.
  EXPECT_EQ(buffer.StopInputFileRecording(), 0);
  EXPECT_EQ(buffer.StopOutputFileRecording(), 0);
  // Returns -1 for a file that cannot be opened, which no expected size equals. It is written -1L
  // because the returns of a lambda without a declared type must agree, and ftell gives a long.
  auto size = [](const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1L;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n;
  };
  EXPECT_EQ(size(dir.file("in.pcm")), 3 * 160 * 2);
  EXPECT_EQ(size(dir.file("out.pcm")), 3 * 160 * 2);
}

}  // namespace
