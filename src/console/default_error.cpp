/*
 * Holds the default error handling: DEFERROR settles some errors without asking and shows the rest
 * in an ALERT box whose answer becomes Retry, Default or Quit. ERRORMESSAGE, errorLine and
 * errorReport build the text of an error at increasing length, and errorReport walks the call
 * levels that ERRORSYS's handler pushes. ALERT wraps the message with wrapMessage, draws a framed
 * box with buttons and restores the covered screen on every exit, falling back to plain console
 * text on a tiny screen. Runtime::resultsInputs counts the live ResultsInput guards, which decide
 * whether a passed-over error spoils the results row.
 */
#include "console/default_error.h"

#include <algorithm>
#include <optional>

#include "console/console_output.h"
#include "console/prompts.h"
#include "console/runtime.h"
#include "platform/keycodes.h"

namespace qb {

std::string ERRORMESSAGE(const ErrorRecord& e) {
  // A severity above 1 is an error, anything else a warning, giving e.g. "Error TERM/2013  Write
  // error: out.txt".
  std::string m = e.severity > 1 ? "Error" : "Warning";
  m += ' ';
  m += e.subsystem.empty() ? "???" : e.subsystem;
  m += '/';
  m += std::to_string(e.subCode);
  m += "  " + e.description;
  // A string of spaces, or an empty one, counts as blank: the file name comes first, then the
  // operation.
  auto blank = [](const std::string& s) { return s.find_first_not_of(' ') == std::string::npos; };
  if (!blank(e.fileName)) m += ": " + e.fileName;
  else if (!blank(e.operation)) m += ": " + e.operation;
  return m;
}

namespace {

// The operating-system line of an error: "(DOS Error n)", or empty.
std::string osLine(const ErrorRecord& e) {
  return e.osCode ? "(DOS Error " + std::to_string(e.osCode) + ")" : std::string();
}

}  // namespace

std::string errorLine(const ErrorRecord& e) {
  std::string line = ERRORMESSAGE(e);
  if (std::string os = osLine(e); !os.empty()) line += " " + os;
  return line;
}

std::string errorReport(Runtime& rt, const ErrorRecord& e, size_t fromLevel) {
  std::string report = "\r\n" + errorLine(e);
  // Levels are read outward until level(n) returns null, so the last line is the outermost caller.
  for (size_t n = fromLevel;; ++n) {
    const CallLevel* l = rt.calls.level(n);
    if (!l) break;
    report += "\r\nCalled from " + l->name + "(" + std::to_string(l->line) + ")  ";
  }
  return report;
}

void reportGivenUp(Runtime& rt, std::string_view why) {
  rt.writeStderr(why);
  ERRORLEVEL(rt, 1);
}

namespace {

constexpr uint8_t BoxAttr = 0x4F;     // W+/R
constexpr uint8_t ButtonAttr = 0x1F;  // W+/B

// Each ';' starts a new line, and an empty segment gives an empty line, so "a;;b" gives three
// lines. Within a segment the line breaks at the last blank within prefW, else at the first blank
// beyond prefW within maxW, else hard at maxW. With prefW 3, "ab cd ef" gives "ab", "cd", "ef".
std::vector<std::string> wrapMessage(const std::string& message, int prefW, int maxW) {
  std::vector<std::string> lines;
  size_t segStart = 0;
  for (;;) {
    size_t semi = message.find(';', segStart);
    std::string seg = message.substr(segStart, semi == std::string::npos ? std::string::npos : semi - segStart);
    size_t pos = 0;
    for (;;) {
      std::string cur;
      long bp1 = -1, bp2 = -1;  // first and second break point: a blank's index in cur
      bool broke = false;
      for (size_t j = pos; j < seg.size(); ++j) {
        char c = seg[j];
        // width is the length before c is added, so a break blank at index width is dropped and
        // the next line starts after it.
        long width = long(cur.size());
        if (c == ' ') {
          if (width <= prefW) bp1 = width;
          else if (bp2 < 0 && width <= maxW) bp2 = width;
        }
        if (width + 1 > prefW && bp1 >= 0) {
          lines.push_back(cur.substr(0, size_t(bp1)));
          pos += size_t(bp1) + 1;
          broke = true;
          break;
        }
        if (width + 1 > maxW) {
          if (bp2 >= 0) {
            lines.push_back(cur.substr(0, size_t(bp2)));
            pos += size_t(bp2) + 1;
          } else {
            lines.push_back(cur);
            // A hard break keeps c for the next line, since c was never added to cur.
            pos = j;
          }
          broke = true;
          break;
        }
        cur += c;
      }
      if (!broke) {
        lines.push_back(cur);
        break;
      }
    }
    if (semi == std::string::npos) break;
    segStart = semi + 1;
  }
  return lines;
}

int nextKey(Runtime& rt, AtInputEnd atEnd) {
  return atEnd == AtInputEnd::Answer ? rt.keyboard.nextOrEnd(rt) : rt.keyboard.next(rt, true);
}

int alertText(Runtime& rt, const std::vector<std::string>& lines, const std::vector<std::string>& options,
              AtInputEnd atEnd) {
  // A screen too small for a box: the message as console text, then the choices.
  std::string text;
  // Lines are joined with CR LF and the choices follow in parentheses, e.g. "Write error (Quit,
  // Retry) ".
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\r\n" : "") + lines[i];
  text += " (";
  for (size_t i = 0; i < options.size(); ++i) text += (i ? ", " : "") + options[i];
  text += ") ";
  rt.screen.write(text, rt.standardAttr());
  rt.present();
  for (;;) {
    int k = nextKey(rt, atEnd);
    if (k == plat::EndOfInput) return InputEnded;
    // Key 0 answers like Esc, and any other key matching no option is ignored.
    if (k == key::Esc || k == 0) return 0;
    if (k >= 32 && k <= 255) {
      char up = char(k >= 'a' && k <= 'z' ? k - 32 : k);
      for (size_t i = 0; i < options.size(); ++i) {
        char first = options[i][0];
        if (first >= 'a' && first <= 'z') first = char(first - 32);
        if (first == up) {
          // The typed key is echoed as given, not upper-cased.
          rt.screen.write(std::string(1, char(k)), rt.standardAttr());
          rt.present();
          return int(i) + 1;
        }
      }
    }
  }
}

}  // namespace

int ALERT(Runtime& rt, const std::string& message, const std::vector<std::string>& given, AtInputEnd atEnd) {
  Service s(rt, "ALERT");
  std::vector<std::string> options;
  for (const auto& o : given)
    if (!o.empty()) options.push_back(o);
  // With no non-empty option left, the box offers a single "Ok".
  if (options.empty()) options.push_back("Ok");

  Screen& sc = rt.screen;
  const int R = sc.rows(), K = sc.cols();
  const int maxW = std::max(1, K - 4);  // at least one byte a line, or wrapping never ends
  // On 80 columns maxW is 76 and prefW is 57.
  const int prefW = std::max(1, (K - 4) * 3 / 4);
  std::vector<std::string> lines = wrapMessage(message, prefW, maxW);
  // The message is wrapped first, so the text fallback shows the same lines as the box would.
  if (R <= 4 || K <= 4) return alertText(rt, lines, options, atEnd);

  int textW = 0;
  for (const auto& l : lines) textW = std::max(textW, int(l.size()));
  // A lone short line gets up to 4 more columns of room, capped at prefW.
  if (lines.size() == 1 && textW < prefW) textW = std::min(textW + 4, prefW);
  int buttonW = 0;
  // Each button takes its text plus 4 columns: a blank on each side and a 2-column gap.
  for (const auto& o : options) buttonW += int(o.size()) + 4;
  buttonW = std::min(buttonW, K - 4);
  const int W = std::max(buttonW, textW);
  // Lines beyond R - 4 are not shown; the box has a frame row above, then a blank row, the button
  // row and a frame row below.
  const int shown = std::min(int(lines.size()), R - 4);
  // On 25 rows with one line, top is 10 and bottom 14.
  const int top = (R - shown - 4) / 2;
  const int left = (K - W - 4) / 2;
  const int bottom = top + shown + 3;
  const int right = left + W + 3;

  std::vector<Cell> saved = sc.save(top, left, bottom, right);
  int savedRow = sc.row(), savedCol = sc.col();
  bool savedVisible = sc.cursorVisible();
  sc.setCursorVisible(false);

  // Frame and inside in the box colour.
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) {
      uint8_t ch = ' ';
      if (r == top || r == bottom) ch = 0xC4;
      if (c == left || c == right) ch = 0xB3;
      if (r == top && c == left) ch = 0xDA;
      if (r == top && c == right) ch = 0xBF;
      if (r == bottom && c == left) ch = 0xC0;
      if (r == bottom && c == right) ch = 0xD9;
      // Corners are tested last and so win over edges; cells off the screen are skipped.
      if (sc.inside(r, c)) sc.at(r, c) = Cell{ch, BoxAttr};
    }
  for (int i = 0; i < shown; ++i) {
    int row = top + 1 + i;
    if (row >= bottom - 1) break;
    const std::string& l = lines[size_t(i)];
    int col = left + 2 + (W + 1 - int(l.size())) / 2;
    sc.put(row, col, l.substr(0, size_t(W)), BoxAttr);
  }
  const int buttonRow = bottom - 1;
  const int firstCol = left + (W - buttonW) / 2 + 3;
  auto drawButtons = [&](size_t current) {
    int col = firstCol;
    for (size_t i = 0; i < options.size(); ++i) {
      sc.put(buttonRow, col, " " + options[i] + " ", i == current ? ButtonAttr : BoxAttr);
      col += int(options[i].size()) + 4;
    }
    rt.present();
  };

  size_t current = 0;
  std::optional<int> answer;
  try {
    drawButtons(current);
    while (!answer) {
      int k = nextKey(rt, atEnd);
      if (k == plat::EndOfInput) {
        answer = InputEnded;
      } else if (k == key::Enter || k == ' ') {
        answer = int(current) + 1;
      } else if (k == key::Right || k == key::Tab) {
        // Right and Tab wrap past the last button to the first.
        current = (current + 1) % options.size();
        drawButtons(current);
      } else if (k == key::Left || k == key::ShiftTab) {
        // Adding size - 1 steps back without unsigned underflow, wrapping from the first button to
        // the last.
        current = (current + options.size() - 1) % options.size();
        drawButtons(current);
      } else if (k == key::Esc || k == 0) {
        answer = 0;
      } else if (k >= 32 && k <= 255) {
        char up = char(k >= 'a' && k <= 'z' ? k - 32 : k);
        for (size_t i = 0; i < options.size(); ++i) {
          char first = options[i][0];
          if (first >= 'a' && first <= 'z') first = char(first - 32);
          if (first == up) {
            // The first option whose initial matches, case-insensitively, wins at once, without
            // moving the highlight.
            answer = int(i) + 1;
            break;
          }
        }
      }
    }
  } catch (...) {
    // A cancel at the key wait unwinds through here, so the covered screen and the cursor are
    // restored before the exception goes on.
    sc.restore(top, left, bottom, right, saved);
    sc.setCursor(savedRow, savedCol);
    sc.setCursorVisible(savedVisible);
    throw;
  }
  sc.restore(top, left, bottom, right, saved);
  sc.setCursor(savedRow, savedCol);
  sc.setCursorVisible(savedVisible);
  rt.present();
  return *answer;
}

Value DEFERROR(Runtime& rt, ErrorRecord& e) {
  // A zero divisor yields 0, silently.
  if (e.genCode == gen::ZeroDiv && e.canSubstitute) return Value(0);
  // A lock failure is retried silently.
  if (e.genCode == gen::Lock && e.canRetry) return Value(true);
  // A table in use, or a failed append lock: NETERR and a quiet failure.
  // Only a table: a text file that is in use is shown like any other failure.
  if (e.genCode == gen::Open && e.osCode == 32 && e.canDefault && e.subsystem == "DBFNTX") {
    rt.netErr = true;
    return Value(false);
  }
  if (e.genCode == gen::AppendLock && e.canDefault) {
    rt.netErr = true;
    return Value(false);
  }
  // Anything else: the box, with the choices the error allows.
  const std::string message = ERRORMESSAGE(e), os = osLine(e);
  // Choices keep the order Quit, Retry, Default, so an answer maps to its choice by index.
  std::vector<std::string> choices{"Quit"};
  if (e.canRetry) choices.push_back("Retry");
  if (e.canDefault) choices.push_back("Default");
  int answer = 0;
  // Esc does not leave the box; a cancel unwinds out of the key wait instead.
  while (answer == 0)
    answer = ALERT(rt, os.empty() ? message : message + ";" + os, choices, AtInputEnd::Answer);
  // Input at its end leaves nobody to answer: Quit, the first choice.
  if (answer == InputEnded) answer = 1;
  // Only 1 to the number of choices can get here, since 0 repeats the box and InputEnded became 1.
  const std::string& chosen = choices[size_t(answer - 1)];
  // launchError maps true to Retry and false to Default.
  if (chosen == "Retry") return Value(true);
  if (chosen == "Default") {
    if (!e.defaultGivesUp) {
      rt.passedOver.push_back(errorLine(e));
      // Only the first error passed over while a guard is alive is kept as the reason.
      if (rt.resultsInputs > 0 && rt.resultsInputFailed.empty()) rt.resultsInputFailed = rt.passedOver.back();
    }
    return Value(false);
  }
  // Quit: the report from the raiser outward, error level 1, and the run
  // unwinds.
  rt.writeStderr(errorReport(rt, e, 2));
  ERRORLEVEL(rt, 1);
  __QUIT(rt);
}

// The counter tracks how many guards are alive, so nested guards keep it above zero until the
// outermost ends.
ResultsInput::ResultsInput(Runtime& rt) : rt_(rt) { ++rt.resultsInputs; }
ResultsInput::~ResultsInput() { --rt_.resultsInputs; }

void ERRORSYS(Runtime& rt) {
  rt.errorHandler = [](Runtime& r, ErrorRecord& e) {
    // The handler block and DEFERROR are call levels of their own.
    r.calls.push("(b)ERRORSYS");
    r.calls.push("DEFERROR");
    struct Pop {
      Runtime& r;
      // Pops both levels on return and on an exception such as Unwind.
      ~Pop() {
        r.calls.pop();
        r.calls.pop();
      }
    } pop{r};
    return DEFERROR(r, e);
  };
}

}  // namespace qb
