// The process's console on a POSIX system: file descriptors 0 and 1.
//
// Output to a terminal goes through VtPainter (no alternate screen, so the
// last screen stays in view after the run); output to anything else is held
// and written as plain lines at finish(). Input from a terminal is read raw
// (no echo, no line editing, no signal keys: Ctrl+C is key 3); input from a
// pipe or a file is decoded the same way, and its end is the console's end.
//
// Break signals, as this console holds them (what a break does to a run is
// console/cancel.h's): installSignals() is the one place that takes SIGINT,
// SIGTERM and SIGHUP over, each unless whoever started us ignores it; such a
// signal stays ignored to the process's end. A signal taken over only writes
// a byte to a self-pipe (and raises a flag, so that a look for a break costs
// no system call while none came): that byte, the signal's number, is the
// pending break, returned as key::Break at the next read, and it also wakes
// a read that blocks. Bytes are read from the input only while a key is
// asked for and none is decoded yet, so input the program has no room for
// stays in the pipe. Once stopTakingBreaks() is called, a signal taken over
// gets the fatal signals' handler below (the terminal put back, then the
// signal's own end), so that none is lost after the program's last look.
//
// A terminal that hangs up ends its input before the kernel sends SIGHUP,
// which reaches a program its shell started only when that shell dies of its
// own SIGHUP, and never under a shell that ignores it: the end of a
// terminal's input with its line hung up is taken as that SIGHUP. With
// SIGHUP taken over it is pending at once; with SIGHUP ignored the run goes
// on, and the hang-up is a break only at a read that waits for a key (which
// can no longer come), after the keys read before it.
//
// SIGPIPE and SIGXFSZ are ignored while the console
// is open: a write to a reader that has gone, or past the file-size limit,
// then fails with its error (EPIPE, EFBIG) and is reported like any failed
// write, so that the run still ends through its error box and shut-down. A
// fatal signal puts the terminal back (modes, colours, cursor) and is then
// raised again with its default action.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/key_decoder.h"
#include "platform/keycodes.h"
#include "platform/terminal.h"
#include "platform/vt_output.h"

namespace qb::plat {

namespace {

// Signal handlers can reach nothing but static storage, so the little they
// need lives here while a console is open (one console per process).
struct SignalShared {
  volatile sig_atomic_t wakeFd = -1;      // write end of the self-pipe
  volatile sig_atomic_t arrived = 0;      // a byte went into it since the last look
  volatile sig_atomic_t restoreTty = 0;   // put `saved` back on fd 0
  volatile sig_atomic_t restoreModes = 0; // reset colours and cursor on fd 1
  termios saved{};
};
SignalShared g_signals;

constexpr int kBreakSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGQUIT,
                                 SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};
constexpr const char kRestoreModes[] = "\x1b[0m\x1b[?25h";
constexpr auto kEscWait = std::chrono::milliseconds(50);

extern "C" void onBreakSignal(int sig) {
  int saved = errno;
  int fd = g_signals.wakeFd;
  if (fd >= 0) {
    char b = char(sig);
    ssize_t n = ::write(fd, &b, 1);
    (void)n;
    // After the byte: a look that finds the flag finds the byte too.
    g_signals.arrived = 1;
  }
  errno = saved;
}

extern "C" void onFatalSignal(int sig) {
  if (g_signals.restoreTty) ::tcsetattr(0, TCSANOW, &g_signals.saved);
  if (g_signals.restoreModes) {
    ssize_t n = ::write(1, kRestoreModes, sizeof kRestoreModes - 1);
    (void)n;
  }
  // The handler was reset to the default on entry (SA_RESETHAND).
  ::raise(sig);
}

// Gives `sig` the action `sa`, unless whoever started us ignores it (nohup
// ignores SIGHUP, a script starts its background jobs with SIGINT ignored):
// such a signal stays ignored, whatever the program would do with it.
// `found` gets the action found. Returns whether the signal was taken over.
bool takeOverUnlessIgnored(int sig, const struct sigaction& sa, struct sigaction& found) {
  ::sigaction(sig, nullptr, &found);
  if (found.sa_handler == SIG_IGN) return false;
  ::sigaction(sig, &sa, nullptr);
  return true;
}

bool fdOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// Whether descriptors a and b reach the same terminal.
bool sameTerminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(a) == 1 && ::isatty(b) == 1 && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 &&
         S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

void writeAll(int fd, const std::string& s, bool& failed) {
  size_t done = 0;
  while (!failed && done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n > 0) {
      done += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      failed = true;  // e.g. the terminal hung up: the rest is lost
    }
  }
}

class PosixConsole : public TerminalDevice {
 public:
  PosixConsole() {
    inTty_ = ::isatty(0) == 1;
    outTty_ = ::isatty(1) == 1;
    if (outTty_) {
      winsize ws{};
      if (::ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows_ = ws.ws_row;
        cols_ = ws.ws_col;
      }
    }
    painter_ = std::make_unique<VtPainter>(rows_, cols_);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    if (inTty_ && ::tcgetattr(0, &saved_) == 0) {
      haveSaved_ = true;
      g_signals.saved = saved_;
    }
    installSignals();
    enterRaw();
    if (outTty_) g_signals.restoreModes = 1;
  }

  ~PosixConsole() override {
    restoreTerminal();
    uninstallSignals();
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }

  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  bool isTerminal() const override { return outTty_; }

  void present(const std::vector<Cell>& cells, int cursorRow, int cursorCol, bool cursorVisible) override {
    if (finished_) return;
    if (!outTty_) {
      last_ = cells;
      return;
    }
    writeAll(1, painter_->paint(cells, cursorRow, cursorCol, cursorVisible), outFailed_);
  }

  void writeBeside(int fd, std::string_view bytes) override {
    if (!outTty_ || finished_ || fd < 0 || !sameTerminal(fd, 1)) {
      TerminalDevice::writeBeside(fd, bytes);
      return;
    }
    // Below the screen's text, not over it.
    writeAll(1, painter_->lineBelow(), outFailed_);
    bool failed = false;
    writeAll(fd, std::string(bytes), failed);
    painter_->othersWrote(bytes);
  }

  void bell() override {
    if (outTty_ && !finished_) writeAll(1, "\a", outFailed_);
  }

  int readKey(bool wait) override {
    using Clock = std::chrono::steady_clock;
    for (;;) {
      if (breakPending()) {
        breakPending_ = false;
        return key::Break;
      }
      int k = decoder_.next(false);
      if (k != NoKey) return k;
      if (inputEnded_) {
        k = decoder_.next(true);
        if (k != NoKey) return k;
        // A hang-up under an ignored SIGHUP: no key can come to this wait.
        if (wait && std::exchange(hangUpAtWait_, false)) {
          breakSignal_ = SIGHUP;
          return key::Break;
        }
        return EndOfInput;
      }
      // A started sequence on a terminal: wait a little for the rest, then
      // take it as it stands (a lone ESC is the Esc key).
      int timeout = wait ? -1 : 0;
      bool partial = inTty_ && decoder_.pending();
      if (partial) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastBytes_ + kEscWait - Clock::now());
        if (left.count() <= 0) {
          k = decoder_.next(true);
          if (k != NoKey) return k;
          continue;
        }
        if (wait) timeout = int(left.count()) + 1;
      }
      pollfd fds[2] = {{0, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int r = ::poll(fds, 2, timeout);
      if (r < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        inputEnded_ = true;
        continue;
      }
      if (r == 0) {
        if (!wait && !(partial && Clock::now() >= lastBytes_ + kEscWait)) return NoKey;
        continue;
      }
      if (fds[1].revents) continue;  // the break is taken at the top
      if (fds[0].revents & POLLNVAL) {
        inputEnded_ = true;
        continue;
      }
      if (fds[0].revents) {
        char buf[512];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
          decoder_.feed(std::string_view(buf, size_t(n)));
          lastBytes_ = Clock::now();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          inputEnded_ = true;
          if (inTty_ && (fds[0].revents & POLLHUP)) hungUp();
        }
      }
    }
  }

  bool breakPending() override {
    if (breakPending_) return true;
    // The pipe is read only when the handler says a byte came: a look costs
    // no system call. The flag is cleared before the pipe is read, so that a
    // signal between the two leaves it set for the next look.
    if (!g_signals.arrived) return false;
    g_signals.arrived = 0;
    if (int sig = drainWake()) {
      breakPending_ = true;
      breakSignal_ = sig;
    }
    return breakPending_;
  }

  int breakSignal() const override { return breakSignal_; }

  int stopTakingBreaks() override {
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | (haveAltStack_ ? SA_ONSTACK : 0);
    // Only the signals taken over: one ignored from the start stays so.
    for (size_t i = 0; i < std::size(kBreakSignals); ++i)
      if (takenOver_[i]) ::sigaction(kBreakSignals[i], &sa, nullptr);
    // What came before the change is in the self-pipe.
    return breakPending() ? breakSignal_ : 0;
  }

  bool suspend() override {
    if (finished_) return true;
    if (outTty_) writeAll(1, VtPainter::restoreModes(), outFailed_);
    if (haveSaved_) ::tcsetattr(0, TCSADRAIN, &saved_);
    return true;
  }

  void resume() override {
    if (finished_) return;
    enterRaw();
    painter_->forgetModes();
  }

  void finish() override {
    if (finished_) return;
    finished_ = true;
    // The shell's prompt goes on a line of its own.
    if (outTty_) writeAll(1, painter_->lineBelow(), outFailed_);
    restoreTerminal();
    if (!outTty_ && !last_.empty()) {
      // A reader that has gone away loses the text, but must not end the
      // process before the rest of the shut-down has run.
      struct sigaction ignore{}, old{};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, &old);
      writeAll(1, plainText(last_, rows_, cols_), outFailed_);
      ::sigaction(SIGPIPE, &old, nullptr);
    }
  }

 private:
  void enterRaw() {
    if (!haveSaved_) return;
    termios raw = saved_;
    raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~tcflag_t(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Output processing stays as it was: the painter writes no line ends, and
    // messages on standard error keep their usual look.
    if (::tcsetattr(0, TCSADRAIN, &raw) == 0) g_signals.restoreTty = 1;
  }

  void restoreTerminal() {
    if (outTty_ && g_signals.restoreModes) {
      g_signals.restoreModes = 0;
      writeAll(1, VtPainter::restoreModes(), outFailed_);
    }
    if (haveSaved_ && g_signals.restoreTty) {
      g_signals.restoreTty = 0;
      ::tcsetattr(0, TCSADRAIN, &saved_);
    }
  }

  void installSignals() {
    g_signals.arrived = 0;
    g_signals.wakeFd = wake_[1];
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onBreakSignal;
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kBreakSignals); ++i)
      takenOver_[i] = takeOverUnlessIgnored(kBreakSignals[i], sa, oldBreak_[i]);
    // A reader of standard output or error that has gone away must not end
    // the run before its shut-down has closed the tables: writes then fail.
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &oldPipe_);
    // A write past the file-size limit fails with EFBIG, as a full disk does.
    ::sigaction(SIGXFSZ, &ignore, &oldFileSize_);
    // A stack of its own, so that even a stack overflow restores the terminal.
    altStack_.resize(64 * 1024);
    stack_t ss{};
    ss.ss_sp = altStack_.data();
    ss.ss_size = altStack_.size();
    haveAltStack_ = ::sigaltstack(&ss, nullptr) == 0;
    sa.sa_handler = onFatalSignal;
    sa.sa_flags = SA_RESETHAND | SA_NODEFER | (haveAltStack_ ? SA_ONSTACK : 0);
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) takeOverUnlessIgnored(kFatalSignals[i], sa, oldFatal_[i]);
  }

  void uninstallSignals() {
    for (size_t i = 0; i < std::size(kFatalSignals); ++i) ::sigaction(kFatalSignals[i], &oldFatal_[i], nullptr);
    for (size_t i = 0; i < std::size(kBreakSignals); ++i) ::sigaction(kBreakSignals[i], &oldBreak_[i], nullptr);
    ::sigaction(SIGPIPE, &oldPipe_, nullptr);
    ::sigaction(SIGXFSZ, &oldFileSize_, nullptr);
    g_signals.wakeFd = -1;
    if (haveAltStack_) {
      stack_t ss{};
      ss.ss_flags = SS_DISABLE;
      ::sigaltstack(&ss, nullptr);
    }
  }

  // The terminal's line hung up: its SIGHUP, unless a break signal is
  // pending already (a SIGHUP that came first, or another signal). With
  // SIGHUP ignored, only once the run waits for a key.
  void hungUp() {
    if (!takenOver(SIGHUP)) {
      hangUpAtWait_ = true;
      return;
    }
    if (breakPending()) return;
    breakPending_ = true;
    breakSignal_ = SIGHUP;
  }

  bool takenOver(int sig) const {
    for (size_t i = 0; i < std::size(kBreakSignals); ++i)
      if (kBreakSignals[i] == sig) return takenOver_[i];
    return false;
  }

  // Empties the self-pipe: the first break signal that came since the last
  // look, 0 when none.
  int drainWake() {
    if (wake_[0] < 0) return 0;
    int first = 0;
    unsigned char buf[64];
    for (;;) {
      ssize_t n = ::read(wake_[0], buf, sizeof buf);
      if (n > 0) {
        if (!first) first = buf[0];
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return first;
    }
  }

  int rows_ = 25, cols_ = 80;
  bool inTty_ = false, outTty_ = false;
  bool haveSaved_ = false;
  termios saved_{};
  int wake_[2] = {-1, -1};
  std::unique_ptr<VtPainter> painter_;
  KeyDecoder decoder_;
  std::chrono::steady_clock::time_point lastBytes_{};
  bool inputEnded_ = false;
  bool breakPending_ = false;  // a break signal seen, not yet read as a key
  int breakSignal_ = 0;        // the signal behind the last break seen
  bool hangUpAtWait_ = false;  // the line hung up, SIGHUP ignored: a break at the next wait
  bool outFailed_ = false;
  bool finished_ = false;
  std::vector<Cell> last_;
  struct sigaction oldBreak_[std::size(kBreakSignals)]{};
  bool takenOver_[std::size(kBreakSignals)]{};  // not ignored from the start
  struct sigaction oldFatal_[std::size(kFatalSignals)]{};
  struct sigaction oldPipe_{};
  struct sigaction oldFileSize_{};
  std::vector<char> altStack_;
  bool haveAltStack_ = false;
};

}  // namespace

void TerminalDevice::writeBeside(int fd, std::string_view bytes) {
  bool failed = false;
  writeAll(fd, std::string(bytes), failed);
}

std::unique_ptr<TerminalDevice> openConsole(OpenFailure& why) {
  bool in = fdOpen(0), out = fdOpen(1);
  why = in && out ? OpenFailure::None : !in && !out ? OpenFailure::Both : !in ? OpenFailure::Input : OpenFailure::Output;
  if (why != OpenFailure::None) return nullptr;
  return std::make_unique<PosixConsole>();
}

}  // namespace qb::plat
