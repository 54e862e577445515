#include "pkg/agentcore/ledger_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strconv.h"
#include "base/unicode.h"

namespace agentcore {

const base::Error& errLedgerInUse = base::NewSentinel("job ledger is in use by another agent");
const base::Error& errLedgerNewer = base::NewSentinel("job ledger written by a newer version of the agent");

namespace {

constexpr std::string_view kHeaderStart = "orvanta job ledger ";
// Version 1 wrote its records bare, one after the other; version 2 frames
// each (putLedgerRecord). Both are read; only version 2 is written.
constexpr int64_t kBareRecords = 1;
constexpr int64_t kVersion = 2;
// Length and checksum, each 4 bytes, little-endian.
constexpr size_t kRecordHead = 8;
// The byte that begins a frame, and the only one in it: the bytes after it
// are stuffed so that they hold none.
constexpr char kFrameStart = '\0';
// The longest run of other bytes that one code byte of the stuffing covers.
constexpr unsigned kLongestRun = 0xFE;

// The first 4 bytes of the SHA-256 of a record's length and bytes: a torn
// or damaged record fails it, whatever the damage. One hasher serves a
// whole read, which may check many small records.
struct checker {
  base::Sha256 hash;
  size_t checked = 0;  // bytes hashed, or looked at to choose what to hash

  uint32_t sum(std::string_view length, std::string_view body) {
    hash.Reset();
    hash.Write(length);
    hash.Write(body);
    checked += length.size() + body.size();
    return ledgerReader{hash.Sum()}.u32();
  }
  // The size of the whole bare record at the front of rest, or 0 when none
  // starts there.
  size_t wholeRecordAt(std::string_view rest) {
    if (rest.size() <= kRecordHead) return 0;
    ledgerReader head{rest};
    const uint32_t length = head.u32();
    const uint32_t expected = head.u32();
    if (length == 0 || length > rest.size() - kRecordHead) return 0;
    if (sum(rest.substr(0, 4), rest.substr(kRecordHead, length)) != expected) return 0;
    return kRecordHead + length;
  }
};

std::string bareRecord(char type, std::string_view payload) {
  std::string length;
  putLedgerU32(length, static_cast<uint32_t>(payload.size() + 1));
  std::string body(1, type);
  body.append(payload);
  checker c;
  std::string out = length;
  putLedgerU32(out, c.sum(length, body));
  return out + body;
}

// Appends bytes to out without a zero byte (consistent overhead byte
// stuffing): each run of up to kLongestRun other bytes follows a code byte
// of its length plus one, and a code byte below the largest stands for a
// zero after its run, but the last one.
void stuff(std::string& out, std::string_view bytes) {
  size_t code = out.size();
  out.push_back('\1');
  for (char c : bytes) {
    if (c != '\0') {
      out.push_back(c);
      const unsigned run = static_cast<unsigned char>(out[code]);
      out[code] = static_cast<char>(run + 1);
      if (run < kLongestRun) continue;
    }
    code = out.size();
    out.push_back('\1');
  }
}

// The bytes stuff wrote, as far as the frame holds them.
void unstuff(std::string_view frame, std::string& out) {
  out.clear();
  for (size_t at = 0; at < frame.size();) {
    const unsigned run = static_cast<unsigned char>(frame[at++]) - 1u;
    const size_t take = std::min<size_t>(run, frame.size() - at);
    out.append(frame.substr(at, take));
    at += take;
    if (run < kLongestRun && at < frame.size()) out.push_back('\0');
  }
}

// Version 2. A frame holds one record, so finding the next one after damage
// is finding the next frame: each byte is decoded once and checked at most
// once, whatever the file holds. A damaged byte costs the record whose
// frame holds it, and nothing more: when the start of a frame is damaged,
// the record before it still reads whole at the front of the merged frame.
//
// afterHeader: rest begins with a damaged header, and the bytes before the
// first whole record are told as that, not as a damaged record.
void readFrames(std::string_view rest, ledgerFile::contents& out, checker& check, bool afterHeader) {
  bool lost = false;  // bytes since the last whole record that hold none
  std::string bare;
  for (size_t at = 0; at < rest.size();) {
    const bool framed = rest[at] == kFrameStart;
    const size_t from = at + (framed ? 1 : 0);
    const size_t end = std::min(rest.find(kFrameStart, from), rest.size());
    at = end;
    size_t whole = 0;
    if (framed) {
      unstuff(rest.substr(from, end - from), bare);
      whole = check.wholeRecordAt(bare);
    }
    if (whole == 0) {
      lost = true;
      continue;
    }
    out.damaged += std::exchange(lost, false) && !(afterHeader && out.records.empty());
    out.records.push_back({.type = bare[kRecordHead], .payload = bare.substr(kRecordHead + 1, whole - kRecordHead - 1)});
    // The rest began the next record, whose frame start was damaged.
    lost = whole < bare.size();
  }
  // Only an append can be cut short, and only the last one; a crash of the
  // machine may also leave the blocks of appends not yet on disk as zeros
  // after it.
  out.torn = lost;
}

// Whether text is UTF-8, as every job id is, looked at no further than the
// first byte that is not.
bool validText(std::string_view text, size_t& looked) {
  for (size_t i = 0; i < text.size();) {
    auto [rune, width] = base::DecodeRune(text.substr(i));
    looked += static_cast<size_t>(width);
    if (rune == base::RuneError && width == 1) return false;
    i += static_cast<size_t>(width);
  }
  return true;
}

// The records version 1 wrote, as it wrote them: where one may begin after
// damage, only what could be one of them is checked.
constexpr std::string_view kBareTypes = "FIPQRST";

bool mayBeBareRecord(std::string_view candidate, size_t& looked) {
  constexpr size_t kIdentityBytes = 16 + 4 + 2, kIdentitiesPerRecord = 4096;
  std::string_view payload = candidate.substr(kRecordHead + 1);
  ledgerReader in{payload};
  switch (candidate[kRecordHead]) {
    case 'T':  // the ledger's time
      return payload.size() == 4;
    case 'I':  // identities
      return !payload.empty() && payload.size() % kIdentityBytes == 0 &&
             payload.size() <= kIdentityBytes * kIdentitiesPerRecord;
    case 'P':  // a job id
    case 'R':
    case 'S':
      return !payload.empty() && validText(payload, looked);
    case 'F': {  // when, the outcome, whether it arrived, the job id, the report
      in.u32();
      const uint8_t outcome = in.u8(), arrived = in.u8();
      std::string_view jobID = in.text();
      return in.ok && outcome <= 2 && arrived <= 1 && !jobID.empty() && validText(jobID, looked);
    }
    case 'Q':  // the job id, the request id, the queue, the title, the copies
      for (int i = 0; i < 4; ++i) in.text();
      in.u32();
      return in.ok && in.in.empty();
  }
  return false;
}

// Version 1. After a damaged record the next whole one may begin at any
// later byte: the first of them that reads whole is taken, so that a
// damaged length, wherever it points, costs only its record. What is looked
// at and checked is bounded by a few times the file's size, what check has
// checked of it before included: in a file made to cost more, the records
// that cost more than is left are not looked for. afterHeader: as for
// readFrames.
void readBareRecords(std::string_view rest, ledgerFile::contents& out, checker& check, bool afterHeader) {
  constexpr size_t kLongestFoundRecord = 1 << 20;  // longer than any version 1 wrote after damage
  const size_t budget = 8 * rest.size() + kLongestFoundRecord;
  auto affordable = [&](size_t more) { return check.checked + more <= budget; };
  auto wholeAt = [&](std::string_view at) -> size_t {
    const size_t length = at.size() < 4 ? 0 : ledgerReader{at}.u32();
    return affordable(length) ? check.wholeRecordAt(at) : 0;
  };
  auto nextWhole = [&]() -> size_t {
    for (size_t at = 1; at + kRecordHead < rest.size(); ++at) {
      std::string_view candidate = rest.substr(at);
      if (kBareTypes.find(candidate[kRecordHead]) == std::string_view::npos) continue;
      const uint32_t length = ledgerReader{candidate}.u32();
      if (length == 0 || length > candidate.size() - kRecordHead || length > kLongestFoundRecord) continue;
      // What the candidate may cost, its shape looked at and its bytes
      // checked; once the budget is spent, only the cheapest are checked.
      if (!affordable(2 * length)) continue;
      if (!mayBeBareRecord(candidate.substr(0, kRecordHead + length), check.checked)) continue;
      if (check.wholeRecordAt(candidate) != 0) return at;
    }
    return std::string_view::npos;
  };
  while (!rest.empty()) {
    if (const size_t whole = wholeAt(rest)) {
      std::string_view body = rest.substr(kRecordHead, whole - kRecordHead);
      out.records.push_back({.type = body[0], .payload = std::string(body.substr(1))});
      rest.remove_prefix(whole);
      continue;
    }
    if (rest.find_first_not_of('\0') == std::string_view::npos) {
      out.torn = true;
      return;
    }
    const size_t next = nextWhole();
    if (next == std::string_view::npos) {
      out.torn = true;
      return;
    }
    out.damaged += !(afterHeader && out.records.empty());
    rest.remove_prefix(next);
  }
}

std::string headerOf(int64_t version) { return base::Sprintf("%s%d\n", kHeaderStart, version); }

// What the first line says: the version whose header it is, exactly, and
// its length; version 0 for a line that is no header (a damaged one).
// errLedgerNewer for the header of a version past ours, which may frame its
// records as this one does and mean other things by them.
struct header {
  int64_t version = 0;
  size_t length = 0;
};
base::Result<header> readHeader(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (bytes.starts_with(kHeaderStart) && end != std::string_view::npos) {
    auto version = base::ParseInt(bytes.substr(kHeaderStart.size(), end - kHeaderStart.size()), 10, 32);
    if (version.ok() && *version > kVersion) return errLedgerNewer;
  }
  for (int64_t version : {kBareRecords, kVersion}) {
    const std::string line = headerOf(version);
    if (bytes.starts_with(line)) return header{.version = version, .length = line.size()};
  }
  return header{};
}

}  // namespace

base::Result<std::string> readRegularFile(const std::string& path, int64_t limit) {
  auto notRegular = [&] {
    return base::MakeError<base::fs::PathError>("read", path, base::NewError("not a regular file"));
  };
  auto file = base::fs::OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (!file.ok()) {
    const auto* code = base::As<base::fs::Errno>(file.error());
    if (code && code->code() == ELOOP) return notRegular();
    return file.error();
  }
  struct stat st{};
  if (::fstat(file->Fd(), &st) != 0) return base::fs::MakePathError("fstat", path, errno);
  if (!S_ISREG(st.st_mode)) return notRegular();
  auto tooLarge = [&] {
    return base::MakeError<base::fs::PathError>("read", path, base::Errorf("larger than %d bytes", limit));
  };
  if (st.st_size > limit) return tooLarge();
  std::string contents;
  contents.reserve(static_cast<size_t>(st.st_size));
  char chunk[64 << 10];
  for (;;) {
    ssize_t n = ::read(file->Fd(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fs::MakePathError("read", path, errno);
    if (n == 0) break;
    // The file may have grown since it was looked at.
    if (std::ssize(contents) + n > limit) return tooLarge();
    contents.append(chunk, static_cast<size_t>(n));
  }
  return contents;
}

base::Result<std::string> readLedgerFile(const std::string& path) {
  return readRegularFile(path, kMaxLedgerFileSize);
}

void putLedgerU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void putLedgerText(std::string& out, std::string_view text) {
  putLedgerU32(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

std::string_view ledgerReader::bytes(size_t n) {
  if (!ok || in.size() < n) {
    ok = false;
    return {};
  }
  std::string_view out = in.substr(0, n);
  in.remove_prefix(n);
  return out;
}

uint32_t ledgerReader::u32() {
  std::string_view b = bytes(4);
  uint32_t v = 0;
  for (size_t i = b.size(); i > 0; --i) v = (v << 8) | static_cast<unsigned char>(b[i - 1]);
  return v;
}

uint8_t ledgerReader::u8() {
  std::string_view b = bytes(1);
  return b.empty() ? 0 : static_cast<uint8_t>(b[0]);
}

std::string_view ledgerReader::text() { return bytes(u32()); }

void putLedgerRecord(std::string& out, char type, std::string_view payload) {
  out.push_back(kFrameStart);
  stuff(out, bareRecord(type, payload));
}

base::Result<std::unique_ptr<ledgerFile>> ledgerFile::lock(const std::string& path) {
  if (base::Error err = base::fs::MkdirAll(base::fs::Dir(path), 0700)) return err;
  const std::string lockPath = path + ".lock";
  auto lock = base::fs::OpenFile(lockPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (!lock.ok()) return lock.error();
  struct stat st{};
  if (::fstat(lock->Fd(), &st) != 0) return base::fs::MakePathError("fstat", lockPath, errno);
  if (!S_ISREG(st.st_mode)) {
    return base::MakeError<base::fs::PathError>("lock", lockPath, base::NewError("not a regular file"));
  }
  // The lock belongs to this open file: a second open, in this process as
  // well, is refused until this one is closed.
  if (::flock(lock->Fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::Errorf("%s: %w", path, errLedgerInUse);
    return base::fs::MakePathError("flock", lock->Name(), errno);
  }
  // What a crash left of a file being written anew: only the lock's holder
  // writes one, so none of them is in use.
  const std::string dir = base::fs::Dir(path), prefix = base::fs::Base(path) + ".";
  for (const std::string& name : base::fs::ReadDir(dir).value_or(std::vector<std::string>{})) {
    if (name.starts_with(prefix) && name.ends_with(".tmp")) (void)base::fs::Remove(base::fs::Join(dir, name));
  }
  return std::unique_ptr<ledgerFile>(
      new ledgerFile(path, std::move(*lock), {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}));
}

namespace {

// True when path names, without following a link, the regular file on
// device with inode.
bool namesFile(const std::string& path, uint64_t device, uint64_t inode) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_dev) == device &&
         static_cast<uint64_t>(st.st_ino) == inode;
}

}  // namespace

bool ledgerFile::holdsLock() const { return namesFile(path_ + ".lock", lockID_.device, lockID_.inode); }

bool ledgerFile::moved() const { return file_ && !namesFile(path_, fileID_.device, fileID_.inode); }

ledgerFile::~ledgerFile() = default;

base::Result<std::string> ledgerFile::read() const { return readLedgerFile(path_); }

base::Result<ledgerFile::contents> ledgerFile::decode(std::string_view bytes) {
  auto head = readHeader(bytes);
  if (!head.ok()) return head.error();
  if (head->version == 0) {
    // Cut within its header, or never written: it held no record.
    for (int64_t version : {kBareRecords, kVersion}) {
      if (headerOf(version).starts_with(bytes)) return contents{.empty = true};
    }
  }
  // The records are found by their form, whatever the first line says: a
  // damaged header costs no record, and a version digit changed to the
  // other known one (an exact header) does not read the records in the
  // wrong form. A record of one form reads whole in the other only by
  // chance, so the form in which more of them read whole is taken; of a
  // file with this version's header, only frames unless none reads whole.
  // One checker serves both readings, so that together they cost no more
  // than one may.
  const bool damaged = head->version == 0;
  const std::string_view body = bytes.substr(head->length);
  checker check;
  contents framed, bare;
  readFrames(body, framed, check, damaged);
  if (head->version != kVersion || framed.records.empty()) readBareRecords(body, bare, check, damaged);
  const bool bareWins = head->version == kBareRecords ? bare.records.size() >= framed.records.size()
                                                      : bare.records.size() > framed.records.size();
  contents& out = bareWins ? bare : framed;
  // Bytes that hold no record and do not begin as a ledger file may be
  // anything, another program's file as well.
  if (damaged && out.records.empty()) return base::NewError("not a job ledger");
  out.damagedHeader = damaged || bareWins != (head->version == kBareRecords);
  out.checked = check.checked;
  return std::move(out);
}

base::Error ledgerFile::replace(std::string_view records) {
  std::string bytes = headerOf(kVersion);
  bytes.append(records);
  if (base::Error err = base::fs::ReplaceFile(path_, bytes)) return err;
  auto file = base::fs::OpenFile(path_, O_WRONLY | O_APPEND | O_NOFOLLOW);
  if (!file.ok()) {
    file_.reset();
    return file.error();
  }
  struct stat st{};
  if (::fstat(file->Fd(), &st) != 0) {
    file_.reset();
    return base::fs::MakePathError("fstat", path_, errno);
  }
  file_ = std::make_shared<base::fs::File>(std::move(*file));
  fileID_ = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  size_ = static_cast<int64_t>(bytes.size());
  return {};
}

base::Error ledgerFile::append(std::string_view records) {
  if (!file_) return base::NewError("job ledger not written yet");
  if (base::Error err = file_->Write(records)) {
    // What reached the file is a record cut short: cut it off, so that the
    // next append does not follow it. When even that fails, the next replace
    // sets things right.
    if (::ftruncate(file_->Fd(), size_) != 0) file_.reset();
    return err;
  }
  size_ += static_cast<int64_t>(records.size());
  return {};
}

}  // namespace agentcore
