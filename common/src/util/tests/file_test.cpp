/*
 * Tests reading input files under a size limit and writing output files so that readers only ever
 * see a whole old or a whole new file. InputFile::open refuses devices, folders, pipes without a
 * writer, oversized files and missing paths, and names the reason. read_rest enforces the limit
 * while reading when the size is not known at open, as with a pipe. OutFile::create writes beside
 * the target and replaces it only on commit. write_file_atomic does the same in one call, keeps
 * permissions and links, and removes leftovers of killed writes without touching live ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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
  // Writes `content` byte for byte; the temporary stream closes at the end of the statement, so
  // the file is complete before its path is returned.
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path path = dir.path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT can only return from a function returning
  // void; a failed mkfifo still reports and the test goes on.
  fs::path fifo(const std::string& name) {
    const fs::path path = dir.path() / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  // gtest builds a new fixture for each test, so every test gets its own folder.
  test::TempDir dir;
};

// The limit is 10 bytes: a file of 11 bytes is refused and one of exactly 10 is read, so the limit
// includes its own value.
TEST_F(InputFileTest, RefusesWhatIsNoFileAndWhatIsTooLargeNamingIt) {
  const fs::path big = write("big.txt", std::string(11, 'x'));
  // Nothing ever opens this pipe for writing, and open must report that rather than wait for a
  // writer.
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
  // ASSERT stops the test at the first path that opens, and streams the path so the failing case
  // is named.
  for (const auto& c : cases) {
    const auto opened = InputFile::open(c.path, 10);
    ASSERT_FALSE(opened) << c.path;
    EXPECT_EQ(opened.error().message, c.error);
  }
  EXPECT_EQ(read_input(write("ten.txt", std::string(10, 'y')), 10), std::string(10, 'y'));
}

// The first half closes the writer after open so read_rest meets end of input and returns the five
// bytes. The second half writes 12 bytes into a pipe opened with a limit of 10, so the refusal can
// only come while reading.
TEST_F(InputFileTest, ReadsAPipeWithAWriterUpToTheLimit) {
  const fs::path path = fifo("feed.fifo");
  // Opened for reading and writing, the test's end is a writer that is there at once.
  Fd writer(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);
  ASSERT_EQ(::write(writer.get(), "hello", 5), 5);
  auto file = InputFile::open(path, 10);
  ASSERT_TRUE(file) << file.error().message;
  // Dropping the only writer lets read_rest see end of input instead of waiting for more.
  writer.reset();
  EXPECT_EQ(file->read_rest(), "hello");

  Fd flood(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(flood);
  auto limited = InputFile::open(path, 10);
  ASSERT_TRUE(limited) << limited.error().message;
  // The 12 bytes fit in the pipe's buffer, so the write completes before anything reads them.
  ASSERT_EQ(::write(flood.get(), "0123456789ab", 12), 12);
  flood.reset();
  const auto rest = limited->read_rest();
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message, path.string() + " is larger than the limit of 10 bytes");
}

// The names in `dir`, to see that no temporary file is left.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The first file goes out of scope uncommitted; the earlier content must survive, and its
// temporary file must be gone. Then a committed write must replace the content and still leave
// only out.txt.
TEST(OutFile, ReplacesTheEarlierFileOnlyAtCommit) {
  test::TempDir dir;
  const fs::path path = dir.path() / "out.txt";
  std::ofstream(path) << "earlier";
  {
    auto file = OutFile::create(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new, but never committed"));
    EXPECT_EQ(test::read_text(path), "earlier");
  }
  EXPECT_EQ(test::read_text(path), "earlier");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});

  auto file = OutFile::create(path);
  ASSERT_TRUE(file->write("new"));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(test::read_text(path), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.txt"});

  // By default a failure gives only the system's text; OsErrorText::with_code adds the error
  // number, 2 for a missing folder.
  const auto missing = OutFile::create(dir.path() / "missing" / "out.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  // The third argument takes a mode, as in the later call with 0600; unset here.
  const auto coded = write_file_atomic(dir.path() / "missing" / "out.txt", "x", std::nullopt, OsErrorText::with_code);
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error().message, "No such file or directory (os error 2)");
}

// A write killed before its rename leaves its temporary file; the next write of the same file
// removes it, but not the one a write still under way holds, nor files of other names.
TEST(OutFile, TheNextWriteRemovesWhatAKilledWriteLeft) {
  test::TempDir dir;
  const fs::path path = dir.path() / "iocs.csv";
  // Of these four leftovers, only the first is removed by the next write: the name with a
  // five-character suffix, the one with a hyphen and the one of another file are all kept.
  for (const char* name : {".iocs.csv.Ab12Cd", ".iocs.csv.Ab12C", ".iocs.csv.Ab-2Cd", ".other.csv.Ab12Cd"}) {
    std::ofstream(dir.path() / name) << "half written";
  }
  // This OutFile holds a temporary file of its own while write_file_atomic runs, and that file
  // must survive the cleanup.
  auto under_way = OutFile::create(path);
  ASSERT_TRUE(under_way);
  ASSERT_TRUE(write_file_atomic(path, "new"));
  EXPECT_EQ(test::read_text(path), "new");
  EXPECT_FALSE(fs::exists(dir.path() / ".iocs.csv.Ab12Cd"));
  EXPECT_EQ(names_in(dir.path()).size(), 5u); // the other three, the one under way and iocs.csv
  // Assigning a failure destroys the uncommitted OutFile, which removes its temporary file,
  // leaving the three leftovers and iocs.csv.
  under_way = fail("dropped");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{".iocs.csv.Ab-2Cd", ".iocs.csv.Ab12C", ".other.csv.Ab12Cd", "iocs.csv"}));
}

// Writers of one file at once (the desktop and the console both write secrets.json): none fails,
// a reader always finds one write whole, and the file ends as the last write of one of them.
TEST(OutFile, ConcurrentWritersOfOneFileNeverFailAndTheLastWinsWhole) {
  // Four writers each write 150 times while one thread keeps reading, so renames race with each
  // other and with reads.
  test::TempDir dir;
  const fs::path path = dir.path() / "secrets.json";
  constexpr int k_writers = 4;
  constexpr int k_writes = 150;
  // Write `i` of writer `w`: its label, then filler long enough to take several write calls.
  const auto content = [](int w, int i) {
    const std::string label = std::to_string(w) + ":" + std::to_string(i) + "\n";
    // For example, content(2, 7) is "2:7\n" followed by 65532 'c' bytes, 65536 bytes in all.
    return label + std::string(64 * 1024 - label.size(), static_cast<char>('a' + w));
  };
  // Rebuilds the expected content from the label, so a file mixing two writes, cut short, or empty
  // fails the comparison.
  const auto is_whole = [&](const std::string& text) {
    const std::size_t colon = text.find(':');
    const std::size_t end = text.find('\n');
    if (colon == std::string::npos || end == std::string::npos || colon > end) {
      return false;
    }
    return text == content(std::stoi(text.substr(0, colon)), std::stoi(text.substr(colon + 1, end - colon - 1)));
  };
  ASSERT_TRUE(write_file_atomic(path, content(0, 0)));

  std::vector<std::string> failures(k_writers);
  std::atomic<bool> writing{true};
  std::atomic<int> torn_reads{0};
  // Keeps reading until every writer has finished; any read that is not exactly one whole write
  // counts as torn.
  std::thread reader([&] {
    while (writing) {
      if (!is_whole(test::read_text(path))) {
        ++torn_reads;
      }
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < k_writers; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < k_writes; ++i) {
        // Each writer adds only to its own slot of `failures`, so the threads need no lock.
        if (auto written = write_file_atomic(path, content(w, i)); !written) {
          failures[w] += written.error().message + "\n";
        }
      }
    });
  }
  for (auto& writer : writers) {
    writer.join();
  }
  writing = false;
  reader.join();

  EXPECT_EQ(failures, std::vector<std::string>(k_writers));
  EXPECT_EQ(torn_reads, 0);
  const std::string last = test::read_text(path);
  ASSERT_TRUE(is_whole(last));
  // Whichever writer finished last, its last write carries index 149.
  EXPECT_EQ(last.substr(last.find(':') + 1, last.find('\n') - last.find(':') - 1), std::to_string(k_writes - 1));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"secrets.json"});
}

// An existing 0640 file keeps 0640 after replacement. A new file under umask 022 gets 0644, and an
// explicit mode 0600 is used as given. A write through a symbolic link changes the target and
// leaves the link as a link.
TEST(OutFile, KeepsThePermissionsOfTheFileItReplacesAndTheLinkToIt) {
  test::TempDir dir;
  const fs::path kept = dir.path() / "kept.txt";
  std::ofstream(kept) << "earlier";
  ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
  ASSERT_TRUE(write_file_atomic(kept, "new"));
  struct stat info {};
  ASSERT_EQ(::stat(kept.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // The umask is process-wide, so it is restored at once to leave other tests unaffected.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(write_file_atomic(dir.path() / "fresh.txt", "new"));
  ::umask(mask);
  ASSERT_EQ(::stat((dir.path() / "fresh.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_TRUE(write_file_atomic(dir.path() / "secret.txt", "new", 0600));
  ASSERT_EQ(::stat((dir.path() / "secret.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const fs::path link = dir.path() / "link.txt";
  fs::create_symlink(kept, link);
  ASSERT_TRUE(write_file_atomic(link, "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::read_text(kept), "through the link");
}

// /dev/null is accepted as a target and written in place. /dev/full opens, but every write fails
// with no space left, which is reported as a storage fault.
TEST(OutFile, WritesADeviceInPlaceAndTellsAFullDisk) {
  EXPECT_TRUE(write_file_atomic("/dev/null", "gone"));
  auto full = OutFile::create("/dev/full");
  ASSERT_TRUE(full);
  const auto written = full->write("x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message, "No space left on device");
  EXPECT_EQ(written.error().fault, Fault::storage);
}

} // namespace
} // namespace cti::file
