#import "sdk/objc/TavixPublisherConfiguration.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "sdk/commons/json_wrapper.h"
#include "sdk/objc/utf8_text.h"

namespace {

using tavix::commons::cjson::JsonWrapper;

// Integers as exact JSON integers: cJSON keeps numbers as doubles, which would
// write a 64-bit value past 2^53 rounded.
bool AddInteger(JsonWrapper& json, const char* key, NSInteger value) {
  char text[32];
  snprintf(text, sizeof text, "%" PRId64, static_cast<int64_t>(value));
  return json.addItemToObject(key, cJSON_CreateRaw(text));
}

// The text's UTF-8 bytes, or false when they cannot be had whole: a string that
// does not encode, or one holding U+0000, which a C string would cut.
bool Utf8Of(NSString* text, std::string& out) {
  NSData* bytes = [text dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:NO];
  if (bytes == nil) return false;
  out.assign(static_cast<const char*>([bytes bytes]), [bytes length]);
  return objc_api::IsWholeUtf8(out);
}

// |redact| writes the two addresses as their lengths, for the log.
bool BuildTree(TavixPublisherConfiguration* c, bool redact, JsonWrapper& json) {
  json.setObjectType();
  if (!json.addItemToObject("owner", cJSON_CreateBool(c.owner ? 1 : 0))) return false;
  const struct {
    const char* key;
    NSInteger value;
  } numbers[] = {{"width", c.width},       {"height", c.height},
                 {"framerate", c.framerate}, {"bitrate", c.bitrate},
                 {"defaultLayout", c.defaultLayout}, {"lifecycle", c.lifeCycle}};
  for (const auto& n : numbers) {
    if (!AddInteger(json, n.key, n.value)) return false;
  }
  const struct {
    const char* key;
    NSString* value;
    bool secret;
  } texts[] = {{"mosaicStream", c.publishUrl, true},
               {"rawStream", c.rawStreamUrl, true},
               {"extraInfo", c.extraInfo, false}};
  for (const auto& t : texts) {
    if (t.value == nil) continue;
    std::string utf8;
    if (!Utf8Of(t.value, utf8)) return false;
    if (redact && t.secret) utf8 = "<" + std::to_string(utf8.size()) + " bytes>";
    if (!json.addItemToObject(t.key, cJSON_CreateString(utf8.c_str()))) return false;
  }
  return true;
}

}  // namespace

@implementation TavixPublisherConfiguration
@synthesize owner = _owner, width = _width, height = _height, framerate = _framerate;
@synthesize bitrate = _bitrate, defaultLayout = _defaultLayout, lifeCycle = _lifeCycle;
@synthesize publishUrl = _publishUrl, rawStreamUrl = _rawStreamUrl, extraInfo = _extraInfo;

- (instancetype)init {
  if ((self = [super init])) {
    _owner = YES;
    _width = 360;
    _height = 640;
    _framerate = 15;
    _bitrate = 400;
    _defaultLayout = 1;
    _lifeCycle = 1;
  }
  return self;
}

- (void)dealloc {
  [_publishUrl release];
  [_rawStreamUrl release];
  [_extraInfo release];
  [super dealloc];
}

- (id)copyWithZone:(NSZone*)zone {
  TavixPublisherConfiguration* c = [[[self class] allocWithZone:zone] init];
  if (c) {
    c->_owner = _owner;
    c->_width = _width;
    c->_height = _height;
    c->_framerate = _framerate;
    c->_bitrate = _bitrate;
    c->_defaultLayout = _defaultLayout;
    c->_lifeCycle = _lifeCycle;
    c->_publishUrl = [_publishUrl copy];
    c->_rawStreamUrl = [_rawStreamUrl copy];
    c->_extraInfo = [_extraInfo copy];
  }
  return c;
}

- (BOOL)validate {
  const NSInteger checked[] = {_width, _height, _framerate, _bitrate, _defaultLayout};
  for (NSInteger v : checked) {
    if (v < 1) return NO;
  }
  return YES;
}

- (NSString*)toJsonString {
  JsonWrapper json;
  if (!BuildTree(self, false, json)) return nil;
  std::string text = json.toString(false);
  if (text.empty()) return nil;
  // The addresses may carry stream keys: the log shows their lengths only.
  JsonWrapper logged;
  if (BuildTree(self, true, logged)) NSLog(@"publisher configuration %s", logged.toString(false).c_str());
  return [[[NSString alloc] initWithBytes:text.data()
                                   length:text.size()
                                 encoding:NSUTF8StringEncoding] autorelease];
}
@end

@implementation TavixPublisherConfigurationBuilder

- (instancetype)init {
  if ((self = [super init])) _config = [[TavixPublisherConfiguration alloc] init];
  return self;
}

- (void)dealloc {
  [_config release];
  [super dealloc];
}

- (TavixPublisherConfigurationBuilder*)setOwner:(BOOL)isOwner {
  _config.owner = isOwner;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setWidth:(NSInteger)width
                                          height:(NSInteger)height
                                       framerate:(NSInteger)framerate
                                         bitrate:(NSInteger)bitrate {
  _config.width = width;
  _config.height = height;
  _config.framerate = framerate;
  _config.bitrate = bitrate;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setDefaultLayout:(NSInteger)layout {
  _config.defaultLayout = layout;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setLifeCycle:(NSInteger)lifeCycle {
  _config.lifeCycle = lifeCycle;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setPublisherUrl:(NSString*)url {
  _config.publishUrl = url;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setRawStreamUrl:(NSString*)url {
  _config.rawStreamUrl = url;
  return self;
}

- (TavixPublisherConfigurationBuilder*)setExtraInfo:(NSString*)info {
  _config.extraInfo = info;
  return self;
}

- (TavixPublisherConfiguration*)build {
  return _config;
}
@end
