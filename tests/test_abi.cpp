// The calling convention as a host sees it: every routine the public header
// declares resolves through a dlopen() handle of the built library, the
// library exports exactly the routines and the record the header declares
// as its own, and it needs no allocator, no input/output and no threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "test_support.h"

namespace {

// The header without its comments and preprocessor lines.
std::string header_code() {
  std::ifstream in(TESSVAR_HEADER_PATH);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string src = ss.str();
  std::string out;
  for (size_t i = 0; i < src.size();) {
    if (src.compare(i, 2, "/*") == 0) {
      const size_t e = src.find("*/", i + 2);
      i = e == std::string::npos ? src.size() : e + 2;
    } else if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) i = src.size();
    } else if (src[i] == '#' && (out.empty() || out.back() == '\n')) {
      // A directive, with its continuation lines.
      while (i < src.size() && src[i] != '\n') {
        if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] == '\n') ++i;
        ++i;
      }
    } else {
      out += src[i++];
    }
  }
  return out;
}

// The names the header declares: each declaration is the text up to the
// next ';' at brace depth 0 (function bodies do not occur), its name the
// last identifier before the first '(' -- or before the ';' for data.
// Declarations marked TESSVAR_API are the library's own; the others (the
// BLAS prototypes) come from the BLAS dependency.
struct Declared {
  std::set<std::string> routines, data, blas;
};

std::string last_identifier(const std::string& s) {
  size_t e = s.size();
  while (e > 0 && !(std::isalnum(static_cast<unsigned char>(s[e - 1])) || s[e - 1] == '_')) --e;
  size_t b = e;
  while (b > 0 && (std::isalnum(static_cast<unsigned char>(s[b - 1])) || s[b - 1] == '_')) --b;
  return s.substr(b, e - b);
}

Declared declared_names() {
  Declared out;
  const std::string code = header_code();
  std::string decl;
  for (char ch : code) {
    if (ch == '{' || ch == '}') {  // extern "C" and struct braces end nothing
      decl.clear();
      continue;
    }
    if (ch != ';') {
      decl += ch;
      continue;
    }
    const bool api = decl.find("TESSVAR_API") != std::string::npos;
    const size_t paren = decl.find('(');
    if (decl.find("typedef") != std::string::npos) {
      decl.clear();
      continue;
    }
    if (paren != std::string::npos) {
      const std::string name = last_identifier(decl.substr(0, paren));
      (api ? out.routines : out.blas).insert(name);
    } else if (api) {
      out.data.insert(last_identifier(decl));
    }
    decl.clear();
  }
  return out;
}

std::set<std::string> nm_symbols(const char* flags) {
  std::set<std::string> out;
  const std::string cmd = std::string("nm -D ") + flags + " '" + TESSVAR_LIB_PATH + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t sp = s.find_last_of(' ');
    std::string name = sp == std::string::npos ? s : s.substr(sp + 1);
    const size_t at = name.find('@');
    if (at != std::string::npos) name = name.substr(0, at);
    if (!name.empty()) out.insert(name);
  }
  pclose(p);
  return out;
}

std::string joined(const std::set<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += x + " ";
  return out;
}

}  // namespace

// The parse itself: the drivers, a stage, the record and the BLAS
// prototypes are found, every name carries the trailing underscore, and the
// header declares the 66 routines of the interface in all (seven of them
// the low-rank fit's, four the thin plate, partial, semi-norm and low-rank
// fits with weights or a criterion).
TEST(Abi, HeaderDeclaresTheInterface) {
  const Declared h = declared_names();
  for (const char* s : {"dtpss_", "dptpss_", "dsnsm_", "dpred_", "dsgdc1_", "mkpoly_", "f00_",
                        "dknot_", "dtpkn_", "dtpxb_", "dqrfd_", "dsnsmc_", "dtplr_", "dlrhd_"})
    EXPECT_EQ(h.routines.count(s), 1u) << s;
  EXPECT_EQ(h.data, std::set<std::string>{"gcvcom_"});
  EXPECT_EQ(h.blas.count("dgemv_"), 1u);
  for (const auto& s : h.routines) EXPECT_EQ(s.back(), '_') << s;
  for (const auto& s : h.blas) EXPECT_EQ(s.back(), '_') << s;
  EXPECT_EQ(h.routines.size() + h.blas.size(), 66u)
      << "routines: " << joined(h.routines) << "\nblas: " << joined(h.blas);
}

TEST(Abi, EveryDeclaredNameResolvesThroughADlopenHandle) {
  const Declared h = declared_names();
  void* lib = dlopen(TESSVAR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const auto& name : h.routines) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  // The BLAS routines come from the dependency, which the handle reaches.
  for (const auto& name : h.blas) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  for (const auto& name : h.data) EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;
  dlclose(lib);
}

TEST(Abi, GcvcomIsThreeDoublesThenTwo32BitIntegers) {
  EXPECT_EQ(offsetof(tessvar_gcvcom, rssfix), 0u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, rss), 8u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, trres), 16u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, ntot), 24u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, nnsp), 28u);
  EXPECT_EQ(sizeof(tessvar_gcvcom), 32u);
}

// nm -D --defined-only of the library against the header's own names.
TEST(Abi, ExportsExactlyWhatTheHeaderDeclares) {
  const Declared h = declared_names();
  ASSERT_FALSE(h.routines.empty()) << "no declarations parsed from " << TESSVAR_HEADER_PATH;
  const std::set<std::string> defined = nm_symbols("--defined-only");
  ASSERT_FALSE(defined.empty()) << "nm produced nothing";
  std::set<std::string> want = h.routines;
  want.insert(h.data.begin(), h.data.end());
  std::set<std::string> extra, missing;
  for (const auto& s : defined) {
    // Toolchain and sanitizer runtime symbols are not part of the interface.
    if (s.rfind("_", 0) == 0) continue;
    if (!want.count(s)) extra.insert(s);
  }
  for (const auto& s : want)
    if (!defined.count(s)) missing.insert(s);
  EXPECT_TRUE(extra.empty()) << "exported but not declared: " << joined(extra);
  EXPECT_TRUE(missing.empty()) << "declared but not exported: " << joined(missing);
}

TEST(Abi, NoAllocationInputOutputOrThreads) {
  const std::set<std::string> undefined = nm_symbols("--undefined-only");
  ASSERT_FALSE(undefined.empty()) << "nm produced nothing";
  const std::vector<std::string> forbidden_exact = {
      "malloc", "calloc", "realloc", "free", "aligned_alloc", "posix_memalign", "memalign",
      "printf", "fprintf", "sprintf", "snprintf", "puts", "fputs", "putchar", "fopen", "fclose",
      "fwrite", "fread", "write", "read", "open", "perror", "abort", "exit", "__cxa_throw",
      "__cxa_allocate_exception", "__cxa_guard_acquire"};
  const std::vector<std::string> forbidden_prefix = {"_Znw", "_Zna", "_Zdl", "_Zda", "pthread_",
                                                     "_ZSt4cout", "_ZSt4cerr", "_ZNSo",
                                                     "_ZNSt6thread", "thrd_", "mtx_"};
  for (const auto& s : undefined) {
    for (const auto& f : forbidden_exact) EXPECT_NE(s, f);
    for (const auto& f : forbidden_prefix) EXPECT_NE(s.rfind(f, 0), 0u) << s;
  }
}
