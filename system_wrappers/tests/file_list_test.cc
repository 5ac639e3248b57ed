// The file wrapper and the list.
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/list_wrapper.h"
#include "system_wrappers/tests/test_files.h"

namespace TavixRTC {
namespace {

using testing_files::ReadFile;
using testing_files::TempDir;
using testing_files::WriteFile;

// Exercises the file wrapper on real files in a temporary directory, and a linked list that takes
// over the items it accepts. A wrapper is created closed, opened by name for reading or appending,
// and remembers that name, its mode and its size limit until it is closed. Several cases run one
// wrapper through a chain of calls, so later expectations depend on the bytes and state left by
// earlier ones. The list case likewise edits one list step by step, and its expected order and
// counts follow from each preceding edit.
TEST(FileWrapperTest, WritableFilesAppendAndHonourTheSizeLimit) {
  TempDir dir;
  const std::string path = dir.File("out.bin");
  WriteFile(path, "old");
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  EXPECT_FALSE(file->Open());
  ASSERT_EQ(0, file->OpenFile(path.c_str(), false));
  EXPECT_TRUE(file->Open());
  ASSERT_EQ(0, file->SetMaxFileSize(100));
  const std::string ninety(90, 'a');
  // 3 old bytes plus 90 make 93. Adding 20 or 10 would pass 100, while 7 lands exactly on it and
  // is allowed. A refused write must not add to the count, or the 7 would no longer fit.
  EXPECT_TRUE(file->Write(ninety.data(), 90));
  EXPECT_FALSE(file->Write(ninety.data(), 20)) << "20 more would pass the limit";
  EXPECT_FALSE(file->Write(ninety.data(), 10)) << "the 3 bytes the file held count too";
  EXPECT_TRUE(file->Write(ninety.data(), 7));
  EXPECT_FALSE(file->Write(nullptr, 1));
  EXPECT_FALSE(file->Write("x", -1));
  EXPECT_EQ(2, file->WriteText("%d!", 7)) << "text is not counted against the limit";
  EXPECT_EQ(0, file->Flush());
  EXPECT_EQ(3u + 97u + 2u, file->FileSize());
  EXPECT_EQ("old" + std::string(97, 'a') + "7!", ReadFile(path));
  // Eight bytes hold seven characters and the terminator. A longer path is cut to fit and the call
  // still returns 0.
  char name[8];
  ASSERT_EQ(0, file->FileName(name, sizeof(name)));
  EXPECT_EQ(path.substr(0, 7), name);
  EXPECT_EQ(0, file->CloseFile());
  EXPECT_FALSE(file->Open());
  EXPECT_EQ(-1, file->FileName(name, sizeof(name)));
  EXPECT_FALSE(file->Write("x", 1));
  EXPECT_EQ(-1, file->Flush());
}

TEST(FileWrapperTest, TheSizeLimitHoldsAcrossReopens) {
  TempDir dir;
  const std::string path = dir.File("limited.bin");
  const std::string chunk(55, 'z');
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  ASSERT_EQ(0, file->OpenFile(path.c_str(), false));
  ASSERT_EQ(0, file->SetMaxFileSize(100));
  EXPECT_TRUE(file->Write(chunk.data(), 55));
  // The same file opened again through the remembered name.
  ASSERT_EQ(0, file->OpenFile());
  // The limit set before the reopen still applies, and the 55 bytes already in the file count: 55
  // + 45 = 100 fits, one more byte does not.
  EXPECT_FALSE(file->Write(chunk.data(), 55)) << "110 bytes against a limit of 100";
  EXPECT_TRUE(file->Write(chunk.data(), 45));
  EXPECT_FALSE(file->Write("x", 1));
  EXPECT_EQ(0, file->CloseFile());
  // A new wrapper on the full file.
  std::unique_ptr<FileWrapper> again(FileWrapper::Create());
  ASSERT_EQ(0, again->OpenFile(path.c_str(), false));
  // The fresh wrapper has written nothing itself, so the refusal below shows that the existing 100
  // bytes are counted.
  ASSERT_EQ(0, again->SetMaxFileSize(100));
  EXPECT_FALSE(again->Write("x", 1));
  EXPECT_EQ(0, again->CloseFile());
  EXPECT_EQ(100u, ReadFile(path).size());
}

TEST(FileWrapperTest, ReadersLoopOrCloseAtTheEnd) {
  TempDir dir;
  const std::string path = dir.File("in.bin");
  WriteFile(path, "abcdef");
  std::unique_ptr<FileWrapper> looping(FileWrapper::Create());
  ASSERT_EQ(0, looping->OpenFile(path.c_str(), true, true));
  char buffer[8] = {};
  EXPECT_EQ(4, looping->Read(buffer, 4));
  // Two of the six bytes are left, so the read is short. A looping reader returns what there was
  // and stays open.
  EXPECT_EQ(2, looping->Read(buffer, 4));
  EXPECT_TRUE(looping->Open());
  EXPECT_EQ(0, looping->Rewind());
  EXPECT_EQ(3, looping->Read(buffer, 3));
  EXPECT_EQ(0, memcmp(buffer, "abc", 3));
  EXPECT_FALSE(looping->Write("x", 1)) << "a read-only file is not written";
  EXPECT_EQ(-1, looping->Read(buffer, -1));

  std::unique_ptr<FileWrapper> once(FileWrapper::Create());
  ASSERT_EQ(0, once->OpenFile(path.c_str(), true, false));
  // Rewinding is refused for a reader that does not loop, even while it is open.
  EXPECT_EQ(-1, once->Rewind());
  EXPECT_EQ(6, once->Read(buffer, 8));
  EXPECT_FALSE(once->Open()) << "a short read closes a file that does not loop";
  EXPECT_EQ(-1, once->Read(buffer, 1));
}

TEST(FileWrapperTest, OpenFailuresAndAutoReopen) {
  TempDir dir;
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  // A name of exactly kMaxFileNameSize characters is already too long.
  const std::string too_long(FileWrapper::kMaxFileNameSize, 'x');
  EXPECT_EQ(-1, file->OpenFile(too_long.c_str(), false));
  EXPECT_EQ(-1, file->OpenFile(dir.File("missing/f.txt").c_str(), true));
  const std::string path = dir.File("auto.txt");
  // The last argument turns auto reopen on for this file.
  ASSERT_EQ(0, file->OpenFile(path.c_str(), false, false, true));
  EXPECT_EQ(-1, file->OpenFile(dir.File("missing/f.txt").c_str(), false));
  // A failed open leaves the open file alone: its name and its mode too, so a
  // failed attempt to open a reader does not turn the writer read-only.
  EXPECT_EQ(-1, file->OpenFile(dir.File("missing/g.txt").c_str(), true, true, false));
  EXPECT_TRUE(file->Write("kept ", 5));
  char name[FileWrapper::kMaxFileNameSize];
  ASSERT_EQ(0, file->FileName(name, sizeof(name)));
  EXPECT_EQ(path, name);
  // A null buffer gives -1, unlike the failing stream read further down, which gives 0.
  EXPECT_EQ(-1, file->Read(nullptr, 1));
  file->AutoReopen();
  EXPECT_EQ(0, file->CloseFile());
  EXPECT_FALSE(file->Open()) << "closing forgets the name, also with auto reopen";
  EXPECT_FALSE(file->Write("x", 1));
  ASSERT_EQ(0, file->OpenFile(path.c_str(), false, false, true));
  // Reading a writable stream fails and closes it; auto reopen brings it back.
  char c;
  EXPECT_EQ(0, file->Read(&c, 1));
  EXPECT_TRUE(file->Open());
  EXPECT_TRUE(file->Write("again", 5));
  // The file is still open, so buffered bytes must be flushed before ReadFile looks at it
  // separately. The result also shows that reopening appends and keeps the earlier text.
  file->Flush();
  EXPECT_EQ("kept again", ReadFile(path));
  EXPECT_TRUE(FileWrapper::Rename(path.c_str(), dir.File("moved.txt").c_str()));
  EXPECT_TRUE(FileWrapper::Remove(dir.File("moved.txt").c_str()));
  EXPECT_FALSE(FileWrapper::Remove(dir.File("moved.txt").c_str()));
}

TEST(ListWrapperTest, PushInsertEraseAndWalk) {
  ListWrapper list;
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(-1, list.PopFront());
  int a = 1, b = 2, c = 3;
  list.PushBack(&b);
  list.PushFront(&a);
  list.PushBack(7u);
  EXPECT_EQ(3u, list.GetSize());
  EXPECT_EQ(&a, list.First()->GetItem());
  EXPECT_EQ(7u, list.Last()->GetUnsignedItem());
  // An item built from a number has a null pointer, which is how the walk below tells the two
  // kinds apart.
  EXPECT_EQ(nullptr, list.Last()->GetItem());
  // Insert places the new item after the given one: 1, 2, 7 becomes 1, 3, 2, 7. InsertBefore then
  // puts 9 in front.
  EXPECT_EQ(0, list.Insert(list.First(), new ListItem(&c)));
  EXPECT_EQ(0, list.InsertBefore(list.First(), new ListItem(9u)));
  // A refused item stays its caller's.
  std::unique_ptr<ListItem> refused(new ListItem(&c));
  EXPECT_EQ(-1, list.Insert(nullptr, refused.get()));
  EXPECT_EQ(-1, list.InsertBefore(nullptr, refused.get()));
  EXPECT_EQ(-1, list.Insert(list.First(), nullptr));
  std::vector<int> walked;
  for (ListItem* i = list.First(); i != nullptr; i = list.Next(i)) {
    walked.push_back(i->GetItem() ? *static_cast<int*>(i->GetItem())
                                  : static_cast<int>(i->GetUnsignedItem()));
  }
  EXPECT_EQ((std::vector<int>{9, 1, 3, 2, 7}), walked);
  EXPECT_EQ(list.First(), list.Previous(list.Next(list.First())));
  EXPECT_EQ(nullptr, list.Previous(list.First()));
  // Removes the 1 from 9, 1, 3, 2, 7. The two pops then take 7 and 9, leaving 3 and 2.
  EXPECT_EQ(0, list.Erase(list.Next(list.First())));
  EXPECT_EQ(0, list.PopBack());
  EXPECT_EQ(0, list.PopFront());
  EXPECT_EQ(2u, list.GetSize());
  EXPECT_EQ(-1, list.Erase(nullptr));
  // PopFront returns -1 once the list is empty, which ends the loop.
  while (list.PopFront() == 0) {
  }
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(nullptr, list.First());
  EXPECT_EQ(nullptr, list.Last());
  EXPECT_EQ(0u, list.GetSize());
  // The same null position was refused above while the list had items.
  EXPECT_EQ(0, list.Insert(nullptr, new ListItem(5u))) << "an empty list accepts a first item";
  EXPECT_EQ(1u, list.GetSize());
  // The destructor erases what remains (the sanitizers see a leak otherwise).
}

}  // namespace
}  // namespace TavixRTC
