// A page's objects as they ask for the memory they hold, with a room of the test's size.
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "taxii/objects.hpp"
#include "taxii/tests/pulled_objects.hpp"

namespace cti::taxii {
namespace {

// Room for `bytes` at most, whose waits end as the test says; it notes what it was asked.
class SmallRoom final : public PageRoom {
public:
  SmallRoom(std::size_t bytes, bool waits_end_with_room) : bytes_(bytes), waits_end_with_room_(waits_end_with_room) {}
  bool hold(std::size_t bytes) override {
    asked.push_back(bytes);
    return bytes <= bytes_;
  }
  bool wait_to_hold(std::size_t bytes, const std::stop_token&) override {
    waited.push_back(bytes);
    return waits_end_with_room_;
  }

  std::vector<std::size_t> asked;
  std::vector<std::size_t> waited;

private:
  std::size_t bytes_;
  bool waits_end_with_room_;
};

// A page that is refused room past its first object ends there and gives the `next` of the rest;
// its first object waits for room however large it is, and the page is none once its client has
// gone. What it asks for counts the object being written k_object_copies times over.
TEST(ObjectsEnvelope, APageHoldsWhatItsRoomGivesAndItsFirstObjectWaitsForRoom) {
  test::TempDir dir;
  const std::string path = (dir.path() / "ti.db").string();
  // Three objects of about 3 KB, then one of about 50 KB.
  ASSERT_NO_FATAL_FAILURE(test::write_pulled_objects(path, {3000, 3000, 3000, 50000}));
  const struct {
    const char* name;
    std::int64_t after; // the page starts after this row
    std::size_t room;
    bool waits_end_with_room;
    std::optional<std::string> ids; // of the page's objects, with its `next` when it has more
    bool waited;
  } cases[] = {
      {"room for all", 0, 1 << 20, false, "1 2 3 4", false},
      {"room for one", 0, k_object_copies * 3'100 + 1'000, false, "1 next=o1", false},
      {"room for two", 0, k_object_copies * 3'100 + 4'000, false, "1 2 next=o2", false},
      {"a first object larger than the room, given room", 3, 20'000, true, "4", true},
      {"a first object larger than the room, its client gone", 3, 20'000, false, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallRoom room(c.room, c.waits_end_with_room);
    const auto envelope = objects_envelope(
        path, k_osint_collection, PageBounds{.limit = 10, .bytes = 1 << 20}, PageStart{c.after}, time::now(),
        [](const std::string&) {}, {}, room);
    ASSERT_TRUE(envelope) << envelope.error().message;
    EXPECT_EQ(c.waited, !room.waited.empty());
    if (!c.ids) {
      EXPECT_FALSE(*envelope);
      continue;
    }
    ASSERT_TRUE(*envelope);
    const auto document = nlohmann::json::parse(**envelope);
    std::string ids;
    for (const auto& object : document.at("objects")) {
      ids += (ids.empty() ? "" : " ") + object.at("id").get<std::string>().substr(std::string("indicator--").size());
    }
    if (document.at("more") == true) {
      ids += " next=" + document.at("next").get<std::string>();
    }
    EXPECT_EQ(ids, *c.ids);
    for (const std::size_t asked : room.waited) {
      EXPECT_GT(asked, k_object_copies * 50'000U);
    }
  }
}

} // namespace
} // namespace cti::taxii
