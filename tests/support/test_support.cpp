/*
 * Shared helpers for the tests: scratch folders removed after the test, a change of working
 * directory undone at scope end, raw byte reading and writing, and two ways to run the program
 * binary as a child process. runProgram feeds a whole input through a pipe and collects standard
 * output and error until both close or a deadline passes. StartedProgram keeps the child alive so
 * a test can type keys, watch its standard error, stop or kill it, and look into /proc for its
 * open files; finish or the destructor reaps it. killWhenFileAppears builds on StartedProgram to
 * kill a run a set time after a file shows up.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qbtest {

Scratch::Scratch() {
  // mkdtemp swaps the six X for a unique suffix and creates the folder; it needs a writable buffer
  // ending in NUL, hence the copy into a vector.
  std::string base = std::filesystem::temp_directory_path().string() + "/qb-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

Scratch::~Scratch() {
  // With QB_KEEP_SCRATCH set to any value the folder stays for inspection; errors of the removal
  // go into ec so the destructor never throws.
  if (!std::getenv("QB_KEEP_SCRATCH")) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

void Scratch::write(const std::string& name, const std::string& bytes) const { writeFile(file(name), bytes); }
std::string Scratch::read(const std::string& name) const { return readFile(file(name)); }
bool Scratch::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

// The working directory belongs to the whole process, so nested InDir objects must end in reverse
// order; the old one comes back even when a test leaves by exception.
InDir::InDir(const std::string& dir) {
  old_ = std::filesystem::current_path().string();
  std::filesystem::current_path(dir);
}
InDir::~InDir() { std::filesystem::current_path(old_); }

std::map<std::string, std::string> folderFiles(const std::string& dir) {
  std::map<std::string, std::string> files;
  // is_regular_file follows links, so the is_symlink check is what keeps a link to a file out of
  // the map; subfolders are skipped too.
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) files[e.path().filename().string()] = readFile(e.path().string());
  return files;
}

// lstat looks at the name itself, not where it leads, so a link to a missing file still counts.
bool isLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void copyExamples(const Scratch& dir, const std::vector<std::string>& files) {
  // readFile gives "" for a missing example, so a wrong name yields an empty file rather than an
  // error.
  for (const std::string& f : files) dir.write(f, readFile(std::string(QB_SOURCE_DIR) + "/examples/" + f));
}

void copyFolder(const Scratch& from, const Scratch& to) {
  for (const auto& [name, bytes] : folderFiles(from)) to.write(name, bytes);
}

// Lays text out as an export field: the tag and a blank, then lines starting with three blanks.
// E.g. tag "AB" with words filling past 75 characters: the word that would make the line longer
// than 75 opens a new line "   word".
std::vector<std::string> wrappedField(const std::string& tag, const std::string& text) {
  std::vector<std::string> lines;
  std::string line = tag + " ";
  size_t at = 0;
  while (at < text.size()) {
    size_t blank = text.find(' ', at);
    std::string word = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
    at = blank == std::string::npos ? text.size() : blank + 1;
    // With a two-letter tag, a size above 3 means the line already holds a word, so one word
    // longer than the limit stays on its line instead of leaving an empty one before it.
    if (line.size() > 3 && line.size() + 1 + word.size() > 75) {
      lines.push_back(line);
      line = "   ";
    }
    line += (line.size() > 3 ? " " : "") + word;
  }
  lines.push_back(line);
  return lines;
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// "xxfirst" followed by a carriage return is the input of the run; the five files checked
// afterwards must exist for the later tests that rely on them.
void earlierRun(const Scratch& dir) {
  copyExamples(dir);
  RunResult first = runProgram(dir.path(), "xxfirst\r");
  require(first.exitCode == 0 && first.err.empty(),
          "the earlier run failed, exit code " + std::to_string(first.exitCode) + ": " + first.err);
  for (const char* f : {"vos.txt", "vos2.txt", "analyze.txt", "wc19.dbf", "div_wc19.dbf"})
    require(dir.exists(f), std::string("the earlier run wrote no ") + f);
}

const std::vector<std::string> kNoRecordLines = {
    "data.txt holds no record of a \"Plain text\" export:",
    "each line of such an export begins with a two-letter tag (PT, AU, TI, ...),",
    "and a line \"ER\" ends each record.",
};

// Each line is preceded by CR LF, so the report starts with "\r\n" and has none at its end.
std::string noRecordReport() {
  std::string report;
  for (const std::string& line : kNoRecordLines) report += "\r\n" + line;
  return report;
}

StderrCapture::StderrCapture() {
  // A file of its own under the temporary folder, its name gone at once:
  // it lives on as long as fd_ is open.
  std::string name = std::filesystem::temp_directory_path().string() + "/qb-stderr-XXXXXX";
  // mkstemp rewrites the X in place through name.data(), so name holds the real name for the
  // unlink below.
  fd_ = ::mkstemp(name.data());
  if (fd_ < 0) throw std::runtime_error("no file for standard error");
  ::unlink(name.c_str());
}

StderrCapture::~StderrCapture() { ::close(fd_); }

std::string StderrCapture::text() const {
  std::string all;
  char buf[4096];
  // pread reads at offsets counted here and leaves the descriptor's own offset, where writes land,
  // as it is; each call returns everything written so far.
  for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, off_t(all.size()))) > 0;) all.append(buf, size_t(n));
  return all;
}

// A missing or unreadable file gives "" without an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

RunResult runProgram(const std::string& dir, const std::string& input, const std::vector<std::string>& args,
                     int timeoutSeconds) {
  // in feeds the child's standard input; out and err collect its standard output and error.
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The child closes every pipe end after dup2, so the parent sees end of file on out and err
    // once the child exits.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    // 126 when the folder can't be entered, 127 when exec fails.
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<std::string> all{QB_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(QB_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored just above, so writing to a child that has stopped reading fails with an
  // error instead of killing the test.
  size_t written = 0;
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  bool inOpen = true, outOpen = true, errOpen = true;
  // Empty input closes standard input at once, so the child reads end of file right away.
  if (input.empty()) {
    ::close(in[1]);
    inOpen = false;
  }
  // Writing and reading go through one poll loop, so neither side blocks on a full pipe while the
  // other waits.
  while (outOpen || errOpen) {
    std::vector<pollfd> fds;
    if (inOpen) fds.push_back({in[1], POLLOUT, 0});
    if (outOpen) fds.push_back({out[0], POLLIN, 0});
    if (errOpen) fds.push_back({err[0], POLLIN, 0});
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Past the deadline the child is killed; waitpid below then reports 128 + 9 = 137.
    if (left <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    // A timeout or an interrupted poll just loops back and recomputes the time left.
    if (::poll(fds.data(), fds.size(), left) <= 0) continue;
    for (auto& p : fds) {
      if (!p.revents) continue;
      if (p.fd == in[1]) {
        ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += size_t(n);
        // A failed write drops the rest of the input and closes the pipe.
        if (n < 0 || written >= input.size()) {
          ::close(in[1]);
          inOpen = false;
        }
      } else {
        char buf[65536];
        ssize_t n = ::read(p.fd, buf, sizeof buf);
        // Zero is end of file, negative a read error; either closes that pipe and ends its watch.
        if (n <= 0) {
          ::close(p.fd);
          (p.fd == out[0] ? outOpen : errOpen) = false;
        } else {
          (p.fd == out[0] ? r.out : r.err).append(buf, size_t(n));
        }
      }
    }
  }
  if (inOpen) ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Death by a signal is reported as 128 plus the signal number, e.g. 137 for SIGKILL.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Standard output goes to how.out or /dev/null; only standard error is captured.
StartedProgram::StartedProgram(const std::string& dir, const Launch& how) {
  int in[2], err[2];
  if (::pipe(in) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    int out = how.out >= 0 ? how.out : ::open("/dev/null", O_WRONLY);
    if (out < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err[1], 2) < 0 || ::chdir(dir.c_str()) != 0)
      ::_exit(126);
    // Descriptors 0 to 2 are kept, since how.out may itself be one of them.
    for (int fd : {in[0], in[1], err[0], err[1], out})
      if (fd > 2) ::close(fd);
    // Ignored dispositions survive exec, so these three are reset before the listed signals are
    // ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    for (int sig : how.ignoredSignals) ::signal(sig, SIG_IGN);
    const char* argv[] = {QB_BINARY, nullptr};
    ::execv(QB_BINARY, const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(err[1]);
  in_ = in[1];
  errFd_ = err[0];
  ::signal(SIGPIPE, SIG_IGN);
}

// A child still running is killed and reaped, so no process outlives the test.
StartedProgram::~StartedProgram() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, errFd_})
    if (fd >= 0) ::close(fd);
}

// Writes until all keys are sent or a write fails; after endInput it does nothing.
void StartedProgram::type(const std::string& keys) {
  size_t done = 0;
  while (in_ >= 0 && done < keys.size()) {
    ssize_t n = ::write(in_, keys.data() + done, keys.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

void StartedProgram::endInput() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

// Matches only the last part of each /proc/<pid>/fd link, so a file of that name in another folder
// counts too; any error gives false.
bool StartedProgram::holds(const std::string& name) const {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
    if (std::filesystem::read_symlink(e.path(), ec).filename() == name) return true;
  return false;
}

bool StartedProgram::running() {
  // WNOHANG returns at once; once reaped, status_ is kept and waitpid is not called again.
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// The kernel's name for where the process sleeps; "0" (not sleeping) becomes "".
std::string StartedProgram::waitChannel() const {
  std::ifstream f("/proc/" + std::to_string(pid_) + "/wchan");
  std::string channel;
  std::getline(f, channel);
  return channel == "0" ? std::string() : channel;
}

bool StartedProgram::stop() {
  if (!running()) return false;
  ::kill(pid_, SIGSTOP);
  // If the child ended instead of stopping, it is reaped here and stop returns false.
  if (::waitpid(pid_, &status_, WUNTRACED) == pid_ && !WIFSTOPPED(status_)) reaped_ = true;
  return !reaped_;
}

// One read of up to 4096 bytes when data comes within the timeout; end of file closes the pipe and
// gives false.
bool StartedProgram::readErr(int timeoutMs) {
  if (errFd_ < 0) return false;
  pollfd p{errFd_, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[4096];
  ssize_t got = ::read(errFd_, buf, sizeof buf);
  if (got <= 0) {
    ::close(errFd_);
    errFd_ = -1;
    return false;
  }
  err_.append(buf, size_t(got));
  return true;
}

bool StartedProgram::waitForErr(const std::string& text, double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (err_.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // False once the deadline passes or standard error closes with the text still absent.
    if (left.count() <= 0 || !readErr(int(left.count()))) return err_.find(text) != std::string::npos;
  }
  return true;
}

int StartedProgram::finish(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid_, SIGKILL);
      break;
    }
    // Loops until standard error closes or the deadline kills the child; then drains what is left.
    if (errFd_ < 0) break;
    readErr(int(left.count()));
  }
  while (errFd_ >= 0 && readErr(0)) {
  }
  if (!reaped_ && ::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// 0 when the child is not reaped yet or ended by exit.
int StartedProgram::endSignal() const { return reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

void killWhenFileAppears(const std::string& dir, const std::string& keys, const std::string& name,
                         long delayMicros) {
  StartedProgram run(dir);
  run.type(keys);
  run.endInput();
  const std::string path = dir + "/" + name;
  // Busy waits: a sleep would blur the moments apart by far more than the
  // steps between them.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 seconds for the file or the end of the run, then delayMicros more before the
  // kill.
  while (run.running() && ::access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
  }
  const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(delayMicros);
  while (std::chrono::steady_clock::now() < at) {
  }
  ::kill(run.pid(), SIGKILL);
  run.finish();
}

// E.g. bytes 0x01 0xAB give "01 AB".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string countFileCopy(const std::string& analyze) {
  std::string copy;
  for (size_t i = 0; i < analyze.size(); ++i) {
    // At each offset that is a multiple of 512 where a LF follows a CR, one more CR goes in:
    // "\r\n" with the LF at 512 becomes "\r\r\n".
    if (i > 0 && i % 512 == 0 && analyze[i] == '\n' && analyze[i - 1] == '\r') copy += '\r';
    copy += analyze[i];
  }
  return copy;
}

// E.g. ("f", 7) gives "f7".
std::string numbered(std::string prefix, long long n) {
  prefix += std::to_string(n);
  return prefix;
}

}  // namespace qbtest
