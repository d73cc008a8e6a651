// Table file bytes (all integers little-endian, offsets 64-bit in memory):
//
//   0      32 bytes header: version (0x03, 0x83 with a memo file), date of the
//          last header write (year - 1900, month, day), record count (u32),
//          header length (u16), record length (u16), 16 bytes kept as read
//          (0 in a new file), byte 28 = bit 0 of the byte as read, 3 bytes
//          kept as read.
//   32     one 32-byte descriptor per field: name (10 bytes, 0x00-padded,
//          byte 10 0x00), type letter, 4 zero bytes, length, decimals (for
//          "C" the high byte of the length), 14 zero bytes.
//   32+32n 0x0D 0x00 (header length = 32 + 32n + 2)
//   then   the records without separators: a deletion byte (" " live, "*"
//          deleted) and the fields, each exactly its length; then one 0x1A.
//
// What is read from files written elsewhere (readLayout, the one place that
// decides whether a header describes its file; the rules are dbf_table.h's):
// the version byte (0x03, 0x07, 0x83, 0x87), bit 0 of byte 28, the header
// length, the descriptors up to the first one starting with 0x0D and the
// bytes from there to the header length, the header's count, and the first
// byte of the first row and of every whole row past that count. The record
// length is the sum of the field lengths and the record count follows from
// the file size (an incomplete row at the end, and the 0x1A or its absence,
// aside). A header record length that disagrees with the descriptors marks
// a table that is read but never written.
//
// Order of writes: record bytes go through the page cache; the header that
// counts them is written only after a flush of every pending byte and the
// cut after the closing 0x1A (and, for a table that wants it, a sync of
// them), as one more write of its own.
#include "tables/dbf_table.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "console/numeric.h"
#include "console/runtime.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/memo_store.h"
#include "tables/work_areas.h"

namespace qb {

namespace {

constexpr size_t kMaxFields = 2046;
constexpr uint32_t kMaxCount = 0xFFFFFFFEu;  // the blank record's number must fit
constexpr uint64_t kFlagReads = 65536;       // bytes of rows read at a time for their flags

void put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

void today(int& y, int& m, int& d) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  y = tm.tm_year + 1900;
  m = tm.tm_mon + 1;
  d = tm.tm_mday;
}

char upperByte(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

ErrorAnswer launch(Runtime& rt, ErrorRecord e) { return launchError(rt, e); }

}  // namespace

std::string DbfTable::dataFileName(Runtime& rt, const std::string& name) {
  if (rt.settings.defExtension() && !plat::hasExtension(name)) return name + ".dbf";
  return name;
}

DbfTable::DbfTable(std::shared_ptr<PageBudget> pages) : data_(std::move(pages)) {}

DbfTable::~DbfTable() { quietClose(); }

void DbfTable::raiseIo(Runtime& rt, int subCode, int genCode, const IoFailure& f, const std::string& file) {
  launch(rt, makeError("DBFNTX", subCode, genCode, {}, file, f.osCode));
}

void DbfTable::indexFields(Runtime& rt) {
  bySymbol_.clear();
  uint32_t off = 1;
  for (size_t i = 0; i < fields_.size(); ++i) {
    FieldDescriptor& f = fields_[i];
    f.offset = off;
    off += f.length;
    f.sym = rt.sym(f.name);
    if (f.sym >= bySymbol_.size()) bySymbol_.resize(f.sym + 1, 0);
    // The first field of a name wins, as a scan in field order would find it.
    if (bySymbol_[f.sym] == 0) bySymbol_[f.sym] = uint32_t(i + 1);
  }
  recordLength_ = uint16_t(off);
  buf_.assign(recordLength_, ' ');
}

void DbfTable::blankBuffer() { std::fill(buf_.begin(), buf_.end(), uint8_t(' ')); }

bool DbfTable::noTableAt(Runtime& rt, const std::string& name) {
  const std::string path = plat::hostPath(dataFileName(rt, name), rt.driveRoot);
  return !plat::somethingAt(path) || plat::plainFileSize(path) == 0;
}

namespace {

// A field name as an open reads it from the 10 name bytes of a descriptor:
// up to a 0x00, leading blanks, TAB, CR and LF skipped, a-z upper-cased,
// trailing blanks cut.
std::string nameAsRead(std::string_view bytes) {
  bytes = bytes.substr(0, std::min<size_t>(10, bytes.find('\0')));
  size_t b = 0;
  while (b < bytes.size() && (bytes[b] == ' ' || bytes[b] == '\t' || bytes[b] == '\r' || bytes[b] == '\n')) ++b;
  std::string name;
  for (char c : bytes.substr(b)) name += upperByte(c);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// The first name that two of `fields` share as the file keeps them (its
// first 10 bytes, read back); empty when none does. Readers find only one
// of two such fields, or rename the second, so no table is made with them.
std::string nameTwice(const std::vector<FieldDescriptor>& fields) {
  std::unordered_set<std::string> seen;
  seen.reserve(fields.size());
  for (const FieldDescriptor& f : fields) {
    std::string name = nameAsRead(f.name);
    if (!name.empty() && !seen.insert(name).second) return name;
  }
  return {};
}

}  // namespace

std::unique_ptr<DbfTable> DbfTable::create(Runtime& rt, const std::string& name,
                                           std::vector<FieldDescriptor> fields, const TableOptions& options) {
  // The whole structure is checked before any file is touched.
  if (fields.size() > kMaxFields) {
    launch(rt, makeError("DBFNTX", 1021, gen::Create, {}, name));
    return nullptr;
  }
  uint32_t reclen = 1;
  bool memo = false;
  for (FieldDescriptor& f : fields) {
    f.type = upperByte(f.type);
    switch (f.type) {
      case 'C': f.decimals = 0; break;
      case 'N':
      case 'F':
        if (f.length > 255 || f.decimals > 255) {
          launch(rt, makeError("DBFNTX", 1020, gen::Create, {}, name));
          return nullptr;
        }
        break;
      case 'L': f.length = 1, f.decimals = 0; break;
      case 'D': f.length = 8, f.decimals = 0; break;
      case 'M': f.length = 10, f.decimals = 0, memo = true; break;
      default: launch(rt, makeError("DBFNTX", 1020, gen::Create, {}, name)); return nullptr;
    }
    if (f.name.empty()) return nullptr;
    reclen += f.length;
    if (reclen > 65535) return nullptr;
  }
  if (const std::string twice = nameTwice(fields); !twice.empty()) {
    ErrorRecord e = makeError("DBFNTX", 1020, gen::Create, twice, dataFileName(rt, name));
    e.description += " (field " + twice + " named twice)";
    launch(rt, e);
    return nullptr;
  }

  std::unique_ptr<DbfTable> t(new DbfTable(areas(rt).pageBudget()));
  t->fileName_ = dataFileName(rt, name);
  t->hostName_ = plat::hostPath(t->fileName_, rt.driveRoot);
  t->fs_ = rt.fileSystem;
  ErrorRecord e = makeError("DBFNTX", 1004, gen::Create, {}, t->fileName_);
  e.canRetry = e.canDefault = true;
  const bool ifAbsent = options.create == CreateMode::IfAbsent;
  t->hidden_ = ifAbsent;
  for (;;) {
    if (ifAbsent) {
      t->fd_ = t->fs_->createHidden(t->hostName_, t->tempName_, e.osCode);
      if (t->fd_ >= 0 && !t->fs_->lock(t->fd_, plat::Share::Exclusive, e.osCode)) t->discard();
    } else {
      t->fd_ = t->fs_->open(t->hostName_, plat::Access::ReadWrite, plat::Share::Exclusive,
                            plat::Disposition::CreateOrTruncate, e.osCode);
    }
    if (t->fd_ >= 0) break;
    if (launchError(rt, e) == ErrorAnswer::Default) return nullptr;
  }
  t->madeName_ = t->hostName_;
  t->open_ = true;
  t->options_ = options;
  t->options_.shared = false;
  t->options_.readOnly = false;
  t->data_.attach(t->fs_, t->fd_, false);
  t->fields_ = std::move(fields);
  t->indexFields(rt);
  size_t n = t->fields_.size();
  t->headerLength_ = uint16_t(32 + 32 * n + 2);
  t->withMemo_ = memo;

  // The new file: header, descriptors, 0x0D 0x00 and the closing 0x1A.
  std::vector<uint8_t> image(32 + 32 * n + 3, 0);
  for (size_t i = 0; i < n; ++i) {
    const FieldDescriptor& f = t->fields_[i];
    uint8_t* d = image.data() + 32 + 32 * i;
    std::memcpy(d, f.name.data(), std::min<size_t>(10, f.name.size()));
    d[11] = uint8_t(f.type);
    d[16] = uint8_t(f.length);
    d[17] = f.type == 'C' ? uint8_t(f.length >> 8) : uint8_t(f.decimals);
  }
  image[32 + 32 * n] = 0x0D;
  image[32 + 32 * n + 2] = 0x1A;
  t->wrote_ = true;
  // A file that did not get all of these bytes is no table: it goes.
  IoFailure f;
  bool ok = t->data_.write(image.data(), int64_t(image.size()), 0);
  if (!ok) f = t->data_.failure();
  if (!ok || !t->saveHeader(f)) {
    t->discard();
    t->raiseIo(rt, 1011, gen::Write, f, t->fileName_);
    return nullptr;
  }
  if (ifAbsent) {
    // On disk before it has a name: a file that holds users' rows from run
    // to run is never named while its bytes may still be lost.
    int err = 0;
    if (!t->fs_->sync(t->fd_, err)) {
      f.osCode = plat::ioCodeFromErrno(err, true);
      t->discard();
      t->raiseIo(rt, 1011, gen::Write, f, t->fileName_);
      return nullptr;
    }
    // Whole now: put at its name in one step, where none stands.
    try {
      int os = 0;
      while (!t->fs_->publish(t->fd_, t->tempName_, t->hostName_, os)) {
        // Where a table stands, the creation fails quietly: the caller opens it.
        bool giveUp = os == plat::os::Exists;
        if (!giveUp) {
          e.osCode = os;
          giveUp = launchError(rt, e) == ErrorAnswer::Default;
        }
        if (giveUp) {
          t->discard();
          return nullptr;
        }
      }
    } catch (...) {
      t->discard();
      throw;
    }
    // Through a link to a missing file, the new file is the one it names.
    t->hidden_ = false;
    t->madeName_ = plat::linkEnd(t->hostName_);
  }

  if (memo) {
    // Nor does a table stay whose memo file could not be made.
    try {
      t->memo_ = MemoStore::create(rt, t->fileName_);
    } catch (...) {
      t->discard();
      throw;
    }
    if (!t->memo_) {
      t->discard();
      return nullptr;
    }
    t->data_.writesAfter(&t->memo_->blocks());
  }
  t->count_ = 0;
  t->goToRecord(rt, 1);
  return t;
}

// The choices of the error that refuses a file. Retry opens it again, for a
// file put back whole meanwhile. Default lets the open fail and the run go
// on without the table where that costs no more than the table: for a
// header that misdescribes the file, and for a descriptor no field can
// follow (which offers nothing else); never for a row count (as a short
// file always was), nor where the run stops (OnDamage::Stop: the results
// table, whose row would be lost), which offers Retry for every damage. A
// read that fails, and a file that ends inside its first 32 bytes, raise
// the read error (Retry, Default), the latter damage where the run stops.
ErrorRecord DbfTable::refusalError(const Refusal& r, const TableOptions& options, const std::string& fileName) {
  const bool stops = options.onDamage == OnDamage::Stop;
  if (r.kind == Refusal::ReadFailed || (r.kind == Refusal::Cut && !stops)) {
    ErrorRecord e = makeError("DBFNTX", 1010, gen::Read, {}, fileName, r.osCode);
    e.canRetry = e.canDefault = true;
    return e;
  }
  ErrorRecord e = makeError("DBFNTX", 1012, gen::Corruption, {}, fileName);
  e.canRetry = stops || r.kind != Refusal::Field;
  e.canDefault = !stops && (r.kind == Refusal::Header || r.kind == Refusal::Field);
  return e;
}

std::unique_ptr<DbfTable> DbfTable::open(Runtime& rt, const std::string& name, const TableOptions& options) {
  int tries = 0;
  for (;;) {
    Refusal refusal;
    std::unique_ptr<DbfTable> t = openOnce(rt, name, options, refusal);
    if (refusal.kind == Refusal::None) return t;
    // Read as it says, the file would give rows that are not its own (the
    // missing rows as blank ones, bytes of the header as a row, a row from
    // the middle of another), and rows appended or rewritten would land over
    // others.
    ErrorRecord e = refusalError(refusal, options, dataFileName(rt, name));
    e.tries = tries;
    const ErrorAnswer answer = launchError(rt, e);
    tries = e.tries;
    if (answer == ErrorAnswer::Default) return nullptr;
  }
}

std::unique_ptr<DbfTable> DbfTable::openOnce(Runtime& rt, const std::string& name, const TableOptions& options,
                                             Refusal& refusal) {
  const bool shared = options.shared.value_or(!rt.settings.exclusive()), readOnly = options.readOnly;
  std::unique_ptr<DbfTable> t(new DbfTable(areas(rt).pageBudget()));
  t->fileName_ = dataFileName(rt, name);
  t->hostName_ = plat::hostPath(t->fileName_, rt.driveRoot);
  t->options_ = options;
  t->options_.shared = shared;
  t->fs_ = rt.fileSystem;
  // A permission problem keeps its own code (5); only a file in use gives 32.
  // Read-only, the file is shared with other readers, never with a writer.
  const plat::Share share = shared ? plat::Share::DenyNone : readOnly ? plat::Share::DenyWrite : plat::Share::Exclusive;
  ErrorRecord openErr = makeError("DBFNTX", 1001, gen::Open, {}, t->fileName_);
  openErr.canRetry = true;
  for (;;) {
    t->fd_ = t->fs_->open(t->hostName_, readOnly ? plat::Access::Read : plat::Access::ReadWrite, share,
                          plat::Disposition::OpenExisting, openErr.osCode);
    if (t->fd_ >= 0) break;
    openErr.canDefault = areas(rt).openMayFailQuietly(openErr.osCode, t->hostName_);
    if (launchError(rt, openErr) == ErrorAnswer::Default) return nullptr;
  }
  t->open_ = true;
  t->data_.attach(t->fs_, t->fd_, shared);

  bool memo = false;
  refusal = t->readLayout(rt, memo);
  if (refusal.kind != Refusal::None) return nullptr;  // the file closed with the table
  if (memo) {
    t->memo_ = MemoStore::open(rt, t->fileName_, shared, readOnly);
    if (!t->memo_) return nullptr;
    t->data_.writesAfter(&t->memo_->blocks());
    t->withMemo_ = true;
  }
  t->goToRecord(rt, 1);
  return t;
}

DbfTable::Refusal DbfTable::readLayout(Runtime& rt, bool& memo) {
  auto readFailed = [this] { return Refusal{Refusal::ReadFailed, data_.failure().osCode}; };

  // Header. Records never begin inside its 32 bytes.
  int64_t got = data_.read(header_, 32, 0);
  if (got < 0) return readFailed();
  if (got < 32) return {Refusal::Cut};
  const uint8_t v = header_[0];
  if ((v != 0x03 && v != 0x07 && v != 0x83 && v != 0x87) || get16(header_ + 8) < 32) return {Refusal::Header};
  headerLength_ = uint16_t(get16(header_ + 8));
  memo = (v & 0x80) != 0;

  // Descriptors: the whole header is read, so a file that ends inside it
  // (where records would be written after a gap) is refused.
  const size_t n = size_t(headerLength_ - 32) / 32;
  std::vector<uint8_t> desc(headerLength_ - 32);
  got = data_.read(desc.data(), int64_t(desc.size()), 32);
  if (got < 0) return readFailed();
  if (got < int64_t(desc.size())) return {Refusal::Header};
  uint32_t reclen = 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* d = desc.data() + 32 * i;
    if (d[0] == 0x0D) break;
    FieldDescriptor f;
    f.name = nameAsRead(std::string_view(reinterpret_cast<const char*>(d), 10));
    f.type = char(d[11]);
    bool ok = !f.name.empty();
    switch (f.type) {
      case 'C': f.length = uint16_t(d[16] + 256 * d[17]); break;
      case 'N':
      case 'F':
        f.length = d[16];
        f.decimals = d[17];
        break;
      case 'L': f.length = 1; break;
      case 'D':
        f.length = 8;
        ok = ok && d[16] != 3 && d[16] != 4;  // binary dates are not supported
        break;
      case 'M':
        f.length = d[16];
        ok = ok && d[16] != 4;  // nor binary memo references
        memo = true;
        break;
      default: ok = false;
    }
    reclen += f.length;
    if (!ok || reclen > 65535) return {Refusal::Field};
    fields_.push_back(std::move(f));
  }
  // The header length is where the first row begins. The descriptors and
  // their 0x0D end mark lie within it: a length that leaves the end mark no
  // room (lowered by another program, say) would lay records over the last
  // descriptor's bytes, and rows appended after them over the end of the
  // last row. After the end mark writers pad with 0x00 bytes (this program
  // writes one): anything else there, from the byte right after the end
  // mark on, is a row's bytes, left out by a length raised past where the
  // rows begin.
  const size_t endAt = 32 * fields_.size();
  if (endAt >= desc.size() || desc[endAt] != 0x0D ||
      !std::all_of(desc.begin() + ptrdiff_t(endAt) + 1, desc.end(), [](uint8_t b) { return b == 0; }))
    return {Refusal::Header};
  indexFields(rt);
  // Records are read by the descriptors; a header that says otherwise about
  // their length (changed by another program) keeps the table from being
  // written, so that no record is laid over another.
  lengthMismatch_ = get16(header_ + 10) != recordLength_;

  // The rows: as many as the file holds whole, held against the header's
  // count.
  const int64_t size = data_.size();
  const int64_t records = size > headerLength_ ? (size - headerLength_) / recordLength_ : 0;
  count_ = uint32_t(std::min<int64_t>(records, kMaxCount));
  onDisk_ = count_;
  headerCount_ = get32(header_ + 4);
  // Every row begins with its deletion flag (" " or "*"). The first row
  // does not where a length lowered into the padding puts it at a 0x00.
  // Rows past the count do not where bytes after the end mark (the end mark
  // first) are taken for one. The rows first..last (1-based) are read a few
  // at a time, up to the first that does not: `otherwise` then.
  auto flagged = [&](uint32_t first, uint32_t last, Refusal::Kind otherwise) -> Refusal {
    const uint64_t per = std::max<uint64_t>(1, kFlagReads / recordLength_);
    std::vector<uint8_t> rows;
    for (uint64_t r = first; r <= last; r += per) {
      const uint64_t k = std::min<uint64_t>(per, last - r + 1);
      rows.resize(size_t(k * recordLength_));
      const int64_t want = int64_t(rows.size());
      const int64_t got = data_.read(rows.data(), want, recordsEnd(uint32_t(r - 1)));
      if (got != want) return {Refusal::ReadFailed, got < 0 ? data_.failure().osCode : 0};
      for (uint64_t i = 0; i < k; ++i) {
        const uint8_t flag = rows[size_t(i * recordLength_)];
        if (flag != ' ' && flag != '*') return {otherwise};
      }
    }
    return {};
  };
  if (count_ > 0) {
    if (Refusal r = flagged(1, 1, Refusal::Header); r.kind != Refusal::None) return r;
  }
  // Rows its header counts missing from the file (cut short, or lost to
  // another program) would be read as blank ones, or, once rows were
  // appended in their place, as if none were lost. A row past them is the
  // table's (appended by a run that ended before it wrote the header) when
  // it begins as a row does; where the table never grows, none is.
  if (headerCount_ > count_) return {Refusal::RowCount};
  if (count_ > headerCount_) {
    if (options_.longFile == LongFile::Damaged) return {Refusal::RowCount};
    const uint32_t from = std::max<uint32_t>(headerCount_, 1) + 1;  // the first row is checked
    if (from <= count_) return flagged(from, count_, Refusal::RowCount);
  }
  return {};
}

bool DbfTable::load(Runtime& rt) {
  if (valid_) return true;
  int64_t off = int64_t(headerLength_) + int64_t(recordLength_) * (int64_t(recno_) - 1);
  int64_t got = data_.read(buf_.data(), recordLength_, off);
  if (got != recordLength_) {
    IoFailure f = data_.failure();
    if (got >= 0) f.osCode = 0;
    blankBuffer();
    valid_ = true;
    raiseIo(rt, f.write && got < 0 ? 1011 : 1010, f.write && got < 0 ? gen::Write : gen::Read, f, fileName_);
    return false;
  }
  valid_ = true;
  return true;
}

const uint8_t* DbfTable::recordBytes(Runtime& rt) {
  load(rt);
  return buf_.data();
}

bool DbfTable::writeBuffer(Runtime& rt, bool appended) {
  int64_t off = recordsEnd(recno_ - 1);
  wrote_ = true;
  if (!data_.write(buf_.data(), recordLength_, off)) {
    IoFailure f = data_.failure();
    // A new record that did not reach the file is not counted.
    if (appended) dropFromCount(recno_ - 1);
    raiseIo(rt, 1011, gen::Write, f, fileName_);
    return false;
  }
  return true;
}

void DbfTable::dropFromCount(uint32_t keep) {
  if (keep >= count_) return;
  count_ = keep;
  onDisk_ = std::min(onDisk_, keep);
  if (recno_ > keep) {
    recno_ = keep + 1;
    positioned_ = changed_ = appended_ = false;
    blankBuffer();
    valid_ = true;
  }
}

void DbfTable::flushRecord(Runtime& rt) {
  if (!changed_) return;
  changed_ = false;
  bool wasAppended = appended_;
  appended_ = false;
  if (wasAppended) headerDirty_ = true;
  if (!writeBuffer(rt, wasAppended)) return;
  if (observer_) observer_->recordWritten(rt, recno_, wasAppended);
}

void DbfTable::goToRecord(Runtime& rt, uint64_t n) {
  flushRecord(rt);
  appended_ = false;
  if (n >= 1 && n <= count_) {
    recno_ = uint32_t(n);
    positioned_ = true;
    valid_ = false;
  } else {
    recno_ = count_ + 1;
    positioned_ = false;
    blankBuffer();
    valid_ = true;
  }
}

void DbfTable::appendBlankRecord(Runtime& rt) {
  if (readOnly()) {
    launch(rt, makeError("DBFNTX", 1025, gen::ReadOnly));
    return;
  }
  if (refuseChange(rt)) return;
  flushRecord(rt);
  if (count_ >= kMaxCount) {
    launch(rt, makeError("DBFNTX", 1011, gen::Write, {}, fileName_));
    return;
  }
  ++count_;
  recno_ = count_;
  blankBuffer();
  valid_ = positioned_ = changed_ = appended_ = true;
  headerDirty_ = true;
  wrote_ = true;
}

bool DbfTable::readRecords(Runtime& rt, uint32_t first, uint32_t n, uint8_t* out) {
  flushRecord(rt);
  int64_t off = int64_t(headerLength_) + int64_t(recordLength_) * (int64_t(first) - 1);
  int64_t want = int64_t(recordLength_) * n;
  int64_t got = data_.read(out, want, off);
  if (got != want) {
    IoFailure f = data_.failure();
    if (got >= 0) f.osCode = 0;
    raiseIo(rt, 1010, gen::Read, f, fileName_);
    return false;
  }
  return true;
}

bool DbfTable::appendRecords(Runtime& rt, const uint8_t* bytes, uint32_t n) {
  if (n == 0) return true;
  if (readOnly()) {
    launch(rt, makeError("DBFNTX", 1025, gen::ReadOnly));
    return false;
  }
  if (refuseChange(rt)) return false;
  flushRecord(rt);
  if (uint64_t(count_) + n > kMaxCount) {
    launch(rt, makeError("DBFNTX", 1011, gen::Write, {}, fileName_));
    return false;
  }
  int64_t off = int64_t(headerLength_) + int64_t(recordLength_) * int64_t(count_);
  uint32_t first = count_ + 1;
  count_ += n;
  headerDirty_ = true;
  wrote_ = true;
  const int64_t len = int64_t(recordLength_) * n;
  // Large runs go straight to the file; small ones through the cache.
  bool ok = len >= (int64_t(1) << 18) ? data_.writeThrough(bytes, len, off) : data_.write(bytes, len, off);
  if (!ok) {
    count_ -= n;  // the count never covers records that did not reach the file
    raiseIo(rt, 1011, gen::Write, data_.failure(), fileName_);
    return false;
  }
  positioned_ = valid_ = true;
  changed_ = appended_ = false;
  for (uint32_t k = 0; k < n; ++k) {
    if (!observer_ && k + 1 < n) continue;
    recno_ = first + k;
    std::memcpy(buf_.data(), bytes + size_t(recordLength_) * k, recordLength_);
    if (observer_) observer_->recordWritten(rt, recno_, true);
  }
  return true;
}

bool DbfTable::raiseMismatch(Runtime& rt) {
  ErrorRecord e = makeError("DBFNTX", 1012, gen::Corruption, {}, fileName_);
  e.canDefault = true;
  launchError(rt, e);
  return true;
}

bool DbfTable::touch(Runtime& rt) {
  if (!load(rt)) return false;
  if (readOnly()) {
    launch(rt, makeError("DBFNTX", 1025, gen::ReadOnly));
    return false;
  }
  if (refuseChange(rt)) return false;
  if (!changed_) {
    if (observer_) observer_->recordChanging(rt, recno_);
    changed_ = true;
  }
  return true;
}

void DbfTable::putText(size_t off, uint16_t len, std::string_view text) {
  size_t n = std::min<size_t>(len, text.size());
  std::memcpy(buf_.data() + off, text.data(), n);
  std::memset(buf_.data() + off + n, ' ', len - n);
}

void DbfTable::putValue(Runtime& rt, size_t i, const Value& v) {
  if (i < 1 || i > fields_.size() || !positioned_) return;
  if (!touch(rt)) return;
  const FieldDescriptor& f = fields_[i - 1];
  uint8_t* p = buf_.data() + f.offset;
  bool typeOk = true;
  switch (f.type) {
    case 'C':
      if (v.isText()) putText(f.offset, f.length, fieldText(v.text(), f.length));
      else typeOk = false;
      break;
    case 'N':
    case 'F': {
      if (!v.isNumber()) {
        typeOk = false;
        break;
      }
      std::string s;
      bool fits = f.length > 0 && formatNumber(v.number(), f.length, f.decimals, s) &&
                  s.size() == f.length;
      if (!fits) s.assign(f.length, '*');
      std::memcpy(p, s.data(), f.length);
      if (!fits) {
        ErrorRecord e = makeError("DBFNTX", 1021, gen::DataWidth, f.name);
        e.canDefault = true;
        launchError(rt, e);
      }
      return;
    }
    case 'L':
      if (v.isLogical()) *p = v.logical() ? 'T' : 'F';
      else typeOk = false;
      break;
    case 'D':
      if (v.isDate()) {
        const Date& d = v.date();
        if (d.empty()) {
          std::memset(p, ' ', 8);
        } else {
          char tmp[16];
          std::snprintf(tmp, sizeof tmp, "%04d%02d%02d", d.year % 10000, d.month % 100, d.day % 100);
          std::memcpy(p, tmp, 8);
        }
      } else {
        typeOk = false;
      }
      break;
    case 'M': {
      if (!v.isText()) {
        ErrorRecord e = makeError("DBFNTX", 1020, gen::DataType, {}, memo_ ? memo_->fileName() : fileName_);
        e.canDefault = true;
        launchError(rt, e);
        return;
      }
      uint32_t block = 0;
      if (memo_ && memo_->store(rt, v.text(), block)) MemoStore::formatBlockField(block, p, f.length);
      return;
    }
  }
  if (!typeOk) {
    ErrorRecord e = makeError("DBFNTX", 1020, gen::DataType, f.name);
    e.canDefault = true;
    launchError(rt, e);
  }
}

Value DbfTable::getValue(Runtime& rt, size_t i) {
  if (i < 1 || i > fields_.size()) return Value();
  load(rt);
  const FieldDescriptor& f = fields_[i - 1];
  const uint8_t* p = buf_.data() + f.offset;
  switch (f.type) {
    case 'C': return Value(std::string(reinterpret_cast<const char*>(p), f.length));
    case 'N':
    case 'F': {
      Numeric n = valOf(std::string_view(reinterpret_cast<const char*>(p), f.length));
      if (f.decimals > 0) {
        Numeric r = Numeric::fraction(n.asDouble(), f.decimals);
        r.width = int(f.length) - int(f.decimals) - 1;
        return Value(r);
      }
      if (!n.whole) {
        Numeric r = Numeric::fraction(n.d, 0);
        r.width = f.length;
        return Value(r);
      }
      n.width = f.length;
      n.decimals = 0;
      return Value(n);
    }
    case 'L': return Value(f.length > 0 && (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y'));
    case 'D': return Value(Date::fromDigits(std::string_view(reinterpret_cast<const char*>(p), 8)));
    case 'M': {
      uint32_t block = 0;
      if (!MemoStore::parseBlockField(p, f.length, block)) {
        ErrorRecord e = makeError("DBFNTX", 1012, gen::Corruption, {}, fileName_);
        e.canDefault = true;
        launchError(rt, e);
        return Value(std::string());
      }
      return Value(memo_ ? memo_->read(rt, block) : std::string());
    }
  }
  return Value();
}

void DbfTable::setDeleted(Runtime& rt, bool deleted) {
  if (!positioned_) return;
  if (!touch(rt)) return;
  buf_[0] = deleted ? '*' : ' ';
}

bool DbfTable::isDeleted(Runtime& rt) {
  if (!positioned_) return false;
  load(rt);
  return buf_[0] == '*';
}

void DbfTable::fillHeader(uint32_t count) {
  int y, m, d;
  today(y, m, d);
  header_[0] = withMemo_ ? 0x83 : 0x03;
  header_[1] = uint8_t((y - 1900) & 0xFF);
  header_[2] = uint8_t(m);
  header_[3] = uint8_t(d);
  put32(header_ + 4, count);
  put16(header_ + 8, headerLength_);
  put16(header_ + 10, recordLength_);
  header_[28] &= 1;
}

void DbfTable::writeHeader(Runtime& rt) {
  if (refuseChange(rt)) return;
  headerDirty_ = false;
  wrote_ = true;
  IoFailure f;
  if (!saveHeader(f)) raiseIo(rt, 1011, gen::Write, f, fileName_);
}

// The records first, then the closing 0x1A and the cut after it, (synced
// where the table wants it) last the header in a write of its own: a
// failure on the way leaves a header that counts only what reached the
// file.
bool DbfTable::saveHeader(IoFailure& failure) {
  static const uint8_t kEof = 0x1A;
  bool ok = true;
  if (shared()) {
    // Others may have appended: the count is the file's.
    ok = data_.flush();
    int64_t size = fs_->size(fd_);
    int64_t records = size > headerLength_ ? (size - headerLength_) / recordLength_ : 0;
    fillHeader(uint32_t(std::min<int64_t>(records, kMaxCount)));
    ok = ok && data_.write(header_, 32, 0);  // direct: written at once
  } else {
    // An appended record still in the buffer is not in the file yet.
    uint32_t count = count_ - (changed_ && appended_ ? 1 : 0);
    int64_t end = recordsEnd(count);
    ok = data_.write(&kEof, 1, end) && data_.flush() && data_.truncate(end + 1);
    if (ok && !syncRows(count, failure)) return false;
    if (ok) {
      onDisk_ = count;
      fillHeader(count);
      ok = data_.write(header_, 32, 0) && data_.flush();
      if (ok) headerCount_ = count;
    }
  }
  if (!ok) {
    failure = data_.failure();
    cutBackToRecordsOnDisk();
  }
  return ok;
}

bool DbfTable::syncRows(uint32_t count, IoFailure& failure) {
  static const uint8_t kEof = 0x1A;
  if (!options_.syncRowsBeforeCount || count <= headerCount_) return true;
  int err = 0;
  if (fs_->sync(fd_, err)) return true;
  failure = IoFailure{true, plat::ioCodeFromErrno(err, true)};
  // The rows written since the file last held them whole may not be on
  // disk: they leave the table, the file gets its end mark after the rows
  // before them, and the header stays as it is. Failures here change
  // nothing more (the error is on its way).
  const uint32_t keep = onDisk_;
  dropFromCount(keep);
  const int64_t end = recordsEnd(keep);
  if (data_.write(&kEof, 1, end) && data_.flush()) data_.truncate(end + 1);
  data_.forgetLost();
  return false;
}

// After a failed write-back: the records whole in the file stay (those known
// to be there, and the new ones below the first byte lost), the rest leaves
// the count. When records left it, or bytes after the last one kept were
// lost, the file gets its 0x1A after those kept and is cut after it; when
// the mark cannot be written (past a file-size limit) but the file holds one
// there (the old end mark), that one stays. The header counts the records
// kept. Failures here change nothing more (the error is already on its
// way).
void DbfTable::cutBackToRecordsOnDisk() {
  static const uint8_t kEof = 0x1A;
  const int64_t lost = data_.lostFrom();
  data_.forgetLost();
  if (lost == CachedFile::kNothingLost || shared() || packing_) return;
  uint64_t below = lost <= headerLength_ ? 0 : uint64_t(lost - headerLength_) / recordLength_;
  uint32_t keep = uint32_t(std::min<uint64_t>(count_, std::max<uint64_t>(onDisk_, below)));
  int64_t end = recordsEnd(keep);
  bool cut = keep < count_ || lost >= end;
  dropFromCount(keep);
  onDisk_ = keep;
  if (cut) {
    bool marked = data_.write(&kEof, 1, end) && data_.flush();
    if (!marked) {
      uint8_t there = 0;
      int os = 0;
      marked = fs_->readAt(fd_, &there, 1, end, os) == 1 && there == kEof;
    }
    data_.truncate(marked ? end + 1 : end);
  }
  if (headerCount_ != keep) {
    fillHeader(keep);
    if (data_.write(header_, 32, 0) && data_.flush()) headerCount_ = keep;
  }
  data_.forgetLost();
}

void DbfTable::packRecords(Runtime& rt) {
  if (readOnly()) {
    launch(rt, makeError("DBFNTX", 1025, gen::ReadOnly));
    return;
  }
  if (shared()) {
    launch(rt, makeError("DBFNTX", 1023, gen::Shared));
    return;
  }
  if (refuseChange(rt)) return;
  flushRecord(rt);
  // A failed write while records move leaves old and moved ones side by
  // side; the cut after a failure is not made then.
  struct Packing {
    bool& flag;
    explicit Packing(bool& f) : flag(f) { flag = true; }
    ~Packing() { flag = false; }
  } packing(packing_);
  bool memoPack = memo_ && memo_->beginPack(rt);
  std::vector<uint8_t> rec(recordLength_);
  uint32_t live = 0;
  for (uint32_t n = 1; n <= count_; ++n) {
    rt.tick();
    int64_t from = int64_t(headerLength_) + int64_t(recordLength_) * (int64_t(n) - 1);
    int64_t got = data_.read(rec.data(), recordLength_, from);
    if (got != recordLength_) {
      IoFailure f = data_.failure();
      if (got >= 0) f.osCode = 0;
      raiseIo(rt, 1010, gen::Read, f, fileName_);
      return;
    }
    if (rec[0] == '*') continue;
    ++live;
    bool memoChanged = false;
    if (memoPack) {
      for (const FieldDescriptor& f : fields_) {
        if (f.type != 'M') continue;
        uint8_t* p = rec.data() + f.offset;
        uint32_t block = 0;
        if (!MemoStore::parseBlockField(p, f.length, block)) {
          ErrorRecord e = makeError("DBFNTX", 1012, gen::Corruption, {}, fileName_);
          e.canDefault = true;
          launchError(rt, e);
          block = 0;
        }
        uint32_t moved = block ? memo_->packCopy(rt, block) : 0;
        std::vector<uint8_t> before(p, p + f.length);
        if (block != 0 || moved != 0) MemoStore::formatBlockField(moved, p, f.length);
        memoChanged = memoChanged || !std::equal(before.begin(), before.end(), p);
      }
    }
    if (live != n || memoChanged) {
      int64_t to = recordsEnd(live - 1);
      wrote_ = true;
      if (!data_.write(rec.data(), recordLength_, to)) {
        raiseIo(rt, 1011, gen::Write, data_.failure(), fileName_);
        return;
      }
    }
  }
  if (memoPack) memo_->endPack(rt);
  if (live != count_) {
    count_ = live;
    writeHeader(rt);
  }
  valid_ = true;  // nothing pending in the buffer
  goToRecord(rt, 1);
}

AppendMark DbfTable::markEnd(Runtime& rt, EndHolder* holder) {
  flushRecord(rt);
  AppendMark m;
  m.count = count_;
  m.headerDirty = headerDirty_;
  m.size = data_.size();
  const int64_t end = recordsEnd(count_);
  if (m.size > end) {
    m.tail.resize(size_t(m.size - end));
    if (data_.read(m.tail.data(), int64_t(m.tail.size()), end) != int64_t(m.tail.size())) m.tail.clear();
  }
  holder_ = holder;
  data_.holdFrom(end);
  return m;
}

void DbfTable::releaseEnd() {
  holder_ = nullptr;
  data_.releaseHold();
}

void DbfTable::restoreEnd(const AppendMark& mark) {
  holder_ = nullptr;
  if (open_ && count_ > mark.count) {
    changed_ = appended_ = false;
    count_ = mark.count;
    onDisk_ = std::min(onDisk_, count_);
    recno_ = count_ + 1;
    positioned_ = false;
    blankBuffer();
    valid_ = true;
    headerDirty_ = mark.headerDirty;
    // The rows that went out to the cache leave it again, and the old tail
    // (the end mark) comes back after the last row kept. Held, none of them
    // reached the file, which keeps its length: the bytes written back are
    // the ones it holds.
    const int64_t end = recordsEnd(count_);
    const int64_t len = int64_t(mark.tail.size());
    std::vector<uint8_t> now(mark.tail.size());
    bool same =
        data_.size() == mark.size && (len == 0 || (data_.read(now.data(), len, end) == len && now == mark.tail));
    if (!same && data_.truncate(mark.size) && (len == 0 || data_.write(mark.tail.data(), len, end))) data_.flush();
    data_.forgetLost();
  }
  data_.releaseHold();
}

void DbfTable::tellHolder() {
  EndHolder* h = holder_;
  if (!h) return;
  h->tableClosing(*this);
  releaseEnd();  // settled by now
}

void DbfTable::dropMemo() {
  data_.writesAfter(nullptr);
  memo_.reset();  // its destructor closes it quietly
}

void DbfTable::discard() {
  dropMemo();
  data_.detach();
  int ignored = 0;
  // Not at its name yet, it has only its hidden name, if any, to lose.
  const std::string& made = hidden_ ? tempName_ : madeName_;
  if (!made.empty()) fs_->remove(made, ignored);
  tempName_.clear();
  if (fd_ >= 0) fs_->close(fd_);
  fd_ = -1;
  open_ = false;
}

// Rows from the first one whose memo did not reach the memo file whole leave
// the table; the file is cut after the others, and the header, written next,
// counts those. A scan only after a memo write failed.
void DbfTable::keepWholeMemos() {
  if (!memo_ || !memo_->lostBlocks() || shared() || lengthMismatch_) return;
  std::vector<uint8_t> rec(recordLength_);
  uint32_t keep = count_;
  for (uint32_t r = 1; r <= count_ && keep == count_; ++r) {
    if (data_.read(rec.data(), recordLength_, recordsEnd(r - 1)) != recordLength_) {
      keep = r - 1;
      break;
    }
    for (const FieldDescriptor& f : fields_) {
      if (f.type != 'M') continue;
      uint32_t block = 0;
      if (MemoStore::parseBlockField(rec.data() + f.offset, f.length, block) && !memo_->whole(block)) {
        keep = r - 1;
        break;
      }
    }
  }
  if (keep == count_) return;
  dropFromCount(keep);
  data_.truncate(recordsEnd(keep));
  headerDirty_ = true;
}

// The memo texts go out before the records that point at them, and the
// records whose memo did not are not kept.
bool DbfTable::closeMemo(Runtime& rt) {
  if (!memo_) return false;
  memo_->writeBlocks();
  keepWholeMemos();
  // Let go of it first: its error may end the run.
  data_.writesAfter(nullptr);
  std::unique_ptr<MemoStore> memo = std::move(memo_);
  return memo->close(rt);
}

bool DbfTable::close(Runtime& rt) {
  if (!open_) return false;
  try {
    tellHolder();
    flushRecord(rt);
    bool memoWrote = closeMemo(rt);
    if (headerDirty_) writeHeader(rt);
    bool ok = data_.flush();
    IoFailure f = data_.failure();
    if (!ok) cutBackToRecordsOnDisk();
    data_.detach();
    fs_->close(fd_);
    fd_ = -1;
    open_ = false;
    if (!ok) raiseIo(rt, 1011, gen::Write, f, fileName_);
    bool wrote = wrote_ || memoWrote;
    if (wrote && rt.settings.sw(setting::HardCommit)) {
      commitLater(rt, fileName_, hostName_);
      if (memoWrote) {
        std::string memoName = MemoStore::memoFileName(fileName_);
        commitLater(rt, memoName, plat::hostPath(memoName, rt.driveRoot));
      }
    }
    return wrote;
  } catch (...) {
    quietClose();
    throw;
  }
}

void DbfTable::quietClose() {
  if (!open_) return;
  tellHolder();
  open_ = false;
  if (changed_) {
    changed_ = false;
    bool wasAppended = appended_;
    appended_ = false;
    if (wasAppended) headerDirty_ = true;
    if (!data_.write(buf_.data(), recordLength_, recordsEnd(recno_ - 1)) && wasAppended) dropFromCount(recno_ - 1);
  }
  if (memo_) {
    memo_->writeBlocks();
    keepWholeMemos();
    dropMemo();
  }
  IoFailure f;
  if (headerDirty_ && !shared() && !lengthMismatch_) {
    headerDirty_ = false;
    saveHeader(f);
  } else if (!data_.flush()) {
    cutBackToRecordsOnDisk();
  }
  data_.detach();
  fs_->close(fd_);
  fd_ = -1;
}

}  // namespace qb
