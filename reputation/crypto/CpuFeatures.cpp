/*
 * Detects the processor's AES and SHA support through CPUID and combines it with a process-wide
 * switch that can force the portable code. The detected result is cached, while the switch is read
 * on each query and so takes effect for later calls.
 */
#include "reputation/crypto/CpuFeatures.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

struct CpuCrypto {
  bool aes = false;
  bool sha = false;
};

CpuCrypto Detect() {
  CpuCrypto found;
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return found;
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  const bool ssse3 = (ecx & bit_SSSE3) != 0;
  // SSE4.1 is required too because the AES functions are compiled for both features.
  found.aes = sse41 && (ecx & bit_AES) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
    found.sha = sse41 && ssse3 && (ebx & bit_SHA) != 0;
#endif
  return found;
}

const CpuCrypto& Cpu() {
  // Initialized once, on first use, even when several threads arrive together.
  static const CpuCrypto cpu = Detect();
  return cpu;
}

std::atomic<bool> g_forcePortable{false};

}  // namespace

bool CryptoCpuHasAes() { return Cpu().aes; }
bool CryptoCpuHasSha() { return Cpu().sha; }

bool CryptoUseAesInstructions() {
  return Cpu().aes && !g_forcePortable.load(std::memory_order_relaxed);
}

bool CryptoUseShaInstructions() {
  return Cpu().sha && !g_forcePortable.load(std::memory_order_relaxed);
}

void CryptoForcePortable(bool force) { g_forcePortable.store(force, std::memory_order_relaxed); }
