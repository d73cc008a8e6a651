// A file made whole and put at its name in each way the file system allows
// (publishWays), with the calls of that publish failing one after another:
// an I/O error at each call (and at each write also after part of its
// bytes went out, as a disk that fills). The publish fails, the name holds
// what it held before (nothing, or the empty file found there; through a
// symbolic link, at the file the link names), never a part of the file, and
// once the caller removed the hidden name no hidden file is left. A folder
// that fails its sync once the file has its name fails the publish with a
// write error, the whole file at its name; one that refuses its sync or may
// not be read is left as it is. With the fault gone, the same
// file published again, as its caller's Retry does, is put there whole (a
// failed folder sync only synced again), and so is the same content made
// anew after the file was dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>

#include "platform/files.h"
#include "support/faulty_files.h"
#include "support/name_starts.h"
#include "support/test_support.h"

using namespace qb::plat;
using qbtest::FaultyFiles;
using qbtest::hiddenIn;
using qbtest::NameStart;
using qbtest::nameStarts;
using qbtest::Scratch;
using Op = FaultyFiles::Op;

namespace {

const std::string kContent = std::string(300, 'w') + " the whole file";

// What finds one call's file again in another run (in other folders): its
// last component after a "/", a hidden name without the six letters that
// differ from run to run; a folder's sync by any folder.
std::string stablePart(Op op, const std::string& path) {
  if (op == Op::SyncFolder) return {};
  std::string leaf = path.substr(path.rfind('/'));
  return leaf.size() > 1 && leaf[1] == '.' ? leaf.substr(0, leaf.size() - 6) : leaf;
}

struct Outcome {
  bool published = false;
  int os = 0;
  size_t firstCall = 0;  // the publish's first call in the double's log
  std::string left;      // what the name held after a failed publish ("(none)": nothing)
  bool retried = false;  // published by the Retry
};

// Makes the file hidden, writes it whole, arms `arm`, publishes it at
// `dir`/f. With `retry`, a publish that failed is made once more for the
// same file (the fault armed, failing once, is over), as its caller's Retry
// does. A file not
// published goes as its caller drops it.
Outcome makeAndPublish(FaultyFiles& fs, const Scratch& dir, const std::function<void()>& arm, bool retry = false) {
  Outcome o;
  std::string temp;
  int fd = fs.createHidden(dir.file("f"), temp, o.os);
  EXPECT_GE(fd, 0) << o.os;
  if (fd < 0) return o;
  EXPECT_TRUE(fs.lock(fd, Share::Exclusive, o.os));
  EXPECT_EQ(fs.writeAt(fd, kContent.data(), int64_t(kContent.size()), 0, o.os), int64_t(kContent.size()));
  o.firstCall = fs.log().size();
  if (arm) arm();
  o.published = fs.publish(fd, temp, dir.file("f"), o.os);
  if (!o.published) {
    o.left = ::access(dir.file("f").c_str(), F_OK) == 0 ? qbtest::readFile(dir.file("f")) : "(none)";
    int again = 0;
    if (retry) o.retried = fs.publish(fd, temp, dir.file("f"), again);
    EXPECT_TRUE(!retry || o.retried) << again;
  }
  int ignored = 0;
  if (!o.published && !o.retried && !temp.empty()) fs.remove(temp, ignored);
  fs.close(fd);
  return o;
}

TEST(PublishSteps, AFailureAtAnyStepLeavesWhatWasThere) {
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const NameStart& setup : nameStarts()) {
      SCOPED_TRACE(std::string(setup.what) + ", " + way.what);
      // The calls a publish makes in this way, learnt from one that works.
      std::vector<std::pair<Op, std::string>> calls;
      {
        Scratch dir, out;
        setup.make(dir.file("f"), out.file("f"));
        FaultyFiles fs;
        way.set(fs);
        Outcome o = makeAndPublish(fs, dir, {});
        ASSERT_TRUE(o.published) << o.os;
        EXPECT_EQ((setup.linked ? out : dir).read("f"), kContent);
        for (size_t i = o.firstCall; i < fs.log().size(); ++i)
          if (!fs.failedByDouble(i)) calls.push_back(fs.log()[i]);
      }
      ASSERT_FALSE(calls.empty());
      for (size_t i = 0; i < calls.size(); ++i) {
        const auto& [op, path] = calls[i];
        const std::string file = stablePart(op, path);
        int nth = 0;
        for (size_t k = 0; k <= i; ++k) nth += calls[k].first == op && calls[k].second.find(file) != std::string::npos;
        for (int64_t moves : {int64_t(0), int64_t(40)}) {
          if (moves && op != Op::Write) continue;
          SCOPED_TRACE("call " + std::to_string(i) + " of its kind " + std::to_string(int(op)) + " on " + path +
                       (moves ? ", after 40 bytes" : ""));
          for (bool retry : {false, true}) {
            SCOPED_TRACE(retry ? "published again" : "dropped");
            Scratch dir, out;
            setup.make(dir.file("f"), out.file("f"));
            const Scratch& at = setup.linked ? out : dir;
            FaultyFiles fs;
            way.set(fs);
            Outcome o = makeAndPublish(
                fs, dir, [&] { fs.fail({op, file.c_str(), nth, EIO, false, moves}); }, retry);
            EXPECT_FALSE(o.published);
            EXPECT_NE(o.os, 0);
            if (op == Op::SyncFolder) {
              EXPECT_EQ(o.os, os::WriteFault) << "a name the disk may not keep: a write error";
              EXPECT_EQ(o.left, kContent) << "the whole file at its name";
            } else {
              EXPECT_EQ(o.left, setup.empty ? "" : "(none)") << "what was there";
            }
            if (retry) {
              // The same file published again puts it there whole.
              EXPECT_EQ(at.read("f"), kContent);
              EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
              continue;
            }
            EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
            // The fault over, the same content made again is put there
            // whole (or found there whole, where only the folder's sync
            // failed).
            Outcome again = makeAndPublish(fs, dir, {});
            EXPECT_EQ(again.published, op != Op::SyncFolder) << again.os;
            EXPECT_EQ(at.read("f"), kContent);
            EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
          }
        }
      }
    }
  }
}

// A folder whose sync the file system refuses (EINVAL and the other
// refusals of links and renames, as some network file systems answer) or
// that may not be opened for reading (EACCES) keeps the name as it can:
// the publish succeeds, the whole file at its name. Any other failure of
// the folder's sync is a write error (EIO: 29), the whole file at its name
// all the same. Where the content is written into an empty file found
// there, no name is made and no folder synced.
TEST(PublishSteps, AFolderSyncRefusedOrNotReadableIsLeftAsItIs) {
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const NameStart& setup : nameStarts()) {
      for (const qbtest::FolderSyncFailure& c : qbtest::folderSyncFailures()) {
        SCOPED_TRACE(std::string(setup.what) + ", " + way.what + ", " + c.what);
        Scratch dir, out;
        setup.make(dir.file("f"), out.file("f"));
        const Scratch& at = setup.linked ? out : dir;
        FaultyFiles fs;
        way.set(fs);
        Outcome o = makeAndPublish(fs, dir, [&] { fs.fail({Op::SyncFolder, "", 1, c.err, true}); });
        const bool named = way.names(setup.empty);
        EXPECT_EQ(fs.calls(Op::SyncFolder), named ? 1 : 0);
        EXPECT_EQ(o.published, c.tolerated || !named) << o.os;
        EXPECT_EQ(o.os, o.published ? 0 : os::WriteFault);
        EXPECT_EQ(at.read("f"), kContent);
        EXPECT_EQ(qbtest::isLink(dir.file("f")), setup.linked);
        EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
      }
    }
  }
}

// Another maker puts its own whole file at the name just before any one
// lock of the making (the caller's lock of its hidden file, the lock of the
// file made at the name, the lock of an empty file there to replace), as a
// run does that found the name free or empty a moment earlier. A file that
// took a lock is used only while the name is still it: this file is never
// put where no name shows it, nor over the other maker's, which stays
// whole; the publish fails with 80, so its caller opens the file that
// stands.
TEST(PublishSteps, AFileAnotherMakerPutsThereAtAnyLockStays) {
  const std::string theirs = "the other maker's whole file";
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const NameStart& setup : nameStarts()) {
      SCOPED_TRACE(std::string(setup.what) + ", " + way.what);
      int locks = 0;  // of a whole making, in this way
      {
        Scratch dir, out;
        setup.make(dir.file("f"), out.file("f"));
        FaultyFiles fs;
        way.set(fs);
        ASSERT_TRUE(makeAndPublish(fs, dir, {}).published);
        locks = fs.calls(Op::Lock);
      }
      for (int nth = 1; nth <= locks; ++nth) {
        SCOPED_TRACE("replaced before lock " + std::to_string(nth) + " of " + std::to_string(locks));
        Scratch dir, out;
        setup.make(dir.file("f"), out.file("f"));
        const Scratch& at = setup.linked ? out : dir;
        FaultyFiles fs;
        way.set(fs);
        fs.replaceBeforeLock(nth, at.file("f"), theirs);
        Outcome o = makeAndPublish(fs, dir, {});
        EXPECT_TRUE(fs.replaced());
        EXPECT_FALSE(o.published);
        EXPECT_EQ(o.os, os::Exists);
        EXPECT_EQ(at.read("f"), theirs);
        EXPECT_EQ(qbtest::isLink(dir.file("f")), setup.linked);
        EXPECT_EQ(hiddenIn(dir.path()) + hiddenIn(out.path()), "");
      }
    }
  }
}

// A process killed at any moment of the making (before any one call of it,
// from the hidden file's creation to the publish's last call) leaves at the
// name nothing, the empty file it found, or the whole file, never a part of
// it; at most the hidden file beside it; and the next run is never blocked:
// it puts its file there whole, or finds the whole one there.
TEST(PublishSteps, AKillAtAnyMomentNeverBlocksTheNextRun) {
  struct Start {
    const char* what;
    bool empty;
  } starts[] = {{"nothing there", false}, {"an empty file", true}};
  for (const qbtest::PublishWay& way : qbtest::publishWays()) {
    for (const Start& start : starts) {
      SCOPED_TRACE(std::string(start.what) + ", " + way.what);
      size_t calls = 0;  // of a whole making, in this way
      {
        Scratch dir;
        if (start.empty) dir.write("f", "");
        FaultyFiles fs;
        way.set(fs);
        ASSERT_TRUE(makeAndPublish(fs, dir, {}).published);
        calls = fs.log().size();
      }
      for (size_t kill = 0; kill < calls; ++kill) {
        SCOPED_TRACE("killed before call " + std::to_string(kill));
        Scratch dir;
        if (start.empty) dir.write("f", "");
        {
          FaultyFiles fs;
          way.set(fs);
          fs.killAt = kill;
          EXPECT_THROW(makeAndPublish(fs, dir, {}), FaultyFiles::Killed);
          fs.closeAll();
        }
        const std::string left = dir.exists("f") ? dir.read("f") : "(none)";
        EXPECT_TRUE(left == "(none)" || left == "" || left == kContent) << left.size() << " bytes at the name";
        const std::string hidden = hiddenIn(dir.path());
        EXPECT_TRUE(hidden.empty() || (hidden.size() == 10 && hidden.substr(0, 3) == ".f.")) << hidden;

        FaultyFiles next;
        way.set(next);
        Outcome o = makeAndPublish(next, dir, {});
        EXPECT_EQ(o.published, left != kContent) << o.os;
        if (!o.published) {
          EXPECT_EQ(o.os, os::Exists);
        }
        EXPECT_EQ(dir.read("f"), kContent);
      }
    }
  }
}

}  // namespace
