#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.hpp"
#include "util/file.hpp"

namespace cti::file {
namespace {

namespace fs = std::filesystem;

class InputFileTest : public ::testing::Test {
protected:
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  fs::path fifo(const std::string& name) {
    const fs::path path = dir.path() / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  test::TempDir dir;
};

TEST_F(InputFileTest, RefusesWhatIsNoFileAndWhatIsTooLargeNamingIt) {
  const fs::path big = write("big.txt", std::string(11, 'x'));
  const fs::path pipe = fifo("nobody.fifo");
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {"/dev/zero", "/dev/zero is a character device, not a file"},
      {dir.path(), dir.path().string() + " is a folder, not a file"},
      {pipe, pipe.string() + " is a pipe with no writer"},
      {big, big.string() + " is larger than the limit of 10 bytes"},
      {dir.path() / "missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto opened = InputFile::open(c.path, 10);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message, c.error);
  }
  EXPECT_EQ(read_input(write("ten.txt", std::string(10, 'y')), 10), std::string(10, 'y'));
}

TEST_F(InputFileTest, ReadsAPipeWithAWriterUpToTheLimit) {
  const fs::path path = fifo("feed.fifo");
  // Opened for reading and writing, the test's end is a writer that is there at once.
  Fd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::write(writer.get(), "hello", 5), 5);
  auto file = InputFile::open(path, 10);
  ASSERT_TRUE(file) << file.error().message;
  writer.reset();
  EXPECT_EQ(file->read_rest(), "hello");

  Fd flood(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(flood);
  auto limited = InputFile::open(path, 10);
  ASSERT_TRUE(limited) << limited.error().message;
  ASSERT_EQ(::write(flood.get(), "0123456789ab", 12), 12);
  flood.reset();
  const auto rest = limited->read_rest();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message, path.string() + " is larger than the limit of 10 bytes");
}

} // namespace
} // namespace cti::file
