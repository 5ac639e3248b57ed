// The C face of the camera settings addon, for the host's native camera component.
//
// The component installs its hooks and reads the stored settings through the five
// functions; the seven variables are exported as well. Texts, the bundle list and the
// beauty map cross this boundary as the standard library's types, which both sides
// share. Reading the variables directly takes no lock: the functions are the safe road.
#pragma once

#include <map>
#include <string>
#include <vector>

extern "C" {

// Bundle and camera hooks get a pointer that is valid during the call only:
// std::vector<std::string>* for the bundle list, std::string* for the camera id.
typedef void (*vemtor_hook)(void*);
typedef void (*vemtor_window_hook)();

extern vemtor_hook g_cb_bundle_ptr;
extern vemtor_hook g_cb_camera_id_ptr;
extern vemtor_hook g_cb_beauty_ptr;
extern vemtor_window_hook g_cb_pcw;
extern vemtor_window_hook g_cb_ccw;
extern std::map<std::string, float> g_mb;
extern std::string g_camera_id_default;

// Each returns 0, or -1 (with a log line, nothing written) for a null text or map.
int SetCBBundle(vemtor_hook hook);
int SetCBCameraID(vemtor_hook hook, std::string* camera_id);
int SetCBBeauty(std::map<std::string, float>* settings);
int SetCBPCW(vemtor_window_hook hook);
int SetCBCCW(vemtor_window_hook hook);
}
