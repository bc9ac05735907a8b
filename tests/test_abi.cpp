// The calling convention as a host sees it: every exported name resolves
// through a dlopen() handle of the built library, nothing else is exported,
// and the library needs no allocator, no input/output and no threads.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "test_support.h"

namespace {

// The routines of the library, as symbols.
const std::set<std::string> kRoutines = {
    "dtpss_",  "dptpss_", "dsnsm_",  "dpred_",  "dgcv1_",  "dgcv_",   "dvlop_",  "dvl_",
    "dvmin_",  "dcfcr1_", "dcfcr_",  "dpdcr_",  "ddiag_",  "dpmse_",  "drsap_",  "dsetup_",
    "dftkf_",  "dsgdc1_", "ddcom_",  "dsgdc_",  "dcrtz_",  "dzdc_",   "dtsvdc_", "dctsx_",
    "dreps_",  "duni_",   "dsuy_",   "dmaket_", "mkpoly_", "dmakek_", "fact_",   "dset_",
    "dprmut_", "prmut_",  "dcpmut_", "dqrdc_",  "dqrsl_",  "dchdc_",  "dsvdc_",  "dtrsl_",
    "dtrco_",  "mkxys_",  "mktpar_", "f00_",    "k00_"};

// The BLAS routines, which the BLAS dependency provides in the same process.
const std::set<std::string> kBlas = {"dasum_", "daxpy_", "dcopy_", "ddot_",  "dnrm2_",
                                     "drot_",  "drotg_", "dscal_", "dswap_", "dgemv_"};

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

}  // namespace

TEST(Abi, EveryNameResolvesThroughADlopenHandle) {
  void* h = dlopen(TESSVAR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_EQ(kRoutines.size() + kBlas.size(), 55u);
  for (const auto& name : kRoutines) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
  for (const auto& name : kBlas) EXPECT_NE(dlsym(h, name.c_str()), nullptr) << name;
  auto* rec = static_cast<tessvar_gcvcom*>(dlsym(h, "gcvcom_"));
  EXPECT_NE(rec, nullptr);
  dlclose(h);
}

TEST(Abi, GcvcomIsThreeDoublesThenTwo32BitIntegers) {
  EXPECT_EQ(offsetof(tessvar_gcvcom, rssfix), 0u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, rss), 8u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, trres), 16u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, ntot), 24u);
  EXPECT_EQ(offsetof(tessvar_gcvcom, nnsp), 28u);
  EXPECT_EQ(sizeof(tessvar_gcvcom), 32u);
}

TEST(Abi, ExportsExactlyTheRoutinesAndTheRecord) {
  std::set<std::string> defined = nm_symbols("--defined-only");
  ASSERT_FALSE(defined.empty()) << "nm produced nothing";
  std::set<std::string> want = kRoutines;
  want.insert("gcvcom_");
  std::set<std::string> extra, missing;
  for (const auto& s : defined) {
    // Toolchain and sanitizer runtime symbols are not part of the interface.
    if (s.rfind("_", 0) == 0 || s.rfind("__", 0) == 0) continue;
    if (!want.count(s)) extra.insert(s);
  }
  for (const auto& s : want)
    if (!defined.count(s)) missing.insert(s);
  std::string e, m;
  for (const auto& s : extra) e += s + " ";
  for (const auto& s : missing) m += s + " ";
  EXPECT_TRUE(extra.empty()) << "unexpected exports: " << e;
  EXPECT_TRUE(missing.empty()) << "missing exports: " << m;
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
