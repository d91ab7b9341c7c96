// Opening an input by name: a file is read where it lies, a stream that
// cannot seek (here a FIFO) is read whole first and then behaves as the file
// would, and what cannot be opened or held says why.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <tunepak/base/heap.h>
#include <tunepak/base/input_stream.h>
#include <tunepak/base/last_error.h>
#include "tests/support/files.h"
#include "tests/support/global_state.h"

namespace tunepak {
namespace {

using testing::Bytes;

class OpenInput : public testing::FreshState {
 protected:
  // A reader that gives up early makes the writer's next write fail instead
  // of ending the test.
  void SetUp() override {
    testing::FreshState::SetUp();
    std::signal(SIGPIPE, SIG_IGN);
  }
  // A FIFO that a thread fills with `bytes` once a reader opens it.
  std::string fifoHolding(const Bytes& bytes) {
    std::string path = (scratch / "stream").string();
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    writer = std::thread([path, bytes] {
      std::FILE* out = std::fopen(path.c_str(), "wb");
      // Written in small pieces, as a pipe delivers them.
      for (std::size_t at = 0; at < bytes.size(); at += 1000) {
        std::fwrite(bytes.data() + at, 1, std::min<std::size_t>(1000, bytes.size() - at), out);
        std::fflush(out);
      }
      std::fclose(out);
    });
    return path;
  }
  void TearDown() override {
    if (writer.joinable()) writer.join();
    testing::FreshState::TearDown();
  }

  testing::ScratchDirectory scratch{"tunepak-input"};
  std::thread writer;
};

Bytes counting(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Reads, seeks and end-of-file of `stream` over `bytes`, as a load uses them.
void expectStreamOver(InputStream& stream, const Bytes& bytes) {
  std::uint8_t four[4];
  stream.seek(bytes.size() - 10);
  ASSERT_EQ(stream.read(four, 4), 4u);
  EXPECT_EQ(Bytes(four, four + 4), Bytes(bytes.end() - 10, bytes.end() - 6));
  EXPECT_FALSE(stream.eof());
  stream.seek(0);
  EXPECT_EQ(stream.readByte(), bytes[0]);
  Bytes rest(bytes.size());
  EXPECT_EQ(stream.read(rest.data(), rest.size()), bytes.size() - 1);  // one more than is left
  EXPECT_TRUE(stream.eof());
  EXPECT_EQ(Bytes(rest.begin(), rest.end() - 1), Bytes(bytes.begin() + 1, bytes.end()));
  stream.seek(3);
  EXPECT_FALSE(stream.eof());
  EXPECT_EQ(stream.readByte(), bytes[3]);
}

TEST_F(OpenInput, AFileAndAStreamOfTheSameBytesReadAlike) {
  const Bytes bytes = counting(300000);  // several of the stream's reads
  testing::writeFile(scratch / "file", bytes);
  auto file = openInputStream((scratch / "file").string().c_str());
  ASSERT_NE(file, nullptr);
  expectStreamOver(*file, bytes);

  auto stream = openInputStream(fifoHolding(bytes).c_str());
  ASSERT_NE(stream, nullptr);
  expectStreamOver(*stream, bytes);
}

TEST_F(OpenInput, AnEmptyStreamIsAnEmptyInput) {
  auto stream = openInputStream(fifoHolding({}).c_str());
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->readByte(), -1);
  EXPECT_TRUE(stream->eof());
}

TEST_F(OpenInput, WhatCannotBeOpenedOrHeldSaysWhy) {
  EXPECT_EQ(openInputStream((scratch / "missing").string().c_str()), nullptr);
  EXPECT_STREQ(lastError(), "Error opening file");
  clearLastError();
  EXPECT_EQ(openInputStream(scratch.path().string().c_str()), nullptr);  // a directory
  EXPECT_STREQ(lastError(), "Error opening file");

  std::string fifo = fifoHolding(counting(5000));
  failAllocationsAfter(0);
  EXPECT_EQ(openInputStream(fifo.c_str()), nullptr);
  EXPECT_STREQ(lastError(), "Error allocating memory");
}

TEST_F(OpenInput, ReadWholeInputTakesAFileOrAStreamAndSaysWhyNot) {
  const Bytes bytes = counting(70000);
  testing::writeFile(scratch / "file", bytes);
  Bytes fromFile, fromStream, nothing;
  WholeInput read = readWholeInput((scratch / "file").string().c_str(), fromFile);
  EXPECT_TRUE(read);
  EXPECT_EQ(read.size, bytes.size());
  EXPECT_EQ(fromFile, bytes);
  EXPECT_TRUE(readWholeInput(fifoHolding(bytes).c_str(), fromStream));
  EXPECT_EQ(fromStream, bytes);

  const std::string directory = scratch.path().string(), missing = (scratch / "missing").string();
  read = readWholeInput(directory.c_str(), nothing);
  EXPECT_EQ(read.fault, WholeInput::Fault::IsDirectory);
  EXPECT_EQ(describeInputFault(read, "DIR"), "DIR: is a directory");
  read = readWholeInput(missing.c_str(), nothing);
  EXPECT_EQ(read.fault, WholeInput::Fault::CannotOpen);
  EXPECT_EQ(describeInputFault(read, "X"), "cannot open X: No such file or directory");
  EXPECT_TRUE(nothing.empty());
}

// Nothing is read past InputLimit: a file longer than that is read to it and
// its length told; a stream that goes on is cut there and said to be too
// long; a load takes such a stream's first bytes.
TEST_F(OpenInput, NoInputIsReadPastTheLimit) {
  const std::string path = (scratch / "long").string();
  {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::fputc(7, out);
    std::fclose(out);
  }
  std::filesystem::resize_file(path, InputLimit + 12345);  // a hole, read as zeros
  Bytes held;
  WholeInput read = readWholeInput(path.c_str(), held);
  EXPECT_TRUE(read);
  EXPECT_EQ(held.size(), InputLimit);
  EXPECT_EQ(read.size, InputLimit + 12345u);
  EXPECT_EQ(read.unread(held.size()), 12345u);

  held.clear();
  read = readWholeInput("/dev/zero", held);
  EXPECT_EQ(read.fault, WholeInput::Fault::TooLong);
  EXPECT_EQ(held.size(), InputLimit);
  EXPECT_EQ(describeInputFault(read, "Z"), "Z: goes on past 4528838 bytes, longer than any module");

  const Bytes longer = counting(InputLimit + 5000);
  auto stream = openInputStream(fifoHolding(longer).c_str());
  ASSERT_NE(stream, nullptr);
  stream->seek(InputLimit - 1);
  EXPECT_EQ(stream->readByte(), longer[InputLimit - 1]);
  EXPECT_EQ(stream->readByte(), -1);
}

}  // namespace
}  // namespace tunepak
