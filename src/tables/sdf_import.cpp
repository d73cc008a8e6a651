#include "tables/sdf_import.h"

#include <algorithm>
#include <cstring>

#include "console/numeric.h"
#include "console/runtime.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/dbf_table.h"
#include "tables/sdf_lines.h"
#include "tables/transfer.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

// Width of a field in a text line: a memo field takes no characters.
size_t lineWidth(const FieldDescriptor& f) {
  switch (f.type) {
    case 'L': return 1;
    case 'D': return 8;
    case 'M': return 0;
    default: return f.length;
  }
}

Value dateOf(std::string_view s) { return Value(Date::fromDigits(s)); }

struct FdCloser {
  plat::FileSystem& fs;
  int fd;
  ~FdCloser() { fs.close(fd); }
};

}  // namespace

void SdfRow::setText(size_t i, std::string_view text) {
  const FieldDescriptor& f = t_.field(i);
  if (!record_) {
    t_.putValue(rt_, i, Value(text));
    return;
  }
  text = t_.fieldText(text, f.length);
  size_t n = std::min<size_t>(text.size(), f.length);
  if (n > 0) std::memcpy(record_ + f.offset, text.data(), n);  // an empty view may have no data
  std::memset(record_ + f.offset + n, ' ', f.length - n);
}

bool __DBSDF(Runtime& rt, bool exportFlag, const std::string& file, const SdfLineHook& hook) {
  Service s(rt, "__DBSDF");
  if (exportFlag) return false;  // writing a table out as text is not needed
  WorkArea& a = areas(rt).current();
  if (!a.used()) {
    raise(rt, makeError("DBCMD", 2001, gen::NoTable, "APPEND FROM"));
    return false;
  }
  const std::string name = rt.settings.defExtension() && !plat::hasExtension(file) ? file + ".txt" : file;
  const std::string host = plat::hostPath(name, rt.driveRoot);
  ErrorRecord openErr = makeError("SDF", 1001, gen::Open, {}, name);
  openErr.canRetry = openErr.canDefault = true;
  int fd;
  for (;;) {
    fd = rt.fileSystem->open(host, plat::Access::Read, plat::Share::DenyNone, plat::Disposition::OpenExisting,
                        openErr.osCode);
    if (fd >= 0) break;
    if (launchError(rt, openErr) == ErrorAnswer::Default) return false;
  }
  FdCloser closer{*rt.fileSystem, fd};

  DbfTable& t = *a.table;
  if (t.fieldCount() == 0) return false;
  // The line's layout: each field at the sum of the widths before it.
  size_t R = 0;
  bool asIs = true;
  std::vector<size_t> offset(t.fieldCount() + 1);
  for (size_t i = 1; i <= t.fieldCount(); ++i) {
    const FieldDescriptor& f = t.field(i);
    offset[i] = R;
    R += lineWidth(f);
    asIs = asIs && f.type != 'M' && (f.type != 'L' || f.length == 1) && (f.type != 'D' || f.length == 8);
  }

  // In a table of UTF-8 text a line is cut at a whole character
  // (DbfTable::fieldText): the 3 bytes after the record's end tell whether
  // the cut splits one.
  const size_t past = t.options().text == TextCut::Utf8 ? 3 : 0;
  SdfLines lines(*rt.fileSystem, fd, R + past);
  std::string line;
  auto nextLine = [&] {
    if (!lines.next(line)) return false;
    if (past) line.resize(t.fieldText(line, R).size());
    return true;
  };
  bool ok = true;
  uint64_t appended = 0;
  if (asIs) {
    // Each line's first R bytes, blank-padded, are the record after its
    // (blank) deletion byte, whatever the field types.
    RecordBatch batch(rt, t);
    while (!batch.failed() && nextLine()) {
      rt.tick();
      uint8_t* rec = batch.next();
      rec[0] = ' ';
      std::memcpy(rec + 1, line.data(), line.size());
      std::memset(rec + 1 + line.size(), ' ', R - line.size());
      if (hook) {
        SdfRow row(rt, t, rec);
        hook(line, row);
      }
    }
    ok = batch.flush();
    appended = batch.appended();
  } else {
    std::string padded;
    while (nextLine()) {
      rt.tick();
      padded = line;
      padded.resize(R, ' ');
      uint32_t before = t.recordCount();
      t.appendBlankRecord(rt);
      if (t.recordCount() == before) {
        ok = false;
        break;
      }
      ++appended;
      for (size_t i = 1; i <= t.fieldCount(); ++i) {
        const FieldDescriptor& f = t.field(i);
        std::string_view text(padded.data() + offset[i], lineWidth(f));
        switch (f.type) {
          case 'C': t.putValue(rt, i, Value(text)); break;
          case 'N':
          case 'F': t.putValue(rt, i, Value(valOf(text))); break;
          case 'D': t.putValue(rt, i, dateOf(text)); break;
          case 'L': {
            char c = text.empty() ? ' ' : text[0];
            t.putValue(rt, i, Value(c == 'T' || c == 't' || c == 'Y' || c == 'y'));
            break;
          }
          default: break;  // a memo field stays empty
        }
      }
      if (hook) {
        SdfRow row(rt, t, nullptr);
        hook(line, row);
      }
    }
  }
  if (appended) a.eof = a.bof = a.found = false;
  if (lines.osCode()) {
    // A read that failed part way: the lines before it are in the table.
    ErrorRecord e = makeError("SDF", 1010, gen::Read, {}, name, lines.osCode());
    e.canDefault = true;
    launchError(rt, e);
    return false;
  }
  return ok;
}

}  // namespace qb
