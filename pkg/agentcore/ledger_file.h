// The file in which the job ledger outlives the process: a header line, then
// records, each its length, a checksum and its bytes (a type byte and a
// payload), so that a record cut short by a crash, or damaged, is told from a
// whole one. Each record is framed: a zero byte begins it, and its bytes are
// stuffed so that they hold no other, so that the whole ones after a damaged
// one are found again at the next frame, in one pass over the file whatever
// bytes it holds. The whole contents are only ever replaced by a new file
// renamed over the old one; between two replacements records are appended.
// One writer at a time: the object holds the lock of a file beside it
// ("<path>.lock") for as long as it lives, whatever process or run tries to
// open it as well.
//
//   auto file = ledgerFile::lock(path);             // errLedgerInUse when held
//   auto bytes = file.ok() ? (*file)->read() : readLedgerFile(path);
//   auto contents = ledgerFile::decode(*bytes);     // errLedgerNewer, ...
//   std::string out;
//   putLedgerRecord(out, 'S', jobID);
//   (*file)->append(out);                           // after what is there
//   (*file)->replace(everything);                   // the whole contents, at once
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/fs.h"

namespace agentcore {

// The file's lock is held by another ledger, in this process or another.
extern const base::Error& errLedgerInUse;
// The file was written by a newer version of the agent, in a form this one
// does not know: it is neither read nor replaced.
extern const base::Error& errLedgerNewer;

// The largest ledger file that is read. The ledger never writes more: its
// whole file takes at most half this (jobLedger), and the records appended to
// it at most as much again before it is written anew.
inline constexpr int64_t kMaxLedgerFileSize = 8 << 20;

// The most bytes that putLedgerRecord adds for a payload of this size.
constexpr int64_t ledgerRecordBound(int64_t payload) {
  const int64_t bare = 4 + 4 + 1 + payload;  // length, checksum, type
  return 1 + bare + 1 + bare / 254;            // the frame's start and its stuffing
}

// The bytes of the regular file at path, read without following a symbolic
// link in its last part and without waiting on it: a FIFO, a device, a folder
// or a link is refused, and so is a file larger than limit.
// base::fs::ErrNotExist when there is none.
base::Result<std::string> readRegularFile(const std::string& path, int64_t limit);
// A ledger file's bytes, read that way, without its lock.
base::Result<std::string> readLedgerFile(const std::string& path);

// Adds one record of the type with the payload to out.
void putLedgerRecord(std::string& out, char type, std::string_view payload);
// Adds v to out in 4 bytes, little-endian.
void putLedgerU32(std::string& out, uint32_t v);
// Adds text to out, its length first in 4 bytes.
void putLedgerText(std::string& out, std::string_view text);

// Reads a payload front to back; once it falls short, every read gives
// nothing and ok is false.
struct ledgerReader {
  std::string_view in;
  bool ok = true;

  std::string_view bytes(size_t n);
  uint32_t u32();
  uint8_t u8();
  std::string_view text();  // as putLedgerText wrote it
};

class ledgerFile {
 public:
  struct record {
    char type = 0;
    std::string payload;
  };
  // The whole records of a file's contents, in order. torn: the contents end
  // inside a record (the tail of an append that a crash cut short), which is
  // left out. damaged: stretches before the end that hold no whole record
  // (a record whose bytes changed), each left out and counted once; the
  // whole records after them are kept. damagedHeader: the first line is
  // not the header of the form in which the records read whole; the records
  // were found by their form alone. empty: the contents end before a whole
  // header, and hold no record. checked: the bytes looked at and checksummed
  // to find them, a few times the file's size at most, however it was made.
  struct contents {
    std::vector<record> records;
    bool torn = false;
    size_t damaged = 0;
    bool damagedHeader = false;
    bool empty = false;
    size_t checked = 0;
  };

  // Takes the lock beside path (making the folder, mode 0700, when missing),
  // without waiting, and removes what a crash left of a new file. A lock
  // that cannot be made (a read-only folder) is an error other than
  // errLedgerInUse.
  static base::Result<std::unique_ptr<ledgerFile>> lock(const std::string& path);
  ~ledgerFile();
  ledgerFile(const ledgerFile&) = delete;
  ledgerFile& operator=(const ledgerFile&) = delete;

  // The file's bytes (readLedgerFile); base::fs::ErrNotExist when there is none.
  base::Result<std::string> read() const;
  // The records of bytes read from a ledger file, of this version or the
  // first, whose records stood bare one after the other: the bytes are a
  // ledger file when they begin with its header, or hold a record that
  // reads whole whatever their first line (a damaged header). errLedgerNewer
  // for a file of a newer version; another error for bytes that are no
  // ledger file.
  static base::Result<contents> decode(std::string_view bytes);

  // Replaces the file by one holding the header and these records, mode
  // 0600; appends go after them.
  base::Error replace(std::string_view records);
  // Appends records in one write; when it fails, the file is cut back to
  // the whole records it held. Needs a replace first.
  base::Error append(std::string_view records);
  // The file to sync once an append must be on disk (null before the first
  // replace). A replace puts everything on disk by itself.
  std::shared_ptr<base::fs::File> handle() const { return file_; }
  // False once the lock file at the path is not the one this object holds
  // (removed or moved away with its folder, or replaced): another could take
  // it, so nothing may be written until the lock is taken again. Both look
  // the path up, a link in place of a folder followed.
  bool holdsLock() const;
  // True once the file appends go to is no longer the one at the path
  // (removed, moved away alone or with its folder, or replaced other than
  // by replace): what is appended would be lost.
  bool moved() const;
  // Bytes in the file.
  int64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  // A file as the file system tells it apart from every other.
  struct fileID {
    uint64_t device = 0, inode = 0;
    bool operator==(const fileID&) const = default;
  };
  ledgerFile(std::string path, base::fs::File lock, fileID lockID)
      : path_(std::move(path)), lock_(std::move(lock)), lockID_(lockID) {}

  std::string path_;
  base::fs::File lock_;
  fileID lockID_;
  std::shared_ptr<base::fs::File> file_;
  fileID fileID_;  // of file_
  int64_t size_ = 0;
};

}  // namespace agentcore
