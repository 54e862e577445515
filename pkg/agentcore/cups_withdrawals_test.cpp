#include "pkg/agentcore/cups_withdrawals.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/fs.h"
#include "base/strings.h"
#include "pkg/agentcore/timings.h"

namespace agentcore {
namespace {

TEST(CUPSWithdrawalsFile, EntriesReadBackAsWrittenUntilTheyAreGivenUp) {
  const base::Time now = base::Unix(1700000000, 0);
  const base::Duration retryFor = timings().cupsWithdrawRetryFor;
  const std::vector<pendingCUPSWithdrawal> kept = {
      {.job = {.requestID = "Office_Raw-17"}, .giveUpAt = now.Add(base::Second)},
      {.job = {.queue = "-Label", .title = "orvanta-job-1.txt", .copies = 3}, .giveUpAt = now.Add(retryFor)},
      {.job = {.requestID = "B\u00fcro-4", .queue = "B\u00fcro", .title = "a \"b\"\n"},
       .giveUpAt = now.Add(base::Hour)},
  };
  const std::string contents = cupsWithdrawalsFileContents(kept);
  EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 3) << contents;
  auto read = parseCUPSWithdrawalsFile(contents, now);
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(*read, kept) << cupsWithdrawalsFileContents(*read);

  // Past its give-up time an entry is dropped; one beyond the retry bound
  // (the wall clock was put back) is held to it.
  read = parseCUPSWithdrawalsFile(contents, now.Add(base::Second));
  ASSERT_TRUE(read.ok()) << read.error().Text();
  EXPECT_EQ(cupsWithdrawalsFileContents(*read), cupsWithdrawalsFileContents({kept[1], kept[2]}));
  read = parseCUPSWithdrawalsFile(contents, now.Add(-base::Hour));
  ASSERT_TRUE(read.ok()) << read.error().Text();
  ASSERT_EQ(read->size(), 3u);
  EXPECT_TRUE((*read)[1].giveUpAt.Equal(now.Add(retryFor - base::Hour)));
  EXPECT_TRUE((*read)[2].giveUpAt.Equal(now.Add(base::Hour)));

  auto none = parseCUPSWithdrawalsFile("", now);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CUPSWithdrawalsFile, DamagedOrHostileContentsAreNoFile) {
  const base::Time now = base::Unix(1700000000, 0);
  const std::string later = "2023-11-14T23:13:20Z";
  auto entry = [&](const std::string& fields) { return "{" + fields + R"(,"give_up_at":")" + later + "\"}\n"; };
  const std::string good = entry(R"("request_id":"Office-5","copies":1)");
  const std::pair<const char*, std::string> cases[] = {
      {"cut short", good + good.substr(0, good.size() - 5)},
      {"no final line feed", good.substr(0, good.size() - 1)},
      {"not JSON", good + "orvanta job ledger 1\n"},
      {"not an object", good + "[1, 2]\n"},
      {"a blank line", good + "\n"},
      {"request id of two words", entry(R"("request_id":"Office -5","copies":1)")},
      {"request id with a line feed", entry(R"("request_id":"Office-5\nx-6","copies":1)")},
      {"request id without a job number", entry(R"("request_id":"Office","copies":1)")},
      {"request id without a queue", entry(R"("request_id":"-5","copies":1)")},
      {"neither request id nor title", entry(R"("queue":"Office","copies":1)")},
      {"no copies", entry(R"("request_id":"Office-5")")},
      {"copies out of range", entry(R"("request_id":"Office-5","copies":4294967296)")},
      {"no give-up time", R"({"request_id":"Office-5","copies":1})" "\n"},
      {"more entries than are kept", [&] {
         std::string many;
         for (size_t i = 0; i <= kMaxPendingCUPSWithdrawals; ++i) many += good;
         return many;
       }()},
  };
  ASSERT_TRUE(parseCUPSWithdrawalsFile(good, now).ok());
  for (const auto& [name, contents] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parseCUPSWithdrawalsFile(contents, now).ok());
  }

  auto dir = base::fs::MkdirTemp("", "cups-withdrawals-*");
  ASSERT_TRUE(dir.ok());
  const std::string file = base::fs::Join(*dir, "cups-withdrawals");
  EXPECT_TRUE(base::Is(readCUPSWithdrawalsFile(file, now).error(), base::fs::ErrNotExist));
  ASSERT_FALSE(base::fs::WriteFile(file, std::string(kMaxCUPSWithdrawalsFileSize + 1, '\n'), 0600));
  auto large = readCUPSWithdrawalsFile(file, now);
  ASSERT_FALSE(large.ok());
  EXPECT_TRUE(base::Contains(large.error().Text(), "larger than")) << large.error().Text();
  EXPECT_FALSE(readCUPSWithdrawalsFile(*dir, now).ok()) << "a folder";
  (void)base::fs::RemoveAll(*dir);
}

}  // namespace
}  // namespace agentcore
