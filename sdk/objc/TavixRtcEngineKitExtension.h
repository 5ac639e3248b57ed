// What reaches past the kit's ordinary interface: the extended event bridge
// (the delegate also hears transport quality), the engine's extended interface,
// profiles, recap, quality indications, report messages, raw parameter queries
// and the quality-report address.
#pragma once

#import "sdk/objc/TavixRtcEngineKit.h"

@interface TavixRtcEngineKit (TavixExtension)
- (tavix::rtc::IRtcEngineEx*)getEngineEx;
- (instancetype)initWithAppId:(NSString*)appId extensionDelegate:(id<TavixRtcEngineDelegate>)delegate;
+ (instancetype)sharedEngineWithAppId:(NSString*)appId extensionDelegate:(id<TavixRtcEngineDelegate>)delegate;
- (int)setProfile:(NSString*)profile merge:(BOOL)merge;
- (int)enableRecap:(NSInteger)interval;
- (int)playRecap;
- (int)enableAudioQualityIndication:(BOOL)enabled;
- (int)enableTransportQualityIndication:(BOOL)enabled;
- (int)setVideoProfileEx:(NSInteger)width
               andHeight:(NSInteger)height
            andFrameRate:(NSInteger)frameRate
              andBitrate:(NSInteger)bitrate;
- (int)sendReportData:(NSData*)data type:(NSInteger)type;
// The engine's answer as compact JSON; nil when the engine gives none or its
// text is not UTF-8.
- (NSString*)getParameters:(NSString*)parameters;
- (NSString*)makeQualityReportUrl:(NSString*)channel
                      listenerUid:(NSUInteger)listenerUid
                      speakerrUid:(NSUInteger)speakerUid
                     reportFormat:(NSUInteger)reportFormat;
@end
