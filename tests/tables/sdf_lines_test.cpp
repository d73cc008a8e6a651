/*
 * Tests that SdfLines cuts a file into records that end at CR LF, cuts each record to a width, and
 * drops one trailing 0x1A byte. readLines writes the bytes to a scratch file and calls next until
 * it returns false. The fixed cases and the long lines are read with a 1 MiB buffer, so each input
 * fits in one read. The random test compares SdfLines, run with small buffers, against the plain
 * rule in reference.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "platform/files.h"
#include "support/test_support.h"
#include "tables/sdf_lines.h"

using qb::SdfLines;

namespace {

// The default buffer of 1 << 20 bytes (1048576) is far larger than any fixed input here, so only
// the random test brings buffer edges into play.
std::vector<std::string> readLines(const std::string& bytes, size_t width, size_t buffer = 1 << 20) {
  qbtest::Scratch dir;
  dir.write("in.txt", bytes);
  int fd = ::open(dir.file("in.txt").c_str(), O_RDONLY);
  qb::plat::FileSystem fs;
  SdfLines lines(fs, fd, width, buffer);
  std::vector<std::string> out;
  std::string rec;
  while (lines.next(rec)) out.push_back(rec);
  ::close(fd);
  return out;
}

// The cutting rule stated plainly, to compare against.
std::vector<std::string> reference(std::string text, size_t width) {
  // Only a final 0x1A is dropped; one earlier in the text stays as data, e.g. "ab\x1a\r\n" gives
  // "ab\x1a".
  if (!text.empty() && text.back() == '\x1a') text.pop_back();
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    // Only CR LF ends a line, and lone CR or LF bytes stay in the text; for "abc\r\n\r\n" the
    // lines are "abc", then "" at pos 5, and the loop stops at pos 7.
    size_t e = text.find("\r\n", pos);
    if (e == std::string::npos) {
      out.push_back(text.substr(pos, width));
      break;
    }
    // Bytes beyond the width are dropped up to the CR LF and do not carry into the next line.
    out.push_back(text.substr(pos, std::min(e - pos, width)));
    pos = e + 2;
  }
  return out;
}

struct Case {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(SdfLines, EdgeCases) {
  const size_t R = 180;
  const Case cases[] = {
      {"empty", "", {}},
      {"lone_1a", "\x1a", {}},
      {"abc_crlf", "abc\r\n", {"abc"}},
      {"abc_crlf_crlf", "abc\r\n\r\n", {"abc", ""}},
      {"abc_no_end", "abc", {"abc"}},
      {"abc_crlf_1a", "abc\r\n\x1a", {"abc"}},
      {"ab_1a", "ab\x1a", {"ab"}},
      {"inner_1a_is_text", std::string("a\x1a" "b\r\n", 5), {std::string("a\x1a" "b", 3)}},
      {"1a_not_last_is_text", "ab\x1a\r\n", {"ab\x1a"}},
      {"lf_only_is_one_line", "one\ntwo\nthree\n", {"one\ntwo\nthree\n"}},
      {"lone_cr_kept", "a\rb\r\nc", {"a\rb", "c"}},
      {"crlf_only", "\r\n", {""}},
      {"cr_at_end", "abc\r", {"abc\r"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readLines(c.bytes, R), c.lines) << c.name;
}

TEST(SdfLines, LongLinesAroundTheRecordLength) {
  const size_t R = 180;
  // With R = 180, a line of 181 bytes gives its first 180 bytes and then "next".
  for (size_t len : {R, R + 1, R + 2, R + 3, 3 * R}) {
    std::string line(len, 'x');
    for (size_t i = 0; i < len; ++i) line[i] = char('a' + i % 26);
    std::string bytes = line + "\r\nnext\r\n";
    auto got = readLines(bytes, R);
    ASSERT_EQ(got.size(), 2u) << len;
    EXPECT_EQ(got[0], line.substr(0, R)) << len;
    EXPECT_EQ(got[1], "next") << len;
  }
}

// Any buffer size cuts the same lines as the plain rule, also with CR LF
// pairs and 0x1A bytes falling on buffer edges.
TEST(SdfLines, BufferEdgesDoNotChangeTheLines) {
  std::mt19937 rng(7);
  const char alphabet[] = {'a', 'b', '\r', '\n', '\x1a', ' '};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t n = rng() % 200;
    for (size_t i = 0; i < n; ++i) text += alphabet[rng() % 6];
    // One round in three ends in 0x1A, so the trailing-byte rule is met at every buffer position.
    if (rng() % 3 == 0) text += '\x1a';
    size_t width = 1 + rng() % 20;
    // Buffers of 16 to 55 bytes against up to 201 bytes of text force several refills per file.
    size_t buffer = 16 + rng() % 40;
    EXPECT_EQ(readLines(text, width, buffer), reference(text, width)) << qbtest::hex(text);
  }
}

}  // namespace
