// The engine's own text and number routines: character sets that keep double-byte text
// whole, string and byte helpers, bounded formatting, fixed truncation and 128-bit math.
#include "core/core_local.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The two values are independent: setting one leaves the other alone. charSet steers FindChar and
// UpperStr, while codePage is just kept for GetCodePage. Both start at 0; ChooseCharSet reads a
// charSet of 0 as not chosen yet, and IsLeadByte treats it as Shift-JIS.
struct CharSetState {
  int32_t charSet;
  int32_t codePage;
};
CharSetState s_charSet;

}  // namespace

int SetCharSet(int32_t set) { s_charSet.charSet = set; return 0; }
int32_t GetCharSet() { return s_charSet.charSet; }
int SetCodePage(int32_t page) { s_charSet.codePage = page; return 0; }
int32_t GetCodePage() { return s_charSet.codePage; }

// Hangul, Big5 and GB2312 take every high byte as a lead byte; everything else follows Shift-JIS.
int IsLeadByte(uint8_t byte, int32_t set)
{
  if (set >= 2 && set <= 4) return byte >= 0x80 ? 1 : 0;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC) ? 1 : 0;
}

int ClassifyDoubleByte(const char* text, int32_t index, int32_t set)
{
  // Pairs can be told apart only from the start of the text. With set 2 and the bytes 0xB0 0xA1,
  // index 1 gives 2, a trail byte, although 0xA1 alone would pass the lead test. Single bytes give
  // 0, lead bytes 1, and an index at or past the end -1.
  for (int32_t i = 0;; ++i) {
    if (text[i] == 0) return -1;
    bool lead = IsLeadByte((uint8_t)text[i], set);
    if (i == index) return lead ? 1 : 0;
    if (lead) {
      if (text[++i] == 0) return -1;
      if (i == index) return 2;
    }
  }
}

int MultiByteToWide(int32_t codePage, const char* text, wchar_t* buffer, int32_t length)
{
  // A length of -1 makes Windows convert the terminator too and count it in the result. With a
  // buffer length of 0 nothing is written and the needed size is returned.
  return MultiByteToWideChar((UINT)codePage, 0, text, -1, buffer, length);
}

int WideToMultiByte(int32_t codePage, const wchar_t* text, char* buffer, int32_t length)
{
  return WideCharToMultiByte((UINT)codePage, 0, text, -1, buffer, length, nullptr, nullptr);
}

char* CopyStr(char* dst, const char* src) { return strcpy(dst, src); }

char* CopyStrN(char* dst, const char* src, int32_t n)
{
  int32_t i = 0;
  // At most n bytes are copied and then a terminator is added, so dst needs room for n + 1. An n
  // of 0 or less gives an empty string.
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

char* AppendStr(char* dst, const char* src) { return strcat(dst, src); }
int StrLength(const char* text) { return (int)strlen(text); }
int StrDiffers(const char* a, const char* b) { return strcmp(a, b) != 0 ? 1 : 0; }
// This compares raw bytes and does not stop at a terminator, so both sides need n readable bytes.
// An n of 0 or less counts as equal.
int StrDiffersN(const char* a, const char* b, int32_t n) { return n > 0 && memcmp(a, b, (size_t)n) != 0 ? 1 : 0; }

const char* FindStr(const char* text, const char* pattern)
{
  // An empty text finds nothing, even for an empty pattern, where strstr would return the text
  // itself.
  if (!*text) return nullptr;
  return strstr(text, pattern);
}

const char* FindChar(const char* text, int c)
{
  for (const char* p = text; *p; ++p) {
    // Trail bytes are skipped so that they cannot match by value: in Shift-JIS a backslash, 0x5C,
    // is not found inside the pair 0x83 0x5C.
    if (IsLeadByte((uint8_t)*p, s_charSet.charSet)) {
      if (!*++p) return nullptr;
      continue;
    }
    if ((uint8_t)*p == (uint8_t)c) return p;
  }
  return nullptr;
}

char* UpperStr(char* text)
{
  char* p = text;
  while (*p) {
    if (IsLeadByte((uint8_t)*p, s_charSet.charSet)) {
      // A lead byte with no partner ends the text, so p + 1 is the terminator. Both exits thus
      // return the end of the string, not its start.
      if (!p[1]) return p + 1;
      p += 2;
      continue;
    }
    if (*p >= 'a' && *p <= 'z') *p = (char)(*p - 'a' + 'A');
    ++p;
  }
  return p;
}

// Always terminated; a text longer than the buffer is cut.
int FormatTextV(char* buffer, size_t size, const char* format, va_list args)
{
  if (size == 0) return 0;
  int result = vsnprintf(buffer, size, format, args);
  buffer[size - 1] = 0;
  return result;
}

int FormatText(char* buffer, size_t size, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  // The length from FormatTextV is dropped: callers get 0 whether or not the text was cut.
  FormatTextV(buffer, size, format, args);
  va_end(args);
  return 0;
}

// The magnitude is taken as unsigned, so the most negative value converts too.
char* IntToText(int32_t value, char* buffer, int32_t radix)
{
  // The caller's buffer needs up to 34 bytes: a sign, 32 binary digits and the terminator. An
  // unsupported radix gives an empty string.
  char* out = buffer;
  if (radix < 2 || radix > 36) {
    *out = 0;
    return buffer;
  }
  uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
  if (value < 0) *out++ = '-';
  char digits[33];
  int count = 0;
  // Digits come out lowest first and are then copied in reverse. For -255 in radix 16 the
  // magnitude 255 yields f and f, giving "-ff". The loop runs at least once, so 0 becomes "0".
  do {
    uint32_t digit = magnitude % (uint32_t)radix;
    digits[count++] = (char)(digit < 10 ? '0' + digit : 'a' + digit - 10);
    magnitude /= (uint32_t)radix;
  } while (magnitude);
  while (count) *out++ = digits[--count];
  *out = 0;
  return buffer;
}

int32_t FillBytes(void* dst, int32_t byte, size_t n)
{
  if (n == 0) return 0;
  memset(dst, byte, n);
  return byte;
}

int32_t FillInts(void* dst, int32_t value, size_t n)
{
  // Here n counts 32-bit values, whereas in FillBytes it counts bytes.
  if (n == 0) return 0;
  int32_t* words = (int32_t*)dst;
  for (size_t i = 0; i < n; ++i) words[i] = value;
  return value;
}

// memmove allows the two ranges to overlap, so this copy has the same guarantee as MoveBytes.
size_t CopyBytes(void* dst, const void* src, size_t n) { memmove(dst, src, n); return n; }
size_t MoveBytes(void* dst, const void* src, size_t n) { memmove(dst, src, n); return n; }
int BytesDiffer(const void* a, const void* b, size_t n) { return n && memcmp(a, b, n) != 0 ? 1 : 0; }

void SinCosF(float angle, float* sine, float* cosine)
{
  *sine = sinf(angle);
  *cosine = cosf(angle);
}

float PowF(float x, float y) { return powf(x, y); }
float Atan2F(float y, float x) { return atan2f(y, x); }
float ExpF(float x) { return expf(x); }
float SqrtF(float x) { return sqrtf(x); }
float AbsF(float x) { return std::isnan(x) ? x : fabsf(x); }
double Log10D(double x) { return log10(x); }
int32_t AbsInt(int32_t v) { return v < 0 ? -v : v; }
// C conversions truncate toward zero whatever the current rounding mode.
int32_t TruncFloat(float f) { return (int32_t)f; }
// For example -2.7 becomes -2. The truncated value must fit in int32_t, as C++ leaves the result
// undefined otherwise.
int32_t TruncDouble(double d) { return (int32_t)d; }
void TruncFloat4(const float in[4], int32_t out[4]) { for (int i = 0; i < 4; ++i) out[i] = (int32_t)in[i]; }
void TruncDouble4(const double in[4], int32_t out[4]) { for (int i = 0; i < 4; ++i) out[i] = (int32_t)in[i]; }

// Schoolbook product of the 32-bit halves.
void Mul64To128(uint64_t a, uint64_t b, uint32_t product[4])
{
  uint64_t aLow = (uint32_t)a, aHigh = a >> 32, bLow = (uint32_t)b, bHigh = b >> 32;
  uint64_t low = aLow * bLow;
  // No sum here can overflow: the largest product of two halves plus a 32-bit carry is 2^64 -
  // 2^32. For a = 2^32 + 2 and b = 2^32 + 3, low is 6, mid1 is 3, mid2 is 5 and high is 1, so
  // product holds 6, 5, 1, 0.
  uint64_t mid1 = aHigh * bLow + (low >> 32);
  uint64_t mid2 = aLow * bHigh + (uint32_t)mid1;
  uint64_t high = aHigh * bHigh + (mid1 >> 32) + (mid2 >> 32);
  product[0] = (uint32_t)low;
  product[1] = (uint32_t)mid2;
  product[2] = (uint32_t)high;
  product[3] = (uint32_t)(high >> 32);
}

// Bit-by-bit long division; exact for every dividend (no shifted divisor can overflow).
void Div128By64(const uint32_t dividend[4], uint64_t divisor, uint64_t* quotient)
{
  // A zero divisor gives a quotient of 0 instead of a processor fault.
  if (divisor == 0) {
    *quotient = 0;
    return;
  }
  uint64_t high = ((uint64_t)dividend[3] << 32) | dividend[2];
  uint64_t low = ((uint64_t)dividend[1] << 32) | dividend[0];
  uint64_t remainder = 0, result = 0;
  for (int bit = 127; bit >= 0; --bit) {
    uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1 : (low >> bit) & 1;
    // The remainder is below the divisor before the shift, but doubling it can need a 65th bit.
    // That bit is saved here; when it is set the divisor surely fits, and the unsigned subtraction
    // wraps to the correct remainder.
    bool carry = remainder >> 63;
    remainder = (remainder << 1) | next;
    result <<= 1;
    if (carry || remainder >= divisor) {
      remainder -= divisor;
      result |= 1;
    }
  }
  *quotient = result;
}
