// Index keys, the in-memory order (build, seek, maintenance) and the index
// file writer, checked byte for byte on small files and by an independent
// reader on random ones.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tables/ntx_expected.h"
#include "console/errors.h"
#include "console/runtime.h"
#include "platform/files.h"
#include "support/test_support.h"
#include "tables/ntx_checker.h"
#include "tables/ntx_file.h"
#include "tables/ntx_key.h"
#include "tables/ntx_order.h"

namespace {

using qb::Numeric;
using qb::Value;
using namespace qb::ntx;

// Cuts or pads s with blanks to exactly L bytes.
std::string pad(std::string s, int L) {
  s.resize(size_t(L), ' ');
  return s;
}

// Concatenates the padded keys, so bytes k × L to (k + 1) × L − 1 hold the key of record k + 1.
std::vector<char> arena(const std::vector<std::string>& keys, int L) {
  std::vector<char> out;
  for (const std::string& k : keys) {
    std::string p = pad(k, L);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

KeyOrder orderOf(const std::vector<std::string>& keys, int L) {
  KeyOrder o(L);
  o.build(arena(keys, L));
  return o;
}

// Lists the record numbers in order position; records are numbered from 1.
std::vector<uint32_t> records(const KeyOrder& o) {
  std::vector<uint32_t> r;
  for (size_t i = 0; i < o.size(); ++i) r.push_back(o.recordAt(i));
  return r;
}

std::string encoded(const KeyFormat& f, const Value& v) {
  // Pre-filled with '?' so any byte encodeKey leaves unwritten shows up.
  std::string out(size_t(f.length), '?');
  EXPECT_TRUE(encodeKey(f, v, out.data()));
  return out;
}

Numeric num(int64_t v, int width) {
  Numeric n = Numeric::integer(v);
  n.width = width;
  return n;
}

// A runtime whose error handler records each error and answers with the
// given answers in turn (then Default; Quit for an error without choices).
struct Recorder {
  qb::Runtime rt;
  std::vector<qb::ErrorRecord> errors;
  std::vector<bool> answers;  // true = Retry
  Recorder() {
    rt.errorHandler = [this](qb::Runtime&, qb::ErrorRecord& e) -> Value {
      errors.push_back(e);
      // An error with neither Retry nor Default cannot be answered. Unwind is thrown, which the
      // corruption and write-error tests expect.
      if (!e.canRetry && !e.canDefault) throw qb::Unwind{};
      if (!answers.empty()) {
        bool a = answers.front();
        answers.erase(answers.begin());
        // true asks for Retry; once the queued answers run out, false gives Default.
        return Value(a);
      }
      return Value(false);
    };
  }
};

// --- keys ---------------------------------------------------------------

TEST(NtxKey, FormatFromTheBlankRecordsKey) {
  struct Case {
    Value v;
    KeyFormatError err;
    KeyType type;
    int length, decimals;
  };
  Numeric fieldN82 = Numeric::fraction(0, 2);
  // Width 5 before the point, plus the point and 2 decimals, makes the 8-byte key of an N(8, 2)
  // field.
  fieldN82.width = 5;  // a field N(8, 2)
  // A 300-blank text is capped at a 256-byte key. An empty text fails with DataWidth. Nil and a
  // list fail with DataType.
  const Case cases[] = {
      {Value(std::string(60, ' ')), KeyFormatError::None, KeyType::Character, 60, 0},
      {Value(std::string(300, ' ')), KeyFormatError::None, KeyType::Character, 256, 0},
      {Value(""), KeyFormatError::DataWidth, KeyType::Character, 0, 0},
      {Value(num(0, 6)), KeyFormatError::None, KeyType::Number, 6, 0},
      {Value(fieldN82), KeyFormatError::None, KeyType::Number, 8, 2},
      {Value(qb::Date{}), KeyFormatError::None, KeyType::Date, 8, 0},
      {Value(false), KeyFormatError::None, KeyType::Logical, 1, 0},
      {Value(), KeyFormatError::DataType, KeyType::Character, 0, 0},
      {Value::list(), KeyFormatError::DataType, KeyType::Character, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.v.typeLetter()));
    KeyFormat f;
    ASSERT_EQ(keyFormatFor(c.v, f), c.err);
    // On an error the format's fields are not compared.
    if (c.err != KeyFormatError::None) continue;
    EXPECT_EQ(f.type, c.type);
    EXPECT_EQ(f.length, c.length);
    EXPECT_EQ(f.decimals, c.decimals);
  }
}

TEST(NtxKey, NumberKeysSortNegativesBelowInNumericOrder) {
  const KeyFormat f{KeyType::Number, 6, 0};
  EXPECT_EQ(qbtest::hex(encoded(f, Value(num(17, 10)))), qbtest::hex("\x30\x30\x30\x30\x31\x37"));
  // A negative value is encoded with bytes below '0', so it sorts below zero and every positive
  // key.
  EXPECT_EQ(qbtest::hex(encoded(f, Value(num(-17, 10)))), qbtest::hex("\x2C\x2C\x2C\x2C\x2B\x25"));

  // An N(6, 0) field holding 10, -5, 0, -17 in record order.
  const int64_t values[] = {10, -5, 0, -17};
  std::vector<char> keys;
  for (int64_t v : values) {
    std::string k = encoded(f, Value(num(v, 6)));
    keys.insert(keys.end(), k.begin(), k.end());
  }
  KeyOrder o(6);
  o.build(keys);
  // Numeric order of the keys: -17 (record 4), -5 (2), 0 (3), 10 (1).
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 2, 3, 1}));
  const char* expected[] = {"\x2C\x2C\x2C\x2C\x2B\x25", "\x2C\x2C\x2C\x2C\x2C\x27", "\x30\x30\x30\x30\x30\x30",
                            "\x30\x30\x30\x30\x31\x30"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(qbtest::hex(std::string(o.keyViewAt(i))), qbtest::hex(expected[i]));

  // With decimals the point stays; -1.5 sorts below -1.2, both below 0.5.
  const KeyFormat g{KeyType::Number, 5, 1};
  std::string a = encoded(g, Value(Numeric::fraction(-1.5, 1)));
  std::string b = encoded(g, Value(Numeric::fraction(-1.2, 1)));
  std::string c = encoded(g, Value(Numeric::fraction(0.5, 1)));
  EXPECT_EQ(qbtest::hex(a), qbtest::hex("\x2C\x2C\x2B.\x27"));
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  // 0.5 in a 5-byte key with 1 decimal is padded with leading zeros.
  EXPECT_EQ(c, "000.5");
}

TEST(NtxKey, TextDateLogicalAndMismatchedValues) {
  EXPECT_EQ(encoded({KeyType::Character, 5, 0}, Value("AB")), "AB   ");
  EXPECT_EQ(encoded({KeyType::Character, 3, 0}, Value("ABCDEF")), "ABC");
  EXPECT_EQ(encoded({KeyType::Date, 8, 0}, Value(qb::Date{2024, 3, 7})), "20240307");
  // An empty date encodes as 8 blanks.
  EXPECT_EQ(encoded({KeyType::Date, 8, 0}, Value(qb::Date{})), "        ");
  EXPECT_EQ(encoded({KeyType::Logical, 1, 0}, Value(true)), "T");
  EXPECT_EQ(encoded({KeyType::Logical, 1, 0}, Value(false)), "F");
  std::string out(4, '?');
  // A number given for a character key is refused, and the key is left as blanks.
  EXPECT_FALSE(encodeKey({KeyType::Character, 4, 0}, Value(num(1, 10)), out.data()));
  EXPECT_EQ(out, "    ");
}

TEST(NtxKey, PageLimit) {
  // 1022 div 11 - 1 = 91 and 1022 div 18 - 1 = 55 are made even.
  const std::pair<int, int> cases[] = {{1, 90}, {8, 54}, {10, 50}, {60, 12}, {80, 10}, {170, 4}, {246, 2}, {256, 2}};
  // Examples of the rule: L = 60 gives 1022 / 70 − 1 = 13 → 12; L = 80 gives 10; L = 246 gives 2.
  for (auto [L, M] : cases) EXPECT_EQ(pageLimit(L), M) << "L = " << L;
}

// --- the in-memory order ------------------------------------------------

TEST(NtxOrder, EqualKeysKeepRecordOrder) {
  // A (record 2) first, then both B keys in record order, 1 before 3.
  EXPECT_EQ(records(orderOf({"B", "A", "B"}, 1)), (std::vector<uint32_t>{2, 1, 3}));
  // Upper case before lower case, blank before everything printable, bytes unsigned.
  EXPECT_EQ(records(orderOf({"b", "\x82", "B", " ", "a"}, 1)), (std::vector<uint32_t>{4, 3, 5, 1, 2}));
  // Keys that differ only after the first eight bytes.
  EXPECT_EQ(records(orderOf({"ABCDEFGHJ", "ABCDEFGHI", "ABCDEFGHJ", "ABCDEFGH"}, 10)),
            (std::vector<uint32_t>{4, 2, 1, 3}));
}

// Tables with few distinct keys are sorted by groups of equal keys, others
// key by key; both must give the stable sort.
TEST(NtxOrder, BuildEqualsAStableSortForAnyShareOfDuplicates) {
  std::mt19937 rng(3);
  for (int L : {1, 7, 8, 9, 24}) {
    for (size_t n : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(1000), size_t(20000)}) {
      // n / 4 is 0 for small n and is skipped below. n + 1 distinct keys make nearly every key
      // different.
      for (size_t distinct : {size_t(1), size_t(2), n / 4, n / 4 + 1, n / 2 + 1, n + 1}) {
        if (distinct == 0) continue;
        SCOPED_TRACE("L " + std::to_string(L) + " n " + std::to_string(n) + " distinct " + std::to_string(distinct));
        std::vector<std::string> pool;
        for (size_t d = 0; d < distinct; ++d) {
          std::string k;
          // About one byte in three is above 0x7F, to test unsigned byte order. Only three letters
          // are used, so keys share long prefixes.
          for (int i = 0; i < L; ++i) k += char(rng() % 3 == 0 ? 0x80 + rng() % 3 : 'A' + rng() % 3);
          pool.push_back(k);
        }
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) keys.push_back(pool[rng() % distinct]);
        KeyOrder o = orderOf(keys, L);
        std::vector<size_t> idx(n);
        for (size_t i = 0; i < n; ++i) idx[i] = i;
        // The reference is a stable sort by std::string comparison, which compares bytes as
        // unsigned char.
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
        ASSERT_EQ(o.size(), n);
        for (size_t i = 0; i < n; ++i) {
          ASSERT_EQ(o.recordAt(i), idx[i] + 1);
          ASSERT_EQ(std::string(o.keyViewAt(i)), keys[idx[i]]);
        }
      }
    }
  }
}

TEST(NtxOrder, SeekMatchesOnTheSoughtLength) {
  const int L = 60;
  auto recordFound = [&](const KeyOrder& o, std::string sought) -> int {
    KeyOrder::SeekResult r = o.seek(sought);
    // 0 stands for not found, since record numbers start at 1.
    return r.found ? int(o.recordAt(r.pos)) : 0;
  };
  KeyOrder without = orderOf({"PHYSICS, APPLIED", "CHEMISTRY", "PHYSICS, NUCLEAR"}, L);
  // Only the sought length is compared. PHYSICS matches the first key starting with it, record 1.
  // PHYSICS with a trailing blank fails, because both keys continue with a comma there.
  EXPECT_EQ(recordFound(without, "PHYSICS"), 1);
  EXPECT_EQ(recordFound(without, "PHYSICS "), 0);
  KeyOrder with = orderOf({"PHYSICS, APPLIED", "CHEMISTRY", "PHYSICS", "PHYSICS, NUCLEAR"}, L);
  // The padded key PHYSICS sorts before PHYSICS, APPLIED, because a blank sorts below a comma. So
  // record 3 comes first and matches both sought texts.
  EXPECT_EQ(recordFound(with, "PHYSICS"), 3);
  EXPECT_EQ(recordFound(with, "PHYSICS "), 3);
  EXPECT_EQ(recordFound(with, "PHYSICS, A"), 1);
  EXPECT_EQ(recordFound(with, "PHYSICS, B"), 0);
  EXPECT_EQ(recordFound(with, "CHEMISTRY, X"), 0);
  EXPECT_EQ(recordFound(with, "ZOOLOGY"), 0);
  // A text above every key finds nothing and leaves pos at npos.
  EXPECT_EQ(with.seek("ZOOLOGY").pos, KeyOrder::npos);
  // D lies after CHEMISTRY at position 0, so a failed seek reports position 1.
  EXPECT_EQ(with.seek("D").pos, 1u);  // not found, at the first greater entry

  // "" finds the first entry; on an empty order nothing.
  EXPECT_EQ(recordFound(with, ""), 2);
  KeyOrder none(L);
  none.build({});
  EXPECT_FALSE(none.seek("").found);
  EXPECT_FALSE(none.seek("PHYSICS").found);

  // A sought text longer than L is cut to L.
  KeyOrder shortKeys = orderOf({"ABD", "ABC"}, 3);
  // ABCXYZ is cut to the key length 3, giving ABC, which is record 2.
  EXPECT_EQ(recordFound(shortKeys, "ABCXYZ"), 2);
  EXPECT_EQ(recordFound(shortKeys, "ABE"), 0);

  // Equal keys: the first in record order.
  EXPECT_EQ(recordFound(orderOf({"X", "Y", "X", "Y"}, 5), "Y"), 2);
}

TEST(NtxOrder, PositionOfARecordAmongEqualKeys) {
  // The order is A(2), B(1), B(3), B(4), C(5). positionOf finds a record only among the entries
  // equal to the given key.
  KeyOrder o = orderOf({"B", "A", "B", "B", "C"}, 2);
  std::string b = pad("B", 2);
  EXPECT_EQ(o.positionOf(1, b.data()), 1u);
  EXPECT_EQ(o.positionOf(3, b.data()), 2u);
  EXPECT_EQ(o.positionOf(4, b.data()), 3u);
  EXPECT_EQ(o.positionOf(2, b.data()), KeyOrder::npos);  // record 2's key is A
  EXPECT_EQ(o.positionOf(9, b.data()), KeyOrder::npos);
}

TEST(NtxOrder, MaintenancePutsKeysAfterAllEqualKeys) {
  const int L = 4;
  std::vector<std::string> table = {"M", "C", "M", "A", "K", "M"};
  KeyOrder o = orderOf(table, L);
  // The order is A(4), C(2), K(5), M(1), M(3), M(6).
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 2, 5, 1, 3, 6}));

  // Record 1's key replaced by record 5's: record 1 now stands after 5.
  ASSERT_TRUE(o.move(1, pad("M", L).data(), pad("K", L).data()));
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 2, 5, 1, 3, 6}));
  ASSERT_TRUE(o.move(5, pad("K", L).data(), pad("Z", L).data()));
  // Sent to Z and back, record 5 returns after K(1), the only K left, giving 4, 2, 1, 5, 3, 6.
  ASSERT_TRUE(o.move(5, pad("Z", L).data(), pad("K", L).data()));
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 2, 1, 5, 3, 6}));
  // Found again among equal keys out of record order.
  EXPECT_EQ(o.positionOf(5, pad("K", L).data()), 3u);
  EXPECT_EQ(o.positionOf(1, pad("K", L).data()), 2u);
  // Moving down past equal keys of the target.
  ASSERT_TRUE(o.move(6, pad("M", L).data(), pad("C", L).data()));
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 2, 6, 1, 5, 3}));

  // An appended record goes after all equal keys.
  EXPECT_EQ(o.insert(7, pad("C", L).data()), 3u);
  EXPECT_EQ(o.insert(8, pad("A", L).data()), 1u);
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 8, 2, 6, 7, 1, 5, 3}));

  // The old entry missing: nothing changes.
  EXPECT_FALSE(o.move(3, pad("Q", L).data(), pad("A", L).data()));
  EXPECT_FALSE(o.move(2, pad("M", L).data(), pad("A", L).data()));
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 8, 2, 6, 7, 1, 5, 3}));
  // An unchanged key leaves the entry in place.
  EXPECT_TRUE(o.move(4, pad("A", L).data(), pad("A", L).data()));
  EXPECT_EQ(records(o), (std::vector<uint32_t>{4, 8, 2, 6, 7, 1, 5, 3}));
}

// A reference model of maintenance: entries in a list, moved by the rule.
TEST(NtxOrder, RandomMaintenanceAgreesWithAModel) {
  std::mt19937 rng(7);
  const int L = 3;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> table;
    int n = int(rng() % 200);
    for (int i = 0; i < n; ++i) table.push_back(std::string(1, char('A' + rng() % 5)));
    KeyOrder o = orderOf(table, L);
    std::vector<std::pair<std::string, uint32_t>> model;
    for (size_t i = 0; i < table.size(); ++i) model.emplace_back(pad(table[i], L), uint32_t(i + 1));
    std::stable_sort(model.begin(), model.end(), [](auto& a, auto& b) { return a.first < b.first; });
    // upper_bound puts the entry after all equal keys, the same rule insert and move follow.
    auto placeAfterEqual = [&](std::string key, uint32_t rec) {
      auto it = std::upper_bound(model.begin(), model.end(), key,
                                 [](const std::string& k, auto& e) { return k < e.first; });
      model.insert(it, {key, rec});
    };
    for (int step = 0; step < 300; ++step) {
      std::string key = pad(std::string(1, char('A' + rng() % 5)), L);
      // A record is appended whenever the table is empty, otherwise about one step in three.
      if (table.empty() || rng() % 3 == 0) {
        table.push_back(key);
        uint32_t rec = uint32_t(table.size());
        o.insert(rec, key.data());
        placeAfterEqual(key, rec);
      } else {
        uint32_t rec = uint32_t(rng() % table.size() + 1);
        std::string old = pad(table[rec - 1], L);
        ASSERT_TRUE(o.move(rec, old.data(), key.data()));
        table[rec - 1] = key;
        // An unchanged key leaves the model as it is, matching move.
        if (old != key) {
          model.erase(std::find(model.begin(), model.end(), std::make_pair(old, rec)));
          placeAfterEqual(key, rec);
        }
      }
      ASSERT_EQ(o.size(), model.size());
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(o.recordAt(i), model[i].second) << "round " << round << " step " << step;
        ASSERT_EQ(std::string(o.keyViewAt(i)), model[i].first);
      }
      // Every entry must also be found again by positionOf at its own index.
      for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(o.positionOf(model[i].second, model[i].first.data()), i);
    }
  }
}

// --- the file -------------------------------------------------------------

std::string writeIndex(qbtest::Scratch& dir, const KeyOrder& o, const KeyFormat& f, const std::string& keyText,
                       const std::string& name = "x.ntx") {
  // Creates the file, writes the whole order, expects no error and returns the file's bytes.
  Recorder r;
  auto file = NtxFile::create(r.rt, dir.file(name), keyText, f);
  EXPECT_TRUE(file);
  EXPECT_TRUE(file->writeBuilt(r.rt, o));
  EXPECT_TRUE(r.errors.empty());
  return dir.read(name);
}

using qbtest::ExpectedIndex;
using qbtest::put16;
using qbtest::put32;

KeyOrder increasingKeys(int n) {
  std::vector<std::string> keys;
  // Record k holds key k, so record order is already key order.
  for (int i = 1; i <= n; ++i) keys.push_back(ExpectedIndex::key(i));
  return orderOf(keys, ExpectedIndex::L);
}

TEST(NtxFile, FiveKeysWithFourPerPage) {
  qbtest::Scratch dir;
  const KeyFormat f{KeyType::Character, 170, 0};
  // L = 170 gives four keys per page.
  std::string got = writeIndex(dir, increasingKeys(5), f, "upper(sc)");
  EXPECT_EQ(qbtest::hex(got), qbtest::hex(qbtest::expectedFiveKeys("upper(sc)")));
}

TEST(NtxFile, ElevenKeysWithFourPerPage) {
  qbtest::Scratch dir;
  const KeyFormat f{KeyType::Character, 170, 0};
  std::string got = writeIndex(dir, increasingKeys(11), f, "upper(sc)");

  // The header plus four pages.
  ASSERT_EQ(got.size(), 5120u);
  EXPECT_EQ(qbtest::hex(got), qbtest::hex(qbtest::expectedElevenKeys("upper(sc)")));
}

TEST(NtxFile, EmptyOrderIsOneEmptyRootPage) {
  qbtest::Scratch dir;
  KeyOrder none(60);
  none.build({});
  // For L = 60, M is 12 and a slot is 68 bytes, so the table begins at 28. The lone root page at
  // 1024 has count 0 and entries 28 + 68i for i = 0 to 12.
  std::string got = writeIndex(dir, none, {KeyType::Character, 60, 0}, "wc");
  ASSERT_EQ(got.size(), 2048u);
  EXPECT_EQ(got[4], '\0');
  EXPECT_EQ(got[5], '\x04');  // root 1024
  std::string page(1024, '\0');
  for (int i = 0; i <= 12; ++i) put16(page, 2 + 2 * size_t(i), unsigned(28 + i * 68));
  EXPECT_EQ(qbtest::hex(got.substr(1024)), qbtest::hex(page));
  qbtest::NtxContents c = qbtest::checkNtx(got);
  EXPECT_EQ(c.error, "");
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(c.keyText, "wc");
  EXPECT_EQ(c.maxKeys, 12);
}

TEST(NtxFile, HeaderOfANumberOrder) {
  qbtest::Scratch dir;
  KeyOrder o(8);
  o.build(arena({"00001.50", "00000.25"}, 8));
  // 300 bytes of key text are stored cut to 256.
  const std::string keyText(300, 'k');  // stored cut to 256
  std::string got = writeIndex(dir, o, {KeyType::Number, 8, 2}, keyText);
  ASSERT_EQ(got.size(), 2048u);
  std::string h(1024, '\0');
  put16(h, 0, 6);
  put16(h, 2, 1);
  put32(h, 4, 1024);
  // Item size 16 is 8 key bytes plus 8. Decimals 2 go at offset 16. L = 8 gives M = 1022 / 18 − 1
  // = 55 → 54, and half of that is 27.
  put16(h, 12, 16);
  put16(h, 14, 8);
  put16(h, 16, 2);
  put16(h, 18, 54);
  put16(h, 20, 27);
  h.replace(22, 256, std::string(256, 'k'));
  EXPECT_EQ(qbtest::hex(got.substr(0, 1024)), qbtest::hex(h));
}

// Builds random tables and checks each file with the independent reader.
void checkRandomTables(int L, const std::vector<size_t>& sizes, int alphabet, unsigned seed) {
  qbtest::Scratch dir;
  std::mt19937 rng(seed);
  for (size_t n : sizes) {
    SCOPED_TRACE("L = " + std::to_string(L) + ", n = " + std::to_string(n));
    std::vector<std::string> keys(n);
    for (std::string& k : keys) {
      // Short random keys from a small alphabet: many duplicates, and keys
      // sharing long beginnings.
      size_t len = rng() % (size_t(L) < 12 ? size_t(L) + 1 : 12);
      for (size_t i = 0; i < len; ++i) k += char('A' + rng() % unsigned(alphabet));
      k = pad(k, L);
    }
    KeyOrder o = orderOf(keys, L);
    // The file is written from the order and then re-read without the writer's code. Its entries
    // must equal a stable sort of the keys.
    std::string bytes = writeIndex(dir, o, {KeyType::Character, L, 0}, "key");
    qbtest::NtxContents c = qbtest::checkNtx(bytes);
    ASSERT_EQ(c.error, "");
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
    ASSERT_EQ(c.entries.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(c.entries[i].first, idx[i] + 1) << "entry " << i;
      ASSERT_EQ(c.entries[i].second, keys[idx[i]]) << "entry " << i;
    }
  }
}

TEST(NtxFile, EveryTreeShapeOfSmallPages) {
  std::vector<size_t> all;
  for (size_t n = 0; n <= 400; ++n) all.push_back(n);
  // Every size from 0 to 400 with M = 2, 4 and 10 covers many splits and tree depths.
  checkRandomTables(256, all, 3, 1);  // M = 2
  checkRandomTables(170, all, 3, 2);  // M = 4
  checkRandomTables(80, all, 4, 3);   // M = 10
}

TEST(NtxFile, RandomTablesUpTo100000Keys) {
  // Each case pairs a key length with a few sizes around its page limit, plus large tables, using
  // a larger alphabet where the keys are short.
  checkRandomTables(1, {1, 91, 92, 5000, 100000}, 26, 11);
  checkRandomTables(8, {54, 55, 2970, 2971, 99999}, 4, 12);
  checkRandomTables(60, {12, 13, 169, 170, 100000}, 5, 13);
  checkRandomTables(10, {37000, 100000}, 6, 14);
  checkRandomTables(256, {6561, 100000}, 8, 15);
}

TEST(NtxFile, RewritesCountTheVersionAndFollowTheOrder) {
  qbtest::Scratch dir;
  Recorder r;
  const int L = 10;
  std::vector<std::string> keys;
  std::mt19937 rng(5);
  for (int i = 0; i < 3000; ++i) keys.push_back(pad(std::string(1, char('A' + rng() % 20)), L));
  KeyOrder o = orderOf(keys, L);
  auto file = NtxFile::create(r.rt, dir.file("v.ntx"), "name", {KeyType::Character, L, 0});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeBuilt(r.rt, o));
  // writeBuilt sets the version to 1.
  EXPECT_EQ(qbtest::checkNtx(dir.read("v.ntx")).version, 1);

  for (int step = 0; step < 50; ++step) {
    uint32_t rec = uint32_t(rng() % keys.size() + 1);
    std::string key = pad(std::string(1, char('A' + rng() % 20)), L);
    ASSERT_TRUE(o.move(rec, keys[rec - 1].data(), key.data()));
    keys[rec - 1] = key;
    // Each step changes one record's key, appends a record, and rewrites the file with
    // writeUpdated.
    o.insert(uint32_t(keys.size() + 1), key.data());
    keys.push_back(key);
    ASSERT_TRUE(file->writeUpdated(r.rt, o));
  }
  qbtest::NtxContents c = qbtest::checkNtx(dir.read("v.ntx"));
  ASSERT_EQ(c.error, "");
  // Each of the 50 updates adds one to the version: 1 + 50 = 51.
  EXPECT_EQ(c.version, 51);
  ASSERT_EQ(c.entries.size(), o.size());
  for (size_t i = 0; i < o.size(); ++i) {
    ASSERT_EQ(c.entries[i].first, o.recordAt(i));
    ASSERT_EQ(c.entries[i].second, std::string(o.keyViewAt(i)));
  }

  // A rebuild over fewer records: version 1 again, and the file shrinks.
  KeyOrder packed = orderOf({"B", "A"}, L);
  // A rebuild resets the version to 1. The file is cut back to the header and one page.
  ASSERT_TRUE(file->writeBuilt(r.rt, packed));
  std::string bytes = dir.read("v.ntx");
  EXPECT_EQ(bytes.size(), 2048u);
  c = qbtest::checkNtx(bytes);
  EXPECT_EQ(c.error, "");
  EXPECT_EQ(c.version, 1);
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_TRUE(r.errors.empty());
}

TEST(NtxFile, VersionWrapsAfter65535) {
  qbtest::Scratch dir;
  Recorder r;
  KeyOrder o = orderOf({"A"}, 1);
  auto file = NtxFile::create(r.rt, dir.file("w.ntx"), "k", {KeyType::Character, 1, 0});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeBuilt(r.rt, o));
  // Starting from version 1, 65535 updates give 65536, which wraps to 0 in the 16-bit field.
  for (int i = 0; i < 65535; ++i) file->writeUpdated(r.rt, o);
  EXPECT_EQ(file->version(), 0);
  EXPECT_EQ(qbtest::checkNtx(dir.read("w.ntx")).version, 0);
}

TEST(NtxFile, CreateErrorOffersRetryAndDefault) {
  qbtest::Scratch dir;
  const std::string name = dir.file("held.ntx");
  int os = 0;
  // An exclusive open keeps NtxFile::create from opening the file.
  int holder = qb::plat::FileSystem().open(name, qb::plat::Access::ReadWrite, qb::plat::Share::Exclusive,
                                  qb::plat::Disposition::OpenOrCreate, os);
  ASSERT_GE(holder, 0);

  Recorder r;
  // With no queued answers the recorder answers Default, and create returns null.
  EXPECT_EQ(NtxFile::create(r.rt, name, "k", {KeyType::Character, 1, 0}), nullptr);  // Default
  ASSERT_EQ(r.errors.size(), 1u);
  const qb::ErrorRecord& e = r.errors[0];
  EXPECT_EQ(e.subsystem, "DBFNTX");
  EXPECT_EQ(e.subCode, 1006);
  EXPECT_EQ(e.genCode, qb::gen::Create);
  EXPECT_EQ(e.description, "Create error");
  EXPECT_EQ(e.fileName, name);
  EXPECT_EQ(e.osCode, 32);
  EXPECT_TRUE(e.canRetry);
  EXPECT_TRUE(e.canDefault);

  // Retry once while held, then the holder lets go and a retry succeeds.
  Recorder r2;
  r2.answers = {true, true};
  // The wrapper runs before the recorder stores the error. At the first error nothing is closed
  // and the answer is Retry. At the second, the holder is closed and Retry is answered again, so
  // the third attempt succeeds, with tries 2 on the second error.
  r2.rt.errorHandler = [&, inner = r2.rt.errorHandler](qb::Runtime& rt, qb::ErrorRecord& e) -> Value {
    if (r2.errors.size() == 1) qb::plat::FileSystem().close(holder);
    return inner(rt, e);
  };
  auto file = NtxFile::create(r2.rt, name, "k", {KeyType::Character, 1, 0});
  EXPECT_TRUE(file);
  ASSERT_EQ(r2.errors.size(), 2u);
  EXPECT_EQ(r2.errors[1].tries, 2);
}

TEST(NtxFile, MissingOldEntryIsCorruption) {
  qbtest::Scratch dir;
  Recorder r;
  KeyOrder o = orderOf({"A", "B"}, 1);
  auto file = NtxFile::create(r.rt, dir.file("c.ntx"), "k", {KeyType::Character, 1, 0});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeBuilt(r.rt, o));
  // Record 1 holds A, not B, so move fails. The caller then reports corruption.
  ASSERT_FALSE(o.move(1, "B", "C"));
  // Corruption offers neither Retry nor Default, so the handler throws Unwind.
  EXPECT_THROW(file->reportCorruption(r.rt), qb::Unwind);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].subsystem, "DBFNTX");
  EXPECT_EQ(r.errors[0].subCode, 1012);
  EXPECT_EQ(r.errors[0].description, "Corruption detected");
  EXPECT_EQ(r.errors[0].fileName, dir.file("c.ntx"));
  EXPECT_FALSE(r.errors[0].canRetry || r.errors[0].canDefault);
}

TEST(NtxFile, WriteErrorQuits) {
  qbtest::Scratch dir;
  Recorder r;
  std::vector<std::string> keys;
  // 5000 keys of 20 bytes fill over a hundred pages, far past the 64 KiB limit.
  for (int i = 0; i < 5000; ++i) keys.push_back(std::to_string(i));
  KeyOrder o = orderOf(keys, 20);
  auto file = NtxFile::create(r.rt, dir.file("big.ntx"), "k", {KeyType::Character, 20, 0});
  ASSERT_TRUE(file);

  // A file size limit makes the writes fail (EFBIG instead of the signal).
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool unwound = false;
  try {
    file->writeBuilt(r.rt, o);
  } catch (const qb::Unwind&) {
    unwound = true;
  }
  // The limits are restored before any assertion, so a failed check cannot leave them in place.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);

  EXPECT_TRUE(unwound);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0].subsystem, "DBFNTX");
  EXPECT_EQ(r.errors[0].subCode, 1011);
  EXPECT_EQ(r.errors[0].description, "Write error");
  EXPECT_EQ(r.errors[0].fileName, dir.file("big.ntx"));
  // The error carries the system's error code and offers no Retry or Default.
  EXPECT_NE(r.errors[0].osCode, 0);
  EXPECT_FALSE(r.errors[0].canRetry);
  EXPECT_FALSE(r.errors[0].canDefault);
}

}  // namespace
