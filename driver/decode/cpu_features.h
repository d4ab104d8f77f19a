// Which vector instructions the processor offers; the decoder's vector paths are chosen at run time
// and give the same bytes as the portable ones.
#pragma once

#include "driver/platform/processor.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORB_DECODE_X86 1

// CPUID leaf 1 ECX: SSSE3 bit 9, OSXSAVE bit 27, AVX bit 28; leaf 7 EBX: AVX2 bit 5, BMI2 bit 8.
// AVX2 also needs the operating system to save the AVX registers (XCR0 bits 1 and 2).
inline ULONG ReadCpuFeatures() {
  ULONG features = 0;
  const OrbCpuidResult leaf1 = OrbCpuid(1, 0);
  if ((leaf1.ecx >> 9) & 1) features |= 1;
  if (OrbCpuid(0, 0).eax >= 7) {
    const ULONG leaf7 = OrbCpuid(7, 0).ebx;
    const ULONG avxAndOsxsave = (1u << 27) | (1u << 28);
    if ((leaf1.ecx & avxAndOsxsave) == avxAndOsxsave && (OrbXgetbv0() & 6) == 6 && ((leaf7 >> 5) & 1))
      features |= 2;
    if ((leaf7 >> 8) & 1) features |= 4;
  }
  return features;
}
#else
#define ORB_DECODE_X86 0
inline ULONG ReadCpuFeatures() { return 0; }
#endif

// Bit 0 SSSE3, bit 1 AVX2 (usable: the system saves its registers), bit 2 BMI2. Read once (CPUID is
// slow under a hypervisor); a race between first callers stores the same value.
inline ULONG CpuFeatures() {
  static ULONG features = ~0u;
  ULONG value = __atomic_load_n(&features, __ATOMIC_RELAXED);
  if (value == ~0u) {
    value = ReadCpuFeatures();
    __atomic_store_n(&features, value, __ATOMIC_RELAXED);
  }
  return value;
}
inline bool CpuHasSsse3() { return CpuFeatures() & 1; }
inline bool CpuHasAvx2() { return CpuFeatures() & 2; }
inline bool CpuHasBmi2() { return CpuFeatures() & 4; }

inline int* DecodeVectorLimit() {
  static int limit = 2;
  return &limit;
}

// Caps the vector paths (0: portable code only), to compare the paths or to rule them out when
// chasing a fault.
inline void LimitDecodeVectorLevel(int maxLevel) { __atomic_store_n(DecodeVectorLimit(), maxLevel, __ATOMIC_RELAXED); }

// 0: portable code only, 1: SSSE3, 2: AVX2 (and BMI2 where present), as far as the processor and
// the limit allow. Level 2 code runs only inside a VectorSection.
inline int DecodeVectorLevel() {
  const ULONG features = CpuFeatures();
  const int value = (features & 2) ? 2 : (features & 1) ? 1 : 0;
  const int limit = __atomic_load_n(DecodeVectorLimit(), __ATOMIC_RELAXED);
  return value < limit ? value : limit;
}

// The span in which AVX2 code may run: it saves the AVX registers when the level asks for them,
// and offers at most SSSE3 (which uses only the registers the kernel keeps) when the save fails.
// BMI2 needs no section: it works on general registers.
class VectorSection {
 public:
  VectorSection() : level_(DecodeVectorLevel()), saved_(false) {
    if (level_ >= 2) {
      saved_ = NT_SUCCESS(KeSaveExtendedProcessorState(XSTATE_MASK_AVX, &state_));
      if (!saved_) level_ = 1;
    }
  }
  ~VectorSection() {
    if (saved_) KeRestoreExtendedProcessorState(&state_);
  }
  VectorSection(const VectorSection&) = delete;
  VectorSection& operator=(const VectorSection&) = delete;

  int Level() const { return level_; }

 private:
  int level_;
  bool saved_;
  XSTATE_SAVE state_;
};
