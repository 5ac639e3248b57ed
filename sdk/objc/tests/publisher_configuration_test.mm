#import "sdk/objc/TavixPublisherConfiguration.h"

#include <cstdio>
#include <string>
#include <vector>

#include "sdk/objc/tests/objc_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using PublisherConfiguration = ObjcPoolTest;

const char kDefaults[] =
    "{\"owner\":true,\"width\":360,\"height\":640,\"framerate\":15,\"bitrate\":400,"
    "\"defaultLayout\":1,\"lifecycle\":1}";

std::string Text(TavixPublisherConfiguration* c) {
  NSString* s = [c toJsonString];
  return s ? std::string([s UTF8String]) : std::string("<nil>");
}

TEST_F(PublisherConfiguration, DefaultsValidateAndWriteTheSevenMembersInOrder) {
  TavixPublisherConfiguration* c = [[[TavixPublisherConfiguration alloc] init] autorelease];
  EXPECT_TRUE([c validate]);
  EXPECT_EQ(Text(c), kDefaults);
  TavixPublisherConfigurationBuilder* b = [[[TavixPublisherConfigurationBuilder alloc] init] autorelease];
  EXPECT_EQ(Text([b build]), kDefaults);
}

TEST_F(PublisherConfiguration, ValidateTestsTheFiveSizesOnly) {
  struct Row {
    NSInteger width, height, framerate, bitrate, layout, lifecycle;
    BOOL valid;
  };
  const Row rows[] = {
      {0, 640, 15, 400, 1, 1, NO},   {360, 0, 15, 400, 1, 1, NO},   {360, 640, 0, 400, 1, 1, NO},
      {360, 640, 15, -1, 1, 1, NO},  {360, 640, 15, 400, 0, 1, NO}, {-7, -7, -7, -7, -7, 1, NO},
      {1, 1, 1, 1, 1, 0, YES},       {360, 640, 15, 400, 1, -5, YES},
  };
  for (const Row& r : rows) {
    TavixPublisherConfigurationBuilder* b = [[[TavixPublisherConfigurationBuilder alloc] init] autorelease];
    [[[b setWidth:r.width height:r.height framerate:r.framerate bitrate:r.bitrate]
        setDefaultLayout:r.layout] setLifeCycle:r.lifecycle];
    EXPECT_EQ([[b build] validate], r.valid) << r.width << " " << r.bitrate << " " << r.lifecycle;
  }
  // No address at all is still valid, and the owner flag is not tested.
  TavixPublisherConfiguration* c = [[[TavixPublisherConfiguration alloc] init] autorelease];
  c.owner = NO;
  EXPECT_TRUE([c validate]);
}

TEST_F(PublisherConfiguration, MembersAsWritten) {
  TavixPublisherConfigurationBuilder* b = [[[TavixPublisherConfigurationBuilder alloc] init] autorelease];
  TavixPublisherConfiguration* built = [[b setOwner:NO] build];
  EXPECT_EQ(Text(built), "{\"owner\":false,\"width\":360,\"height\":640,\"framerate\":15,"
                         "\"bitrate\":400,\"defaultLayout\":1,\"lifecycle\":1}");
  // The built object is the builder's: later setters change it.
  [[[[b setWidth:1280 height:720 framerate:30 bitrate:1500] setPublisherUrl:@""]
      setRawStreamUrl:@"rtmp://127.0.0.1/live/raw"] setExtraInfo:@"x\"y\\z\n\u00e9"];
  EXPECT_EQ([b build], built);
  EXPECT_EQ(Text(built),
            "{\"owner\":false,\"width\":1280,\"height\":720,\"framerate\":30,\"bitrate\":1500,"
            "\"defaultLayout\":1,\"lifecycle\":1,\"mosaicStream\":\"\","
            "\"rawStream\":\"rtmp://127.0.0.1/live/raw\",\"extraInfo\":\"x\\\"y\\\\z\\n\xc3\xa9\"}");
  [b setPublisherUrl:nil];
  EXPECT_EQ(Text(built).find("mosaicStream"), std::string::npos);
  // 64-bit numbers stay exact integers.
  built.bitrate = (NSInteger)9007199254740993LL;
  built.lifeCycle = -5;
  EXPECT_NE(Text(built).find("\"bitrate\":9007199254740993,\"defaultLayout\":1,\"lifecycle\":-5"),
            std::string::npos)
      << Text(built);
}

TEST_F(PublisherConfiguration, ACopyKeepsItsValuesWhenTheOriginalChanges) {
  TavixPublisherConfigurationBuilder* b = [[[TavixPublisherConfigurationBuilder alloc] init] autorelease];
  [[[b setWidth:640 height:480 framerate:24 bitrate:800] setPublisherUrl:@"rtmp://127.0.0.1/m"]
      setExtraInfo:@"e"];
  TavixPublisherConfiguration* original = [b build];
  const std::string before = Text(original);
  TavixPublisherConfiguration* kept = [[original copy] autorelease];
  ASSERT_NE(kept, original);
  EXPECT_EQ(Text(kept), before);
  [[[b setWidth:0 height:0 framerate:0 bitrate:0] setPublisherUrl:nil] setOwner:NO];
  EXPECT_EQ(Text(kept), before);
  EXPECT_TRUE([kept validate]);
  EXPECT_FALSE([original validate]);
}

TEST_F(PublisherConfiguration, TextsThatCannotBeWrittenWholeGiveNil) {
  TavixPublisherConfiguration* c = [[[TavixPublisherConfiguration alloc] init] autorelease];
  unichar with_nul[] = {'a', 0, 'b'};
  c.extraInfo = [NSString stringWithCharacters:with_nul length:3];
  EXPECT_EQ([c toJsonString], nil);
  unichar lone_surrogate[] = {'a', 0xD800};
  // Foundation here refuses to make such a string; should one arrive, it is not written.
  NSString* lone = [NSString stringWithCharacters:lone_surrogate length:2];
  if (lone != nil && [lone length] == 2) {
    c.extraInfo = lone;
    EXPECT_EQ([c toJsonString], nil);
  }
  c.extraInfo = nil;
  EXPECT_EQ(Text(c), kDefaults);
}

TEST_F(PublisherConfiguration, TextsReadBackThroughFoundationAndPython) {
  std::vector<std::string> texts;
  NSArray* infos = @[ @"", @"plain", @"\"quoted\"", @"back\\slash", @"\x01\x1f controls",
                      @"\u00e9\u4e2d\U0001F600", @"},\"owner\":false,\"x\":{" ];
  for (NSString* info in infos) {
    TavixPublisherConfiguration* c = [[[TavixPublisherConfiguration alloc] init] autorelease];
    c.extraInfo = info;
    c.publishUrl = info;
    NSString* json = [c toJsonString];
    ASSERT_NE(json, nil);
    NSData* bytes = [json dataUsingEncoding:NSUTF8StringEncoding];
    NSDictionary* back = [NSJSONSerialization JSONObjectWithData:bytes options:0 error:NULL];
    ASSERT_TRUE([back isKindOfClass:[NSDictionary class]]) << [json UTF8String];
    EXPECT_TRUE([[back objectForKey:@"extraInfo"] isEqualToString:info]);
    EXPECT_TRUE([[back objectForKey:@"mosaicStream"] isEqualToString:info]);
    EXPECT_TRUE([[back objectForKey:@"owner"] boolValue]);
    EXPECT_EQ([back count], 9u);
    texts.push_back([json UTF8String]);
  }
  kolvane::test::TempDir dir;
  const std::string in = dir.path() + "/texts.jsonl", out = dir.path() + "/canonical.txt";
  FILE* f = fopen(in.c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (const auto& t : texts) fprintf(f, "%s\n", t.c_str());
  fprintf(f, "{\"owner\":true,\"owner\":false}\n");  // the check itself refuses duplicates
  fclose(f);
  const std::string cmd = "/usr/bin/python3 " KOLVANE_SOURCE_DIR "/sdk/objc/tests/check_json.py < " + in +
                          " > " + out;
  ASSERT_EQ(system(cmd.c_str()), 0);
  FILE* r = fopen(out.c_str(), "r");
  ASSERT_NE(r, nullptr);
  std::vector<std::string> lines;
  char line[4096];
  while (fgets(line, sizeof line, r)) lines.emplace_back(line);
  fclose(r);
  ASSERT_EQ(lines.size(), texts.size() + 1);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("{\"bitrate\":400,\"defaultLayout\":1,\"extraInfo\":", 0), 0u) << lines[i];
  }
  EXPECT_EQ(lines.back(), "invalid\n");
}

}  // namespace
