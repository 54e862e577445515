/*
 * Checks how pending withdrawals are written to and read back from their file, without running any
 * CUPS tool. The first two tests stay in memory: entries go through cupsWithdrawalsFileContents
 * and parseCUPSWithdrawalsFile, or lines written by hand go to the parser, with a fixed now so
 * that expiry is compared with exact times. The last test puts real files, a FIFO, a link and a
 * folder in a temporary folder, and reads each in a task of its own, so that a read that blocks
 * fails the test rather than hanging it.
 */
#include "pkg/agentcore/cups_withdrawals.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "base/chan.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/task.h"
#include "pkg/agentcore/agent_test_util.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {
namespace {

TEST(CUPSWithdrawalsFile, EntriesReadBackAsWrittenUntilTheyAreGivenUp) {
  const base::Time now = base::Unix(1700000000, 0);
  const base::Duration retryFor = timings().cupsWithdrawRetryFor;
  // The first queue differs from its request id's in letter case only, which must still count as
  // the same queue. The second has no request id and a name that begins with "-". The third needs
  // escaping in its title.
  const std::vector<pendingCUPSWithdrawal> kept = {
      {.job = {.requestID = "Office_Raw-17", .queue = "office_raw", .title = "orvanta-job-a.txt"},
       .giveUpAt = now.Add(base::Second)},
      {.job = {.queue = "-Label", .title = "orvanta-job-1.txt", .copies = 3}, .giveUpAt = now.Add(retryFor)},
      {.job = {.requestID = "B\u00fcro-4", .queue = "B\u00fcro", .title = "orvanta-job- \"b\"\n"},
       .giveUpAt = now.Add(base::Hour)},
  };
  const std::string contents = cupsWithdrawalsFileContents(kept);
  // The line feed in the third title must be written escaped: a raw one would make four lines and
  // split the entry when read.
  EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 3) << contents;
  storedCUPSWithdrawals read = parseCUPSWithdrawalsFile(contents, now);
  EXPECT_EQ(read.entries, kept) << cupsWithdrawalsFileContents(read.entries);
  EXPECT_EQ(read.dropped, 0u);

  // Past its give-up time an entry is dropped; one beyond the retry bound
  // (the wall clock was put back) is held to it.
  read = parseCUPSWithdrawalsFile(contents, now.Add(base::Second));
  // One second on, the first entry's give-up time is exactly reached, and that already counts as
  // passed.
  EXPECT_EQ(cupsWithdrawalsFileContents(read.entries), cupsWithdrawalsFileContents({kept[1], kept[2]}));
  read = parseCUPSWithdrawalsFile(contents, now.Add(-base::Hour));
  ASSERT_EQ(read.entries.size(), 3u);
  // With the clock an hour back the latest time allowed is now - 1h + retryFor, so the second
  // entry loses an hour. The third, at now + 1h, stays as written, which needs a retryFor of two
  // hours or more.
  EXPECT_TRUE(read.entries[1].giveUpAt.Equal(now.Add(retryFor - base::Hour)));
  EXPECT_TRUE(read.entries[2].giveUpAt.Equal(now.Add(base::Hour)));

  EXPECT_TRUE(parseCUPSWithdrawalsFile("", now).entries.empty());
}

// A planted or damaged line names no job of the agent's to cancel: it is
// dropped, and the lines around it stay.
TEST(CUPSWithdrawalsFile, EachLineThatIsNoWithdrawalOfTheAgentsIsDroppedAlone) {
  const base::Time now = base::Unix(1700000000, 0);
  // One hour after now, which is 22:13:20Z, so no line is dropped for being out of time.
  const std::string later = "2023-11-14T23:13:20Z";
  auto entry = [&](const std::string& fields) { return "{" + fields + R"(,"give_up_at":")" + later + "\"}\n"; };
  const std::string first = entry(R"("request_id":"Office-5","queue":"Office","title":"orvanta-job-5.txt","copies":1)");
  const std::string last = entry(R"("queue":"Office","title":"orvanta-job-6.txt","copies":2)");
  // The line feed in a request id is a JSON escape, so it appears only once the line is decoded.
  // 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "orvanta job ledger 1\n"},
      {"not an object", "[1, 2]\n"},
      {"a blank line", "\n"},
      {"request id of two words", entry(R"("request_id":"Office -5","title":"orvanta-job-1.txt","copies":1)")},
      {"request id with a line feed",
       entry(R"("request_id":"Office-5\nx-6","title":"orvanta-job-1.txt","copies":1)")},
      {"request id without a job number", entry(R"("request_id":"Office","title":"orvanta-job-1.txt","copies":1)")},
      {"request id without a queue", entry(R"("request_id":"-5","title":"orvanta-job-1.txt","copies":1)")},
      {"request id on another queue than the entry's",
       entry(R"("request_id":"HR-5","queue":"Office","title":"orvanta-job-1.txt","copies":1)")},
      {"a request id without a title", entry(R"("request_id":"Office-5","queue":"Office","copies":1)")},
      {"a title that is not the agent's",
       entry(R"("request_id":"Office-5","queue":"Office","title":"payroll.pdf","copies":1)")},
      {"neither request id nor title", entry(R"("queue":"Office","copies":1)")},
      {"no copies", entry(R"("request_id":"Office-5","title":"orvanta-job-1.txt")")},
      {"copies out of range", entry(R"("request_id":"Office-5","title":"orvanta-job-1.txt","copies":4294967296)")},
      {"no give-up time", R"({"request_id":"Office-5","title":"orvanta-job-1.txt","copies":1})" "\n"},
  };
  const storedCUPSWithdrawals good = parseCUPSWithdrawalsFile(first + last, now);
  // Without this check a parser that dropped everything would pass the comparisons of entries
  // below.
  ASSERT_EQ(good.entries.size(), 2u);
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    storedCUPSWithdrawals read = parseCUPSWithdrawalsFile(first + line + last, now);
    EXPECT_EQ(read.entries, good.entries) << cupsWithdrawalsFileContents(read.entries);
    EXPECT_EQ(read.dropped, 1u);
  }

  // A last line cut short, and lines beyond the bound, the oldest first.
  storedCUPSWithdrawals cut = parseCUPSWithdrawalsFile(first + last + last.substr(0, 20), now);
  // The 20 characters kept are {"queue":"Office","t with neither closing brace nor line feed.
  EXPECT_EQ(cut.entries, good.entries);
  EXPECT_EQ(cut.dropped, 1u);
  // One line of the first kind and 4096 of the second make 4097, one too many. The equal lines are
  // not merged, and the single first line is the one to go.
  std::string many = first;
  for (size_t i = 0; i < kMaxPendingCUPSWithdrawals; ++i) many += last;
  storedCUPSWithdrawals bounded = parseCUPSWithdrawalsFile(many, now);
  EXPECT_EQ(bounded.entries.size(), kMaxPendingCUPSWithdrawals);
  EXPECT_EQ(bounded.dropped, 1u);
  EXPECT_EQ(bounded.entries.front(), good.entries.back());
}

// Only a regular file is read, bounded, and never waited on.
TEST(CUPSWithdrawalsFile, OnlyARegularFileOfItsBoundIsRead) {
  const base::Time now = base::Unix(1700000000, 0);
  agenttest::TempFolder dir("cups-withdrawals-*");
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.join("cups-withdrawals");
  EXPECT_TRUE(base::Is(readCUPSWithdrawalsFile(file, now).error(), base::fs::ErrNotExist));

  struct Case {
    const char* name;
    // An ASSERT that fails in here ends only this call, not the test.
    std::function<void(const std::string&)> plant;
    std::string error;  // the error's text ends with it
  } cases[] = {
      {"larger than its bound",
       [](const std::string& path) {
         // 8 << 20 is 8388608 bytes, and this file has one byte more.
         ASSERT_FALSE(base::fs::WriteFile(path, std::string(kMaxCUPSWithdrawalsFileSize + 1, '\n'), 0600));
       },
       "larger than 8388608 bytes"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a link to a device",
       [](const std::string& path) { ASSERT_FALSE(base::fs::Symlink("/dev/zero", path)); }, "not a regular file"},
      {"a folder", [](const std::string& path) { ASSERT_FALSE(base::fs::Mkdir(path, 0700)); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.join(c.name);
    c.plant(path);
    // Room for one text lets the task finish its Send even when the test has stopped waiting. The
    // task takes copies, since it may outlive this turn of the loop.
    base::Chan<std::string> read(1);
    base::Go([read, path, now] {
      auto r = readCUPSWithdrawalsFile(path, now);
      // "read" ends with none of the expected errors, so a file that is accepted fails its case.
      read.Send(r.ok() ? std::string("read") : r.error().Text());
    });
    std::optional<std::string> got;
    // Select gives the index of the case that was ready: 0 is the read, 1 the time-out. A plain
    // open of a FIFO without a writer would block, and /dev/zero has no end.
    ASSERT_EQ(base::Select({base::Recv(read, &got), base::After(30 * base::Second)}), 0) << "the read never ended";
    EXPECT_TRUE(base::HasSuffix(got.value_or(""), c.error)) << got.value_or("");
  }
}

}  // namespace
}  // namespace agentcore
