// One open dBASE III table file (".dbf"): its header, field list and the
// buffer of one record, over a page cache of the file. Owns the memo store of
// a table with memo fields. Every error goes to the error handler with the
// subsystem DBFNTX (file-level errors name the data file).
//
// Opening a file that is in use (operating-system code 32) raises the open
// error with Default only when it is in use by this run (the work areas'
// in-use rule; the handler then fails the open quietly); a file that another
// process holds gets Retry and Quit alone.
//
// Contract: a record's bytes are read when first needed and written back when
// the buffer moves away from a changed record (goToRecord, append, flush,
// close, pack); the header (with the record count) is written at creation, at
// close after appends, and when packing changed the count. The page cache
// holds the written bytes until close (or until the run's page budget lets
// them go), so the file on disk is complete after close; while a writable
// table is open it is held exclusively and nobody else sees it. Offsets are
// 64-bit.
//
// The count on disk never covers a record whose bytes are not on disk: the
// header is written only after every pending record byte (and the closing
// 0x1A) went out. Nor does a record on disk point at a memo that is not:
// the memo file's pending blocks are written before any record byte goes
// out (at close, and whenever the page budget lets record pages go). When a
// write fails, the file is cut back to the records that reached it, its
// header counts exactly those (so does recordCount() from then on), and the
// write error is raised. When memo blocks were lost, the table is cut at
// close before the first row that points at a memo not whole in the memo
// file, and its header counts the rows before it. A table whose rows are
// kept from run to run (TableOptions::syncRowsBeforeCount) also has them
// synced to disk before the header that counts them is written, one sync
// per header write: a power cut may then leave a whole row past the count
// (taken, as a stopped run's), never a count above the rows held. When that
// sync fails, the write error is raised, the header is not written and the
// rows it would have counted leave the table and the file.
//
// A new file is whole (header, descriptors, end mark) or absent: when its
// bytes, or its memo file, cannot be written, the files are removed before
// the error is raised. Made only where no file stands (CreateMode::IfAbsent),
// it is written whole where no name shows it, synced, and then put at its
// name in one step (FileSystem::publish, with its ways for file systems
// without hard links), so that no one, not even a process killed meanwhile,
// ever leaves a part of it there; an empty file at the name counts as none.
//
// A header that does not describe its file is damaged: its open raises
// DBFNTX/1012 "Corruption detected" naming the data file, the file left as
// it is and nothing of it read as a row. Damaged are: a version byte not
// accepted; a header length that leaves no room for the descriptors and the
// 0x0D that ends them (32 + 32n + 1 bytes at least; this program writes
// 32 + 32n + 2); anything but 0x00 bytes between that 0x0D and the length
// (where writers pad, and where a raised length shows bytes of the first
// row); a descriptor no field can follow; a first row that does not begin
// with a deletion flag (" " or "*": a length one short, say, puts it at the
// 0x00 before the rows); fewer whole rows than the header counts (lost rows
// would pass for blank ones); a whole row past that count that does not
// begin with a deletion flag either (bytes after the end mark, the first of
// them the end mark itself); and, where the table never grows
// (LongFile::Damaged), any whole row past it. A row past the count that
// begins with one is the table's (appended by a run that ended before it
// wrote the header); a file that lacks only its end mark is whole. The
// error offers Retry, for a file put back whole meanwhile (not for a
// descriptor no field can follow, unless the run stops), and Default for a
// header or a descriptor where the run may go on without the table
// (OnDamage), never for a row count. The checks read the header, the first
// row and the rows past the count, once per open.
//
// A table opened read-only shares its file with other readers (a shared
// lock, which no writer's exclusive one gets past, nor it past a writer's);
// every other open, unless shared, and every creation holds the file
// exclusively.
//
// The end of a table can be held (markEnd): nothing written past it reaches
// the file (its pages stay in memory, whatever the page budget) until
// restoreEnd() takes the rows appended since back, the file byte for byte
// what it was, header included, or releaseEnd() lets them go out as any
// appended rows. The holder is told before the table closes and settles
// them there (PendingRow). Meanwhile the table is only appended to and
// changed: a header write or a pack would write the held rows out.
//
// A table whose header gives another record length than its descriptors
// (1 + the field lengths) is read by its descriptors but never written: every
// change (a field store, a deletion mark, an append, a header write, a pack)
// raises DBFNTX/1012 "Corruption detected" (Default only) and changes
// nothing. A pack that deletes nothing writes nothing to the data file (no
// record, no header, so no new date), unless memo fields it renumbers.
//
// What a table's character fields hold is the table's own (TableOptions::
// text, given when it is created or opened, not kept in the file): UTF-8
// text, the default, or bytes. A text longer than a field is cut at its
// width by that rule (fieldText): at a whole UTF-8 character, a character
// the width would split left out, or at the byte; a shorter text is
// blank-filled. Every store into a character field cuts so: a field store,
// a line of the text import, a record transfer field by field. The run's
// tables hold the export's UTF-8 text, except `data` (the normalized export
// in blocks of bytes), the results table (the run's name in code page 437)
// and the similarity table `cosine.dbf`, which are opened and made as bytes.
//
// For index orders: recordBytes() is the buffered record, and an observer is
// told before the first change of a clean buffer (the record's old bytes are
// still there) and after a changed or appended record was written back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/errors.h"
#include "console/text.h"
#include "console/value.h"
#include "console/variables.h"
#include "tables/file_cache.h"

namespace qb {

class Runtime;
class MemoStore;

struct FieldDescriptor {
  std::string name;  // upper case, no trailing blanks (the file keeps 10 bytes)
  char type = 'C';   // C, N, F, L, D, M
  uint16_t length = 0;
  uint16_t decimals = 0;
  uint32_t offset = 0;  // position in the record; 1 for the first field
  Symbol sym = 0;       // interned name
};

class RecordObserver {
 public:
  virtual ~RecordObserver() = default;
  // Before the first change of a clean, positioned record buffer.
  virtual void recordChanging(Runtime& rt, uint32_t recno) = 0;
  // After a changed (or appended) record was written back.
  virtual void recordWritten(Runtime& rt, uint32_t recno, bool appended) = 0;
};

// How a creation treats a file that stands at the name.
enum class CreateMode {
  Replace,   // a new file at the name (a link there gets a file of its own)
  IfAbsent,  // only where no file stands (an empty file counts as none),
             // through a link to a missing file the file it names; made
             // whole, then put there in one step; a file there fails the
             // creation quietly
};

// What an open makes of a file that holds a whole row past the last one its
// header counts.
enum class LongFile {
  Rows,     // the table's row when it begins with " " or "*" (the first-row
            // rule): one appended by a run that ended before it wrote the
            // header. Any other first byte is damage (DBFNTX/1012, Retry).
  Damaged,  // DBFNTX/1012 "Corruption detected", Retry: a table the run only
            // reads or rewrites in place never grows, so its header's count
            // is the table's and the row past it is none
};

// Whether the run may go on without a table whose file its open finds
// damaged (the corruption error, DBFNTX/1012).
enum class OnDamage {
  MayGoOn,  // Default offered where the damage allows it (a header that
            // misdescribes the file, a descriptor no field can follow): the
            // open fails and the run goes on
  Stop,     // Retry and Quit alone, whatever the damage: the run's row would
            // be lost without the table (the results table). A file that ends
            // inside its first 32 bytes is damage then too (1012), not the
            // read error (1010) whose Default would let the run go on.
};

// What a table's character fields hold, and so where a text longer than a
// field is cut.
enum class TextCut {
  Utf8,   // UTF-8 text: at a whole character (utf8Cut; bytes that are not
          // UTF-8 are cut as bytes)
  Bytes,  // bytes: at the width
};

// What a character field `width` bytes wide keeps of `text` under `cut`:
// all of a text that fits, else its first `width` bytes or, for UTF-8
// text, as many of them as end at a whole character.
inline std::string_view cutText(std::string_view text, size_t width, TextCut cut) {
  if (text.size() <= width) return text;
  return cut == TextCut::Utf8 ? utf8Cut(text, width) : text.substr(0, width);
}

// How the table layer treats one table, given to its open or creation and
// kept by the table while it is open (shared as decided at the open). The
// defaults are the run's usual table: a creation replaces, a row past the
// header's count that begins with a deletion flag is the table's, damage
// offers Default where it allows it, UTF-8 text, no sync before the count,
// exclusive use unless the Exclusive setting is off, writable.
struct TableOptions {
  CreateMode create = CreateMode::Replace;  // creation only
  LongFile longFile = LongFile::Rows;
  OnDamage onDamage = OnDamage::MayGoOn;
  TextCut text = TextCut::Utf8;
  // The rows a header write is to count are synced to disk before it (one
  // sync per header write, none for a header that counts no new row): for
  // a table that holds users' rows from run to run (the results table).
  bool syncRowsBeforeCount = false;
  // Open only (a new file is exclusive and writable). shared absent: shared
  // when the Exclusive setting is off, else exclusive.
  std::optional<bool> shared = std::nullopt;
  bool readOnly = false;
};

// A table's end before rows are appended to it, for taking them back.
struct AppendMark {
  uint32_t count = 0;
  bool headerDirty = false;
  int64_t size = 0;
  std::vector<uint8_t> tail;  // the bytes after the last record (its end mark)
};

class DbfTable;

// Who holds a table's end (markEnd), told before the table closes (by
// close() or quietly) so as to settle the rows held: restoreEnd() or
// releaseEnd(). Raises nothing.
class EndHolder {
 public:
  virtual void tableClosing(DbfTable& t) = 0;

 protected:
  ~EndHolder() = default;
};

class DbfTable {
 public:
  // ".dbf" added to a name without extension (DefExtension on).
  static std::string dataFileName(Runtime& rt, const std::string& name);

  // Creates the file (and the memo file for memo fields), open exclusively
  // and writable, record count 0, on the blank record 1 (options.create: see
  // CreateMode). The table keeps `options` (shared and readOnly false).
  // The whole structure is checked before any file is created or truncated:
  // two fields whose names the file would keep as one (the first 10 bytes,
  // upper case) are DBFNTX/1020 "Create error (field NAME named twice)"
  // naming the data file, Quit only, the field's name as the operation.
  // Null when the creation failed (errors already raised, no file of it
  // left; a record longer than 65535 or an empty name fails without a
  // message, and so does IfAbsent where a file stands). A create error
  // (1004, Retry and Default) names the data file; IfAbsent raises it also
  // when the new file cannot be locked or put at its name; a new file that
  // cannot be synced before it gets its name is a write error (1011).
  static std::unique_ptr<DbfTable> create(Runtime& rt, const std::string& name,
                                          std::vector<FieldDescriptor> fields, const TableOptions& options = {});
  // Opens and validates an existing file, shared or exclusive, read-only or
  // writable as `options` say; the record count comes from the file size,
  // held against the header's (damage above; rows past it: options.longFile,
  // the error's choices: options.onDamage). The table keeps `options`
  // (create aside). Null when the open failed (errors raised, files
  // closed).
  static std::unique_ptr<DbfTable> open(Runtime& rt, const std::string& name, const TableOptions& options = {});
  // Whether no table stands at the table's name (".dbf" added as for an
  // open; through links): nothing at all (a link to a missing file counts
  // as nothing), or a plain file of no byte, what a creation cut short
  // leaves. What CreateMode::IfAbsent puts a whole table in place of. A
  // folder, a pipe or any other file there is not missing: its open fails.
  static bool noTableAt(Runtime& rt, const std::string& name);

  // Closes quietly (pending bytes written, no error raised) when still open.
  ~DbfTable();
  DbfTable(const DbfTable&) = delete;
  DbfTable& operator=(const DbfTable&) = delete;

  // Writes a changed record and a needed header, closes memo and data file;
  // the holder of the table's end, if any, settles its rows first.
  // Returns true when the data or memo file was written while open.
  bool close(Runtime& rt);
  bool isOpen() const { return open_; }

  // Makes the buffer belong to record n (1..count) or, for any other n, the
  // blank record count + 1. Writes a changed record first.
  void goToRecord(Runtime& rt, uint64_t n);
  void flushRecord(Runtime& rt);
  void appendBlankRecord(Runtime& rt);

  // Field i, 1-based.
  Value getValue(Runtime& rt, size_t i);
  void putValue(Runtime& rt, size_t i, const Value& v);
  void setDeleted(Runtime& rt, bool deleted);
  bool isDeleted(Runtime& rt);

  // Whole records as stored (record length bytes each, the deletion byte
  // included), for copying between tables of one structure. readRecords
  // writes a changed record first, then reads records first..first+n-1 (a
  // short read raises 1010). appendRecords adds n records after the last in
  // one write and leaves the buffer on the last of them, already written;
  // the observer is told of each as of an appended record written back.
  bool readRecords(Runtime& rt, uint32_t first, uint32_t n, uint8_t* out);
  bool appendRecords(Runtime& rt, const uint8_t* bytes, uint32_t n);

  // Writes the pending record bytes, then the header (and in exclusive use the
  // closing 0x1A, the file cut after it).
  void writeHeader(Runtime& rt);
  // Removes deleted records (and compacts the memo file); the buffer is then
  // on record 1 (the blank record when none is left).
  void packRecords(Runtime& rt);

  // The table's end as it is now (a changed record written first), held
  // for `holder` from now on (one holder at a time): nothing written past
  // it reaches the file until restoreEnd() or releaseEnd().
  AppendMark markEnd(Runtime& rt, EndHolder* holder);
  // Takes back every row appended since `mark` (the buffered one is
  // dropped) and leaves the file as it was then: its old length with its
  // old tail, nothing of the header written. Raises nothing.
  void restoreEnd(const AppendMark& mark);
  // The rows appended since the mark stay, written as any appended rows.
  void releaseEnd();

  const std::string& fileName() const { return fileName_; }
  // Whether this table's file is the one at `hostPath` (under any name).
  bool isFile(const std::string& hostPath) const { return open_ && fs_->sameFile(fd_, hostPath); }
  const std::vector<FieldDescriptor>& fields() const { return fields_; }
  size_t fieldCount() const { return fields_.size(); }
  const FieldDescriptor& field(size_t i) const { return fields_[i - 1]; }
  // Field number (1-based) of an interned name, 0 when the table has none.
  size_t fieldIndex(Symbol s) const { return s < bySymbol_.size() ? bySymbol_[s] : 0; }

  uint32_t recordCount() const { return count_; }
  uint32_t recordNumber() const { return recno_; }
  bool positioned() const { return positioned_; }
  bool changed() const { return changed_; }
  bool appended() const { return appended_; }
  uint16_t headerLength() const { return headerLength_; }
  uint16_t recordLength() const { return recordLength_; }
  bool shared() const { return options_.shared.value_or(false); }
  bool readOnly() const { return options_.readOnly; }
  // The options the table was opened or created with.
  const TableOptions& options() const { return options_; }
  // What a character field `width` bytes wide of this table keeps of `text`
  // (cutText by options().text).
  std::string_view fieldText(std::string_view text, size_t width) const {
    return cutText(text, width, options_.text);
  }
  // The header's record length differs from the descriptors': never written.
  bool lengthMismatch() const { return lengthMismatch_; }
  bool hasMemo() const { return memo_ != nullptr; }
  MemoStore* memo() const { return memo_.get(); }
  // The buffered record's bytes (read when not yet read).
  const uint8_t* recordBytes(Runtime& rt);

  void setObserver(RecordObserver* o) { observer_ = o; }
  // Write system calls made on the data file so far.
  uint64_t writeCalls() const { return data_.writeCalls(); }

 private:
  explicit DbfTable(std::shared_ptr<PageBudget> pages);
  // Why one try of an open found no table in the file, not raised yet.
  struct Refusal {
    enum Kind {
      None,
      ReadFailed,  // a read failed (the system's code in osCode)
      Cut,         // the file ends inside its first 32 bytes
      Header,      // the header misdescribes the file
      Field,       // a descriptor no field can follow
      RowCount,    // its rows are not the ones its header counts
    } kind = None;
    int osCode = 0;
  };
  // The error that refuses a file, with its choices.
  static ErrorRecord refusalError(const Refusal& r, const TableOptions& options, const std::string& fileName);
  // One try of open(): the table, or null after an error raised, or null
  // with `refusal` set (nothing raised, the file closed), which open()
  // raises and, on Retry, tries again.
  static std::unique_ptr<DbfTable> openOnce(Runtime& rt, const std::string& name, const TableOptions& options,
                                            Refusal& refusal);
  // Reads the header and the descriptors and holds them against the file:
  // the one place that decides whether a header describes its file. Sets
  // the fields, lengths and counts; `memo` tells whether a memo file goes
  // with the table.
  Refusal readLayout(Runtime& rt, bool& memo);
  void indexFields(Runtime& rt);
  bool load(Runtime& rt);
  bool writeBuffer(Runtime& rt, bool appended);
  void blankBuffer();
  bool touch(Runtime& rt);  // about to change the buffer
  // True (after the corruption error) when the table may not be written.
  bool refuseChange(Runtime& rt) { return lengthMismatch_ && raiseMismatch(rt); }
  bool raiseMismatch(Runtime& rt);
  void raiseIo(Runtime& rt, int subCode, int genCode, const IoFailure& f, const std::string& file);
  void putText(size_t off, uint16_t len, std::string_view text);
  void quietClose();
  void fillHeader(uint32_t count);
  int64_t recordsEnd(uint32_t count) const {
    return int64_t(headerLength_) + int64_t(recordLength_) * int64_t(count);
  }
  bool saveHeader(IoFailure& failure);
  // Before a header that counts `count` rows: those rows synced to disk
  // where the options want it. False (with the failure) when the sync
  // failed; the rows not known to be on disk have then left the table.
  bool syncRows(uint32_t count, IoFailure& failure);
  // Before closing: the holder of the end settles the rows held.
  void tellHolder();
  void cutBackToRecordsOnDisk();
  void dropFromCount(uint32_t keep);
  void keepWholeMemos();
  bool closeMemo(Runtime& rt);
  void dropMemo();
  // Closes and removes the file of a creation that failed.
  void discard();

  std::string fileName_;
  std::string hostName_;
  std::string madeName_;  // the file a creation made (removed when it fails)
  bool hidden_ = false;   // made whole before it is put at its name
  std::string tempName_;  // its hidden name meanwhile (empty: none)
  std::shared_ptr<plat::FileSystem> fs_;
  int fd_ = -1;
  bool open_ = false;
  TableOptions options_;
  // Pages come from the run's budget, shared with the other open files.
  CachedFile data_;
  std::unique_ptr<MemoStore> memo_;
  uint8_t header_[32] = {};
  std::vector<FieldDescriptor> fields_;
  std::vector<uint32_t> bySymbol_;
  uint16_t headerLength_ = 0;
  uint16_t recordLength_ = 1;
  uint32_t count_ = 0;
  uint32_t onDisk_ = 0;       // records known to be whole in the file
  uint32_t headerCount_ = 0;  // the count in the header on disk
  bool lengthMismatch_ = false;
  bool packing_ = false;
  std::vector<uint8_t> buf_;
  uint32_t recno_ = 1;
  bool valid_ = true;
  bool positioned_ = false;
  bool changed_ = false;
  bool appended_ = false;
  bool headerDirty_ = false;
  bool wrote_ = false;
  bool withMemo_ = false;
  RecordObserver* observer_ = nullptr;
  EndHolder* holder_ = nullptr;  // of the end marked last, until settled
};

}  // namespace qb
