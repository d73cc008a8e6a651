// The seek straight to one record's entry among equal keys: in the order's
// entries, and as the work area's service with DBSEEK's landing.
#include <string>
#include <vector>

#include "tables/index_orders.h"
#include "tables/ntx_order.h"
#include "tables/table_fixture.h"

using namespace qbtest;
using qb::Value;

namespace {

std::vector<char> arena(const std::vector<std::string>& keys, int L) {
  std::vector<char> out;
  for (std::string k : keys) {
    k.resize(size_t(L), ' ');
    out.insert(out.end(), k.begin(), k.end());
  }
  return out;
}

std::string key(std::string k, int L) {
  k.resize(size_t(L), ' ');
  return k;
}

TEST(SeekRecord, FirstEntryOfTheKeyFromARecordOn) {
  const int L = 3;
  qb::ntx::KeyOrder o(L);
  // Records 1 to 7; "b" at 1, 3, 5, 7 and "bb" at 6, which begins with "b".
  o.build(arena({"b", "a", "b", "c", "b", "bb", "b"}, L));
  struct Case {
    std::string key;
    uint32_t from, record;  // 0: none
  };
  const Case cases[] = {
      {"b", 1, 1}, {"b", 2, 3}, {"b", 3, 3}, {"b", 6, 7}, {"b", 8, 0},
      {"bb", 1, 6}, {"bb", 7, 0}, {"a", 2, 2}, {"a", 3, 0}, {"c", 0, 4}, {"d", 1, 0}, {"", 1, 0},
  };
  auto found = [&](const std::string& k, uint32_t rec, size_t from) {
    size_t p = o.seekRecord(key(k, L).data(), rec, from);
    return p == qb::ntx::KeyOrder::npos ? 0u : o.recordAt(p);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + " from " + std::to_string(c.from));
    EXPECT_EQ(found(c.key, c.from, qb::ntx::KeyOrder::npos), c.record);
    // Any entry given as the place to start, fitting or not, gives the same.
    for (size_t from = 0; from <= o.size(); ++from) EXPECT_EQ(found(c.key, c.from, from), c.record) << from;
  }

  // A long group, found by galloping from any of its entries.
  std::vector<std::string> many;
  for (int i = 0; i < 300; ++i) many.push_back(i % 3 == 1 ? "a" : i % 3 == 2 ? "c" : "b");
  qb::ntx::KeyOrder big(L);
  big.build(arena(many, L));
  for (uint32_t rec : {1u, 2u, 150u, 298u, 299u, 300u}) {
    uint32_t want = rec <= 298 ? (rec + 1) / 3 * 3 + 1 : 0;  // records 1, 4, ..., 298 hold "b"
    if (rec % 3 == 1) want = rec;
    for (size_t from : {size_t(0), size_t(100), size_t(150), size_t(199), qb::ntx::KeyOrder::npos}) {
      size_t p = big.seekRecord(key("b", L).data(), rec, from);
      EXPECT_EQ(p == qb::ntx::KeyOrder::npos ? 0u : big.recordAt(p), want) << rec << " from " << from;
    }
  }

  // Keys inserted out of record order: the first entry of the key, in key
  // order, whose record is high enough.
  o.insert(2, key("b", L).data());  // after 1, 3, 5, 7
  EXPECT_EQ(o.recordAt(o.seekRecord(key("b", L).data(), 2)), 3u);
  EXPECT_EQ(o.recordAt(o.seekRecord(key("b", L).data(), 6)), 7u);
  EXPECT_EQ(o.seekRecord(key("b", L).data(), 8), qb::ntx::KeyOrder::npos);
}

class SeekFromRecordTest : public TableTest {};

TEST_F(SeekFromRecordTest, LandsLikeASeekAndWalksOnFromThere) {
  create("t", {{"sc", 'C', 4, 0}});
  for (const char* r : {"b", "a", "b", "bx", "b", "a"}) {
    ASSERT_TRUE(qb::DBAPPEND(rt));
    qb::putFieldByName(rt, "SC", Value(r));
  }
  qb::DBCREATEINDEX(rt, "t", "sc", [&] { return field("SC"); });

  EXPECT_TRUE(qb::seekFromRecord(rt, Value("b"), 2));
  EXPECT_EQ(qb::RECNO(rt), 3);
  EXPECT_TRUE(qb::FOUND(rt));
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(qb::RECNO(rt), 5) << "on along the order";
  qb::DBSKIP(rt, 1);
  EXPECT_EQ(qb::RECNO(rt), 4);

  // Only the whole key: "b" never lands on "bx", and a trailing blank is
  // part of the key's fill.
  EXPECT_TRUE(qb::seekFromRecord(rt, Value("b  "), 4));
  EXPECT_EQ(qb::RECNO(rt), 5);
  EXPECT_FALSE(qb::seekFromRecord(rt, Value("b"), 6));
  EXPECT_TRUE(qb::EOF_(rt));
  EXPECT_FALSE(qb::FOUND(rt));
  EXPECT_EQ(qb::RECNO(rt), 7);
  EXPECT_FALSE(qb::seekFromRecord(rt, Value("bxyzw"), 1)) << "cut to the key length: \"bxyz\"";
  EXPECT_TRUE(qb::seekFromRecord(rt, Value("bx"), 1));
  EXPECT_EQ(qb::RECNO(rt), 4);
  EXPECT_TRUE(errors.empty());

  // Without an order: DBSEEK's error, position and flag unchanged.
  qb::ORDLISTCLEAR(rt);
  EXPECT_FALSE(qb::seekFromRecord(rt, Value("a"), 1));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(code(errors[0]), "DBFNTX/1201");
  EXPECT_EQ(qb::RECNO(rt), 4);
}

}  // namespace
