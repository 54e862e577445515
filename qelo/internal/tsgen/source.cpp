/*
 * Reads C++ sources through libclang to recover what a running program cannot tell about itself:
 * comments, parameter names and the values of enums and string constants. The lookups go through
 * sources::state, which parses a file on first need, flattens its declarations into a parsedFile
 * and answers later questions from that cache. Comments are cut by docAbove from the raw lines
 * next to a declaration's position, not asked of libclang. When the library, the compile flags or
 * a clean parse is not to be had, lookups come back empty instead of reporting an error. writeDoc
 * is the output side, turning such text into a TypeScript doc comment.
 */
#include "qelo/internal/tsgen/source.h"

#include <clang-c/CXCompilationDatabase.h>
#include <clang-c/Index.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "base/fs.h"
#include "base/strings.h"
#include "qelo/internal/tsgen/generate.h"

namespace tsgen {
namespace {

// libclang, opened on the first parse of a run that needs it, so that
// programs that never generate declarations never load it.
struct clangAPI {
// The list is expanded twice, once to declare the members and once to load them, so a newly used
// libclang function needs just one more entry here.
#define QELO_CLANG_FUNCTIONS(X)                                                                          \
  X(clang_createIndex) X(clang_parseTranslationUnit2) X(clang_disposeTranslationUnit)                   \
  X(clang_getTranslationUnitCursor) X(clang_visitChildren) X(clang_getCursorKind)                       \
  X(clang_getCursorSpelling) X(clang_getCString) X(clang_disposeString) X(clang_getCursorExtent)        \
  X(clang_getRangeStart) X(clang_getRangeEnd) X(clang_getSpellingLocation)                              \
  X(clang_Location_isFromMainFile) X(clang_getCursorSemanticParent) X(clang_getCursorLexicalParent)     \
  X(clang_Cursor_getNumArguments) X(clang_Cursor_getArgument) X(clang_getEnumConstantDeclValue)         \
  X(clang_getNumDiagnostics) X(clang_getDiagnostic) X(clang_getDiagnosticSeverity)                      \
  X(clang_getDiagnosticLocation) X(clang_disposeDiagnostic) X(clang_getFileName)                        \
  X(clang_getCursorType) X(clang_getTypeSpelling) X(clang_CompilationDatabase_fromDirectory)            \
  X(clang_CompilationDatabase_getCompileCommands) X(clang_CompileCommands_getSize)                      \
  X(clang_CompileCommands_getCommand) X(clang_CompileCommand_getNumArgs) X(clang_CompileCommand_getArg) \
  X(clang_CompileCommands_dispose) X(clang_CompilationDatabase_dispose) X(clang_disposeIndex)           \
  X(clang_getTokenSpelling) X(clang_tokenize) X(clang_disposeTokens) X(clang_Cursor_getTranslationUnit) X(clang_Cursor_isNull)
// decltype takes the signature from the header without evaluating the name, so the program needs
// no link-time reference to libclang.
#define QELO_CLANG_MEMBER(f) decltype(&::f) f = nullptr;
  QELO_CLANG_FUNCTIONS(QELO_CLANG_MEMBER)
#undef QELO_CLANG_MEMBER
  bool ok = false;

  // The static local makes the load happen once, and a failure sticks for the life of the process.
  // The handle is not closed, since the stored pointers lead into the library.
  static const clangAPI& get() {
    static const clangAPI api = [] {
      clangAPI a;
      void* lib = nullptr;
      // Tried in order, the version 14 names before the unversioned ones; the first that opens
      // wins.
      for (const char* name : {"libclang-14.so.1", "libclang-14.so", "libclang.so.1", "libclang.so"}) {
        if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
      }
      if (!lib) return a;
// The return leaves the loading lambda, so one missing symbol keeps ok false and the whole library
// counts as absent. Callers therefore test ok once and not each pointer.
#define QELO_CLANG_LOAD(f)                                          \
  a.f = reinterpret_cast<decltype(&::f)>(::dlsym(lib, #f));          \
  if (!a.f) return a;
      QELO_CLANG_FUNCTIONS(QELO_CLANG_LOAD)
#undef QELO_CLANG_LOAD
      a.ok = true;
      return a;
    }();
    return api;
  }
};

// Takes over s: the characters belong to the CXString, so they are copied before it is disposed,
// and s must not be used afterwards. A null string becomes an empty one.
std::string text(const clangAPI& c, CXString s) {
  const char* p = c.clang_getCString(s);
  std::string out = p ? p : "";
  c.clang_disposeString(s);
  return out;
}

// libclang 14 lacks the builtin that the standard library's
// std::source_location stands on, so a header that takes one would not parse;
// each parse is given this stand-in first.
constexpr const char* kPreludePath = "/qelo-tsgen-prelude.h";
constexpr const char* kPrelude = R"(#pragma once
#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>
namespace std {
struct source_location {
  static constexpr source_location current() noexcept { return {}; }
  constexpr const char* file_name() const noexcept { return ""; }
  constexpr const char* function_name() const noexcept { return ""; }
  constexpr std::uint_least32_t line() const noexcept { return 0; }
  constexpr std::uint_least32_t column() const noexcept { return 0; }
};
}  // namespace std
#endif
)";

// A variable that is set but empty counts as unset.
std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Leaves an empty path empty, since adding a slash would turn it into the file system root.
std::string withSlash(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir;
}

bool isDirective(std::string_view line) {
  return line.starts_with("NOLINT") || line.starts_with("clang-format") || line.starts_with("IWYU pragma");
}

// Lines are counted from 1, as libclang does, and both ends belong to the span.
struct lineSpan {
  int first = 0, last = 0;
  bool holds(int line) const { return line >= first && line <= last; }
};

// A parsed file: its declarations, as much of them as the lookups need.
struct parsedFile {
  std::string path;
  // The raw text that docAbove and fieldDoc read comments from; line n of the file is lines[n -
  // 1].
  std::vector<std::string> lines;
  struct decl {
    CXCursorKind kind;
    std::string name;       // as spelt
    std::string qualified;  // with its namespaces and classes
    lineSpan lines;
    int endColumn = 0;      // of the declaration's last character
    bool inClass = false;   // declared inside its class
    std::vector<std::string> params;
    std::string typeName;   // variables: the declared type, unqualified
    std::string literal;    // variables set from a string literal: its spelling
    long long value = 0;    // enumerators
    std::string parent;     // fields and enumerators: the qualified name of their record or enum
  };
  // In the order collect visits them, a record before its members. find hands out pointers into
  // this vector, so it must not change once collect is done.
  std::vector<decl> decls;
};

// Cuts each word with its trailing space wherever it occurs, so "const Color" leaves "Color".
// enumValues compares the result with a type's name.
std::string unqualifiedType(std::string t) {
  for (const char* word : {"const ", "volatile ", "constexpr "}) t = base::ReplaceAll(t, word, "");
  return detail::unqualified(base::TrimSpace(t));
}

// The spelling of a C++ string literal decoded (plain escapes only).
std::optional<std::string> decodeLiteral(std::string_view s) {
  // Both ends must be bare quotes, which turns away literals with a suffix, such as "abc"s.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    // A backslash with nothing after it is an incomplete escape.
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'r': out.push_back('\r'); break;
      case '0': out.push_back('\0'); break;
      case '\\': case '"': case '\'': case '?': out.push_back(s[i]); break;
      // Other escapes, such as hex and Unicode ones, give up on the whole literal, and enumValues
      // then omits that value instead of emitting a wrong one.
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

// Holds the libclang handles and the caches behind sources. Work is done lazily and in order:
// ready() sets clang, database_() needs clang, and commandOf() needs db. file() keeps to that
// order, so other code should go through it.
struct sources::state {
  std::string root = withSlash(envOr("QELO_SOURCE_ROOT", QELO_TSGEN_ROOT));
  std::string database = envOr("QELO_COMPILE_COMMANDS", QELO_TSGEN_BUILD_DIR);
  // Null until ready() first runs, which is how the destructor knows there is nothing to dispose.
  const clangAPI* clang = nullptr;
  CXIndex index = nullptr;
  CXCompilationDatabase db = nullptr;
  bool dbTried = false;
  // Keyed by resolved path. An entry holding nullopt means the file was tried and failed, so it is
  // not tried again. A std::map keeps its nodes in place, so pointers returned by file() survive
  // later insertions.
  std::map<std::string, std::optional<parsedFile>> parsed;
  std::map<std::string, std::vector<const parsedFile*>> listed;
  // Counts calls into the libclang parser, failed ones included; answers from the cache add
  // nothing.
  int parses = 0;

  ~state() {
    if (clang && db) clang->clang_CompilationDatabase_dispose(db);
    if (clang && index) clang->clang_disposeIndex(index);
  }

  // Sets clang even when loading failed, so the result has to be read from ok and index. The index
  // is created on the first call alone.
  bool ready() {
    if (!clang) {
      clang = &clangAPI::get();
      if (clang->ok) index = clang->clang_createIndex(0, 0);
    }
    return clang->ok && index;
  }

  // Call it after ready(), as it goes through clang. dbTried remembers a failure as well, so the
  // disk is checked once per state.
  CXCompilationDatabase database_() {
    if (!dbTried) {
      dbTried = true;
      // Starting from an error makes the missing-file case fall through to a null db below.
      CXCompilationDatabase_Error err = CXCompilationDatabase_CanNotLoadDatabase;
      // Asked only when it is there: libclang reports a missing one on stderr.
      if (base::fs::Exists(base::fs::Join(database, "compile_commands.json"))) {
        db = clang->clang_CompilationDatabase_fromDirectory(database.c_str(), &err);
      }
      if (err != CXCompilationDatabase_NoError) db = nullptr;
    }
    return db;
  }

  // The flags of path's own compile command, without the compiler, output and input.
  std::optional<std::vector<std::string>> commandOf(const std::string& path) {
    CXCompileCommands cmds = clang->clang_CompilationDatabase_getCompileCommands(db, path.c_str());
    std::optional<std::vector<std::string>> out;
    // Null means no command was found, which differs from an empty list, a command without flags
    // worth keeping. When a file has several commands, the first is used.
    if (cmds && clang->clang_CompileCommands_getSize(cmds) > 0) {
      CXCompileCommand cmd = clang->clang_CompileCommands_getCommand(cmds, 0);
      unsigned n = clang->clang_CompileCommand_getNumArgs(cmd);
      out.emplace();
      // Argument 0 is the compiler itself.
      for (unsigned i = 1; i < n; i++) {
        std::string arg = text(*clang, clang->clang_CompileCommand_getArg(cmd, i));
        // These flags carry their value in the next argument, so both go: "-o" "x.o" is dropped as
        // a pair.
        if (arg == "-o" || arg == "-MF" || arg == "-MT" || arg == "-MQ") {
          i++;
          continue;
        }
        // The input may be spelt differently from path, for instance relative to the build folder,
        // so anything ending in .cpp is dropped too.
        if (arg == "-c" || arg == "-MD" || arg == "-MMD" || arg == path || arg.ends_with(".cpp")) continue;
        out->push_back(arg);
      }
    }
    if (cmds) clang->clang_CompileCommands_dispose(cmds);
    return out;
  }

  // The flags a file is parsed with: its own command, or a header's borrowed
  // from a source file in its folder or the nearest folder above.
  std::optional<std::vector<std::string>> flagsFor(const std::string& path) {
    if (!database_()) return std::nullopt;
    if (!path.ends_with(".h")) return commandOf(path);
    // root ends in a slash, hence the minus one: for "/src/" the climb still looks in "/src", of
    // length 4, and stops at "/", of length 1.
    for (std::string dir = base::fs::Dir(path); dir.size() >= root.size() - 1; dir = base::fs::Dir(dir)) {
      base::Result<std::vector<std::string>> names = base::fs::ReadDir(dir);
      if (names.ok()) {
        for (const std::string& n : *names) {
          if (!n.ends_with(".cpp")) continue;
          if (auto flags = commandOf(base::fs::Join(dir, n))) {
            // By its extension alone clang would take a .h file for C.
            flags->insert(flags->end(), {"-x", "c++-header"});
            return flags;
          }
        }
      }
      // These are the tops of an absolute and a relative path, with no folder above them to climb
      // to.
      if (dir == "/" || dir == ".") break;
    }
    return std::nullopt;
  }

  // Returns the parsed form of name, or null when it cannot be read, has no flags or does not
  // parse. The state owns the result, which stays valid as long as the state does.
  const parsedFile* file(const std::string& name) {
    std::string path = sourceFile(name);
    if (auto it = parsed.find(path); it != parsed.end()) return it->second ? &*it->second : nullptr;
    // The empty slot is stored before anything can fail, so each early return below leaves the
    // failure on record.
    std::optional<parsedFile>& slot = parsed[path];
    if (!ready()) return nullptr;
    base::Result<std::string> content = base::fs::ReadFile(path);
    std::optional<std::vector<std::string>> flags = content.ok() ? flagsFor(path) : std::nullopt;
    if (!flags) return nullptr;
    // Warnings are switched off because only errors matter to the check below. The prelude is
    // included ahead of the file's own text.
    flags->insert(flags->end(), {"-fparse-all-comments", "-Wno-everything", "-include", kPreludePath});
    // The prelude exists only in memory: libclang serves this buffer for kPreludePath, so nothing
    // is written to disk.
    CXUnsavedFile prelude{kPreludePath, kPrelude, static_cast<unsigned long>(std::char_traits<char>::length(kPrelude))};
    std::vector<const char*> argv;
    // argv borrows the characters of the strings in flags, so flags must stay untouched until the
    // parse returns.
    for (const std::string& f : *flags) argv.push_back(f.c_str());
    CXTranslationUnit tu = nullptr;
    parses++;
    // Bodies are skipped because the lookups need declarations only, which saves much of the
    // parsing time.
    CXErrorCode err = clang->clang_parseTranslationUnit2(index, path.c_str(), argv.data(), static_cast<int>(argv.size()),
                                                         &prelude, 1, CXTranslationUnit_SkipFunctionBodies, &tu);
    if (err != CXError_Success || !tu) return nullptr;
    // Only an error located in the file itself rejects it. Errors inside included headers are
    // tolerated, since the file's own declarations can still be usable.
    bool broken = false;
    for (unsigned i = 0, n = clang->clang_getNumDiagnostics(tu); i < n && !broken; i++) {
      CXDiagnostic d = clang->clang_getDiagnostic(tu, i);
      if (clang->clang_getDiagnosticSeverity(d) >= CXDiagnostic_Error) {
        CXFile f = nullptr;
        clang->clang_getSpellingLocation(clang->clang_getDiagnosticLocation(d), &f, nullptr, nullptr, nullptr);
        broken = f && text(*clang, clang->clang_getFileName(f)) == path;
      }
      // The loop condition stops the scan after the first such error, but only once this
      // diagnostic has been released.
      clang->clang_disposeDiagnostic(d);
    }
    if (!broken) {
      slot.emplace();
      slot->path = path;
      slot->lines = base::Split(*content, "\n");
      collect(tu, *slot);
    }
    // collect has copied names and positions into plain strings and numbers, so nothing kept
    // refers to the unit any more.
    clang->clang_disposeTranslationUnit(tu);
    return slot ? &*slot : nullptr;
  }

  // Walks outwards and then reverses: a method add of Cart in shop gathers add, Cart, shop and
  // gives "shop::Cart::add". Semantic parents make an out-of-class definition yield the same name
  // as its declaration, which learnPC relies on. Scopes with an empty spelling add no part.
  std::string qualifiedName(CXCursor c) {
    std::vector<std::string> parts;
    for (; !clang->clang_Cursor_isNull(c); c = clang->clang_getCursorSemanticParent(c)) {
      CXCursorKind k = clang->clang_getCursorKind(c);
      if (k == CXCursor_TranslationUnit) break;
      std::string name = text(*clang, clang->clang_getCursorSpelling(c));
      if (!name.empty()) parts.push_back(name);
    }
    std::reverse(parts.begin(), parts.end());
    return base::Join(parts, "::");
  }

  void collect(CXTranslationUnit tu, parsedFile& out) {
    // The visitor is a C callback and cannot capture, so the state and the output travel through
    // the client data pointer.
    struct walk {
      state* self;
      parsedFile* out;
    } w{this, &out};
    clang->clang_visitChildren(
        clang->clang_getTranslationUnitCursor(tu),
        [](CXCursor c, CXCursor, CXClientData data) -> CXChildVisitResult {
          auto* w = static_cast<walk*>(data);
          const clangAPI& cl = *w->self->clang;
          CXSourceRange range = cl.clang_getCursorExtent(c);
          // Drops what came from included headers, together with everything nested in it; a
          // header's declarations are recorded when that header is parsed itself.
          if (!cl.clang_Location_isFromMainFile(cl.clang_getRangeStart(range))) return CXChildVisit_Continue;
          CXCursorKind k = cl.clang_getCursorKind(c);
          switch (k) {
            // Entered for their contents but not recorded as declarations.
            case CXCursor_Namespace:
            case CXCursor_LinkageSpec:
              return CXChildVisit_Recurse;
            case CXCursor_StructDecl: case CXCursor_ClassDecl: case CXCursor_EnumDecl: case CXCursor_TypedefDecl:
            case CXCursor_TypeAliasDecl: case CXCursor_ClassTemplate: case CXCursor_FunctionDecl:
            case CXCursor_CXXMethod: case CXCursor_FunctionTemplate: case CXCursor_FieldDecl:
            case CXCursor_EnumConstantDecl: case CXCursor_VarDecl:
              break;
            default:
              return CXChildVisit_Continue;
          }
          parsedFile::decl d;
          d.kind = k;
          d.name = text(cl, cl.clang_getCursorSpelling(c));
          d.qualified = w->self->qualifiedName(c);
          unsigned first = 0, last = 0, endCol = 0;
          cl.clang_getSpellingLocation(cl.clang_getRangeStart(range), nullptr, &first, nullptr, nullptr);
          cl.clang_getSpellingLocation(cl.clang_getRangeEnd(range), nullptr, &last, &endCol, nullptr);
          d.lines = {static_cast<int>(first), static_cast<int>(last)};
          d.endColumn = static_cast<int>(endCol);
          // The lexical parent is where the text stands. For a method defined outside its class it
          // is the namespace or file, while the semantic parent would be the class in both cases.
          CXCursorKind lex = cl.clang_getCursorKind(cl.clang_getCursorLexicalParent(c));
          d.inClass = lex == CXCursor_StructDecl || lex == CXCursor_ClassDecl || lex == CXCursor_ClassTemplate;
          if (k == CXCursor_FieldDecl || k == CXCursor_EnumConstantDecl) {
            d.parent = w->self->qualifiedName(cl.clang_getCursorSemanticParent(c));
          }
          if (k == CXCursor_EnumConstantDecl) d.value = cl.clang_getEnumConstantDeclValue(c);
          if (k == CXCursor_FunctionDecl || k == CXCursor_CXXMethod || k == CXCursor_FunctionTemplate) {
            // libclang answers -1 for a cursor without an argument list, which leaves params
            // empty. An unnamed parameter adds an empty string, so positions still match the
            // signature.
            int n = cl.clang_Cursor_getNumArguments(c);
            for (int i = 0; i < n; i++) d.params.push_back(text(cl, cl.clang_getCursorSpelling(cl.clang_Cursor_getArgument(c, i))));
          }
          if (k == CXCursor_VarDecl) {
            d.typeName = unqualifiedType(text(cl, cl.clang_getTypeSpelling(cl.clang_getCursorType(c))));
            w->self->literalOf(c, d);
          }
          w->out->decls.push_back(std::move(d));
          // Only records and enums are entered, for their members. Functions and variables are
          // not, so locals do not show up among the declarations.
          bool nests = k == CXCursor_StructDecl || k == CXCursor_ClassDecl || k == CXCursor_EnumDecl ||
                       k == CXCursor_ClassTemplate;
          return nests ? CXChildVisit_Recurse : CXChildVisit_Continue;
        },
        &w);
  }

  // A variable set from one string literal: the literal's spelling.
  void literalOf(CXCursor var, parsedFile::decl& d) {
    // Works on the tokens of the declaration, not on its syntax tree, so that the literal is kept
    // exactly as spelt, escapes and quotes included.
    CXSourceRange range = clang->clang_getCursorExtent(var);
    CXTranslationUnit tu = clang->clang_Cursor_getTranslationUnit(var);
    CXToken* tokens = nullptr;
    unsigned n = 0;
    clang->clang_tokenize(tu, range, &tokens, &n);
    int literals = 0;
    for (unsigned i = 0; i < n; i++) {
      std::string t = text(*clang, clang->clang_getTokenSpelling(tu, tokens[i]));
      // A token with a prefix, such as a raw or wide literal, does not begin with a quote and is
      // not counted.
      if (t.size() >= 2 && t.front() == '"') {
        d.literal = t;
        literals++;
      }
    }
    // With two or more, as in "a" "b" or a table of strings, no single token is the value, so none
    // is kept.
    if (literals != 1) d.literal.clear();
    clang->clang_disposeTokens(tu, tokens, n);
  }

  // Parses every eligible header and source directly in dir, which is costly for a large folder,
  // hence the cache. A folder that cannot be read is remembered as empty.
  std::vector<const parsedFile*> dirFiles(const std::string& dir) {
    if (auto it = listed.find(dir); it != listed.end()) return it->second;
    std::vector<const parsedFile*>& out = listed[dir];
    base::Result<std::vector<std::string>> names = base::fs::ReadDir(dir);
    if (!names.ok()) return out;
    // Sorting makes the first match in find, and the order of enumValues, independent of how the
    // file system lists the folder.
    std::sort(names->begin(), names->end());
    for (const std::string& n : *names) {
      if (!(n.ends_with(".h") || n.ends_with(".cpp")) || n.find("_test.") != std::string::npos) continue;
      std::string path = base::fs::Join(dir, n);
      // A folder may carry a name like a source file's; it is passed over.
      if (base::Result<base::fs::FileInfo> st = base::fs::Stat(path); !st.ok() || st->is_dir) continue;
      if (const parsedFile* f = file(path)) out.push_back(f);
    }
    return out;
  }

  // The first declaration fn accepts: in first (when given), else in the
  // files of dir. Looking where a thing was registered first spares parsing
  // a large folder.
  const parsedFile::decl* find(const std::string& dir, const std::function<bool(const parsedFile::decl&)>& fn,
                               const parsedFile** in = nullptr, const std::string& first = "") {
    // When nothing in first matches, the folder scan may meet the same file again, but it then
    // comes from the cache without a second parse.
    if (!first.empty()) {
      if (const parsedFile* f = file(first)) {
        for (const parsedFile::decl& d : f->decls) {
          if (!fn(d)) continue;
          if (in) *in = f;
          return &d;
        }
      }
    }
    for (const parsedFile* f : dirFiles(sourceFile(dir))) {
      for (const parsedFile::decl& d : f->decls) {
        if (!fn(d)) continue;
        if (in) *in = f;
        return &d;
      }
    }
    return nullptr;
  }

  // Empty for a type without a package path; typeDecl and enumValues take that as having no source
  // to look in.
  std::string packageDir(const Type& t) { return t.pkgPath().empty() ? "" : root + t.pkgPath(); }

  const parsedFile::decl* typeDecl(const Type& t, const parsedFile** in) {
    std::string dir = packageDir(t);
    if (dir.empty() || t.name().empty()) return nullptr;
    // The source declares a template without its arguments, so "Page<User>" is looked up as
    // "Page". Without a "<", find gives npos and the whole name is kept.
    std::string name = t.name().substr(0, t.name().find('<'));
    return find(
        dir,
        [&](const parsedFile::decl& d) {
          return d.name == name && (d.kind == CXCursor_StructDecl || d.kind == CXCursor_ClassDecl ||
                                    d.kind == CXCursor_EnumDecl || d.kind == CXCursor_TypedefDecl ||
                                    d.kind == CXCursor_TypeAliasDecl || d.kind == CXCursor_ClassTemplate);
        },
        in, t.file());
  }
};

sources::sources() : s_(std::make_unique<state>()) {}
// Defaulted here, where state is complete, because unique_ptr needs the full type to delete it.
sources::~sources() = default;

int sources::parses() const { return s_->parses; }

// Gives the path and first line of the method with that qualified name, or an empty result. The
// first pass covers the whole folder before the second begins, so a declaration in cart.h wins
// over a definition in cart.cpp even when file is cart.cpp.
methodSrc sources::learnPC(const std::string& qualified, const std::string& file) {
  if (qualified.empty() || file.empty()) return {};
  // The declaration inside its class holds the doc and the names; an
  // out-of-class definition serves when there is none.
  for (bool inClass : {true, false}) {
    const parsedFile* f = nullptr;
    const parsedFile::decl* d = s_->find(
        base::fs::Dir(file),
        [&](const parsedFile::decl& d) {
          return (d.kind == CXCursor_CXXMethod || d.kind == CXCursor_FunctionTemplate) && d.qualified == qualified &&
                 d.inClass == inClass;
        },
        &f, file);
    if (d) return {f->path, d->lines.first};
  }
  return {};
}

void sources::resolvePackages(const std::vector<std::string>&) {
  // A package's folder is its path below the project root; nothing to look up.
}

std::optional<funcDeclInfo> sources::funcDecl(const std::string& file, int line, const std::string& name) {
  if (file.empty()) return std::nullopt;
  const parsedFile* f = s_->file(file);
  if (!f) return std::nullopt;
  for (const parsedFile::decl& d : f->decls) {
    bool function = d.kind == CXCursor_CXXMethod || d.kind == CXCursor_FunctionDecl || d.kind == CXCursor_FunctionTemplate;
    if (function && d.name == name && d.lines.holds(line)) return funcDeclInfo{d.params, docAbove(f->lines, d.lines.first)};
  }
  return std::nullopt;
}

std::string sources::typeDoc(const Type& t) {
  const parsedFile* f = nullptr;
  const parsedFile::decl* d = s_->typeDecl(t, &f);
  return d ? docAbove(f->lines, d->lines.first) : "";
}

// For callers with a qualified name and no Type. Only structs and classes match, so an alias or
// enum of that name gives no text.
std::string sources::typeDocOf(const std::string& qualified, const std::string& file) {
  if (file.empty()) return "";
  const parsedFile* f = nullptr;
  const parsedFile::decl* d = s_->find(
      base::fs::Dir(file),
      [&](const parsedFile::decl& d) {
        return d.qualified == qualified && (d.kind == CXCursor_StructDecl || d.kind == CXCursor_ClassDecl);
      },
      &f, file);
  return d ? docAbove(f->lines, d->lines.first) : "";
}

// A comment above the field wins over one at the end of its line. Owners declared as an alias,
// enum or class template give an empty string.
std::string sources::fieldDoc(const Type& owner, const std::string& hostName) {
  const parsedFile* f = nullptr;
  const parsedFile::decl* record = s_->typeDecl(owner, &f);
  if (!record || (record->kind != CXCursor_StructDecl && record->kind != CXCursor_ClassDecl)) return "";
  for (const parsedFile::decl& d : f->decls) {
    // Comparing the parent keeps apart fields of the same name in other records of the file.
    if (d.kind != CXCursor_FieldDecl || d.parent != record->qualified || d.name != hostName) continue;
    if (std::string doc = docAbove(f->lines, d.lines.first); !doc.empty()) return doc;
    // Else the comment that ends its line.
    if (d.lines.last < 1 || d.lines.last > static_cast<int>(f->lines.size())) return "";
    const std::string& line = f->lines[static_cast<size_t>(d.lines.last - 1)];
    // Turns the 1-based column into an index and clamps it to the line. Searching from the
    // declaration's end skips a "//" inside an initializer, such as a URL in a string.
    size_t from = std::min(line.size(), static_cast<size_t>(std::max(d.endColumn - 1, 0)));
    size_t slash = line.find("//", from);
    if (slash == std::string::npos) return "";
    std::string rest = line.substr(slash + 2);
    // Strips the Doxygen forms step by step: "///< Count" arrives as "/< Count", becomes "<
    // Count", then " Count", and is trimmed to "Count".
    if (rest.starts_with("/") || rest.starts_with("!")) rest.erase(0, 1);
    if (rest.starts_with("<")) rest.erase(0, 1);
    return base::TrimSpace(rest);
  }
  return "";
}

std::string sources::valueDoc(const std::string& file, int line) {
  if (file.empty()) return "";
  const parsedFile* f = s_->file(file);
  if (!f) return "";
  for (const parsedFile::decl& d : f->decls) {
    if (d.kind == CXCursor_VarDecl && d.lines.holds(line)) return docAbove(f->lines, d.lines.first);
  }
  return "";
}

// Returns TypeScript literals for the known values of t. A string type collects the constants
// declared with it across its package; a number type lists the enumerators of its enum. Other
// kinds, and number types not declared as an enum, give an empty list.
std::vector<std::string> sources::enumValues(const Type& t) {
  std::vector<std::string> out;
  // Keeps the first-seen order and drops repeats, so two enumerators both equal to 1 yield a
  // single "1".
  auto add = [&](std::string literal) {
    if (std::find(out.begin(), out.end(), literal) == out.end()) out.push_back(std::move(literal));
  };
  std::string dir = s_->packageDir(t);
  if (dir.empty() || t.name().empty()) return out;
  if (t.kind() == Kind::String) {
    for (const parsedFile* f : s_->dirFiles(dir)) {
      for (const parsedFile::decl& d : f->decls) {
        if (d.kind != CXCursor_VarDecl || d.typeName != t.name() || d.literal.empty()) continue;
        // The C++ spelling is decoded and then escaped anew, as the two languages differ in their
        // escapes.
        if (std::optional<std::string> v = decodeLiteral(d.literal)) add(quote(*v));
      }
    }
    return out;
  }
  if (!IsNumberKind(t.kind())) return out;
  const parsedFile* f = nullptr;
  const parsedFile::decl* e = s_->typeDecl(t, &f);
  if (!e || e->kind != CXCursor_EnumDecl) return out;
  for (const parsedFile::decl& d : f->decls) {
    // Enumerators stand inside their enum, so the file that declares it is the only one to search.
    if (d.kind == CXCursor_EnumConstantDecl && d.parent == e->qualified) add(std::to_string(d.value));
  }
  return out;
}

std::string docAbove(const std::vector<std::string>& lines, int line) {
  std::vector<std::string> block;
  int i = line - 2;  // the line above, 0-based
  if (i < 0 || i >= static_cast<int>(lines.size())) return "";
  std::string last = base::TrimSpace(lines[static_cast<size_t>(i)]);
  if (last.ends_with("*/")) {
    // A block comment: back to its opening.
    int open = i;
    while (open >= 0 && lines[static_cast<size_t>(open)].find("/*") == std::string::npos) open--;
    if (open < 0) return "";
    for (int k = open; k <= i; k++) {
      std::string l = lines[static_cast<size_t>(k)];
      if (k == open) l = l.substr(l.find("/*") + 2);
      if (k == i) l = l.substr(0, l.rfind("*/"));
      if (k == open && (l.starts_with("*") || l.starts_with("!"))) l.erase(0, 1);
      std::string t = base::TrimLeft(l, " \t");
      // Only the star and one space are removed, so deeper indentation, as in nested lists,
      // survives. A line without a star is kept as it stands.
      if (k != open && t.starts_with("*")) {
        t.erase(0, 1);
        if (t.starts_with(" ")) t.erase(0, 1);
        l = t;
      } else if (k == open && l.starts_with(" ")) {
        l.erase(0, 1);
      }
      block.push_back(l);
    }
  } else {
    // first stops on the line before the run of "//" lines. If the line above is no such comment,
    // first stays at i and the block is empty.
    int first = i;
    while (first >= 0 && base::TrimSpace(lines[static_cast<size_t>(first)]).starts_with("//")) first--;
    for (int k = first + 1; k <= i; k++) {
      std::string l = base::TrimSpace(lines[static_cast<size_t>(k)]).substr(2);
      if (l.starts_with("/") || l.starts_with("!")) l.erase(0, 1);
      if (l.starts_with(" ")) l.erase(0, 1);
      block.push_back(l);
    }
  }
  std::vector<std::string> kept;
  for (std::string& l : block) {
    if (isDirective(base::TrimSpace(l))) continue;
    l = base::TrimRight(l, " \t\r");
    // Leading blank lines are dropped and runs of them shrink to one, including gaps left by a
    // removed directive.
    if (l.empty() && (kept.empty() || kept.back().empty())) continue;
    kept.push_back(l);
  }
  while (!kept.empty() && kept.back().empty()) kept.pop_back();
  return base::Join(kept, "\n");
}

// Appends doc to out as a doc comment at the given indent, on one line when it fits the
// single-line form. Empty or blank text writes nothing, so callers need not test for it.
void writeDoc(std::string& out, std::string_view indent, std::string_view doc) {
  std::string text = base::TrimSpace(doc);
  if (text.empty()) return;
  // A "*/" inside would end the comment early.
  text = base::ReplaceAll(text, "*/", "*\\/");
  std::vector<std::string> lines = base::Split(text, "\n");
  if (lines.size() == 1) {
    out.append(indent).append("/** ").append(lines[0]).append(" */\n");
    return;
  }
  out.append(indent).append("/**\n");
  for (const std::string& line : lines) {
    // An empty line gets a bare star, which avoids trailing blanks in the output.
    out.append(indent).append(line.empty() ? " *\n" : " * " + line + "\n");
  }
  out.append(indent).append(" */\n");
}

}  // namespace tsgen
