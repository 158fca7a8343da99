// A PDF report killed at any moment of ingest-pdf-url: the store holds no item or the whole item,
// and the temporary folder holds nothing.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/db.hpp"
#include "http_stub.hpp"
#include "patience.hpp"
#include "pdf_document.hpp"
#include "sandbox.hpp"

namespace cti::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t k_addresses = 50'000;
constexpr std::uintmax_t k_mib = 1024 * 1024;

// The report's text takes some 0.6 MiB of the log, its indicators some 8 MiB more.
const std::string& report() {
  static const std::string pdf = pdf_of_addresses(k_addresses);
  return pdf;
}

class PdfReport : public ::testing::Test {
protected:
  void SetUp() override {
    stub_.server().Get("/report.pdf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(report(), "application/pdf");
    });
    stub_.start();
    fs::create_directories(tmp_);
    ASSERT_EQ(sandbox_.run({"stats"}).exit_code, 0);
  }

  // The items and indicators stored.
  std::pair<std::int64_t, std::int64_t> stored() const {
    auto db = db::Db::open(sandbox_.db_path().string());
    const auto count = [&](const char* sql) {
      return db->query_row(sql, [](db::Stmt& row) { return row.get_int(0); }).value_or(-1);
    };
    return {count("SELECT count(*) FROM items"), count("SELECT count(*) FROM iocs")};
  }

  std::uintmax_t log_size() const {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(fs::path(sandbox_.db_path().string() + "-wal"), ec);
    return ec ? 0 : size;
  }

  std::vector<fs::path> temp_files() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(tmp_)) {
      files.push_back(entry.path());
    }
    return files;
  }

  std::unique_ptr<Background> start_ingest() const {
    return sandbox_.start({"ingest-pdf-url", "--url", stub_.url("/report.pdf")}, {{"TMPDIR", tmp_.string()}},
                          sandbox_.dir(), sandbox_.dir() / "ingest.log");
  }

  Sandbox sandbox_;
  fs::path tmp_ = sandbox_.dir() / "tmp";
  // Last, so it is destroyed first.
  HttpStub stub_;
};

// A moment of the run, told from outside the process: by its id and the size of its log.
struct Moment {
  const char* name;
  std::function<bool(int pid, std::uintmax_t log_bytes)> reached;
};

// The processor time process `pid` has taken, in clock ticks; 0 once it is gone.
long cpu_ticks(int pid) {
  const std::string stat = read_text(fs::path("/proc") / std::to_string(pid) / "stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) {
    return 0;
  }
  std::istringstream fields(stat.substr(name_end + 1));
  std::string field;
  long user = 0;
  long system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      user = std::stol(field);
    } else if (i == 15) {
      system = std::stol(field);
    }
  }
  return user + system;
}

TEST_F(PdfReport, AKillAtAnyMomentLeavesNoItemOrTheWholeItemAndNoFile) {
  // The reader is loaded just before the read, which then takes the process some 80 ms.
  long loaded_at = -1;
  const auto reading = [&loaded_at](int pid, std::uintmax_t) {
    if (loaded_at < 0 && contains(read_text(fs::path("/proc") / std::to_string(pid) / "maps"), CTI_PDF_READER_FILE)) {
      loaded_at = cpu_ticks(pid);
    }
    return loaded_at >= 0 && cpu_ticks(pid) >= loaded_at + 2;
  };
  const auto log_past = [](std::uintmax_t size) { return [size](int, std::uintmax_t log) { return log >= size; }; };
  const std::vector<Moment> moments = {{"reading the report", reading},
                                       {"storing its indicators", log_past(2 * k_mib)},
                                       {"storing the last of them", log_past(6 * k_mib)}};
  std::vector<std::pair<std::int64_t, std::int64_t>> after_kills;
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.name);
    ASSERT_LT(log_size(), 2 * k_mib); // the last reader of a killed run's log emptied it
    const auto running = start_ingest();
    for (const auto give_up = std::chrono::steady_clock::now() + patient(60s);
         !moment.reached(running->pid(), log_size()); std::this_thread::sleep_for(1ms)) {
      ASSERT_EQ(temp_files(), std::vector<fs::path>{}); // no copy of the report, even for a moment
      ASSERT_FALSE(running->wait_exit(0ms)) << "the run ended first: " << sandbox_.read_file("ingest.log");
      ASSERT_LT(std::chrono::steady_clock::now(), give_up);
    }
    ASSERT_EQ(::kill(running->pid(), SIGKILL), 0);
    EXPECT_EQ(running->wait_exit(patient(10s)), 128 + SIGKILL);
    EXPECT_EQ(temp_files(), std::vector<fs::path>{});
    after_kills.push_back(stored());
  }

  const RunResult whole =
      sandbox_.run({"ingest-pdf-url", "--url", stub_.url("/report.pdf")}, {{"TMPDIR", tmp_.string()}});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_TRUE(contains(whole.out, " extracted_iocs=" + std::to_string(k_addresses) + " ")) << whole.out;
  EXPECT_EQ(stored(), std::pair(std::int64_t{1}, k_addresses));
  for (const auto& [items, iocs] : after_kills) {
    EXPECT_TRUE((items == 0 && iocs == 0) || (items == 1 && iocs == k_addresses)) << items << " " << iocs;
  }
  EXPECT_EQ(temp_files(), std::vector<fs::path>{});
}

} // namespace
} // namespace cti::test
