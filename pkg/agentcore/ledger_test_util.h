// Fixtures of the job ledger's tests: a small disk of the test's own that
// fills up or turns read-only, a thread that file permissions bind even
// when the tests run as root, and ledger files made record by record.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/crypto.h"
#include "base/format.h"
#include "base/fs.h"
#include "pkg/agentcore/ledger_file.h"

namespace agentcore::agenttest {

// A tmpfs of a few hundred KiB mounted on a folder of its own, unmounted and
// removed when it goes. Mounting needs the right to (root in CI); start
// tells why it could not, for the test to skip.
class smallDisk {
 public:
  static std::unique_ptr<smallDisk> start(size_t bytes, std::string* whyNot) {
    auto dir = base::fs::MkdirTemp("", "ledger-disk-*");
    if (!dir.ok()) {
      *whyNot = dir.error().Text();
      return nullptr;
    }
    const std::string options = base::Sprintf("size=%d,mode=0700", static_cast<int64_t>(bytes));
    if (::mount("tmpfs", dir->c_str(), "tmpfs", 0, options.c_str()) != 0) {
      *whyNot = base::Sprintf("cannot mount a tmpfs on %s: %s", *dir, std::strerror(errno));
      (void)base::fs::Remove(*dir);
      return nullptr;
    }
    return std::unique_ptr<smallDisk>(new smallDisk(*dir));
  }
  ~smallDisk() {
    (void)::umount2(dir_.c_str(), MNT_DETACH);
    (void)base::fs::Remove(dir_);
  }
  smallDisk(const smallDisk&) = delete;
  smallDisk& operator=(const smallDisk&) = delete;

  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return base::fs::Join(dir_, name); }

  // Writes a file that takes every block left; true once the disk is full.
  bool fill() {
    auto file = base::fs::OpenFile(path("filler"), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (!file.ok()) return false;
    const std::string block(4096, 'x');
    while (::write(file->Fd(), block.data(), block.size()) > 0) {
    }
    if (errno != ENOSPC) return false;
    // What is left of a block: a file's first bytes may fit in it.
    while (::write(file->Fd(), "x", 1) > 0) {
    }
    return errno == ENOSPC;
  }
  void makeRoom() { (void)base::fs::Remove(path("filler")); }
  // Mounts it again read-only.
  bool readOnly() {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  explicit smallDisk(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

// While it lives, the calling thread (alone) is bound by file permissions
// as any user is: root's right to read and write any file is set aside.
class filePermissionsBind {
 public:
  filePermissionsBind() {
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct bound[2] = {saved_[0], saved_[1]};
    bound[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, bound);
  }
  ~filePermissionsBind() { ::syscall(SYS_capset, &header_, saved_); }
  filePermissionsBind(const filePermissionsBind&) = delete;
  filePermissionsBind& operator=(const filePermissionsBind&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

// A record as the first version of the ledger file wrote it, bare: its
// length, the first 4 bytes of the SHA-256 of the length and its bytes, and
// its bytes.
inline std::string bareLedgerRecord(char type, std::string_view payload) {
  const std::string body = type + std::string(payload);
  std::string length;
  putLedgerU32(length, static_cast<uint32_t>(body.size()));
  base::Sha256 sum;
  sum.Write(length);
  sum.Write(body);
  std::string out = length;
  putLedgerU32(out, ledgerReader{sum.Sum()}.u32());
  return out + body;
}

// A ledger file of the version, of at most size bytes, made so that finding
// its records costs a reader the most: damaged records, each followed by a
// whole one (the ledger's time), whose number goes to whole. In version 1
// each damaged head states all that is left of the file; in version 2 each
// frame is whole but for its last byte.
inline std::string costlyLedgerFile(int version, size_t size, size_t* whole) {
  std::string bytes = base::Sprintf("orvanta job ledger %d\n", version);
  std::string time, next, damaged;
  putLedgerU32(time, 1);
  if (version == 1) {
    next = bareLedgerRecord('T', time);
    damaged = std::string(8, '\0') + "I\1\1\1";
  } else {
    putLedgerRecord(next, 'T', time);
    putLedgerRecord(damaged, 'I', std::string(22, '\1'));
    damaged.back() ^= 0x40;
  }
  *whole = (size - bytes.size()) / (damaged.size() + next.size());
  const size_t end = bytes.size() + *whole * (damaged.size() + next.size());
  for (size_t i = 0; i < *whole; ++i) {
    if (version == 1) {
      std::string head;
      putLedgerU32(head, static_cast<uint32_t>(end - bytes.size() - 8));
      damaged.replace(0, 4, head);
    }
    bytes += damaged + next;
  }
  return bytes;
}

}  // namespace agentcore::agenttest
