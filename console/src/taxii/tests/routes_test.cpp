/*
 * Tests routing and request checking. route_of maps a raw path to a route and a decoded collection
 * id. respond runs its checks in a fixed order and gives either an Answer with a status or an
 * ObjectsRead that carries the decoded id, the page bounds and the start row.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "taxii/routes.hpp"

namespace cti::taxii {
namespace {

// Paths are split on raw slashes before decoding, so an encoded slash never splits a segment and
// never joins two fixed segments. Fixed segments still match after decoding, as with %74axii2. The
// id is decoded whole, and a malformed escape such as %zz or a plus is kept as it stands. One
// trailing slash is allowed, but an empty segment is not.
TEST(Routes, RawSegmentsAreMatchedAndTheIdDecodedWhole) {
  struct Case {
    std::string path;
    std::optional<Route> route;
    std::string id = {};
  };
  // clang-format off
  const Case cases[] = {
      {"/taxii2/", Route::discovery},
      {"/taxii2", std::nullopt},
      {"/taxii2//", std::nullopt},
      {"/taxii2/api/", Route::api_root},
      {"/taxii2/api", std::nullopt},
      {"/taxii2/api/collections", Route::collections},
      {"/taxii2/api/collections/", Route::collections},
      {"/taxii2/api/collections//", std::nullopt},
      {"/taxii2/api/collections/x", Route::collection, "x"},
      {"/taxii2/api/collections/x/", Route::collection, "x"},
      {"/taxii2/api/collections/x/objects", Route::objects, "x"},
      {"/taxii2/api/collections/x/objects/", Route::objects, "x"},
      {"/taxii2/api/collections/x/objects/y", std::nullopt},
      {"/taxii2/api/collections/objects", Route::collection, "objects"},
      {"/taxii2/api/collections/a%2Fobjects/", Route::collection, "a/objects"},
      {"/taxii2/api/collections/..%2F..%2Fetc%2Fpasswd/", Route::collection, "../../etc/passwd"},
      {"/taxii2/api/collections/..%2F..%2Fetc%2Fpasswd/objects/", Route::objects, "../../etc/passwd"},
      {"/taxii2/api/collections/osint%2Dtaxii-iocs", Route::collection, "osint-taxii-iocs"},
      {"/taxii2/api/collections/a+b%zz", Route::collection, "a+b%zz"},
      {"/%74axii2/api/collections/x/%6Fbjects", Route::objects, "x"},
      {"/taxii2%2Fapi/", std::nullopt},
      {"/taxii2/api%2Fcollections", std::nullopt},
      {"//taxii2/", std::nullopt},
      {"taxii2/", std::nullopt},
      {"", std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto match = route_of(c.path);
    ASSERT_EQ(match.has_value(), c.route.has_value()) << c.path;
    if (match) {
      EXPECT_EQ(match->route, *c.route) << c.path;
      EXPECT_EQ(match->id, c.id) << c.path;
    }
  }
}

TEST(Routes, EachCheckComesInItsOrder) {
  const TaxiiState state{"unused.db", std::string("k"), "http://127.0.0.1:8080"};
  // Gives the Answer's status, or 0 when respond hands back an objects read instead of an answer.
  const auto status = [&](std::string_view method, std::string_view target,
                          std::optional<std::string_view> authorization = std::nullopt) {
    const auto outcome = respond(state, Request{method, target, authorization});
    return std::holds_alternative<Answer>(outcome) ? std::get<Answer>(outcome).status : 0; // 0: a read
  };
  // These cases fix the order of checks: an unknown route gives 404 first, a wrong method 405, a
  // bad or repeated query 400, and then a missing key 401.
  EXPECT_EQ(status("POST", "/nope?limit=x"), 404);
  EXPECT_EQ(status("POST", "/taxii2/api/collections/x/objects/?limit=x"), 405);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects/?limit=x"), 400);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects/?limit=1&limit=1"), 400);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects/?limit=1"), 401);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/"), 401);
  // The API root is answered without a key, while a collection route without one is refused.
  EXPECT_EQ(status("GET", "/taxii2/api/"), 200);
  // With the key, HEAD on an unknown collection reaches the lookup and gets 404.
  EXPECT_EQ(status("HEAD", "/taxii2/api/collections/x/", "Bearer k"), 404);
  const std::vector<std::string_view> html{"text/html"};
  const auto with_accept = [&](std::optional<std::string_view> authorization) {
    const auto outcome =
        respond(state, Request{"GET", "/taxii2/api/collections/x/objects?next=n", authorization, html});
    return std::get<Answer>(outcome).status;
  };
  // Without the key the Accept mismatch is never reached (401). With the key, text/html alone
  // gives 406 before the malformed next is judged.
  EXPECT_EQ(with_accept(std::nullopt), 401);
  EXPECT_EQ(with_accept("Bearer k"), 406);
  // A next that does not parse is only judged after the key: 401 without it, 400 with it. With no
  // next the read goes ahead.
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects?limit=7000&next=n"), 401);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects?limit=7000&next=n", "Bearer k"), 400);
  EXPECT_EQ(status("GET", "/taxii2/api/collections/x/objects?limit=7000", "Bearer k"), 0);

  const auto read = std::get<ObjectsRead>(
      respond(state, Request{"GET", "/taxii2/api/collections/a%2Fb/objects?limit=7000", "bearer k"}));
  EXPECT_EQ(read.id, "a/b");
  // A limit over the cap is lowered to 5000, and a page with no next starts after row 0.
  EXPECT_EQ(read.bounds.limit, 5000U);
  EXPECT_EQ(read.start.after, 0);
  const auto next = std::get<ObjectsRead>(
      respond(state, Request{"GET", "/taxii2/api/collections/osint-taxii-iocs/objects?next=o42", "bearer k"}));
  // A next of the form o42 starts the page after row 42.
  EXPECT_EQ(next.start.after, 42);
}

} // namespace
} // namespace cti::taxii
