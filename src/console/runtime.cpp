/*
 * Builds the runtime on a terminal device, putting a headless one in its place when none is given.
 * Also routes standard-error text, presents the screen, and works out the standard colour.
 * ERRORLEVEL and __QUIT only read or change runtime fields, and __QUIT leaves the run by throwing
 * Unwind.
 */
#include "console/runtime.h"

#include <unistd.h>

#include "console/errors.h"

namespace qb {

namespace {

// The console of a run without a device: 25x80, no keys.
class HeadlessDevice : public plat::TerminalDevice {
 public:
  int rows() const override { return 25; }
  int cols() const override { return 80; }
  bool isTerminal() const override { return false; }
  void present(const std::vector<plat::Cell>&, int, int, bool) override {}
  // Every key read reports end of input, so INKEY waits end without a key.
  int readKey(bool) override { return plat::EndOfInput; }
  void finish() override {}
};

}  // namespace

Runtime::Runtime(std::unique_ptr<plat::TerminalDevice> dev) : device(std::move(dev)) {
  if (!device) device = std::make_unique<HeadlessDevice>();
  // The resize must come first: Screen::load copies the device's initial cells only when their
  // count matches rows x cols.
  screen.resize(device->rows(), device->cols());
  screen.load(device->initialCells());
  GETLIST = symbols.intern("GETLIST");
}

Runtime::~Runtime() = default;

void Runtime::writeStderr(std::string_view bytes) {
  // Through the console, which keeps it apart from the screen on a terminal.
  if (device) {
    device->writeBeside(stderrFd, bytes);
    return;
  }
  // Used only while no device is set. It repeats partial writes and stops at the first error or
  // zero-byte write.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(stderrFd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
}

void Runtime::present() {
  if (device) device->present(screen.cells(), screen.row(), screen.col(), screen.cursorVisible());
}

uint8_t Runtime::standardAttr() const {
  return colorAttribute(colorPair(settings.text(setting::Color), 0), 7);
}

int ERRORLEVEL(Runtime& rt) { return rt.errorLevel; }
int ERRORLEVEL(Runtime& rt, int level) {
  int old = rt.errorLevel;
  rt.errorLevel = level;
  // Returns the level that was replaced.
  return old;
}

void __QUIT(Runtime& rt) {
  rt.quitRequested = true;
  throw Unwind{};
}

}  // namespace qb
