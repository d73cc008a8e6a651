#include "tables/area_order.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "console/calls.h"
#include "console/runtime.h"

namespace qb {

namespace {

// Selects an area for the key block and gives the selection back afterwards.
class Selected {
 public:
  Selected(Runtime& rt, uint16_t area) : areas_(areas(rt)), was_(areas_.currentNumber()) { areas_.select(area); }
  ~Selected() { areas_.select(was_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  WorkAreas& areas_;
  uint16_t was_;
};

}  // namespace

IndexOrder::IndexOrder(WorkArea& area, std::unique_ptr<ntx::NtxFile> file, KeyBlock key, std::string name,
                       std::string hostPath)
    : area_(area),
      file_(std::move(file)),
      key_(std::move(key)),
      name_(std::move(name)),
      hostPath_(std::move(hostPath)),
      order_(file_->format().length),
      oldKey_(size_t(file_->format().length), ' ') {}

IndexOrder::~IndexOrder() = default;

bool IndexOrder::build(Runtime& rt) {
  DbfTable& t = *area_.table;
  const uint32_t count = t.recordCount();
  const size_t L = size_t(format().length);
  std::vector<char> keys(size_t(count) * L);
  {
    // One pass in record order: each record is read once from the table's
    // cache, which reads ahead; nothing is written.
    Selected sel(rt, area_.number);
    BlockLevel b(rt);
    for (uint32_t r = 1; r <= count; ++r) {
      rt.tick();
      t.goToRecord(rt, r);
      ntx::encodeKey(format(), key_(), keys.data() + size_t(r - 1) * L);
    }
  }
  order_.build(std::move(keys));
  pos_ = ntx::KeyOrder::npos;
  oldRec_ = 0;
  return file_->writeBuilt(rt, order_);
}

void IndexOrder::keyOfBuffer(Runtime& rt, char* out) {
  Selected sel(rt, area_.number);
  BlockLevel b(rt);
  ntx::encodeKey(format(), key_(), out);
}

uint32_t IndexOrder::seek(const Value& key) {
  const ntx::KeyFormat& f = format();
  ntx::KeyOrder::SeekResult r;
  if (key.isText()) {
    r = order_.seek(key.text());
  } else {
    std::string k(size_t(f.length), ' ');
    if (!ntx::encodeKey(f, key, k.data())) return 0;
    r = order_.seek(k);
  }
  if (!r.found) return 0;
  pos_ = r.pos;
  return order_.recordAt(r.pos);
}

uint32_t IndexOrder::seekRecord(const Value& key, uint32_t fromRecord) {
  const ntx::KeyFormat& f = format();
  std::string k(size_t(f.length), ' ');
  if (key.isText()) {
    std::memcpy(k.data(), key.text().data(), std::min(key.text().size(), k.size()));
  } else if (!ntx::encodeKey(f, key, k.data())) {
    return 0;
  }
  // The entry moved to last (a seek of the key just before) saves a search.
  size_t p = order_.seekRecord(k.data(), fromRecord, pos_);
  if (p == ntx::KeyOrder::npos) return 0;
  pos_ = p;
  return order_.recordAt(p);
}

void IndexOrder::close(Runtime& rt) {
  if (!file_) return;
  std::string file = file_->name();
  file_.reset();
  // Every write went to the file at once; only the commit is left, made
  // once at the end of the run like the tables'.
  if (rt.settings.sw(setting::HardCommit)) commitLater(rt, file, hostPath_);
}

void IndexOrder::rebuild(Runtime& rt) {
  if (file_) build(rt);
}

uint32_t IndexOrder::first(Runtime&) {
  if (order_.empty()) return 0;
  pos_ = 0;
  return order_.recordAt(0);
}

size_t IndexOrder::positionOf(Runtime& rt, uint32_t recno) {
  if (pos_ < order_.size() && order_.recordAt(pos_) == recno) return pos_;
  DbfTable& t = *area_.table;
  if (t.recordNumber() != recno) t.goToRecord(rt, recno);
  std::string key(size_t(format().length), ' ');
  keyOfBuffer(rt, key.data());
  size_t p = order_.positionOf(recno, key.data());
  if (p != ntx::KeyOrder::npos) return p;
  // A key that depends on more than the record: look for the number.
  for (size_t i = 0, n = order_.size(); i < n; ++i)
    if (order_.recordAt(i) == recno) return i;
  return ntx::KeyOrder::npos;
}

uint32_t IndexOrder::skip(Runtime& rt, uint32_t recno, int64_t n, bool& passedTop) {
  const int64_t size = int64_t(order_.size());
  if (size == 0 || n == 0) return 0;
  int64_t from = size;  // the end-of-file position
  if (recno != 0) {
    size_t p = positionOf(rt, recno);
    if (p != ntx::KeyOrder::npos) from = int64_t(p);
  }
  int64_t to = from + n;
  if (to >= size) return 0;
  if (to < 0) {
    passedTop = true;
    to = 0;
  }
  pos_ = size_t(to);
  return order_.recordAt(pos_);
}

void IndexOrder::recordChanging(Runtime& rt, uint32_t recno) {
  keyOfBuffer(rt, oldKey_.data());
  oldRec_ = recno;
}

void IndexOrder::recordWritten(Runtime& rt, uint32_t recno, bool appended) {
  if (!file_) return;
  std::string key(size_t(format().length), ' ');
  keyOfBuffer(rt, key.data());
  if (appended) {
    order_.insert(recno, key.data());
  } else {
    // Only a record whose change began while this order was open has an old key.
    bool seen = oldRec_ == recno;
    oldRec_ = 0;
    if (!seen || oldKey_ == key) return;
    if (!order_.move(recno, oldKey_.data(), key.data())) {
      file_->reportCorruption(rt);
      return;
    }
  }
  file_->writeUpdated(rt, order_);
}

}  // namespace qb
