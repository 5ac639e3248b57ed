#import "sdk/objc/TavixRtcEngineKitExtension.h"

#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/objc/rtc_engine_event_handler_objc.h"
#include "sdk/objc/engine_use.h"
#include "sdk/rtc/engine/api/rtc_engine.h"
#include "sdk/rtc/engine/api/rtc_engine_parameter.h"

using objc_api::WithEngine;
using objc_api::WithParameter;
using tavix::rtc::IRtcEngineEx;

// Found by the runtime, not the linker: the kit's object refers to this symbol
// so that a static link keeps the category.
extern "C" void TavixRtcEngineKitExtensionCategory(void) {}

@implementation TavixRtcEngineKit (TavixExtension)

- (IRtcEngineEx*)getEngineEx {
  return [self getNativeHandle];
}

- (instancetype)initWithAppId:(NSString*)appId extensionDelegate:(id<TavixRtcEngineDelegate>)delegate {
  if ((self = [super init]) == nil) return nil;
  auto* handler = new tavix::rtc::RtcEngineEventHandlerIosImplEx(self);
  return [self doInitialize:appId handler:handler isExHandler:YES delegate:delegate error:nil];
}

+ (instancetype)sharedEngineWithAppId:(NSString*)appId extensionDelegate:(id<TavixRtcEngineDelegate>)delegate {
  TavixRtcEngineKit* kit = [self getTavixRtcEngineKit];
  if (kit == nil) {
    @synchronized(self) {
      kit = [self getTavixRtcEngineKit];
      if (kit == nil) {
        kit = [[[TavixRtcEngineKit alloc] initWithAppId:appId extensionDelegate:delegate] autorelease];
        [self setTavixRtcEngineKit:kit];
      }
    }
  }
  kit.tavixRtcEngineDelegate = delegate;
  return kit;
}

- (int)setProfile:(NSString*)profile merge:(BOOL)merge {
  if (profile == nil || [profile length] == 0) return -2;
  const char* text = [profile UTF8String];
  return WithEngine(_teardownLock, _engine, [&](IRtcEngineEx* e) { return e->setProfile(text, merge ? true : false); });
}

- (int)enableRecap:(NSInteger)interval {
  const double value = interval < 0 ? 0.0 : static_cast<double>(interval);
  return WithParameter(_teardownLock, _engine,
                       [&](tavix::rtc::IRtcEngineParameter* p) { return p->setNumber("che.audio.recap.interval", value); });
}

- (int)playRecap {
  return WithParameter(_teardownLock, _engine,
                       [](tavix::rtc::IRtcEngineParameter* p) { return p->setBool("che.audio.recap.start_play", true); });
}

- (int)enableAudioQualityIndication:(BOOL)enabled {
  return WithParameter(_teardownLock, _engine, [&](tavix::rtc::IRtcEngineParameter* p) {
    return p->setBool("rtc.audio_quality_indication", enabled ? true : false);
  });
}

- (int)enableTransportQualityIndication:(BOOL)enabled {
  return WithParameter(_teardownLock, _engine, [&](tavix::rtc::IRtcEngineParameter* p) {
    return p->setBool("rtc.transport_quality_indication", enabled ? true : false);
  });
}

- (int)setVideoProfileEx:(NSInteger)width
               andHeight:(NSInteger)height
            andFrameRate:(NSInteger)frameRate
              andBitrate:(NSInteger)bitrate {
  return WithEngine(_teardownLock, _engine, [&](IRtcEngineEx* e) {
    return e->setVideoProfileEx(static_cast<int>(width), static_cast<int>(height), static_cast<int>(frameRate),
                                static_cast<int>(bitrate));
  });
}

- (int)sendReportData:(NSData*)data type:(NSInteger)type {
  if (data == nil) return -2;
  return WithEngine(_teardownLock, _engine, [&](IRtcEngineEx* e) {
    return e->sendReportMessage(static_cast<const char*>([data bytes]), [data length], static_cast<int>(type));
  });
}

- (NSString*)getParameters:(NSString*)parameters {
  if (parameters == nil) return nil;
  const char* query = [parameters UTF8String];
  std::string text;
  const int result = WithEngine(_teardownLock, _engine, [&](IRtcEngineEx* e) {
    tavix::commons::cjson::JsonWrapper answer;
    const int r = e->getParameters(query, answer);
    if (r == 0) text = answer.toString(false);
    return r;
  });
  if (result != 0) return nil;
  // UTF-8, not ASCII: the engine's texts may hold any character.
  return [NSString stringWithUTF8String:text.c_str()];
}

- (NSString*)makeQualityReportUrl:(NSString*)channel
                      listenerUid:(NSUInteger)listenerUid
                      speakerrUid:(NSUInteger)speakerUid
                     reportFormat:(NSUInteger)reportFormat {
  if (channel == nil) return nil;
  const char* name = [channel UTF8String];
  tavix::util::AutoPtr<tavix::util::IString> url;
  const int result = WithEngine(_teardownLock, _engine, [&](IRtcEngineEx* e) {
    return e->makeQualityReportUrl(
        name, static_cast<uint32_t>(listenerUid), static_cast<uint32_t>(speakerUid),
        static_cast<tavix::rtc::QUALITY_REPORT_FORMAT_TYPE>(static_cast<uint32_t>(reportFormat)), url);
  });
  if (result != 0 || !url) return nil;
  return [NSString stringWithUTF8String:url->c_str()];
}

@end
