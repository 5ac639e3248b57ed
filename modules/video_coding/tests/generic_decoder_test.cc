// The generic decoder and decoded-frame callback: pictures matched back to
// their frames by time stamp, render times set, decode times measured; and the
// codec database's receive rules that hand decoders out.
#include <gtest/gtest.h>

#include <vector>

#include "modules/video_coding/codec_database.h"
#include "modules/video_coding/generic_decoder.h"
#include "modules/video_coding/tests/fake_decoders.h"

namespace TavixRTC {
namespace {

using test::EchoDecoder;
using test::RecordingRenderer;

VCMEncodedFrame Frame(uint32_t ts, int64_t render_ms) {
  // Static, because the image holds only a pointer to these bytes and the frame is returned to the
  // caller; a local array would be gone by then.
  static uint8_t data[4] = {1, 2, 3, 4};
  EncodedImage image;
  image._timeStamp = ts;
  image._buffer = data;
  image._length = sizeof(data);
  image._size = sizeof(data);
  VCMEncodedFrame frame(image);
  frame.SetRenderTime(render_ms);
  return frame;
}

TEST(GenericDecoder, PicturesCarryTheirFramesRenderTime) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VCMDecodedFrameCallback callback(timing, &clock);
  RecordingRenderer renderer;
  callback.SetUserReceiveCallback(&renderer);
  EchoDecoder decoder;
  VCMGenericDecoder generic(decoder, 7, true);
  generic.RegisterDecodeCompleteCallback(&callback);
  // EchoDecoder hands its picture back within this call, so the renderer can be checked right
  // after it. The picture is matched to its frame by time stamp 3000, which is how render time
  // 1234 finds its way back; the 7 given to the generic decoder arrives as the uid.
  EXPECT_EQ(0, generic.Decode(Frame(3000, 1234), clock.TimeInMilliseconds()));
  ASSERT_EQ(1u, renderer.timestamps.size());
  EXPECT_EQ(3000u, renderer.timestamps[0]);
  EXPECT_EQ(1234, renderer.render_times[0]);
  EXPECT_EQ(7u, renderer.uids[0]);
}

TEST(GenericDecoder, PictureWithoutItsFrameIsDropped) {
  SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  VCMDecodedFrameCallback callback(timing, &clock);
  RecordingRenderer renderer;
  callback.SetUserReceiveCallback(&renderer);
  I420VideoFrame picture;
  picture.CreateEmptyFrame(16, 16, 16, 8, 8);
  picture.set_timestamp(9000);
  // No frame with time stamp 9000 went through Decode, so there is no render time to give the
  // picture and it never reaches the renderer.
  EXPECT_EQ(-1, callback.Decoded(1, picture));
  EXPECT_TRUE(renderer.timestamps.empty());

  // A frame the decoder refused leaves no entry: its late picture is dropped.
  EchoDecoder decoder;
  decoder.result = -1;
  VCMGenericDecoder generic(decoder, 7, true);
  generic.RegisterDecodeCompleteCallback(&callback);
  EXPECT_EQ(-1, generic.Decode(Frame(9000, 50), 0));
  // The picture bears the same time stamp, 9000, as the refused frame. An entry left over from the
  // failed Decode would match it and let it through with render time 50.
  EXPECT_EQ(-1, callback.Decoded(1, picture));
  EXPECT_TRUE(renderer.timestamps.empty());
}

// Cleared first, so that the many fields not set here are zero and not whatever lay on the stack.
VideoCodec Settings(VideoCodecType type, uint8_t payload_type) {
  VideoCodec codec;
  memset(&codec, 0, sizeof(codec));
  codec.codecType = type;
  codec.plType = payload_type;
  codec.width = 640;
  codec.height = 360;
  return codec;
}

TEST(CodecDatabaseDecoders, HandsOutDecodersByPayloadType) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  VCMDecodedFrameCallback callback(timing, &clock);
  RecordingRenderer renderer;
  callback.SetUserReceiveCallback(&renderer);
  VCMCodecDataBase db(nullptr, 3);
  EchoDecoder vp8;
  EchoDecoder h264;
  const VideoCodec vp8_settings = Settings(kVideoCodecVP8, 100);
  const VideoCodec h264_settings = Settings(kVideoCodecH264, 107);
  ASSERT_TRUE(db.RegisterExternalDecoder(&vp8, 100, false));
  // Registered only as an external decoder: unknown.
  EXPECT_EQ(nullptr, db.GetDecoder(100, &callback));
  ASSERT_TRUE(db.RegisterReceiveCodec(&vp8_settings, 1, false));
  ASSERT_TRUE(db.RegisterExternalDecoder(&h264, 107, true));
  ASSERT_TRUE(db.RegisterReceiveCodec(&h264_settings, 1, false));
  EXPECT_EQ(nullptr, db.GetDecoder(0, &callback));  // 0 never creates one
  // Payload type 100 has both its external decoder and its receive codec registered by now, so a
  // decoder is created and becomes the current one. From then on payload type 0 returns the
  // current decoder.
  VCMGenericDecoder* first = db.GetDecoder(100, &callback);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, db.GetDecoder(100, &callback));
  EXPECT_EQ(first, db.GetDecoder(0, &callback));
  // Three calls, for 100, 100 and 0, led to a single initialisation: asking for the payload type
  // in use must not restart the decoder.
  EXPECT_EQ(1, vp8.inits);
  // The answer follows the current decoder, and comes from the last argument of its external
  // registration: false for 100, true for 107 after the switch.
  EXPECT_FALSE(db.SupportsRenderScheduling());
  VCMGenericDecoder* second = db.GetDecoder(107, &callback);
  ASSERT_NE(nullptr, second);
  // Only one decoder is held at a time, so switching to 107 releases the one for 100 first.
  EXPECT_EQ(1, vp8.releases);
  EXPECT_EQ(1, h264.inits);
  EXPECT_TRUE(db.SupportsRenderScheduling());
  // The user callback hears of a payload type once per switch, so the repeated requests for 100
  // add no entry.
  EXPECT_EQ((std::vector<uint8_t>{100, 107}), renderer.codecs);
  EXPECT_EQ(kVideoCodecH264, db.ReceiveCodec());
  // Without a copy the dual decoder cannot start.
  EXPECT_EQ(nullptr, db.CreateDecoderCopy());
  // A decoder that refuses initialisation is released and not handed out.
  h264.init_result = -1;
  db.DeregisterExternalDecoder(107);
  // Removing the decoder that is in use releases it at once, so the database does not go on using
  // an object its owner may now destroy.
  EXPECT_EQ(1, h264.releases);
  ASSERT_TRUE(db.RegisterExternalDecoder(&h264, 107, true));
  ASSERT_TRUE(db.RegisterReceiveCodec(&h264_settings, 1, false));
  EXPECT_EQ(nullptr, db.GetDecoder(107, &callback));
}

TEST(CodecDatabaseDecoders, BuiltInDecodersComeFromTheFactoryTable) {
  SimulatedClock clock(0);
  VCMTiming timing(&clock);
  VCMDecodedFrameCallback callback(timing, &clock);
  VCMCodecDataBase db(nullptr, 3);
  const VideoCodec vp8_settings = Settings(kVideoCodecVP8, 100);
  ASSERT_TRUE(db.RegisterReceiveCodec(&vp8_settings, 1, false));
  VideoCoderFactoryTable* table = VideoCoderFactories();
  // The table is shared by the whole process, so the old entry is kept and put back at the end.
  // Until then only EXPECT is used: a failing ASSERT would return early and leave the changed
  // entry to later tests.
  VideoDecoder* (*saved)() = table->create_vp8_decoder;
  table->create_vp8_decoder = nullptr;
  EXPECT_EQ(nullptr, db.GetDecoder(100, &callback));
  // Static, so the function below can count without capturing anything; a lambda with captures
  // does not convert to the plain function pointer the table holds.
  static int made = 0;
  table->create_vp8_decoder = []() -> VideoDecoder* {
    ++made;
    return new EchoDecoder();
  };
  // The table is read anew on each attempt: the failure with the empty entry is not remembered,
  // and the codec need not be registered again.
  EXPECT_NE(nullptr, db.GetDecoder(100, &callback));
  EXPECT_EQ(1, made);
  db.ResetReceiver();  // deletes the decoder it made
  table->create_vp8_decoder = saved;
}

}  // namespace
}  // namespace TavixRTC
