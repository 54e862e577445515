/*
 * Runs real CUPS schedulers private to the test and drives them with lp and lpstat. The first test
 * follows one label from lp through a raw queue to a socket sink that records it. The second keeps
 * two schedulers alive at once and checks that their addresses, roots and queues stay apart. Once
 * both end, the first root and CUPS_SERVER must be gone.
 */
#include "testsupport/private_cupsd.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/strings.h"
#include "testsupport/print_sink.h"

namespace testsupport {
namespace {

TEST(CupsPrivateCupsd, RawQueueDeliversTheSubmittedBytesToItsSocketDevice) {
  auto cupsd = PrivateCupsd::Start();
  ASSERT_TRUE(cupsd.ok()) << cupsd.error().Text();
  EXPECT_EQ(std::getenv("CUPS_SERVER"), (*cupsd)->Server());
  PrintSink sink;
  ASSERT_TRUE(sink.Start().ok());
  ASSERT_TRUE((*cupsd)->AddRawQueue("Office_Raw", sink.DeviceURI()).ok());

  std::string path = base::fs::Join((*cupsd)->Root(), "job.zpl");
  // The CR LF ending would show up any newline translation or filtering on the way.
  std::string label = "^XA^FO50,50^FDprivate cupsd^FS^XZ\r\n";
  ASSERT_TRUE(base::fs::WriteFile(path, label, 0644).ok());
  auto submitted = (*cupsd)->Run("lp", {"-d", "Office_Raw", "-o", "raw", path});
  ASSERT_TRUE(submitted.ok()) << submitted.error().Text();
  EXPECT_TRUE(base::HasPrefix(*submitted, "request id is Office_Raw-1")) << *submitted;

  // lp returns once the job is queued, so delivery is awaited before Jobs()[0] is read.
  ASSERT_TRUE(sink.WaitForJobs(1, 30 * base::Second)) << (*cupsd)->ErrorLog();
  EXPECT_EQ(sink.Jobs()[0], label);
  auto queues = (*cupsd)->Run("lpstat", {"-p"});
  ASSERT_TRUE(queues.ok());
  EXPECT_TRUE(base::HasPrefix(*queues, "printer Office_Raw ")) << *queues;
}

TEST(CupsPrivateCupsd, TwoSchedulersRunSideBySideAndCleanUp) {
  std::string firstRoot;
  {
    auto first = PrivateCupsd::Start();
    ASSERT_TRUE(first.ok()) << first.error().Text();
    auto second = PrivateCupsd::Start();
    ASSERT_TRUE(second.ok()) << second.error().Text();
    EXPECT_NE((*first)->Server(), (*second)->Server());
    EXPECT_NE((*first)->Root(), (*second)->Root());
    ASSERT_TRUE((*first)->AddRawQueue("Only_In_First", "socket://127.0.0.1:9").ok());
    auto inFirst = (*first)->Run("lpstat", {"-p"});
    auto inSecond = (*second)->Run("lpstat", {"-p"});
    ASSERT_TRUE(inFirst.ok()) << inFirst.error().Text();
    EXPECT_TRUE(base::Contains(*inFirst, "Only_In_First"));
    // lpstat may fail on a scheduler without queues, so a failure passes too; ok() is tested
    // before the dereference.
    EXPECT_FALSE(inSecond.ok() && base::Contains(*inSecond, "Only_In_First"));
    firstRoot = (*first)->Root();
  }
  EXPECT_FALSE(base::fs::Exists(firstRoot));
  EXPECT_EQ(std::getenv("CUPS_SERVER"), nullptr);
}

}  // namespace
}  // namespace testsupport
