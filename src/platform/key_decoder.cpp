#include "platform/key_decoder.h"

#include "platform/cp437.h"
#include "platform/keycodes.h"
#include "platform/terminal.h"

namespace qb::plat {

namespace {

constexpr int F1 = 28;
constexpr int Ignored = -100;    // a complete sequence without a key code
constexpr int Malformed = -101;  // ESC [ or ESC O not followed by a sequence

bool isParam(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool isIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool isFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// First and second numeric parameter of "n;m" (missing ones are 0).
void params(std::string_view p, int& first, int& second) {
  first = second = 0;
  int* cur = &first;
  for (char c : p) {
    if (c >= '0' && c <= '9') {
      if (*cur < 10000) *cur = *cur * 10 + (c - '0');
    } else if (c == ';') {
      if (cur == &second) break;
      cur = &second;
    } else {
      first = second = -1;  // private or unknown parameter forms
      return;
    }
  }
}

// The key of a cursor or editing key with the xterm modifier parameter
// (1 + shift 1 + alt 2 + ctrl 4); Shift and Alt make no difference here.
int withModifier(int k, int modifier) {
  bool ctrl = modifier > 1 && ((modifier - 1) & 4);
  if (!ctrl) return k;
  switch (k) {
    case key::Home: return key::CtrlHome;
    case key::End: return 23;
    case key::Left: return 26;
    case key::Right: return 2;
    case key::PgUp: return 31;
    case key::PgDn: return 30;
    default: return k;
  }
}

int finalKey(char f) {
  switch (f) {
    case 'A': return key::Up;
    case 'B': return key::Down;
    case 'C': return key::Right;
    case 'D': return key::Left;
    case 'H': return key::Home;
    case 'F': return key::End;
    case 'P': return F1;
    default: return Ignored;
  }
}

int tildeKey(int n) {
  switch (n) {
    case 1: case 7: return key::Home;
    case 2: return key::Ins;
    case 3: return key::Del;
    case 4: case 8: return key::End;
    case 5: return key::PgUp;
    case 6: return key::PgDn;
    case 11: return F1;
    default: return Ignored;
  }
}

}  // namespace

int altLetterCode(char c) {
  // Alt codes follow the keyboard's scan codes, row by row.
  static const char rows[] = "QWERTYUIOP\0\0\0\0ASDFGHJKL\0\0\0\0\0ZXCVBNM";
  if (c >= 'a' && c <= 'z') c = char(c - 32);
  if (c < 'A' || c > 'Z') return 0;
  for (int i = 0; i < int(sizeof rows) - 1; ++i)
    if (rows[i] == c) return 272 + i;
  return 0;
}

void KeyDecoder::feed(std::string_view bytes) {
  if (pos_ > 0 && pos_ >= buf_.size() / 2) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  buf_.append(bytes);
}

int KeyDecoder::next(bool flush) {
  while (pos_ < buf_.size()) {
    unsigned char b = static_cast<unsigned char>(buf_[pos_]);
    bool afterCr = afterCr_;
    afterCr_ = false;
    int k;
    if (b == 0x1B) {
      k = escape(flush);
    } else if (b >= 0x80) {
      k = utf8(flush);
    } else {
      ++pos_;
      if (b == '\r') {
        afterCr_ = true;
        k = key::Enter;
      } else if (b == '\n') {
        k = afterCr ? Ignored : key::Enter;
      } else if (b == 0x7F || b == 0x08) {
        k = key::Backspace;
      } else if (b == 0) {
        k = Ignored;
      } else {
        k = b;
      }
    }
    if (k == NoKey) return NoKey;  // incomplete; wait for more bytes
    if (k != Ignored) return k;
  }
  return NoKey;
}

int KeyDecoder::escape(bool flush) {
  size_t left = buf_.size() - pos_;
  auto loneEsc = [&] {
    ++pos_;
    return key::Esc;
  };
  if (left < 2) return flush ? loneEsc() : NoKey;
  unsigned char n = static_cast<unsigned char>(buf_[pos_ + 1]);
  if (n == '[' || n == 'O') {
    int k = csi(pos_ + 2);
    if (k == NoKey && !flush) return NoKey;
    if (k != NoKey && k != Malformed) return k;
    // ESC O alone, or before a byte that cannot go on a sequence, is Alt+O;
    // any other cut or broken sequence is Esc, and the rest counts as typed.
    if (n == 'O' && (left == 2 || !isParam(static_cast<unsigned char>(buf_[pos_ + 2])))) {
      pos_ += 2;
      return altLetterCode('O');
    }
    return loneEsc();
  }
  if (int alt = altLetterCode(char(n))) {
    pos_ += 2;
    return alt;
  }
  return loneEsc();
}

// The sequence after ESC [ or ESC O, starting at `at`: parameters,
// intermediates, final byte. Consumes it and returns its key (or Ignored);
// NoKey when the bytes end first, Malformed when a byte that belongs to no
// sequence comes before the final one (nothing consumed in both cases).
int KeyDecoder::csi(size_t at) {
  bool ss3 = buf_[at - 1] == 'O';
  size_t i = at;
  while (i < buf_.size() && isParam(static_cast<unsigned char>(buf_[i]))) ++i;
  while (i < buf_.size() && isIntermediate(static_cast<unsigned char>(buf_[i]))) ++i;
  if (i >= buf_.size()) return NoKey;
  unsigned char f = static_cast<unsigned char>(buf_[i]);
  if (!isFinal(f)) return Malformed;
  std::string_view p(buf_.data() + at, i - at);
  // The Linux console's F1-F5: ESC [ [ A-E.
  if (!ss3 && f == '[' && p.empty()) {
    if (i + 1 >= buf_.size()) return NoKey;
    pos_ = i + 2;
    return buf_[i + 1] == 'A' ? F1 : Ignored;
  }
  pos_ = i + 1;
  int first = 0, second = 0;
  params(p, first, second);
  if (first < 0) return Ignored;
  if (f == 'Z' && !ss3) return key::ShiftTab;
  if (f == 'M' && ss3) return key::Enter;  // keypad Enter in application mode
  if (f == '~' && !ss3) return withModifier(tildeKey(first), second);
  int k = finalKey(char(f));
  if (k == Ignored) return Ignored;
  // "ESC [ 1 ; 5 H" carries the modifier second, "ESC O 5 H" first.
  int modifier = second ? second : (ss3 ? first : 0);
  return withModifier(k, modifier);
}

int KeyDecoder::utf8(bool flush) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(buf_[pos_ + i]); };
  unsigned char lead = b(0);
  size_t len;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
  } else {
    ++pos_;
    return '?';
  }
  size_t have = buf_.size() - pos_;
  for (size_t i = 1; i < len; ++i) {
    if (i >= have) {
      if (!flush) return NoKey;
      pos_ += i;
      return '?';
    }
    unsigned char c = b(i);
    // The second byte's range rules out overlong forms, surrogates and
    // code points past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (i == 1) {
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    if (c < lo || c > hi) {
      pos_ += i;  // the offending byte starts the next key
      return '?';
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  pos_ += len;
  int byte = cp437::fromCodePoint(cp);
  // Glyphs of control bytes would read as editing keys: not a character.
  if (byte < 0x20) return '?';
  return byte;
}

}  // namespace qb::plat
