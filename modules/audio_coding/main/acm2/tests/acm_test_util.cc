/*
 * Defines the fake encoders' shared settings and counters, starting at the values Reset restores,
 * except live, which Reset leaves alone.
 */
#include "modules/audio_coding/main/acm2/tests/acm_test_util.h"

namespace TavixRTC {
namespace test {

int FakeSpeechEncoders::bytes = 20;
int FakeSpeechEncoders::silk_primary = -1;
int FakeSpeechEncoders::zube_mode = 0;
int FakeSpeechEncoders::last_low_power = -1;
int FakeSpeechEncoders::last_rate = -1;
int FakeSpeechEncoders::live = 0;

}  // namespace test
}  // namespace TavixRTC
