// Fixed point of the transform. The dequantised input (coefficient x prescaled table value) carries
// 9 fractional bits of the sample scale; the first, horizontal pass drops 6 of them at once, so both
// passes work on samples x 8 and the result is descaled by 3 bits. The first pass's multipliers
// have 12 fractional bits, the second pass's 16: the second pass's products feed the samples
// directly, so it is the one that needs the precision. Multiplications truncate (arithmetic shift),
// as in the fast integer transform of the IJG library.
#include "driver/decode/idct.h"

#include "driver/decode/cpu_features.h"

namespace {

// The AAN rotation multipliers: sqrt(2), 2 cos(pi/8) and 2 sin(pi/8) (= 1.847759, 0.765367).
constexpr int32_t kSqrt2Pass1 = 5793;    // 1.414214 x 2^12
constexpr int32_t kC2Pass1 = 7568;       // 1.847759 x 2^12
constexpr int32_t kS2Pass1 = 3135;       // 0.765367 x 2^12
constexpr int32_t kSqrt2Pass2 = 92682;   // 1.414214 x 2^16
constexpr int32_t kC2Pass2 = 121095;     // 1.847759 x 2^16
constexpr int32_t kS2Pass2 = 50159;      // 0.765367 x 2^16

constexpr int kPass1Bits = 12;
constexpr int kPass2Bits = 16;
// Row 5 of a transformed column is rounded down, as the hardware vendor's decoder does.
constexpr int32_t kRow5Bias = 1024;

template <int Bits, int32_t M>
inline int32_t Mul(int32_t a) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * M) >> Bits);
}

using idct_fixed::Dequantise;
using idct_fixed::Descale;
using idct_fixed::kDequantShift;
using idct_fixed::kRoundBias;

struct Even {
  int32_t e0, e1, e2, e3;
};
struct Odd {
  int32_t o7, o6, o5, o4;
};

template <int Bits, int32_t Sqrt2>
inline Even EvenPart(int32_t in0, int32_t in2, int32_t in4, int32_t in6) {
  const int32_t t10 = in0 + in4;
  const int32_t t11 = in0 - in4;
  const int32_t t13 = in2 + in6;
  const int32_t t12 = Mul<Bits, Sqrt2>(in2 - in6) - t13;
  return {t10 + t13, t11 + t12, t11 - t12, t10 - t13};
}

template <int Bits, int32_t Sqrt2, int32_t C2, int32_t S2>
inline Odd OddPart(int32_t in1, int32_t in3, int32_t in5, int32_t in7) {
  const int32_t z13 = in5 + in3;
  const int32_t z10 = in5 - in3;
  const int32_t z11 = in1 + in7;
  const int32_t z12 = in1 - in7;
  const int32_t o7 = z11 + z13;
  const int32_t o11 = Mul<Bits, Sqrt2>(z11 - z13);
  const int32_t o10 = -(Mul<Bits, S2>(z12) + Mul<Bits, C2>(z10));
  const int32_t o12 = Mul<Bits, C2>(z12) - Mul<Bits, S2>(z10);
  const int32_t o6 = o12 - o7;
  const int32_t o5 = o11 - o6;
  const int32_t o4 = o10 + o5;
  return {o7, o6, o5, o4};
}

// First pass: one row of coefficients (horizontal frequencies) to 8 horizontal positions, computed
// at the dequantised scale and stored scaled down to samples x 8.
inline void RowPass(const SHORT* c, const SHORT* q, int32_t* ws) {
  const int32_t in0 = Dequantise(c[0], q[0]);
  if ((c[1] | c[2] | c[3] | c[4] | c[5] | c[6] | c[7]) == 0) {
    const int32_t dc = in0 >> kDequantShift;
    for (int x = 0; x < 8; ++x) ws[x] = dc;
    return;
  }
  const Even e = EvenPart<kPass1Bits, kSqrt2Pass1>(in0, Dequantise(c[2], q[2]), Dequantise(c[4], q[4]),
                                                    Dequantise(c[6], q[6]));
  const Odd o = OddPart<kPass1Bits, kSqrt2Pass1, kC2Pass1, kS2Pass1>(
      Dequantise(c[1], q[1]), Dequantise(c[3], q[3]), Dequantise(c[5], q[5]), Dequantise(c[7], q[7]));
  ws[0] = (e.e0 + o.o7) >> kDequantShift;
  ws[7] = (e.e0 - o.o7) >> kDequantShift;
  ws[1] = (e.e1 + o.o6) >> kDequantShift;
  ws[6] = (e.e1 - o.o6) >> kDequantShift;
  ws[2] = (e.e2 + o.o5) >> kDequantShift;
  ws[5] = (e.e2 - o.o5) >> kDequantShift;
  ws[4] = (e.e3 + o.o4) >> kDequantShift;
  ws[3] = (e.e3 - o.o4) >> kDequantShift;
}

void RowPassBlock(const SHORT* coefficients, const SHORT* quant, int32_t* ws) {
  for (int v = 0; v < 8; ++v) RowPass(coefficients + 8 * v, quant + 8 * v, ws + 8 * v);
}

// Second pass: column x of the workspace (vertical frequencies) to output rows.
template <bool ChromaRows>
inline void ColumnPass(const int32_t* ws, UCHAR* out, LONG stride) {
  for (int x = 0; x < 8; ++x) {
    const int32_t* col = ws + x;
    const int32_t in0 = col[0];
    if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
      const UCHAR v = Descale(in0, kRoundBias);
      const int rows = ChromaRows ? 4 : 8;
      for (int y = 0; y < rows; ++y) out[y * stride + x] = v;
      continue;
    }
    const Even e = EvenPart<kPass2Bits, kSqrt2Pass2>(in0, col[16], col[32], col[48]);
    const Odd o = OddPart<kPass2Bits, kSqrt2Pass2, kC2Pass2, kS2Pass2>(col[8], col[24], col[40], col[56]);
    if (ChromaRows) {
      out[0 * stride + x] = Descale(e.e0 + o.o7, kRoundBias);
      out[1 * stride + x] = Descale(e.e2 + o.o5, kRoundBias);
      out[2 * stride + x] = Descale(e.e2 - o.o5, kRow5Bias);
      out[3 * stride + x] = Descale(e.e0 - o.o7, kRoundBias);
    } else {
      out[0 * stride + x] = Descale(e.e0 + o.o7, kRoundBias);
      out[1 * stride + x] = Descale(e.e1 + o.o6, kRoundBias);
      out[2 * stride + x] = Descale(e.e2 + o.o5, kRoundBias);
      out[3 * stride + x] = Descale(e.e3 - o.o4, kRoundBias);
      out[4 * stride + x] = Descale(e.e3 + o.o4, kRoundBias);
      out[5 * stride + x] = Descale(e.e2 - o.o5, kRow5Bias);
      out[6 * stride + x] = Descale(e.e1 - o.o6, kRoundBias);
      out[7 * stride + x] = Descale(e.e0 - o.o7, kRoundBias);
    }
  }
}

}  // namespace

void InverseTransformLuminanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  int32_t ws[64];
  RowPassBlock(coefficients, quant, ws);
  ColumnPass<false>(ws, out, stride);
}

void InverseTransformChrominanceScalar(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  int32_t ws[64];
  RowPassBlock(coefficients, quant, ws);
  ColumnPass<true>(ws, out, stride);
}

void InverseTransformLuminanceAtLevel(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride,
                                      int vectorLevel) {
  if (vectorLevel >= 2 && InverseTransformLuminanceAvx2(coefficients, quant, out, stride)) return;
  InverseTransformLuminanceScalar(coefficients, quant, out, stride);
}

void InverseTransformChrominanceAtLevel(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride,
                                        int vectorLevel) {
  if (vectorLevel >= 2 && InverseTransformChrominanceAvx2(coefficients, quant, out, stride)) return;
  InverseTransformChrominanceScalar(coefficients, quant, out, stride);
}

void InverseTransformLuminance(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  const VectorSection vectors;
  InverseTransformLuminanceAtLevel(coefficients, quant, out, stride, vectors.Level());
}

void InverseTransformChrominance(const SHORT* coefficients, const SHORT* quant, UCHAR* out, LONG stride) {
  const VectorSection vectors;
  InverseTransformChrominanceAtLevel(coefficients, quant, out, stride, vectors.Level());
}
