/*
 * Sends each piece of line output to the screen, the alternate file and the print file, as the
 * Console, Alternate and Printer settings select, and opens and closes those two files. QOUT and
 * QQOUT turn values into text with outputText and hand each piece to outputPiece. File bytes
 * gather in an OutFile's pending buffer, which writeOutFile writes once it reaches 64 KiB;
 * flushOutputFiles, openOutputFile and closeOutputFiles write the rest. Failed writes and opens
 * are launched as TERM errors, whose Retry and Default answers drive the loops here, while the
 * destructor and the shut-down flush without reporting.
 */
#include "console/console_output.h"

#include <cstdio>

#include "console/numeric.h"
#include "console/runtime.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace qb {

namespace {

// Writes a file's buffered bytes without reporting a failure (the end of a
// run, when no error can be shown any more).
void flushQuietly(ConsoleOutput::OutFile& f) {
  // The OS code is thrown away: nothing is reported at this point.
  if (f.open() && !f.pending.empty()) {
    int os = 0;
    f.put(f.pending, os);
  }
  f.pending.clear();
}

}  // namespace

int64_t ConsoleOutput::OutFile::put(std::string_view bytes, int& osCode) {
  int64_t n = fs->writeAt(fd, bytes.data(), int64_t(bytes.size()), pos, osCode);
  // The position moves by what was actually written, so a short write leaves it at the first byte
  // still to go.
  pos += n;
  return n;
}

void ConsoleOutput::OutFile::close() {
  if (fd >= 0) fs->close(fd);
  fd = -1;
}

ConsoleOutput::~ConsoleOutput() {
  // Each file is flushed and closed, alternate first, without adding the 0x1A.
  for (OutFile* f : {&alternate, &print}) {
    flushQuietly(*f);
    f->close();
  }
}

std::string outputText(Runtime& rt, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Text: return v.text();
    case Value::Kind::Number: {
      const Numeric& n = v.number();
      // With Fixed on, the field widens by the decimals and their point: a width of 10 with 2
      // decimals gives a field of 13.
      if (rt.settings.sw(setting::Fixed)) {
        int d = rt.settings.decimals();
        std::string out;
        formatNumber(n, n.width + (d > 0 ? d + 1 : 0), d, out);
        return out;
      }
      return strOf(n);
    }
    case Value::Kind::Logical: return v.logical() ? ".T." : ".F.";
    case Value::Kind::Nil: return "NIL";
    case Value::Kind::Date: {
      const Date& d = v.date();
      if (d.empty()) return "  /  /  ";
      char buf[16];
      // Each part is reduced modulo 100 to two digits, so the year 1999 shows as 99.
      std::snprintf(buf, sizeof buf, "%02d/%02d/%02d", d.month % 100, d.day % 100, d.year % 100);
      return buf;
    }
    default: return {};
  }
}

namespace {

constexpr size_t kOutBufferBytes = size_t(64) << 10;

// The file is told apart by its address, not by its name.
int subCodeOf(const Runtime& rt, const ConsoleOutput::OutFile& f) { return &f == &rt.output.alternate ? 2013 : 2014; }

// Writes an open alternate or print file's buffered bytes; a failing write is
// reported as "Write error" (Retry repeats the rest of the write, Default
// drops it).
void flushOutFile(Runtime& rt, ConsoleOutput::OutFile& f) {
  std::string bytes;
  // The bytes are moved out first, so anything buffered while the error handler runs goes into a
  // fresh pending buffer rather than into the bytes being written.
  bytes.swap(f.pending);
  size_t done = 0;
  while (f.open() && done < bytes.size()) {
    int os = 0;
    int64_t n = f.put(std::string_view(bytes).substr(done), os);
    // done counts bytes already on disk, so Retry resumes at the first unwritten byte.
    done += size_t(n);
    if (done >= bytes.size()) break;
    // A short write with no OS code is reported as a full disk.
    if (os == 0) os = plat::os::DiskFull;
    ErrorRecord e = makeError("TERM", subCodeOf(rt, f), gen::Write, {}, f.name, os);
    e.canRetry = true;
    e.canDefault = true;
    if (launchError(rt, e) == ErrorAnswer::Default) break;
  }
  // Keep the buffer's storage for the next lines.
  bytes.clear();
  // The old storage is reused only if nothing was buffered meanwhile; otherwise the newer pending
  // bytes are kept.
  if (f.pending.empty()) f.pending.swap(bytes);
}

// Writes to an open alternate or print file, through its buffer.
void writeOutFile(Runtime& rt, ConsoleOutput::OutFile& f, std::string_view bytes) {
  f.pending.append(bytes);
  if (f.pending.size() >= kOutBufferBytes) flushOutFile(rt, f);
}

// Opens the print file lazily, from the PrintFile setting, the first time printer output needs it;
// returns false when there is no name or the open was answered Default.
bool openPrintFileIfNeeded(Runtime& rt) {
  if (rt.output.print.open()) return true;
  const std::string& name = rt.settings.text(setting::PrintFile);
  if (name.empty()) return false;
  openOutputFile(rt, setting::PrintFile, name, false);
  return rt.output.print.open();
}

bool isDeviceName(const std::string& name) {
  // Upper-cases ASCII letters only, so the test ignores case: "lpt2" is a device, "LPT4" and
  // "PRN.TXT" are not.
  auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
  if (name.size() == 3) {
    std::string u{up(name[0]), up(name[1]), up(name[2])};
    return u == "PRN" || u == "CON";
  }
  if (name.size() == 4) {
    std::string u{up(name[0]), up(name[1]), up(name[2])};
    char d = name[3];
    if (u == "LPT") return d >= '1' && d <= '3';
    if (u == "COM") return d >= '1' && d <= '9';
  }
  return false;
}

// Any slash, backslash or colon counts as a directory part, so the default directory is not put in
// front.
bool hasDirectory(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

}  // namespace

void outputPiece(Runtime& rt, std::string_view bytes) {
  if (bytes.empty()) return;
  if (rt.settings.console()) {
    // write returns how many bells the piece rang, and the device sounds the bell once for them.
    int bells = rt.screen.write(bytes, rt.standardAttr());
    rt.present();
    if (bells && rt.device) rt.device->bell();
  }
  if (rt.settings.alternate() && rt.output.alternate.open())
    writeOutFile(rt, rt.output.alternate, bytes);
  if (rt.settings.printer() && openPrintFileIfNeeded(rt)) {
    writeOutFile(rt, rt.output.print, bytes);
    // printCol counts bytes sent to the print file, with no regard for line ends within the piece.
    rt.output.printCol += int(bytes.size());
  }
}

void QQOUT(Runtime& rt, const std::vector<Value>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) outputPiece(rt, " ");
    outputPiece(rt, outputText(rt, values[i]));
  }
}

void QOUT(Runtime& rt, const std::vector<Value>& values) {
  outputPiece(rt, "\r\n");
  // The CR LF above has already opened the print file if Printer is on and a name is set.
  if (rt.settings.printer() && rt.output.print.open()) {
    ++rt.output.printRow;
    int margin = int(rt.settings.num(setting::Margin));
    rt.output.printCol = margin;
    // The margin spaces go to the print file only, not to the screen or the alternate file.
    if (margin > 0) writeOutFile(rt, rt.output.print, std::string(size_t(margin), ' '));
  }
  QQOUT(rt, values);
}

std::string openOutputFile(Runtime& rt, int which, const std::string& name, bool append) {
  bool alt = which == setting::AltFile;
  ConsoleOutput::OutFile& f = alt ? rt.output.alternate : rt.output.print;
  // stored is the setting's own text, so each assignment below changes what SET reports.
  std::string& stored = rt.settings.entry(which).text;
  std::string previous = stored;
  // 1. Close the file of this kind (an alternate file gets its 0x1A first).
  if (f.open()) {
    if (alt && rt.settings.eof()) f.pending.push_back('\x1a');
    flushOutFile(rt, f);
    f.close();
    f.name.clear();
  }
  // 2. An empty name only closes.
  if (name.empty()) {
    // Closing the print file puts LPT1 back as its name; the alternate name becomes empty.
    stored = alt ? "" : "LPT1";
    return previous;
  }
  // 3. Complete the name.
  std::string full = name;
  if (isDeviceName(name)) {
    for (size_t i = 0; i < 3; ++i)
      if (full[i] >= 'a' && full[i] <= 'z') full[i] = char(full[i] - 32);
  } else {
    // With DefExtension on, "log" becomes "log.txt" for the alternate file or "log.prn" for the
    // print file; a default directory "out" then makes it "out/log.txt".
    if (!plat::hasExtension(full) && rt.settings.defExtension()) full += alt ? ".txt" : ".prn";
    const std::string& dir = rt.settings.text(setting::Default);
    if (!hasDirectory(full) && !dir.empty()) full = dir + (dir.back() == '\\' || dir.back() == '/' ? "" : "/") + full;
  }
  // 4./5. Open, with Retry and Default.
  ErrorRecord e = makeError("TERM", alt ? 2013 : 2014, gen::Create, {}, full);
  e.canRetry = true;
  e.canDefault = true;
  plat::FileSystem& fs = *rt.fileSystem;
  // Each pass maps the name to a host path again and keeps the latest OS code in the record; only
  // success or Default ends the loop.
  for (;;) {
    int os = 0;
    std::string path = plat::hostPath(full, rt.driveRoot);
    int fd = -1;
    int64_t pos = 0;
    // Append opens an existing regular file and lets others read it; any other case creates or
    // truncates the file and holds it exclusively.
    if (append && plat::isRegularFile(path)) {
      fd = fs.open(path, plat::Access::ReadWrite, plat::Share::DenyWrite, plat::Disposition::OpenExisting, os);
      if (fd >= 0) {
        // Appended text goes at the end, over an alternate file's 0x1A.
        int64_t size = fs.size(fd);
        pos = size;
        if (alt && size > 0) {
          char last = 0;
          int ros = 0;
          if (fs.readAt(fd, &last, 1, size - 1, ros) == 1 && last == 0x1a) pos = size - 1;
        }
      }
    } else {
      fd = fs.open(path, plat::Access::ReadWrite, plat::Share::Exclusive, plat::Disposition::CreateOrTruncate, os);
    }
    if (fd >= 0) {
      f.fs = rt.fileSystem;
      f.fd = fd;
      f.pos = pos;
      f.name = full;
      stored = full;
      return previous;
    }
    e.osCode = os;
    if (launchError(rt, e) == ErrorAnswer::Default) {
      // On Default the file stays closed and the setting is reset as for an empty name.
      stored = alt ? "" : "LPT1";
      return previous;
    }
  }
}

void flushOutputFiles(Runtime& rt) {
  for (ConsoleOutput::OutFile* f : {&rt.output.alternate, &rt.output.print})
    if (f->open() && !f->pending.empty()) flushOutFile(rt, *f);
}

void closeOutputFiles(Runtime& rt) {
  if (rt.output.alternate.open()) {
    if (rt.settings.eof()) rt.output.alternate.pending.push_back('\x1a');
    flushQuietly(rt.output.alternate);
    rt.output.alternate.close();
    // Resetting the OutFile also drops its file-system reference and name.
    rt.output.alternate = {};
  }
  if (rt.output.print.open()) {
    flushQuietly(rt.output.print);
    rt.output.print.close();
    rt.output.print = {};
  }
}

}  // namespace qb
