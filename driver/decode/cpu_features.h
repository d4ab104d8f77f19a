// Which vector instructions the processor offers; the decoder's vector paths are chosen at run time
// and give the same bytes as the portable ones.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORB_DECODE_X86 1
inline bool CpuHasSsse3() { return __builtin_cpu_supports("ssse3"); }
inline bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }
inline bool CpuHasBmi2() { return __builtin_cpu_supports("bmi2"); }
#else
#define ORB_DECODE_X86 0
inline bool CpuHasSsse3() { return false; }
inline bool CpuHasAvx2() { return false; }
inline bool CpuHasBmi2() { return false; }
#endif

inline int* DecodeVectorLimit() {
  static int limit = 2;
  return &limit;
}

// Caps the vector paths (0: portable code only), to compare the paths or to rule them out when
// chasing a fault.
inline void LimitDecodeVectorLevel(int maxLevel) { __atomic_store_n(DecodeVectorLimit(), maxLevel, __ATOMIC_RELAXED); }

// 0: portable code only, 1: SSSE3, 2: AVX2 (and BMI2 where present), as far as the processor and
// the limit allow. Found once; a race between first callers stores the same value.
inline int DecodeVectorLevel() {
  static int level = -1;
  int value = __atomic_load_n(&level, __ATOMIC_RELAXED);
  if (value < 0) {
    value = CpuHasAvx2() ? 2 : CpuHasSsse3() ? 1 : 0;
    __atomic_store_n(&level, value, __ATOMIC_RELAXED);
  }
  const int limit = __atomic_load_n(DecodeVectorLimit(), __ATOMIC_RELAXED);
  return value < limit ? value : limit;
}
