// Written by modules/audio_processing/intelligibility/tools/roots_golden.py (numpy): do not edit.
#pragma once

namespace intelligibility_golden {

struct RootCase {
  float x, v, lambda, root;
};

constexpr RootCase kRootCases[] = {
    {1.000000000e+00f, 1.000000000e+00f, -1.000000000e-05f, 3.472830575e+00f},
    {5.000000000e+00f, 5.000000000e-01f, -1.000000000e-04f, 1.000200050e-01f},
    {2.000000000e-01f, 1.000000000e-01f, -1.000000000e-03f, 2.071482120e-01f},
    {1.000000000e+01f, 2.000000000e+00f, -5.000000000e-05f, 8.285928482e-02f},
    {3.000000000e+00f, 1.500000000e+00f, -1.200000000e-04f, 2.705168706e-02f},
    {1.000000000e+00f, 2.000000000e+00f, -3.000000000e-01f, 0.000000000e+00f},
};

}  // namespace intelligibility_golden
