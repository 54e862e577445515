/*
 * Checks the generated declarations in process, with a small Printer service bound here, and,
 * where QELO_TSGEN_APP is defined, by running a fixture application and compiling what it writes.
 * The in-process test covers when the file is written, with which modes, and what happens when its
 * folder cannot be made. The application tests share generate, and each works in its own temporary
 * folder. One compares the output with a stored golden file, the other looks at the poorer output
 * that comes without the compile database.
 */
#include "qelo/typescript.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "base/strings.h"
#include "qelo/internal/tsgen/types.h"
#include "qelo/service.h"

namespace tstest {
struct Label {
  std::string Text;
  int Copies = 0;
};
// The quoted names are the ones the TypeScript interface shows: Text becomes text and Copies
// becomes copies.
QELO_RECORD(Label, (Text, "text"), (Copies, "copies"));

struct Printer {
  // The context does not appear in the TypeScript signature and a lone base::Error becomes
  // Promise<void>, so the test looks for print(label: Label): Promise<void>.
  base::Error Print(const base::Context&, Label label) { return {}; }
  std::vector<std::string> Names() { return {}; }
};
}  // namespace tstest
QELO_SERVICE(tstest::Printer, Print, Names);

extern "C" char** environ;

namespace qelo {
namespace {

struct timespec modified(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The struct starts zeroed, so a failed stat reads as time 0 and not as the 1 that the test
  // expects.
  return st.st_mtim;
}

TEST(TypeScript, TheFileIsRewrittenOnlyWhenItsTextChanges) {
  static tstest::Printer printer;
  // Bindings belong to the whole process. The statics keep the printer alive beyond this test's
  // body and make Bind run once even when the test is repeated.
  static base::Error bound = Bind(&printer);
  ASSERT_FALSE(bound) << bound.Text();
  ASSERT_TRUE(bindsAnything());
  std::string dir = *base::fs::MkdirTemp("", "ts-*");
  // Neither web nor src exists yet, so the first write has to create both.
  std::string path = dir + "/web/src/qelo.ts";

  ASSERT_FALSE(WriteTypeScript(path));
  std::string text = *base::fs::ReadFile(path);
  EXPECT_TRUE(text.ends_with(";\n") && !text.ends_with("\n\n")) << "one final line feed";
  EXPECT_NE(text.find("export interface Label {\n  text: string;\n  copies: number;\n}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  print(label: Label): Promise<void> {\n    return call(\"Printer.Print\", label);\n  },\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  names(): Promise<string[]> {"), std::string::npos) << text;
  EXPECT_EQ(text.find("qelo:window"), std::string::npos) << "the framework's own services stay out";
  struct stat st {};
  ::stat((dir + "/web/src").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ::stat(path.c_str(), &st);
  // The umask can be read only by setting it, so the lambda sets 0 and puts the old value back at
  // once. A mask of 022 leaves 0644, and one of 077 leaves 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

  // The same text leaves the file, and its time, alone.
  struct timespec before = {1, 0};
  // A time one second after the epoch makes a rewrite visible however soon it follows the first
  // write.
  struct timespec times[2] = {before, before};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_FALSE(WriteTypeScript(path));
  EXPECT_EQ(modified(path).tv_sec, 1);

  // A changed file is written again.
  ASSERT_FALSE(base::fs::WriteFile(path, "stale", 0644));
  ASSERT_FALSE(WriteTypeScript(path));
  EXPECT_EQ(*base::fs::ReadFile(path), text);

  // A folder that cannot be made is the error, and nothing is written.
  std::string blocked = dir + "/file";
  ASSERT_FALSE(base::fs::WriteFile(blocked, "x", 0644));
  // blocked is a plain file, so MkdirAll fails and its error comes back before WriteFile is
  // reached.
  EXPECT_TRUE(WriteTypeScript(blocked + "/qelo.ts"));
  EXPECT_EQ(*base::fs::ReadFile(blocked), "x");
  (void)base::fs::RemoveAll(dir);
}

#ifdef QELO_TSGEN_APP
// Runs the fixture application's generation run into dir; extra environment
// entries come first.
base::CommandOutput generate(const std::string& dir, std::vector<std::string> env = {}) {
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  // This variable turns the application's start into a generation run, and its value is the file
  // to write.
  env.push_back("QELO_GENERATE=" + dir + "/qelo.ts");
  return base::RunCommand(base::Background(), {.Path = QELO_TSGEN_APP, .Env = env, .Timeout = 300 * base::Second});
}

// Compiles the fixture's usage file against the module in dir.
base::CommandOutput compile(const std::string& dir) {
  std::string fixture = base::fs::Join(base::fs::Dir(tsgen::sourceFile(__FILE__)), "testdata/tsgen_app");
  // Two steps up from this source file is the folder that holds qelo/ and node_modules.
  std::string root = base::fs::Dir(base::fs::Dir(tsgen::sourceFile(__FILE__)));
  std::string tsc = base::fs::Join(root, "node_modules/typescript/bin/tsc");
  // Reported as a failed command, so the test shows how to install the compiler instead of node's
  // complaint about a missing script.
  if (!base::fs::Exists(tsc)) return {"", base::NewError("typescript is missing (scripts/setup runs npm ci)"), -1};
  (void)base::fs::WriteFile(base::fs::Join(dir, "usage.ts"), *base::fs::ReadFile(base::fs::Join(fixture, "usage.ts")), 0644);
  (void)base::fs::WriteFile(base::fs::Join(dir, "qelo-runtime.ts"),
                            *base::fs::ReadFile(base::fs::Join(root, "qelo/internal/bridge/qelo-runtime.ts")), 0644);
  (void)base::fs::WriteFile(base::fs::Join(dir, "tsconfig.json"), R"({
  "compilerOptions": {
    "strict": true, "noEmit": true, "target": "es2020", "module": "es2020", "moduleResolution": "node",
    "lib": ["es2020", "dom"], "baseUrl": ".", "paths": { "qelo-runtime": ["./qelo-runtime.ts"] }
  },
  "files": ["usage.ts"]
})", 0644);
  // With -p the compiler reads the tsconfig.json written above, whose paths entry leads the
  // qelo-runtime import to the copy in dir.
  return base::RunCommand(base::Background(), {.Path = "node", .Args = {tsc, "-p", dir}, .Dir = dir, .Timeout = 120 * base::Second});
}

TEST(TypeScript, AGenerationRunWritesTheGoldenDeclarationsWhichCompileStrictly) {
  std::string dir = *base::fs::MkdirTemp("", "ts-app-*");
  base::CommandOutput run = generate(dir);
  ASSERT_FALSE(run.Err) << run.Err.Text() << "\n" << run.Output;
  std::string got = *base::fs::ReadFile(dir + "/qelo.ts");
  std::string goldenPath = base::fs::Join(base::fs::Dir(tsgen::sourceFile(__FILE__)), "testdata/tsgen_app/qelo.ts");
  // With the variable set, the golden file is overwritten before it is read back, so the
  // comparison passes and the compile step remains as the check.
  if (std::getenv("ORVANTA_UPDATE_GOLDENS")) ASSERT_FALSE(base::fs::WriteFile(goldenPath, got, 0644));
  EXPECT_EQ(got, *base::fs::ReadFile(goldenPath)) << "regenerate with ORVANTA_UPDATE_GOLDENS=1 and review the diff";
  base::CommandOutput tsc = compile(dir);
  EXPECT_FALSE(tsc.Err) << tsc.Err.Text() << "\n" << tsc.Output;
  (void)base::fs::RemoveAll(dir);
}

TEST(TypeScript, WithoutTheCompileDatabaseTheDeclarationsStillCompile) {
  std::string dir = *base::fs::MkdirTemp("", "ts-app-*");
  // Nothing by this name exists in the fresh temporary folder, so the run has to do without a
  // compile database.
  base::CommandOutput run = generate(dir, {"QELO_COMPILE_COMMANDS=" + dir + "/nowhere"});
  ASSERT_FALSE(run.Err) << run.Err.Text() << "\n" << run.Output;
  std::string got = *base::fs::ReadFile(dir + "/qelo.ts");
  EXPECT_EQ(got.find("/** One print job"), std::string::npos) << "no docs without the sources";
  // Without the sources, parameters are numbered from arg0 and the Priority enumeration is a plain
  // number.
  EXPECT_NE(got.find("print(arg0: string, arg1: Job): Promise<Job>"), std::string::npos) << got;
  EXPECT_NE(got.find("export type Priority = number;"), std::string::npos) << got;
  // The usage file's expected errors lean on the enumerations, which are
  // plain numbers and strings without the sources: only its plain uses, the
  // part before the first expected error, are checked here.
  std::string usage = *base::fs::ReadFile(base::fs::Join(base::fs::Dir(tsgen::sourceFile(__FILE__)), "testdata/tsgen_app/usage.ts"));
  // The cut falls inside an open block, so a closing brace is added to the part that is kept.
  size_t errors = usage.find("  // @ts-expect-error");
  ASSERT_NE(errors, std::string::npos);
  (void)base::fs::WriteFile(dir + "/qelo-check.ts", usage.substr(0, errors) + "}\n", 0644);
  std::string root = base::fs::Dir(base::fs::Dir(tsgen::sourceFile(__FILE__)));
  (void)base::fs::WriteFile(base::fs::Join(dir, "qelo-runtime.ts"),
                            *base::fs::ReadFile(base::fs::Join(root, "qelo/internal/bridge/qelo-runtime.ts")), 0644);
  // This folder has no tsconfig.json, so the options go on the command line. The base URL "." lets
  // the qelo-runtime import find the copy beside the checked file.
  base::CommandOutput tsc = base::RunCommand(
      base::Background(),
      {.Path = "node",
       .Args = {base::fs::Join(root, "node_modules/typescript/bin/tsc"), "--noEmit", "--strict", "--target", "es2020",
                "--moduleResolution", "node", "--baseUrl", ".", "--lib", "es2020,dom", "qelo-check.ts"},
       .Dir = dir,
       .Timeout = 120 * base::Second});
  EXPECT_FALSE(tsc.Err) << tsc.Err.Text() << "\n" << tsc.Output;
  (void)base::fs::RemoveAll(dir);
}
#endif

}  // namespace
}  // namespace qelo
