/*
 * Holds the settings table's defaults and the SET function that reads and changes it. Each entry
 * has a kind (switch, number, text, file), and SET accepts a new value only when its type fits
 * that kind. A value of the wrong type leaves the entry unchanged. Either way SET returns the
 * value it had before. Some entries carry extra rules: range limits for TypeAhead, an "EN"-only
 * list for Language and CodePage, the printer flag for Device, and file opening for the alternate
 * and print files.
 */
#include "console/settings.h"

#include "console/console_output.h"
#include "console/numeric.h"
#include "console/runtime.h"

namespace qb {

namespace {

void setSw(Settings& s, int n, bool v) {
  auto& e = s.entry(n);
  e.kind = Settings::Kind::Switch;
  e.sw = v;
}
void setNum(Settings& s, int n, int64_t v) {
  auto& e = s.entry(n);
  e.kind = Settings::Kind::Number;
  e.num = v;
}
void setTxt(Settings& s, int n, std::string v) {
  auto& e = s.entry(n);
  e.kind = Settings::Kind::Text;
  e.text = std::move(v);
}
void setFile(Settings& s, int n, std::string v) {
  auto& e = s.entry(n);
  e.kind = Settings::Kind::File;
  e.text = std::move(v);
}

}  // namespace

void Settings::applyDefaults() {
  using namespace setting;
  // Every entry is reset first. Any setting not listed below stays of kind None, which SET
  // ignores.
  entries_ = {};
  setSw(*this, Exact, false);
  setSw(*this, Fixed, false);
  setNum(*this, Decimals, 2);
  setTxt(*this, DateFormat, "mm/dd/yy");
  setNum(*this, Epoch, 1900);
  setTxt(*this, Path, "");
  setTxt(*this, Default, "");
  setSw(*this, Exclusive, true);
  setSw(*this, SoftSeek, false);
  setSw(*this, Unique, false);
  setSw(*this, Deleted, false);
  setSw(*this, Cancel, true);
  setSw(*this, Debug, false);
  setNum(*this, TypeAhead, 50);
  setTxt(*this, Color, "W/N,N/W,N/N,N/N,N/W");
  setNum(*this, Cursor, 1);
  setSw(*this, Console, true);
  setSw(*this, Alternate, false);
  setFile(*this, AltFile, "");
  setTxt(*this, Device, "SCREEN");
  setSw(*this, Extra, false);
  setFile(*this, ExtraFile, "");
  setSw(*this, Printer, false);
  setFile(*this, PrintFile, "LPT1");
  setNum(*this, Margin, 0);
  setSw(*this, Bell, false);
  setSw(*this, Confirm, false);
  setSw(*this, Escape, true);
  setSw(*this, Insert, false);
  setSw(*this, Exit, false);
  setSw(*this, Intensity, true);
  setSw(*this, ScoreBoard, true);
  setSw(*this, Delimiters, false);
  setTxt(*this, DelimChars, "::");
  setSw(*this, Wrap, false);
  setNum(*this, Message, 0);
  setSw(*this, MCenter, false);
  setSw(*this, ScrollBreak, true);
  setNum(*this, EventMask, 128);
  setNum(*this, VideoMode, 0);
  setNum(*this, MBlockSize, 64);
  setTxt(*this, MFileExt, "");
  setSw(*this, StrictRead, false);
  setSw(*this, Optimize, true);
  setSw(*this, AutOpen, true);
  setNum(*this, AutOrder, 0);
  setNum(*this, AutoShare, 0);
  setTxt(*this, Language, "EN");
  setSw(*this, IdleRepeat, true);
  setNum(*this, FileCase, 0);
  setNum(*this, DirCase, 0);
  setTxt(*this, DirSeparator, "\\");
  setSw(*this, Eof, true);
  setSw(*this, HardCommit, true);
  setSw(*this, ForceOpt, false);
  setNum(*this, DbfLockScheme, 0);
  setSw(*this, DefExtension, true);
  setTxt(*this, Eol, "\r\n");
  setSw(*this, TrimFileName, false);
  setTxt(*this, QvOutLog, "qv_out.log");
  setTxt(*this, QvOutLogInfo, "");
  setTxt(*this, CodePage, "EN");
  setTxt(*this, OsCodePage, "");
  setTxt(*this, TimeFormat, "hh:mm:ss.fff");
  setTxt(*this, DbCodePage, "");
  deviceIsPrinter_ = false;
}

// Accepts a logical, or a text whose first letters are "on" or "off" in any case; a text like
// "ONE" counts as on. Anything else gives nullopt.
std::optional<bool> switchValue(const Value& v) {
  if (v.isLogical()) return v.logical();
  if (!v.isText()) return std::nullopt;
  const std::string& t = v.text();
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  if (t.size() >= 2 && lower(t[0]) == 'o' && lower(t[1]) == 'n') return true;
  if (t.size() >= 3 && lower(t[0]) == 'o' && lower(t[1]) == 'f' && lower(t[2]) == 'f') return false;
  return std::nullopt;
}

namespace {

Value current(const Settings& s, int n) {
  switch (s.kind(n)) {
    case Settings::Kind::Switch: return Value(s.sw(n));
    case Settings::Kind::Number: return Value(Numeric::integer(s.num(n)));
    case Settings::Kind::Text:
    case Settings::Kind::File: return Value(s.text(n));
    case Settings::Kind::None: break;
  }
  // Settings of kind None read as Nil.
  return Value();
}

// Only `a` is uppercased, so `b` must already be uppercase. The texts match only when both end at
// the same length.
bool equalsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = char(c - 32);
    if (c != b[i]) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

Value SET(Runtime& rt, int n) {
  if (!Settings::valid(n)) return Value();
  return current(rt.settings, n);
}

Value SET(Runtime& rt, int n, const Value& value, const Value& third) {
  Service call(rt, "SET");
  Settings& s = rt.settings;
  if (!Settings::valid(n) || s.kind(n) == Settings::Kind::None) return Value();
  Value old = current(s, n);
  auto& e = s.entry(n);
  switch (e.kind) {
    case Settings::Kind::Switch:
      if (auto b = switchValue(value)) e.sw = *b;
      break;
    case Settings::Kind::Number:
      if (value.isNumber()) {
        double d = value.number().asDouble();
        // A negative number raises BASE/2020 and keeps the old value. When the handler returns,
        // SET still returns the old value.
        if (d < 0) {
          ErrorRecord err = makeError("BASE", 2020, gen::Arg, "SET");
          launchError(rt, err);
          break;
        }
        int64_t v = truncToInt64(value.number());  // saturates; NaN gives 0
        if (n == setting::TypeAhead) {
          // TypeAhead keeps 0, raises 1..15 to 16 and caps at 4096: 10 becomes 16 and 5000 becomes
          // 4096. The pending keys are cleared either way.
          if (v != 0 && v < 16) v = 16;
          if (v > 4096) v = 4096;
          rt.keyboard.clear();
        }
        e.num = v;
      }
      break;
    case Settings::Kind::Text:
      if (n == setting::Language || n == setting::CodePage) {
        // Only the language and code page "EN" are known.
        if (value.isText() && value.text() == "EN") e.text = value.text();
        break;
      }
      if (value.isText()) e.text = value.text();
      else if (value.isNil()) e.text.clear();
      else break;
      // Each accepted Device value resets the printer flag, for example "printer" turns it on and
      // "SCREEN" turns it off.
      if (n == setting::Device) s.setDeviceIsPrinter(equalsNoCase(e.text, "PRINTER"));
      break;
    case Settings::Kind::File:
      if (value.isText() && (n == setting::AltFile || n == setting::PrintFile)) {
        // The third argument, such as .T. or "ON", opens the file for appending. When it is absent
        // or unreadable the file is not appended to.
        bool append = switchValue(third).value_or(false);
        openOutputFile(rt, n, value.text(), append);
      } else if (value.isText()) {
        e.text = value.text();
      }
      break;
    case Settings::Kind::None: break;
  }
  return old;
}

}  // namespace qb
