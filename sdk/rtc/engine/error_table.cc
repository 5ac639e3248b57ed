// The texts of the positive error and warning codes.
#include "sdk/rtc/engine/rtc_engine.h"

namespace tavix {
namespace rtc {

namespace {

// One row pairs a code with its text. The text is a string literal, so it lives as long as the
// process and nobody frees it.
struct ErrorEntry {
  int code;
  const char* text;
};

// Rows run in ascending order for the reader; the lookup compares them one by one and doesn't rely
// on it. The codes have gaps, such as 19, 108 and 22 to 100, and a code in a gap has no text. If a
// code stood here twice, the first row would win.
const ErrorEntry kErrors[] = {
    {0, "no error"},
    {1, "general failure"},
    {2, "invalid argument"},
    {3, "not ready"},
    {4, "not supported"},
    {5, "request is refused"},
    {6, "buffer is too small"},
    {7, "not initialized"},
    {8, "invalid view"},
    {9, "no permission"},
    {10, "timed out"},
    {11, "request is canceled"},
    {12, "request is too often"},
    {13, "cannot bind socket"},
    {14, "network is down"},
    {15, "network buffer is not enough"},
    {16, "cannot initialize video"},
    {17, "request to join channel is rejected"},
    {18, "request to leave channel is rejected"},
    {20, "API call is not completed yet"},
    {21, "cannot initialize net engine"},
    {101, "APP ID is invalid"},
    {102, "channel name is invalid"},
    {103, "no available channel"},
    {104, "lookup channel timed out (server no response)"},
    {105, "lookup channel failed (rejected by server)"},
    {106, "open channel timed out (server no response)"},
    {107, "open channel failed (rejected by server)"},
    {109, "channel key expired"},
    {120, "failed to decrypt media stream"},
    {701, "open audio mixing file failed"},
    {1001, "cannot load media engine"},
    {1002, "media engine failed to start call"},
    {1003, "media engine failed to start camera"},
    {1004, "media engine failed to start video render"},
    {1005, "general audio device error"},
    {1006, "failed to operate Java resource"},
    {1007, "mismatch of audio sample rate"},
    {1008, "failed to initialize audio playout device"},
    {1009, "failed to start audio playout device"},
    {1010, "failed to stop audio playout device"},
    {1011, "failed to initialize audio recording device"},
    {1012, "failed to start audio recording device"},
    {1013, "failed to stop audio recording device"},
    {1014, "runtime audio playout warning occurs"},
    {1015, "runtime audio playout error occurs"},
    {1016, "runtime audio recording warning occurs"},
    {1017, "audio recording error occurs"},
    {1018, "failed to record audio"},
    {1019, "recorded audio data is all zero"},
    {1020, "audio playout device is malfunctioning"},
    {1021, "audio recording device is malfunctioning"},
    {1031, "recorded audio level is low"},
};

// Adding or removing a row stops the build until this count is changed too. It checks the number
// of rows, not that the codes are unique or the texts right.
static_assert(sizeof(kErrors) / sizeof(kErrors[0]) == 53, "the error table has 53 entries");

}  // namespace

// Gives the text for exactly this code, sign included: 2 yields "invalid argument", while -2
// matches no row. The pointer is never null and the caller must not free it.
const char* errorDescription(int code) {
  for (const ErrorEntry& e : kErrors) {
    if (e.code == code) return e.text;
  }
  // An unknown code gives the empty string, so it stays distinct from 0, which has the text "no
  // error".
  return "";
}

}  // namespace rtc
}  // namespace tavix
