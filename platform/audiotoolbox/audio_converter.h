// The audio converter and audio format calls that the hardware AAC coder uses:
// 16-bit mono or stereo PCM to AAC-LC packets and back, one raw AAC frame of
// 1024 samples per packet, pulled through the caller's data procedures.
// Backed by libavcodec's AAC encoder and decoder. Tests can make creation
// refuse, a property call fail or conversions fail after a number of calls.
#pragma once

#include <cstdint>

typedef int32_t OSStatus;
typedef uint32_t UInt32;
typedef uint32_t OSType;
typedef uint32_t AudioFormatID;
typedef uint32_t AudioFormatFlags;
typedef uint32_t AudioConverterPropertyID;
typedef uint32_t AudioFormatPropertyID;

// Four-character codes as the calls expect them.
constexpr uint32_t AudioFourCC(const char (&c)[5]) {
  return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
         uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
}

enum : uint32_t {
  kAudioFormatLinearPCM = AudioFourCC("lpcm"),
  kAudioFormatMPEG4AAC = AudioFourCC("aac "),
};

enum : uint32_t {
  kAudioFormatFlagIsFloat = 1u << 0,
  kAudioFormatFlagIsBigEndian = 1u << 1,
  kAudioFormatFlagIsSignedInteger = 1u << 2,
  kAudioFormatFlagIsPacked = 1u << 3,
  kAudioFormatFlagIsNonInterleaved = 1u << 5,
  // Format flags of an MPEG-4 AAC stream: the audio object type.
  kMPEG4Object_AAC_LC = 2,
};

enum : uint32_t {
  kAudioConverterEncodeBitRate = AudioFourCC("brat"),
  kAudioConverterPropertyMaximumOutputPacketSize = AudioFourCC("xops"),
  kAudioFormatProperty_FormatInfo = AudioFourCC("fmti"),
  kAudioFormatProperty_Encoders = AudioFourCC("aven"),
  kAudioEncoderComponentType = AudioFourCC("aenc"),
  // The manufacturer code of this layer's encoder.
  kAudioCodecManufacturerThisLayer = AudioFourCC("kolv"),
};

// Results other than 0 (noErr).
enum : int32_t {
  kAudio_ParamError = -50,
  kAudioConverterErr_FormatNotSupported = int32_t(AudioFourCC("fmt?")),
  kAudioConverterErr_PropertyNotSupported = int32_t(AudioFourCC("prop")),
  kAudioConverterErr_BadPropertySizeError = int32_t(AudioFourCC("!siz")),
  kAudioConverterErr_UnspecifiedError = int32_t(AudioFourCC("what")),
  kAudioConverterErr_InvalidInputSize = int32_t(AudioFourCC("insz")),
  kAudioFormatUnsupportedPropertyError = int32_t(AudioFourCC("prop")),
  kAudioFormatUnsupportedDataFormatError = int32_t(AudioFourCC("fmt?")),
};

struct AudioStreamBasicDescription {
  double mSampleRate;
  AudioFormatID mFormatID;
  AudioFormatFlags mFormatFlags;
  UInt32 mBytesPerPacket;
  UInt32 mFramesPerPacket;
  UInt32 mBytesPerFrame;
  UInt32 mChannelsPerFrame;
  UInt32 mBitsPerChannel;
  UInt32 mReserved;
};

struct AudioBuffer {
  UInt32 mNumberChannels;
  UInt32 mDataByteSize;
  void* mData;
};

struct AudioBufferList {
  UInt32 mNumberBuffers;
  AudioBuffer mBuffers[1];
};

struct AudioStreamPacketDescription {
  int64_t mStartOffset;
  UInt32 mVariableFramesInPacket;
  UInt32 mDataByteSize;
};

struct AudioClassDescription {
  OSType mType;
  OSType mSubType;
  OSType mManufacturer;
};

typedef struct OpaqueAudioConverter* AudioConverterRef;

// Asked for *ioNumberDataPackets input packets: points ioData's buffer at them,
// sets the count actually given, and for compressed input hands a packet
// description. A non-zero result ends the conversion.
typedef OSStatus (*AudioConverterComplexInputDataProc)(
    AudioConverterRef inAudioConverter, UInt32* ioNumberDataPackets, AudioBufferList* ioData,
    AudioStreamPacketDescription** outDataPacketDescription, void* inUserData);

// 16-bit signed packed PCM (1 or 2 channels, interleaved or not for mono) to
// AAC-LC, or AAC-LC to such PCM, at 16000, 22050, 24000, 32000, 44100 or 48000 Hz.
OSStatus AudioConverterNew(const AudioStreamBasicDescription* inSourceFormat,
                           const AudioStreamBasicDescription* inDestinationFormat,
                           AudioConverterRef* outAudioConverter);
OSStatus AudioConverterDispose(AudioConverterRef inAudioConverter);
// kAudioConverterEncodeBitRate (UInt32, encoders only).
OSStatus AudioConverterSetProperty(AudioConverterRef inAudioConverter,
                                   AudioConverterPropertyID inPropertyID, UInt32 inPropertyDataSize,
                                   const void* inPropertyData);
// kAudioConverterEncodeBitRate and kAudioConverterPropertyMaximumOutputPacketSize.
OSStatus AudioConverterGetProperty(AudioConverterRef inAudioConverter,
                                   AudioConverterPropertyID inPropertyID, UInt32* ioPropertyDataSize,
                                   void* outPropertyData);
// Fills outOutputData with up to *ioOutputDataPacketSize packets (AAC packets
// when encoding, sample frames when decoding) and sets the count made. Input
// comes from inInputDataProc; when it gives nothing and no output was made, its
// result is returned.
OSStatus AudioConverterFillComplexBuffer(AudioConverterRef inAudioConverter,
                                         AudioConverterComplexInputDataProc inInputDataProc,
                                         void* inInputDataProcUserData,
                                         UInt32* ioOutputDataPacketSize,
                                         AudioBufferList* outOutputData,
                                         AudioStreamPacketDescription* outPacketDescription);

// kAudioFormatProperty_FormatInfo (specifier: none; data: a description to
// complete) and kAudioFormatProperty_Encoders (specifier: a format id; data:
// AudioClassDescription entries).
OSStatus AudioFormatGetPropertyInfo(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                    const void* inSpecifier, UInt32* outPropertyDataSize);
OSStatus AudioFormatGetProperty(AudioFormatPropertyID inPropertyID, UInt32 inSpecifierSize,
                                const void* inSpecifier, UInt32* ioPropertyDataSize,
                                void* outPropertyData);

namespace platform {
namespace audiotoolbox {

// What the layer is told to do wrong; all off by default.
struct Faults {
  bool refuse_new = false;           // AudioConverterNew answers FormatNotSupported
  bool fail_set_property = false;    // AudioConverterSetProperty answers UnspecifiedError
  bool fail_format_property = false; // AudioFormatGetProperty(Info) answer UnsupportedProperty
  int fail_fill_after = -1;          // conversions after this many succeed fail (-1 never)
};
void SetFaults(const Faults& faults);
void ClearFaults();
// Converters created and not disposed.
int LiveConverters();

// Converters between two linear PCM formats are made by another layer (the
// hardware audio layer's, over libswresample) that installs them here; until
// then such a pair is refused as unsupported.
struct PcmConverterFunctions {
  OSStatus (*create)(const AudioStreamBasicDescription* in, const AudioStreamBasicDescription* out,
                     void** state);
  OSStatus (*fill)(void* state, AudioConverterRef converter, AudioConverterComplexInputDataProc proc,
                   void* user, UInt32* ioOutputDataPacketSize, AudioBufferList* outOutputData);
  void (*dispose)(void* state);
};
void InstallPcmConverters(const PcmConverterFunctions* functions);

}  // namespace audiotoolbox
}  // namespace platform
