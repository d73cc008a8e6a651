// Helpers shared by the tests: scratch directories, file bytes, running the
// real program with given standard input, and the references more than one
// test folder compares with (an earlier whole run of the example, the
// no-record lines, the count file's copy).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace qbtest {

// A fresh directory under the build's temporary area, removed at destruction
// unless QB_KEEP_SCRATCH is set in the test's own environment.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;

 private:
  std::string path_;
};

// Changes the working directory for the lifetime of the object.
class InDir {
 public:
  explicit InDir(const std::string& dir);
  ~InDir();

 private:
  std::string old_;
};

// Every plain file of the folder with its bytes, by name; a symbolic link
// is no file of the folder's own and is left out.
std::map<std::string, std::string> folderFiles(const std::string& dir);
inline std::map<std::string, std::string> folderFiles(const Scratch& dir) { return folderFiles(dir.path()); }

// Copies every plain file of `from` into `to` (a folder of an earlier run,
// to run again on a copy of its own).
void copyFolder(const Scratch& from, const Scratch& to);

// A field of an export as exports wrap it: the tag line, then continuation
// lines (three blanks first), broken at blanks into lines of at most 75
// characters.
std::vector<std::string> wrappedField(const std::string& tag, const std::string& text);

// Ends the calling test when `ok` is false, with `what` as its failure. For
// helpers that set a folder up: a fatal assertion there would end only the
// helper, and the test would go on with a folder that is not what it expects.
void require(bool ok, const std::string& what);

// Whether `path` is a symbolic link (not followed).
bool isLink(const std::string& path);

// Copies files of the example folder (all three inputs by default) into `dir`.
void copyExamples(const Scratch& dir,
                  const std::vector<std::string>& files = {"data.txt", "cosmap.dbf", "cosine.dbf"});

// The example's three inputs in `dir` with every file of a whole run of
// them, its results row named "first" included. A run that does not end
// cleanly (exit code 0, nothing on standard error, the map files and the
// results table written) ends the calling test as failed (require).
void earlierRun(const Scratch& dir);

// The lines with which the import gives up a "data.txt" that holds no
// record (another export format, or none): on the screen at rows 10 to 12
// from column 1, and on standard error (noRecordReport()).
extern const std::vector<std::string> kNoRecordLines;
// Standard error of that give-up: each line after a CR LF.
std::string noRecordReport();

// A file that takes what a runtime writes to standard error (set the
// runtime's stderrFd to fd()); text() reads back everything written so far.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  int fd() const { return fd_; }
  std::string text() const;

 private:
  int fd_ = -1;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the real program in `dir` with `input` on standard input (a pipe that
// is closed after the input), the given arguments, and a time limit.
RunResult runProgram(const std::string& dir, const std::string& input,
                     const std::vector<std::string>& args = {}, int timeoutSeconds = 120);

// How a StartedProgram starts: the break signals (SIGINT, SIGTERM, SIGHUP)
// it gets ignored, as under nohup or as a script's background job (the
// others at their defaults, whatever this process has), and the descriptor
// its standard output goes to (-1: discarded).
struct Launch {
  std::vector<int> ignoredSignals;
  int out = -1;
};

// The real program started in `dir` and left running, for tests that act on
// it meanwhile (signals, a second process, a file held): its standard input
// a pipe the test types into, its standard output discarded (or as `how`
// says), its standard error kept. A process still running when the object
// goes is killed.
class StartedProgram {
 public:
  explicit StartedProgram(const std::string& dir, const Launch& how = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  int pid() const { return pid_; }
  // Keys on standard input; endInput() closes it (the batch form).
  void type(const std::string& keys);
  void endInput();
  // Whether the process holds a file of that name open (as /proc shows it).
  bool holds(const std::string& name) const;
  // Whether it still runs.
  bool running();
  // Where it sleeps, as /proc shows it (a kernel function such as
  // "pipe_write"); empty when not known.
  std::string waitChannel() const;
  // Stops it (SIGSTOP) and waits until it is stopped; false when it ended
  // first.
  bool stop();
  // Reads standard error until `text` has come (true) or `seconds` passed.
  bool waitForErr(const std::string& text, double seconds);
  // Waits for the end (killing the process after `seconds`) and reads
  // standard error to its end: the exit code, or 128 + the signal. The input
  // stays as it is (endInput() first for the batch form).
  int finish(int seconds = 120);
  // After finish(): the signal that ended the process, 0 when it exited.
  int endSignal() const;
  const std::string& err() const { return err_; }

 private:
  bool readErr(int timeoutMs);  // one read; false at the end or timeout
  int pid_ = -1;
  int in_ = -1, errFd_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  std::string err_;
};

// A batch run of the program in `dir` with `keys` on standard input, killed
// with SIGKILL `delayMicros` after the file `name` appears there (at once
// when the run ends first or 30 s pass); waits for its end. For sweeps of
// kills at many moments of one stage: `name` should be absent at the start.
void killWhenFileAppears(const std::string& dir, const std::string& keys, const std::string& name,
                         long delayMicros);

std::string hex(const std::string& bytes);

// "temp.txt" as the count stage copies it from "analyze.txt" in blocks of
// 512 bytes: one CR more wherever a line end straddles a block edge.
std::string countFileCopy(const std::string& analyze);

// A prefix followed by a number in decimal: record keys ("n12") and numbered
// names ("S3"). Built by appending, the form GCC 12 does not misread as an
// overlapping copy.
std::string numbered(std::string prefix, long long n);

}  // namespace qbtest
