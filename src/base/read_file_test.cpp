/*
 * Runs ReadFileAtMost on real files and FIFOs in temporary directories. Sizes just below, at and
 * above the limit show where reading stops; the FIFO tests show that neither an absent writer nor
 * an endless one holds the reader up.
 */
#include "base/read_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace blv {
namespace {

TEST(ReadFileAtMostTest, StopsOneBytePastTheLimit) {
  testsupport::TempDir dir("blv-readfile");
  // At 65536 bytes a read, the limit needs at least two reads, the second asking for no more than
  // 34465 bytes.
  constexpr std::size_t kLimit = 100000;  // more than one read buffer
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t want;
  };
  const Case cases[] = {
      {"leer", 0, 0},
      {"darunter", kLimit - 1, kLimit - 1},
      {"genau", kLimit, kLimit},
      {"eins-mehr", kLimit + 1, kLimit + 1},
      {"weit-darueber", 3 * kLimit, kLimit + 1},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    // Multiplying by 7 runs through all 256 byte values, NUL and line feed included.
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7);
    const std::string path = dir / c.name;
    std::ofstream(path, std::ios::binary) << content;
    auto got = ReadFileAtMost(path, kLimit);
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, content.substr(0, c.want)) << c.name;
  }
}

TEST(ReadFileAtMostTest, AFifoWithoutWriterDoesNotBlockWhenOpenedNonBlocking) {
  testsupport::TempDir dir("blv-readfile");
  const std::string fifo = dir / "rohr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // With O_NONBLOCK the open returns at once, and reading a FIFO that has no writer reports end of
  // file, hence the empty result.
  auto got = ReadFileAtMost(fifo, 10, O_NONBLOCK);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, "");
}

TEST(ReadFileAtMostTest, AFifoIsReadOnlyOneBytePastTheLimitWhileItsWriterGoesOn) {
  testsupport::TempDir dir("blv-readfile");
  const std::string fifo = dir / "rohr";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::signal(SIGPIPE, SIG_IGN);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // This open waits until ReadFileAtMost opens the reading end, so it does not matter which
    // thread gets there first.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string chunk(4096, 'x');
    while (!stop && ::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    ::close(fd);  // the reader's close ends the writes with EPIPE
  });
  auto got = ReadFileAtMost(fifo, 10000);
  // Set before the join so that the writer's loop ends even if a write still succeeds.
  stop = true;
  writer.join();
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // The writer sends pieces of 4096 bytes, so the cut at 10001 falls inside the third.
  EXPECT_EQ(*got, std::string(10001, 'x'));
}

TEST(ReadFileAtMostTest, AMissingFileFailsWithTheSystemError) {
  testsupport::TempDir dir("blv-readfile");
  auto got = ReadFileAtMost(dir / "fehlt.eml", 10);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(got.error().Message().find("fehlt.eml"), std::string::npos) << got.error().Message();
}

}  // namespace
}  // namespace blv
