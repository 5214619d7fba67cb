#include "shared/Compositor/BoxHalving.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/cpu/VectorPaths.h"

namespace lanternfly {

namespace {

// Output pixels [first, count) of one row from source rows `top` and `bottom`.
void halveRowPlain(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int first, int count) {
  for (int x = first; x < count; ++x) {
    const uint8_t* a = top + 8 * static_cast<size_t>(x);
    const uint8_t* b = bottom + 8 * static_cast<size_t>(x);
    for (int c = 0; c < 4; ++c) {
      out[4 * static_cast<size_t>(x) + c] =
          static_cast<uint8_t>((a[c] + a[c + 4] + b[c] + b[c + 4] + 2u) >> 2);
    }
  }
}

#if defined(__x86_64__)
// Eight source pixels of a row to the sums of four horizontal pairs, 16 bits
// a channel. Each 128-bit lane's four pixels are regrouped so that a channel
// of neighbouring pixels sits in adjacent bytes, which one multiply-add by
// ones sums.
__attribute__((target("avx2"))) inline __m256i pairSums(const uint8_t* row) {
  const __m256i pairChannels = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, //
                                                0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  return _mm256_maddubs_epi16(
      _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), pairChannels),
      _mm256_set1_epi8(1));
}

// The two rows' pair sums added (4 x 255 fits 16 bits), rounded and halved
// twice.
__attribute__((target("avx2"))) inline __m256i blockMeans(const uint8_t* top, const uint8_t* bottom) {
  const __m256i sum = _mm256_add_epi16(pairSums(top), pairSums(bottom));
  return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(2)), 2);
}

// Eight output pixels from sixteen source pixels of each row, in order:
// the lanes of `first` hold output pixels {0, 1 | 2, 3}, those of `second`
// {4, 5 | 6, 7}; packed they hold {0, 1, 4, 5 | 2, 3, 6, 7}.
__attribute__((target("avx2"))) inline void storeEight(uint8_t* out, __m256i first, __m256i second) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute4x64_epi64(_mm256_packus_epi16(first, second), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Two output rows at a time from four source rows, so the loads of four
// streams are in flight together. Returns how many pixels of each row were
// made.
__attribute__((target("avx2"))) int halveTwoRowsAvx2(const uint8_t* const source[4], uint8_t* out0,
                                                     uint8_t* out1, int count) {
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const size_t at = 8 * static_cast<size_t>(x);
    const size_t to = 4 * static_cast<size_t>(x);
    storeEight(out0 + to, blockMeans(source[0] + at, source[1] + at),
               blockMeans(source[0] + at + 32, source[1] + at + 32));
    storeEight(out1 + to, blockMeans(source[2] + at, source[3] + at),
               blockMeans(source[2] + at + 32, source[3] + at + 32));
  }
  return x;
}

// One output row from two source rows.
__attribute__((target("avx2"))) int halveRowAvx2(const uint8_t* top, const uint8_t* bottom, uint8_t* out,
                                                 int count) {
  int x = 0;
  for (; x + 8 <= count; x += 8) {
    const size_t at = 8 * static_cast<size_t>(x);
    storeEight(out + 4 * static_cast<size_t>(x), blockMeans(top + at, bottom + at),
               blockMeans(top + at + 32, bottom + at + 32));
  }
  return x;
}
#endif

} // namespace

bool halvesExactly(const platform::PixelBuffer& from, const platform::PixelBuffer& to) {
  return to.width() > 0 && to.height() > 0 && from.width() == 2 * to.width() &&
         from.height() == 2 * to.height();
}

bool halveBgra(const platform::PixelBuffer& from, platform::PixelBuffer& to) {
#if defined(__x86_64__)
  if (!platform::vectorpaths::avx2()) {
    return halveBgraPlain(from, to);
  }
  if (!halvesExactly(from, to)) {
    return false;
  }
  int y = 0;
  for (; y + 2 <= to.height(); y += 2) {
    const uint8_t* const source[4] = {from.row(2 * y), from.row(2 * y + 1), from.row(2 * y + 2),
                                      from.row(2 * y + 3)};
    const int done = halveTwoRowsAvx2(source, to.row(y), to.row(y + 1), to.width());
    halveRowPlain(source[0], source[1], to.row(y), done, to.width());
    halveRowPlain(source[2], source[3], to.row(y + 1), done, to.width());
  }
  if (y < to.height()) {
    const uint8_t* top = from.row(2 * y);
    const uint8_t* bottom = from.row(2 * y + 1);
    const int done = halveRowAvx2(top, bottom, to.row(y), to.width());
    halveRowPlain(top, bottom, to.row(y), done, to.width());
  }
  return true;
#else
  return halveBgraPlain(from, to);
#endif
}

bool halveBgraPlain(const platform::PixelBuffer& from, platform::PixelBuffer& to) {
  if (!halvesExactly(from, to)) {
    return false;
  }
  for (int y = 0; y < to.height(); ++y) {
    halveRowPlain(from.row(2 * y), from.row(2 * y + 1), to.row(y), 0, to.width());
  }
  return true;
}

void halveBgraRow(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int count) {
  int done = 0;
#if defined(__x86_64__)
  if (platform::vectorpaths::avx2()) {
    done = halveRowAvx2(top, bottom, out, count);
  }
#endif
  halveRowPlain(top, bottom, out, done, count);
}

void halveBgraRowPlain(const uint8_t* top, const uint8_t* bottom, uint8_t* out, int count) {
  halveRowPlain(top, bottom, out, 0, count);
}

} // namespace lanternfly
