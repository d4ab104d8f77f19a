// The inverse transform with AVX2, eight 32-bit lanes: the same arithmetic as the portable code in
// idct.cpp, for blocks whose values keep every product inside 32 bits (all blocks of real
// pictures). Other blocks are left to the portable code, so the samples are always identical.
#include "driver/decode/cpu_features.h"
#include "driver/decode/idct.h"

#if ORB_DECODE_X86
#include <immintrin.h>

#define ORB_AVX2 __attribute__((target("avx2")))

namespace {

// Range in which the 32-bit products equal the 64-bit ones: dequantised values below 2^16 keep the
// first pass's products below 2^31 (multiplier inputs < 2^18, multipliers < 2^13); first-pass
// results below 2^13 do the same for the second pass, whose 16-bit multipliers are split into a
// whole part and a remainder below 2^15 (a M >> 16 = k a + (a r >> 16) exactly).
constexpr int32_t kDequantRange = 1 << 16;
constexpr int32_t kPass1Range = 1 << 13;

constexpr int32_t kSqrt2Pass1 = 5793;
constexpr int32_t kC2Pass1 = 7568;
constexpr int32_t kS2Pass1 = 3135;
// 92682 = 65536 + 27146; 121095 = 2 x 65536 - 9977; 50159 = 65536 - 15377.
constexpr int32_t kSqrt2Pass2Rest = 27146;
constexpr int32_t kC2Pass2Rest = -9977;
constexpr int32_t kS2Pass2Rest = -15377;

ORB_AVX2 inline __m256i Mul12(__m256i a, int32_t m) {
  return _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(m)), 12);
}

template <int Whole>
ORB_AVX2 inline __m256i Mul16(__m256i a, int32_t rest) {
  __m256i whole = a;
  if (Whole == 2) whole = _mm256_add_epi32(a, a);
  return _mm256_add_epi32(whole, _mm256_srai_epi32(_mm256_mullo_epi32(a, _mm256_set1_epi32(rest)), 16));
}

ORB_AVX2 inline void Transpose(__m256i* r) {
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

ORB_AVX2 inline bool WithinRange(const __m256i* v, int32_t limit) {
  __m256i any = _mm256_setzero_si256();
  const __m256i bound = _mm256_set1_epi32(limit - 1);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) any = _mm256_or_si256(any, _mm256_cmpgt_epi32(_mm256_abs_epi32(v[i]), bound));
  return _mm256_testz_si256(any, any) != 0;
}

struct Parts {
  __m256i e0, e1, e2, e3, o7, o6, o5, o4;
};

// The butterflies of idct.cpp on eight lanes; Pass1 selects the multipliers.
template <bool Pass1>
ORB_AVX2 inline Parts Butterflies(const __m256i* in) {
  Parts p;
  const __m256i t10 = _mm256_add_epi32(in[0], in[4]);
  const __m256i t11 = _mm256_sub_epi32(in[0], in[4]);
  const __m256i t13 = _mm256_add_epi32(in[2], in[6]);
  const __m256i d26 = _mm256_sub_epi32(in[2], in[6]);
  const __m256i t12 = _mm256_sub_epi32(Pass1 ? Mul12(d26, kSqrt2Pass1) : Mul16<1>(d26, kSqrt2Pass2Rest), t13);
  p.e0 = _mm256_add_epi32(t10, t13);
  p.e3 = _mm256_sub_epi32(t10, t13);
  p.e1 = _mm256_add_epi32(t11, t12);
  p.e2 = _mm256_sub_epi32(t11, t12);
  const __m256i z13 = _mm256_add_epi32(in[5], in[3]);
  const __m256i z10 = _mm256_sub_epi32(in[5], in[3]);
  const __m256i z11 = _mm256_add_epi32(in[1], in[7]);
  const __m256i z12 = _mm256_sub_epi32(in[1], in[7]);
  p.o7 = _mm256_add_epi32(z11, z13);
  const __m256i d1113 = _mm256_sub_epi32(z11, z13);
  __m256i o11, s12, c10, c12, s10;
  if (Pass1) {
    o11 = Mul12(d1113, kSqrt2Pass1);
    s12 = Mul12(z12, kS2Pass1);
    c10 = Mul12(z10, kC2Pass1);
    c12 = Mul12(z12, kC2Pass1);
    s10 = Mul12(z10, kS2Pass1);
  } else {
    o11 = Mul16<1>(d1113, kSqrt2Pass2Rest);
    s12 = Mul16<1>(z12, kS2Pass2Rest);
    c10 = Mul16<2>(z10, kC2Pass2Rest);
    c12 = Mul16<2>(z12, kC2Pass2Rest);
    s10 = Mul16<1>(z10, kS2Pass2Rest);
  }
  const __m256i o10 = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_add_epi32(s12, c10));
  const __m256i o12 = _mm256_sub_epi32(c12, s10);
  p.o6 = _mm256_sub_epi32(o12, p.o7);
  p.o5 = _mm256_sub_epi32(o11, p.o6);
  p.o4 = _mm256_add_epi32(o10, p.o5);
  return p;
}

ORB_AVX2 inline void StoreRow(__m256i x, __m256i bias, UCHAR* out) {
  const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(x, bias), 3);
  const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

template <bool ChromaRows>
ORB_AVX2 bool Transform(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  __m256i v[8];
  // Unrolled in full, so that the eight vectors stay in registers from the loads to the stores.
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + 8 * r)));
    const __m256i q = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(quant + 8 * r)));
    // The prescaled values lie in 0..32767, so each 32-bit lane of q is (value, 0) as 16-bit pairs and
    // the pairwise multiply-add gives the full product c x q: one cheap instruction for a slow one.
    v[r] = _mm256_madd_epi16(c, q);
  }
  if (!WithinRange(v, kDequantRange)) return false;
  // First pass along the rows: lanes run over the rows, vectors over the horizontal frequencies.
  Transpose(v);
  const Parts a = Butterflies<true>(v);
  v[0] = _mm256_srai_epi32(_mm256_add_epi32(a.e0, a.o7), 6);
  v[7] = _mm256_srai_epi32(_mm256_sub_epi32(a.e0, a.o7), 6);
  v[1] = _mm256_srai_epi32(_mm256_add_epi32(a.e1, a.o6), 6);
  v[6] = _mm256_srai_epi32(_mm256_sub_epi32(a.e1, a.o6), 6);
  v[2] = _mm256_srai_epi32(_mm256_add_epi32(a.e2, a.o5), 6);
  v[5] = _mm256_srai_epi32(_mm256_sub_epi32(a.e2, a.o5), 6);
  v[4] = _mm256_srai_epi32(_mm256_add_epi32(a.e3, a.o4), 6);
  v[3] = _mm256_srai_epi32(_mm256_sub_epi32(a.e3, a.o4), 6);
  if (!WithinRange(v, kPass1Range)) return false;
  // Second pass along the columns: lanes run over the columns.
  Transpose(v);
  const Parts b = Butterflies<false>(v);
  const __m256i round = _mm256_set1_epi32(1028);
  // Row 5 rounds down in transformed columns; a column with only its DC term keeps the rounding.
  __m256i acAny = v[1];
#pragma GCC unroll 8
  for (int i = 2; i < 8; ++i) acAny = _mm256_or_si256(acAny, v[i]);
  const __m256i dcOnly = _mm256_cmpeq_epi32(acAny, _mm256_setzero_si256());
  const __m256i round5 = _mm256_blendv_epi8(_mm256_set1_epi32(1024), round, dcOnly);
  if (ChromaRows) {
    StoreRow(_mm256_add_epi32(b.e0, b.o7), round, out);
    StoreRow(_mm256_add_epi32(b.e2, b.o5), round, out + stride);
    StoreRow(_mm256_sub_epi32(b.e2, b.o5), round5, out + 2 * stride);
    StoreRow(_mm256_sub_epi32(b.e0, b.o7), round, out + 3 * stride);
  } else {
    StoreRow(_mm256_add_epi32(b.e0, b.o7), round, out);
    StoreRow(_mm256_add_epi32(b.e1, b.o6), round, out + stride);
    StoreRow(_mm256_add_epi32(b.e2, b.o5), round, out + 2 * stride);
    StoreRow(_mm256_sub_epi32(b.e3, b.o4), round, out + 3 * stride);
    StoreRow(_mm256_add_epi32(b.e3, b.o4), round, out + 4 * stride);
    StoreRow(_mm256_sub_epi32(b.e2, b.o5), round5, out + 5 * stride);
    StoreRow(_mm256_sub_epi32(b.e1, b.o6), round, out + 6 * stride);
    StoreRow(_mm256_sub_epi32(b.e0, b.o7), round, out + 7 * stride);
  }
  return true;
}

}  // namespace

bool InverseTransformLuminanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  return Transform<false>(coefficients, quant, out, stride);
}

bool InverseTransformChrominanceAvx2(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  return Transform<true>(coefficients, quant, out, stride);
}

#else

bool InverseTransformLuminanceAvx2(const SHORT*, const SHORT*, UCHAR*, LONG) { return false; }
bool InverseTransformChrominanceAvx2(const SHORT*, const SHORT*, UCHAR*, LONG) { return false; }

#endif
