// Turns the bytes a terminal (or a pipe standing in for one) sends into the
// program's key codes (keycodes.h). Knows nothing of file descriptors or time:
// the device feeds it bytes and says when no more are coming soon.
//
// - Printable ASCII is itself; other characters arrive as UTF-8 and become
//   their code-page-437 byte, "?" when the code page has none (or the bytes
//   are not valid UTF-8).
// - CR and LF are Enter (13); an LF right after a CR belongs to the same
//   Enter. DEL (0x7F) and BS are Backspace (8). Other control bytes are their
//   own codes (Ctrl+C is 3); NUL is dropped.
// - ESC [ / ESC O sequences: arrows, Home, End, PgUp, PgDn, Ins, Del, F1 (28),
//   Shift+Tab (ESC [ Z), and with Ctrl: Home 29, End 23, Left 26, Right 2,
//   PgUp 31, PgDn 30. Other sequences are swallowed (F2 and up have no code
//   here: theirs would clash with the device's NoKey and EndOfInput).
// - ESC and a letter is Alt+letter (ESC c or ESC C is Alt+C, 302).
// - ESC with nothing after it is the Esc key (27) once the caller flushes;
//   ESC before any other byte is Esc, and that byte counts on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::plat {

class KeyDecoder {
 public:
  void feed(std::string_view bytes);
  // The next key of the bytes fed so far, or NoKey when there is none yet:
  // nothing is left, or the bytes end inside a sequence that more bytes may
  // complete (pending() is then true). With `flush` (no more bytes are coming
  // soon, or ever), such a started sequence is taken as far as it goes: a lone
  // ESC is Esc, a cut UTF-8 character "?"; NoKey then means nothing is left.
  int next(bool flush);
  bool pending() const { return pos_ < buf_.size(); }

 private:
  int escape(bool flush);
  int csi(size_t at);
  int utf8(bool flush);
  std::string buf_;
  size_t pos_ = 0;
  bool afterCr_ = false;
};

// The code of Alt with an ASCII letter (either case), 0 for other bytes.
int altLetterCode(char c);

}  // namespace qb::plat
