// Key codes of the console as the program's services see them: a printable
// character is its code-page-437 byte (32..255); the named keys below.
#pragma once

namespace qb::key {
constexpr int None = 0;
constexpr int Backspace = 8;
constexpr int Tab = 9;
constexpr int Enter = 13;
constexpr int Esc = 27;
constexpr int Right = 4;
constexpr int Up = 5;
constexpr int Left = 19;
constexpr int Down = 24;
constexpr int PgUp = 18;
constexpr int PgDn = 3;
constexpr int CtrlC = 3;  // same code as PgDn; Ctrl+C is an ordinary key
constexpr int CtrlW = 23;
constexpr int CtrlHome = 29;
constexpr int Home = 1;
constexpr int End = 6;
constexpr int Del = 7;
constexpr int Ins = 22;
constexpr int ShiftTab = 271;
constexpr int AltC = 302;
constexpr int Break = 256;
constexpr int MouseLeft = 1002;
}  // namespace qb::key
