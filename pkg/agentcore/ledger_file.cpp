#include "pkg/agentcore/ledger_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/format.h"
#include "base/strconv.h"

namespace agentcore {

const base::Error& errLedgerInUse = base::NewSentinel("job ledger is in use by another agent");
const base::Error& errLedgerNewer = base::NewSentinel("job ledger written by a newer version of the agent");

namespace {

constexpr std::string_view kHeaderStart = "orvanta job ledger ";
constexpr int64_t kVersion = 1;
// Length and checksum, each 4 bytes, little-endian.
constexpr size_t kRecordHead = 8;
// The longest record looked for after a damaged one: longer than any the
// ledger writes (4096 identities take 90 KB).
constexpr uint32_t kLongestFoundRecord = 1 << 20;

// The first 4 bytes of the SHA-256 of the record's length and bytes: a torn
// or damaged record fails it, whatever the damage.
uint32_t checksum(std::string_view length, std::string_view body) {
  base::Sha256 h;
  h.Write(length);
  h.Write(body);
  return ledgerReader{h.Sum()}.u32();
}

uint32_t lengthAt(std::string_view rest) { return ledgerReader{rest}.u32(); }

// The size of the whole record at the front of rest, or 0 when none starts
// there.
size_t wholeRecordAt(std::string_view rest) {
  if (rest.size() <= kRecordHead) return 0;
  ledgerReader head{rest};
  uint32_t length = head.u32();
  uint32_t sum = head.u32();
  if (length == 0 || length > rest.size() - kRecordHead) return 0;
  if (checksum(rest.substr(0, 4), rest.substr(kRecordHead, length)) != sum) return 0;
  return kRecordHead + length;
}

// Where the next whole record after a damaged one at the front of rest
// begins; npos when there is none, or when finding one would cost more than
// what is left of budget, in bytes checked. A record whose payload changed
// still says where it ends; otherwise every later byte may begin one, and
// only those that could (a type the ledger writes, a length that fits) are
// checked.
size_t nextWholeRecord(std::string_view rest, size_t& budget) {
  if (rest.size() <= kRecordHead) return std::string_view::npos;
  const uint32_t stated = lengthAt(rest);
  if (stated > 0 && stated <= rest.size() - kRecordHead &&
      wholeRecordAt(rest.substr(kRecordHead + stated)) != 0) {
    return kRecordHead + stated;
  }
  for (size_t at = 1; at + kRecordHead < rest.size(); ++at) {
    std::string_view candidate = rest.substr(at);
    const char type = candidate[kRecordHead];
    if (type < 'A' || type > 'Z') continue;
    const uint32_t length = lengthAt(candidate);
    if (length == 0 || length > candidate.size() - kRecordHead || length > kLongestFoundRecord) continue;
    if (budget < length) return std::string_view::npos;
    budget -= length;
    if (wholeRecordAt(candidate) != 0) return at;
  }
  return std::string_view::npos;
}

// The header's version; errLedgerNewer past ours, an error for anything that
// is no header.
base::Result<size_t> headerLength(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (!bytes.starts_with(kHeaderStart) || end == std::string_view::npos) return base::NewError("not a job ledger");
  auto version = base::ParseInt(bytes.substr(kHeaderStart.size(), end - kHeaderStart.size()), 10, 32);
  if (!version.ok() || *version < kVersion) return base::NewError("not a job ledger");
  if (*version > kVersion) return errLedgerNewer;
  return end + 1;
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
  std::string length;
  putLedgerU32(length, static_cast<uint32_t>(payload.size() + 1));
  std::string body(1, type);
  body.append(payload);
  out += length;
  putLedgerU32(out, checksum(length, body));
  out += body;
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

bool ledgerFile::unlinked() const {
  auto noName = [](int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
  };
  return noName(lock_.Fd()) || (file_ && noName(file_->Fd()));
}

ledgerFile::~ledgerFile() = default;

base::Result<std::string> ledgerFile::read() const { return readLedgerFile(path_); }

base::Result<ledgerFile::contents> ledgerFile::decode(std::string_view bytes) {
  auto header = headerLength(bytes);
  if (!header.ok()) return header.error();
  contents out;
  std::string_view rest = bytes.substr(*header);
  // What finding whole records after damaged ones may cost at most, in
  // bytes checked: a few times the file, however it was made.
  size_t budget = 16 * bytes.size() + kLongestFoundRecord;
  while (!rest.empty()) {
    if (size_t whole = wholeRecordAt(rest)) {
      std::string_view body = rest.substr(kRecordHead, whole - kRecordHead);
      out.records.push_back({.type = body[0], .payload = body.substr(1)});
      rest.remove_prefix(whole);
      continue;
    }
    // Only an append can be cut short, and only the last one; a crash of
    // the machine may also leave the blocks of appends not yet on disk as
    // zeros after it. A stretch with whole records after it was damaged.
    if (rest.find_first_not_of('\0') == std::string_view::npos) {
      out.torn = true;
      break;
    }
    const size_t next = nextWholeRecord(rest, budget);
    if (next == std::string_view::npos) {
      out.torn = true;
      break;
    }
    out.damaged++;
    rest.remove_prefix(next);
  }
  return out;
}

base::Error ledgerFile::replace(std::string_view records) {
  std::string bytes = base::Sprintf("%s%d\n", kHeaderStart, kVersion);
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
