/*
 * Tests that KeyDecoder turns terminal bytes into key codes: arrows and other escape sequences,
 * Alt plus a letter, CR and LF as Enter, and UTF-8 characters mapped to single-byte codes, with
 * '?' for anything unmapped or malformed. The decoder keeps an unfinished sequence between feed
 * calls. next(false) returns NoKey while it waits for more bytes, and next(true) flushes what is
 * held as if input had ended. Each table case is decoded both whole and byte by byte, so where the
 * input is split must never change the keys.
 */
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keycodes.h"
#include "platform/terminal.h"

namespace {

using qb::plat::KeyDecoder;
using qb::plat::NoKey;
namespace key = qb::key;

// All keys of `bytes` fed at once, then flushed as at the end of input.
std::vector<int> decodeAll(const std::string& bytes) {
  KeyDecoder d;
  d.feed(bytes);
  std::vector<int> keys;
  // Draining without a flush first yields only complete keys, as during live input; the flush loop
  // then turns any cut tail into keys, such as a lone trailing Esc.
  for (int k; (k = d.next(false)) != NoKey;) keys.push_back(k);
  for (int k; (k = d.next(true)) != NoKey;) keys.push_back(k);
  return keys;
}

// The same bytes fed one at a time, as a slow terminal sends them.
std::vector<int> decodeByteByByte(const std::string& bytes) {
  KeyDecoder d;
  std::vector<int> keys;
  for (char c : bytes) {
    d.feed(std::string(1, c));
    // Draining after every byte checks that no key comes out of a prefix early: after "\x1b" and
    // "[" of "\x1b[A" it must still return NoKey until "A" arrives.
    for (int k; (k = d.next(false)) != NoKey;) keys.push_back(k);
  }
  // Only at the end of input is a held partial sequence flushed, matching what decodeAll does.
  for (int k; (k = d.next(true)) != NoKey;) keys.push_back(k);
  return keys;
}

TEST(KeyDecoder, SequencesToKeyCodes) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
  } cases[] = {
      {"printable", "aZ 9~", {'a', 'Z', ' ', '9', '~'}},
      {"up", "\x1b[A", {key::Up}},
      {"down", "\x1b[B", {key::Down}},
      {"right", "\x1b[C", {key::Right}},
      {"left", "\x1b[D", {key::Left}},
      {"arrows in application mode", "\x1bOA\x1bOB\x1bOC\x1bOD", {key::Up, key::Down, key::Right, key::Left}},
      {"page up, page down", "\x1b[5~\x1b[6~", {key::PgUp, key::PgDn}},
      {"home, end", "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {key::Home, key::End, key::Home, key::End, key::Home, key::End, key::Home, key::End}},
      {"insert, delete", "\x1b[2~\x1b[3~", {key::Ins, key::Del}},
      {"shift+tab", "\x1b[Z", {key::ShiftTab}},
      {"ctrl+home", "\x1b[1;5H", {key::CtrlHome}},
      {"ctrl+home, tilde form", "\x1b[1;5~", {key::CtrlHome}},
      {"ctrl+end, left, right", "\x1b[1;5F\x1b[1;5D\x1b[1;5C", {23, 26, 2}},
      {"ctrl+page up, down", "\x1b[5;5~\x1b[6;5~", {31, 30}},
      {"shift+up is up", "\x1b[1;2A", {key::Up}},
      {"F1", "\x1bOP\x1b[11~\x1b[[A", {28, 28, 28}},
      {"other function keys swallowed", "\x1bOQ\x1b[15~\x1b[24~\x1b[[Bx", {'x'}},
      {"unknown sequence swallowed", "\x1b[?1;2c\x1b[200~y", {'y'}},
      {"alt+c", "\x1b" "c", {key::AltC}},
      {"alt+C", "\x1b" "C", {key::AltC}},
      {"alt letters", "\x1bq\x1bp\x1b" "a\x1bl\x1bz\x1bm", {272, 281, 286, 294, 300, 306}},
      {"alt+o at the end", "\x1bO", {280}},
      {"lone esc at the end", "\x1b", {key::Esc}},
      {"esc before a digit", "\x1b" "5", {key::Esc, '5'}},
      {"esc esc", "\x1b\x1b", {key::Esc, key::Esc}},
      {"esc before an arrow", "\x1b\x1b[A", {key::Esc, key::Up}},
      {"cut sequence at the end", "\x1b[1;", {key::Esc, '[', '1', ';'}},
      {"broken sequence", "\x1b[1\x01", {key::Esc, '[', '1', 1}},
      {"CR, LF", "\r\n\r\r\n\n", {key::Enter, key::Enter, key::Enter, key::Enter}},
      {"LF alone", "a\nb", {'a', key::Enter, 'b'}},
      {"backspace", "\x7f\x08", {key::Backspace, key::Backspace}},
      {"tab", "\t", {key::Tab}},
      {"ctrl+c is a key", "\x03", {key::CtrlC}},
      {"ctrl+w", "\x17", {key::CtrlW}},
      {"NUL dropped", std::string("\0x", 2), {'x'}},
      {"e acute", "\xC3\xA9", {0x82}},
      {"code page letters", "ÇüÅÿñ¿", {0x80, 0x81, 0x8F, 0x98, 0xA4, 0xA8}},
      {"box and greek", "─╬αß€", {0xC4, 0xCE, 0xE0, 0xE1, '?'}},
      {"no-break space, house", "\u00A0⌂", {0xFF, 0x7F}},
      {"unmapped", "€中😀", {'?', '?', '?'}},
      {"control glyph is not a key", "☺♥", {'?', '?'}},
      {"invalid UTF-8", "\xFF\xC0\x80\x80z", {'?', '?', '?', '?', 'z'}},
      {"overlong and surrogate", "\xE0\x80\x80\xED\xA0\x80", {'?', '?', '?', '?', '?', '?'}},
      {"cut UTF-8 before ASCII", "\xC3x", {'?', 'x'}},
      {"cut UTF-8 at the end", "\xE2\x94", {'?'}},
  };
  // Both runs must give the same list, so every case also checks that decoding does not depend on
  // chunk boundaries.
  for (const Case& c : cases) {
    EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.name;
    EXPECT_EQ(decodeByteByByte(c.bytes), c.keys) << c.name << " (byte by byte)";
  }
}

TEST(KeyDecoder, StartedSequenceWaitsForMoreBytesUntilFlushed) {
  KeyDecoder d;
  d.feed("a\x1b");
  EXPECT_EQ(d.next(false), 'a');
  EXPECT_EQ(d.next(false), NoKey);
  // pending() is true here although next returned NoKey, because the Esc is held for a possible
  // sequence.
  EXPECT_TRUE(d.pending());
  d.feed("[");
  EXPECT_EQ(d.next(false), NoKey);
  d.feed("B");
  EXPECT_EQ(d.next(false), key::Down);
  EXPECT_FALSE(d.pending());

  // Nothing follows in time: a lone Esc, and the next byte is a key of its own.
  d.feed("\x1b");
  EXPECT_EQ(d.next(false), NoKey);
  // A flush with only Esc held returns it once; the second flush finds nothing left.
  EXPECT_EQ(d.next(true), key::Esc);
  EXPECT_EQ(d.next(true), NoKey);
  d.feed("c");
  EXPECT_EQ(d.next(false), 'c');

  // A cut character waits as well.
  d.feed("\xC3");
  // 0xC3 starts a two-byte UTF-8 character, so the decoder waits for its second byte instead of
  // giving '?'.
  EXPECT_EQ(d.next(false), NoKey);
  d.feed("\xA9");
  EXPECT_EQ(d.next(false), 0x82);
}

TEST(KeyDecoder, LfAfterCrInALaterChunkIsStillOneEnter) {
  KeyDecoder d;
  d.feed("\r");
  // The decoder must remember across feed calls that the last key was a CR, so the LF that starts
  // the next chunk adds no second Enter.
  EXPECT_EQ(d.next(false), key::Enter);
  d.feed("\nx\n");
  EXPECT_EQ(d.next(false), 'x');
  EXPECT_EQ(d.next(false), key::Enter);
  EXPECT_EQ(d.next(false), NoKey);
}

TEST(KeyDecoder, LongInputInManyChunks) {
  KeyDecoder d;
  std::string chunk = "ab\x1b[A\xC3\xA9";
  std::vector<int> expect = {'a', 'b', key::Up, 0x82};
  for (int i = 0; i < 10000; ++i) {
    d.feed(chunk);
    for (int want : expect) ASSERT_EQ(d.next(false), want);
    // Checking pending after every chunk shows no byte is left over; any leftover state would
    // shift the keys of the next round.
    ASSERT_FALSE(d.pending());
  }
}

TEST(KeyDecoder, AltLetterCodes) {
  // Either case of a letter gives the same code; non-letters such as '1' and '[' give 0.
  EXPECT_EQ(qb::plat::altLetterCode('c'), key::AltC);
  EXPECT_EQ(qb::plat::altLetterCode('C'), key::AltC);
  EXPECT_EQ(qb::plat::altLetterCode('x'), 301);
  EXPECT_EQ(qb::plat::altLetterCode('1'), 0);
  EXPECT_EQ(qb::plat::altLetterCode('['), 0);
}

}  // namespace
