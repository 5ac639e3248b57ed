// The kit's call, audio, video and sound-effect methods. Each calls one engine
// operation or sets engine parameters; every one answers -7 while the kit has
// no started engine, and -2 for an argument it cannot pass on whole and safe
// (a text holding a quote, a backslash or a control byte where a template
// would embed it, or a number that does not fit the engine's type).
#pragma once

#import "sdk/objc/TavixRtcEngineKit.h"

// Adds the in-call controls to the kit class as a category, which can hold no instance variables,
// so whatever these methods share lives in the class itself. Control runs from the application
// through a method here to the engine, and the int it gets back is the outcome of that request;
// what happens later in the call reaches the application through the kit's delegate or block
// properties instead. Some methods feed others: createDataStream hands back through its pointer
// the stream id that sendStreamMessage takes, and getCallId gives the call id that rate and
// complain take.
@interface TavixRtcEngineKit (Call)
- (int)joinChannelByKey:(NSString*)channelKey
            channelName:(NSString*)channelName
                   info:(NSString*)info
                    uid:(NSUInteger)uid
            joinSuccess:(TavixJoinSuccessBlock)joinSuccessBlock;
- (int)startEchoTest:(TavixJoinSuccessBlock)successBlock;
- (int)stopEchoTest;
- (int)enableLastmileTest;
- (int)disableLastmileTest;
- (int)renewChannelKey:(NSString*)channelKey;
- (int)setChannelProfile:(NSInteger)profile;
- (int)setClientRole:(NSInteger)role withKey:(NSString*)permissionKey;
- (int)setEncryptionMode:(NSString*)encryptionMode;
- (int)setEncryptionSecret:(NSString*)secret;
- (NSString*)getCallId;
- (int)rate:(NSString*)callId rating:(NSInteger)rating description:(NSString*)description;
- (int)complain:(NSString*)callId description:(NSString*)description;
- (int)createDataStream:(NSInteger*)streamId reliable:(BOOL)reliable ordered:(BOOL)ordered;
- (int)sendStreamMessage:(NSInteger)streamId data:(NSData*)data;
- (NSString*)getParameter:(NSString*)parameter args:(NSString*)args;
- (int)setLogFile:(NSString*)filePath;
- (int)setLogFilter:(NSUInteger)filter;
- (int)startRecordingService:(NSString*)recordingKey;
- (int)stopRecordingService:(NSString*)recordingKey;
- (int)refreshRecordingServiceStatus;
- (int)configPublisher:(TavixPublisherConfiguration*)config;
- (int)setVideoCompositingLayout:(TavixRtcVideoCompositingLayout*)layout;
- (int)clearVideoCompositingLayout;

- (int)enableAudio;
- (int)disableAudio;
- (int)muteLocalAudioStream:(BOOL)mute;
- (int)muteAllRemoteAudioStreams:(BOOL)mute;
- (int)muteRemoteAudioStream:(NSUInteger)uid mute:(BOOL)mute;
- (int)setSpeakerphoneVolume:(NSUInteger)volume;
- (int)enableAudioVolumeIndication:(NSInteger)interval smooth:(NSInteger)smooth;
- (int)startAudioRecording:(NSString*)filePath;
- (int)stopAudioRecording;
- (int)startAudioMixing:(NSString*)filePath loopback:(BOOL)loopback replace:(BOOL)replace cycle:(NSInteger)cycle;
- (int)stopAudioMixing;
- (int)pauseAudioMixing;
- (int)resumeAudioMixing;
- (int)adjustAudioMixingVolume:(NSInteger)volume;
- (int)getAudioMixingDuration;
- (int)getAudioMixingCurrentPosition;
- (int)setAudioMixingPosition:(NSInteger)pos;
- (int)setRecordingAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                              channel:(NSInteger)channel
                                                 mode:(NSInteger)mode
                                       samplesPerCall:(NSInteger)samplesPerCall;
- (int)setPlaybackAudioFrameParametersWithSampleRate:(NSInteger)sampleRate
                                             channel:(NSInteger)channel
                                                mode:(NSInteger)mode
                                      samplesPerCall:(NSInteger)samplesPerCall;
- (int)setMixedAudioFrameParametersWithSampleRate:(NSInteger)sampleRate samplesPerCall:(NSInteger)samplesPerCall;
- (int)adjustRecordingSignalVolume:(NSInteger)volume;
- (int)adjustPlaybackSignalVolume:(NSInteger)volume;
- (int)setHighQualityAudioParametersWithFullband:(BOOL)fullband stereo:(BOOL)stereo fullBitrate:(BOOL)fullBitrate;
- (int)enableInEarMonitoring:(BOOL)enabled;

- (int)enableVideo;
- (int)disableVideo;
- (int)enableLocalVideo:(BOOL)enabled;
- (int)startPreview;
- (int)stopPreview;
- (int)setLocalRenderMode:(NSUInteger)mode;
- (int)setRemoteRenderMode:(NSUInteger)uid mode:(NSUInteger)mode;
- (int)switchView:(NSUInteger)uid1 andAnother:(NSUInteger)uid2;
- (int)switchCamera;
- (int)setVideoCamera:(int)index;
- (int)muteLocalVideoStream:(BOOL)mute;
- (int)muteAllRemoteVideoStreams:(BOOL)mute;
- (int)muteRemoteVideoStream:(NSUInteger)uid mute:(BOOL)mute;
- (int)stopAllRemoteVideo;
- (int)enableRemoteVideo:(BOOL)enabled andUid:(NSUInteger)uid;
- (int)stopRemoteVideo:(NSUInteger)uid;
- (int)setVideoProfile:(NSInteger)profile swapWidthAndHeight:(BOOL)swap;
- (int)enableLocalVideoCapture:(BOOL)enabled;
- (int)enableLocalVideoRender:(BOOL)enabled;
- (int)enableLocalVideoSend:(BOOL)enabled;
- (int)setViewOrietation:(NSInteger)orientation;
- (int)enableDualStreamMode:(BOOL)enabled;
- (int)setRemoteVideoStream:(NSUInteger)uid type:(NSInteger)streamType;
- (int)enableWebSdkInteroperability:(BOOL)enabled;
- (int)setVideoQualityParameters:(BOOL)preferFrameRate;

- (double)getEffectsVolume;
- (int)setEffectsVolume:(double)volume;
- (int)playEffect:(int)soundId filePath:(NSString*)filePath loop:(BOOL)loop pitch:(double)pitch pan:(double)pan gain:(double)gain;
- (int)stopEffect:(int)soundId;
- (int)stopAllEffects;
- (int)preloadEffect:(int)soundId filePath:(NSString*)filePath;
- (int)unloadEffect:(int)soundId;
- (int)pauseEffect:(int)soundId;
- (int)pauseAllEffects;
- (int)resumeEffect:(int)soundId;
- (int)resumeAllEffects;
// A selector added here must differ from those of the class and its other categories, since with
// two methods of one name the runtime does not define which of them runs. The NSInteger and
// NSUInteger arguments are 64 bits wide on 64-bit platforms while the engine takes ints and 32-bit
// uids, so a value needs a range check before it is narrowed. The parameter templates treat the
// two differently: 2^32 + 640 passed as an Integer to %d is refused, whereas 2^32 + 7 passed as a
// Uid becomes user 7. In the int getters, such as getAudioMixingDuration, test for a negative
// result before using it as a value.
@end
