// The numbered settings (switches, numbers, texts and files) with their
// defaults, and SET. Services read the current value at the moment they act.
// The file settings (19 AltFile, 22 ExtraFile, 24 PrintFile) keep their name
// here; their open files belong to ConsoleOutput (console_output.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "console/value.h"

namespace qb {

class Runtime;

namespace setting {
constexpr int Exact = 1, Fixed = 2, Decimals = 3, DateFormat = 4, Epoch = 5, Path = 6, Default = 7,
              Exclusive = 8, SoftSeek = 9, Unique = 10, Deleted = 11, Cancel = 12, Debug = 13,
              TypeAhead = 14, Color = 15, Cursor = 16, Console = 17, Alternate = 18, AltFile = 19,
              Device = 20, Extra = 21, ExtraFile = 22, Printer = 23, PrintFile = 24, Margin = 25,
              Bell = 26, Confirm = 27, Escape = 28, Insert = 29, Exit = 30, Intensity = 31,
              ScoreBoard = 32, Delimiters = 33, DelimChars = 34, Wrap = 35, Message = 36,
              MCenter = 37, ScrollBreak = 38, EventMask = 39, VideoMode = 40, MBlockSize = 41,
              MFileExt = 42, StrictRead = 43, Optimize = 44, AutOpen = 45, AutOrder = 46,
              AutoShare = 47, Language = 100, IdleRepeat = 101, FileCase = 102, DirCase = 103,
              DirSeparator = 104, Eof = 105, HardCommit = 106, ForceOpt = 107, DbfLockScheme = 108,
              DefExtension = 109, Eol = 110, TrimFileName = 111, QvOutLog = 112,
              QvOutLogInfo = 113, CodePage = 114, OsCodePage = 115, TimeFormat = 116,
              DbCodePage = 117;
constexpr int Last = 117;
}  // namespace setting

class Settings {
 public:
  enum class Kind { None, Switch, Number, Text, File };
  struct Entry {
    Kind kind = Kind::None;
    bool sw = false;
    int64_t num = 0;
    std::string text;  // text value, or the file name of a file setting
  };

  Settings() { applyDefaults(); }
  void applyDefaults();

  Kind kind(int n) const { return valid(n) ? entries_[n].kind : Kind::None; }
  bool sw(int n) const { return entries_[n].sw; }
  int64_t num(int n) const { return entries_[n].num; }
  const std::string& text(int n) const { return entries_[n].text; }
  Entry& entry(int n) { return entries_[n]; }
  static bool valid(int n) { return n >= 0 && n <= setting::Last; }

  // Named getters for the settings the services consult most.
  bool exact() const { return sw(setting::Exact); }
  int decimals() const { return static_cast<int>(num(setting::Decimals)); }
  bool exclusive() const { return sw(setting::Exclusive); }
  bool console() const { return sw(setting::Console); }
  bool alternate() const { return sw(setting::Alternate); }
  bool printer() const { return sw(setting::Printer); }
  bool eof() const { return sw(setting::Eof); }
  bool defExtension() const { return sw(setting::DefExtension); }
  bool deviceIsPrinter() const { return deviceIsPrinter_; }
  void setDeviceIsPrinter(bool b) { deviceIsPrinter_ = b; }

 private:
  std::array<Entry, setting::Last + 1> entries_{};
  bool deviceIsPrinter_ = false;
};

// Reads a value as a switch value: a logical, or a text beginning "on" /
// "off" in any case. nullopt when the value sets nothing.
std::optional<bool> switchValue(const Value& v);

// SET(n [, value [, third]]): returns the value before the call (nothing for
// an unknown number). `given` tells whether a new value was passed at all.
Value SET(Runtime& rt, int n);
Value SET(Runtime& rt, int n, const Value& value, const Value& third = Value());

}  // namespace qb
