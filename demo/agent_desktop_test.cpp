// The desktop road as a person runs it: the built program on this machine,
// its exit status, the lines it prints and the pictures it leaves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "testsupport/png.h"

namespace {

struct run {
  base::CommandOutput out;
  std::vector<std::string> lines;
};

run agentDesktop(const std::vector<std::string>& args) {
  run r;
  r.out = base::RunCommand(base::Background(), {.Path = AGENT_DESKTOP_PATH, .Args = args, .Dir = ORVANTA_BINARY_DIR,
                                                .Timeout = 8 * base::Minute});
  r.lines = base::Split(r.out.Output, "\n");
  return r;
}

bool hasLine(const run& r, const std::string& start) {
  for (const std::string& line : r.lines) {
    if (base::HasPrefix(line, start)) return true;
  }
  return false;
}

// Every "Screen" line names a picture of the whole content of the window,
// 1040 points wide at any scale, each a file of its own, all of one size; the
// count is that of the closing line.
void expectPictures(const run& r, const std::string& closing) {
  std::set<std::string> paths;
  std::set<std::pair<int, int>> sizes;
  for (const std::string& line : r.lines) {
    if (!base::HasPrefix(line, "Screen   ")) continue;
    std::string path = line.substr(line.rfind("   ") + 3);
    if (!base::fs::IsAbs(path)) path = base::fs::Join(ORVANTA_BINARY_DIR, path);
    EXPECT_TRUE(paths.insert(path).second) << "written twice: " << path;
    base::Result<testsupport::RGBAImage> img = testsupport::ReadPNG(path);
    ASSERT_TRUE(img.ok()) << path << ": " << img.error().Text();
    EXPECT_TRUE(img->W > 0 && img->W % 1040 == 0) << path << " is " << img->W << " pixels wide";
    sizes.insert({img->W, img->H});
  }
  EXPECT_EQ(sizes.size(), 1u) << "pictures of different sizes";
  EXPECT_TRUE(hasLine(r, closing + std::to_string(paths.size()) + " pictures written")) << r.out.Output;
}

// The road: the agent is connected from the setup page, prints the 2-copy
// label through the private cupsd (the copies reach the printer as ^PQ2),
// confirms it, and the program leaves its pictures and no temporary home.
TEST(CupsAgentDesktop, RoadPrintsConfirmsAndPictures) {
  run r = agentDesktop({});
  ASSERT_FALSE(r.out.Err) << r.out.Err.Text() << "\n" << r.out.Output;
  EXPECT_TRUE(hasLine(r, "Service  job.status reports received: printing, completed")) << r.out.Output;
  bool printed = false;
  for (const std::string& line : r.lines) {
    printed = printed || (base::HasPrefix(line, "Printer  received ") && base::Contains(line, "^PQ2"));
  }
  EXPECT_TRUE(printed) << r.out.Output;
  EXPECT_TRUE(hasLine(r, "User     chose \"Quit\" in the status-bar menu")) << r.out.Output;
  expectPictures(r, "Road     done: job printed, confirmed, ");
  for (const std::string& line : r.lines) {
    if (!base::HasPrefix(line, "Machine  ")) continue;
    std::string root = line.substr(line.rfind(' ') + 1);
    EXPECT_FALSE(base::fs::Exists(root)) << root << " was left behind";
  }
}

// Preview: every page in both languages, nothing printed.
TEST(CupsAgentDesktop, PreviewPicturesEveryPage) {
  run r = agentDesktop({"--preview"});
  ASSERT_FALSE(r.out.Err) << r.out.Err.Text() << "\n" << r.out.Output;
  EXPECT_FALSE(hasLine(r, "CUPS")) << r.out.Output;
  expectPictures(r, "Preview  done: ");
}

}  // namespace
