#include "pkg/agentcore/ledger_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "base/format.h"

namespace agentcore {

const base::Error& errLedgerInUse = base::NewSentinel("job ledger is in use by another agent");

namespace {

constexpr std::string_view kHeader = "orvanta job ledger 1\n";
// Length and checksum, each 4 bytes, little-endian.
constexpr size_t kRecordHead = 8;

// The first 4 bytes of the SHA-256 of the record's length and bytes: a torn
// or damaged record fails it, whatever the damage.
uint32_t checksum(std::string_view length, std::string_view body) {
  base::Sha256 h;
  h.Write(length);
  h.Write(body);
  return ledgerReader{h.Sum()}.u32();
}

}  // namespace

void putLedgerU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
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
  auto lock = base::fs::OpenFile(path + ".lock", O_RDWR | O_CREAT, 0600);
  if (!lock.ok()) return lock.error();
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
  return std::unique_ptr<ledgerFile>(new ledgerFile(path, std::move(*lock)));
}

ledgerFile::~ledgerFile() = default;

base::Result<std::string> ledgerFile::read() const { return base::fs::ReadFile(path_); }

base::Result<ledgerFile::contents> ledgerFile::decode(std::string_view bytes) {
  if (!bytes.starts_with(kHeader)) return base::NewError("not a job ledger");
  contents out;
  std::string_view rest = bytes.substr(kHeader.size());
  while (!rest.empty()) {
    if (rest.size() < kRecordHead) {
      out.torn = true;
      break;
    }
    ledgerReader head{rest};
    uint32_t length = head.u32();
    uint32_t sum = head.u32();
    if (length > rest.size() - kRecordHead) {
      out.torn = true;
      break;
    }
    std::string_view body = rest.substr(kRecordHead, length);
    bool whole = length > 0 && checksum(rest.substr(0, 4), body) == sum;
    rest.remove_prefix(kRecordHead + length);
    if (!whole) {
      // Only an append can be cut short, and only the last one. A crash of
      // the machine may also leave the blocks of appends not yet on disk as
      // zeros after it.
      if (rest.find_first_not_of('\0') != std::string_view::npos) {
        return base::NewError("a damaged record before the end");
      }
      out.torn = true;
      break;
    }
    out.records.push_back({.type = body[0], .payload = body.substr(1)});
  }
  return out;
}

base::Error ledgerFile::replace(std::string_view records) {
  std::string bytes(kHeader);
  bytes.append(records);
  if (base::Error err = base::fs::ReplaceFile(path_, bytes)) return err;
  auto file = base::fs::OpenFile(path_, O_WRONLY | O_APPEND);
  if (!file.ok()) {
    file_.reset();
    return file.error();
  }
  file_ = std::make_shared<base::fs::File>(std::move(*file));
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
