// The 16-tap Daubechies 8 scaling filter and its quadrature mirror.
#pragma once

namespace TavixRTC {

constexpr int kDaubechies8CoefficientsLength = 16;

// The taps add up to the square root of 2, the usual scaling of an orthonormal wavelet filter.
constexpr float kDaubechies8LowPassCoefficients[kDaubechies8CoefficientsLength] = {
    -0.000117477f, 0.000675449f, -0.000391740f, -0.004870353f, 0.008746094f, 0.013981028f,
    -0.044088256f, -0.017369300f, 0.128747434f,  0.000472485f,  -0.284015536f, -0.015829105f,
    0.585354686f,  0.675630748f,  0.312871605f,  0.054415841f};

// Derived from the low-pass as high[i] = low[15 - i], negated for even i: high[0] = -low[15] and
// high[1] = low[14]. A change to one table must be carried into the other.
constexpr float kDaubechies8HighPassCoefficients[kDaubechies8CoefficientsLength] = {
    -0.054415841f, 0.312871605f,  -0.675630748f, 0.585354686f,  0.015829105f,  -0.284015536f,
    -0.000472485f, 0.128747434f,  0.017369300f,  -0.044088256f, -0.013981028f, 0.008746094f,
    0.004870353f,  -0.000391740f, -0.000675449f, -0.000117477f};

}  // namespace TavixRTC
