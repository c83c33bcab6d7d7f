// Texture formats: the 25 engine formats with the pixel layout each is prepared in, and the
// Direct3D format behind each, chosen per device from candidates the adapter supports.
#include "graphics/device/device_local.h"
#include "image/image.h"

namespace {

// What ChooseOne does when no candidate works: kFails returns -1 and ends the whole choice,
// kFallsBack copies the choice of another entry, and kZeroLogged leaves the entry at
// D3DFMT_UNKNOWN, logs it and goes on.
enum Missing : uint8_t { kFails, kFallsBack, kZeroLogged };

struct FormatRow {
  const char* logFormat;      // with the chosen format's name for %s
  // Null in the kFallsBack rows, which return before it would be written.
  const char* missingText;
  Missing missing;
  // Must be lower than the row's own index, since entries are chosen in ascending order and the
  // fallback is read from those already filled.
  int8_t fallbackIndex;       // kFallsBack: the entry whose choice is taken
  D3DFORMAT candidates[4];    // D3DFMT_UNKNOWN ends the list early
};

#define F(x) D3DFMT_##x
// The position is the engine's format index, shared with SelectTextureFormatIndex and
// BuildColorFormats, so rows cannot be moved alone. 0-5 are plain, alpha and alpha-test textures
// in 16 and 32 bits, 6-10 are DXT1-5 and 11-24 are drawable. Candidates stand in order of
// preference.
const FormatRow kRows[25] = {
  {"16bit カラーフォーマットは %s です", "使用できる 16bit カラーフォーマットが見つかりませんでした\n", kFails, 0,
   {F(R5G6B5), F(X1R5G5B5)}},
  {"32bit カラーフォーマットは %s です", nullptr, kFallsBack, 0, {F(X8R8G8B8)}},
  {"アルファ付き 16bit カラーフォーマットは %s です", "使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n",
   kFails, 0, {F(A4R4G4B4), F(A8R8G8B8)}},
  {"アルファ付き 32bit カラーフォーマットは %s です", "使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n",
   kFails, 0, {F(A8R8G8B8), F(A4R4G4B4)}},
  {"アルファテスト用 16bit カラーフォーマットは %s です",
   "使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", kFails, 0,
   {F(A1R5G5B5), F(A8R8G8B8), F(A4R4G4B4)}},
  {"アルファテスト用 32bit カラーフォーマットは %s です",
   "使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", kFails, 0,
   {F(A8R8G8B8), F(A1R5G5B5), F(A4R4G4B4)}},
  {"ＤＸＴ１テクスチャフォーマットは%s", nullptr, kFallsBack, 4, {F(DXT1)}},
  {"ＤＸＴ２テクスチャフォーマットは%s", nullptr, kFallsBack, 3, {F(DXT2)}},
  {"ＤＸＴ３テクスチャフォーマットは%s", nullptr, kFallsBack, 3, {F(DXT3)}},
  {"ＤＸＴ４テクスチャフォーマットは%s", nullptr, kFallsBack, 3, {F(DXT4)}},
  {"ＤＸＴ５テクスチャフォーマットは%s", nullptr, kFallsBack, 3, {F(DXT5)}},
  {"描画用 16bit カラーフォーマットは %s です", "使用できる描画用 16bit カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(R5G6B5), F(X1R5G5B5), F(X8R8G8B8)}},  // the screen's 16-bit format goes first; see below
  {"描画用 32bit カラーフォーマットは %s です", "使用できる描画用 32bit カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(X8R8G8B8), F(R5G6B5), F(X1R5G5B5)}},
  {"描画用アルファ付き 32bit カラーフォーマットは %s です",
   "使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", kZeroLogged, 0, {F(A8R8G8B8), F(A4R4G4B4)}},
  {"描画用ABGR整数16ビット型カラーフォーマットは %s です",
   "使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0, {F(A16B16G16R16)}},
  {"描画用ABGR浮動小数点16ビット型カラーフォーマットは %s です",
   "使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0, {F(A16B16G16R16F)}},
  {"描画用ABGR浮動小数点32ビット型カラーフォーマットは %s です",
   "使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(A32B32G32R32F), F(A16B16G16R16F)}},
  {"描画用１チャンネル整数8ビット型カラーフォーマットは %s です",
   "使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(L8), F(A8L8), F(A8R8G8B8)}},
  {"描画用１チャンネル整数16ビット型カラーフォーマットは %s です",
   "使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(L16), F(G16R16), F(A16B16G16R16)}},
  {"描画用１チャンネル浮動小数点16ビット型カラーフォーマットは %s です",
   "使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(R16F), F(G16R16F), F(A16B16G16R16F), F(A32B32G32R32F)}},
  {"描画用１チャンネル浮動小数点32ビット型カラーフォーマットは %s です",
   "使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(R32F), F(G32R32F), F(A32B32G32R32F), F(A16B16G16R16F)}},
  {"描画用２チャンネル整数8ビット型カラーフォーマットは %s です",
   "使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0, {F(A8L8), F(A8R8G8B8)}},
  {"描画用２チャンネル整数16ビット型カラーフォーマットは %s です",
   "使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(G16R16), F(A16B16G16R16)}},
  {"描画用２チャンネル浮動小数点16ビット型カラーフォーマットは %s です",
   "使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(G16R16F), F(A16B16G16R16F), F(A32B32G32R32F)}},
  {"描画用２チャンネル浮動小数点32ビット型カラーフォーマットは %s です",
   "使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", kZeroLogged, 0,
   {F(G32R32F), F(A32B32G32R32F), F(A16B16G16R16F)}},
};

struct NamedFormat {
  D3DFORMAT format;
  const char* name;
};
// A format added to the candidates needs a name here too, or the log shows an empty one.
const NamedFormat kNames[] = {
  {F(R5G6B5), "D3DFMT_R5G6B5"}, {F(X1R5G5B5), "D3DFMT_X1R5G5B5"}, {F(X8R8G8B8), "D3DFMT_X8R8G8B8"},
  {F(A4R4G4B4), "D3DFMT_A4R4G4B4"}, {F(A8R8G8B8), "D3DFMT_A8R8G8B8"}, {F(A1R5G5B5), "D3DFMT_A1R5G5B5"},
  {F(DXT1), "D3DFMT_DXT1"}, {F(DXT2), "D3DFMT_DXT2"}, {F(DXT3), "D3DFMT_DXT3"}, {F(DXT4), "D3DFMT_DXT4"},
  {F(DXT5), "D3DFMT_DXT5"}, {F(A16B16G16R16), "D3DFMT_A16B16G16R16"}, {F(A16B16G16R16F), "D3DFMT_A16B16G16R16F"},
  {F(A32B32G32R32F), "D3DFMT_A32B32G32R32F"}, {F(L8), "D3DFMT_L8"}, {F(A8L8), "D3DFMT_A8L8"}, {F(L16), "D3DFMT_L16"},
  {F(G16R16), "D3DFMT_G16R16"}, {F(R16F), "D3DFMT_R16F"}, {F(G16R16F), "D3DFMT_G16R16F"}, {F(R32F), "D3DFMT_R32F"},
  {F(G32R32F), "D3DFMT_G32R32F"}, {F(D16), "D3DFMT_D16"}, {F(D24X8), "D3DFMT_D24X8"}, {F(D32), "D3DFMT_D32"},
};
#undef F

// Ends at the count or at the first D3DFMT_UNKNOWN, so a row that fills all four places needs no
// end mark.
D3DFORMAT FirstUsable(const D3DFORMAT* candidates, int32_t count, int32_t renderTarget)
{
  for (int32_t i = 0; i < count && candidates[i] != D3DFMT_UNKNOWN; ++i)
    if (IsTextureFormatUsable(candidates[i], renderTarget)) return candidates[i];
  return D3DFMT_UNKNOWN;
}

int ChooseDepthFormat()
{
  const D3DFORMAT candidates[] = {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32};
  D3DFORMAT& entry = g_device.profile.textureFormats[kDepthFormatIndex];
  // Cleared first, so a choice made for an earlier device cannot remain.
  entry = D3DFMT_UNKNOWN;
  // Takes the first format that passes both checks, so 16 bits win where available: it must exist
  // as a depth surface under the screen format, and also pair with a render target of that format.
  for (D3DFORMAT format : candidates) {
    if (SUCCEEDED(g_deviceCalls.Direct3DCheckDeviceFormat(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL, g_device.profile.screenFormat,
                                                          D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, format)) &&
        SUCCEEDED(g_deviceCalls.Direct3DCheckDepthStencilMatch(g_device.d3d.d3d, 0, D3DDEVTYPE_HAL,
                                                               g_device.profile.screenFormat,
                                                               g_device.profile.screenFormat, format))) {
      entry = format;
      break;
    }
  }
  if (entry == D3DFMT_UNKNOWN) return WriteLog("使用できる Zバッファフォーマットが見つかりませんでした\n");
  WriteLogLine("Ｚバッファのフォーマットは %s です", FormatName(entry));
  return 0;
}

bool IsDxtIndex(int32_t index) { return index >= 6 && index <= 10; }

int ChooseOne(int32_t index)
{
  const FormatRow& row = kRows[index];
  D3DFORMAT candidates[4];
  CopyBytes(candidates, row.candidates, sizeof candidates);
  // Any screen format but R5G6B5, a 32-bit one included, swaps the first two candidates; X8R8G8B8
  // stays third.
  if (index == 11 && g_device.profile.screenFormat != D3DFMT_R5G6B5) {
    candidates[0] = D3DFMT_X1R5G5B5;  // the screen's own 16-bit layout first
    candidates[1] = D3DFMT_R5G6B5;
  }
  D3DFORMAT& entry = g_device.profile.textureFormats[index];
  // Entries from 11 up are drawn to, so they are checked as render targets.
  entry = FirstUsable(candidates, 4, index >= 11);
  if (entry != D3DFMT_UNKNOWN || row.missing == kFallsBack) {
    bool fell = entry == D3DFMT_UNKNOWN;
    // Takes what the other entry really got: without DXT3, entry 8 receives entry 3's choice,
    // which may be A8R8G8B8 or its own second candidate A4R4G4B4.
    if (fell) entry = g_device.profile.textureFormats[row.fallbackIndex];
    // The DXT rows' text ends in a bare %s, so the ending is made here: the format's name, or the
    // words for not usable.
    if (IsDxtIndex(index)) {
      char text[32];
      FormatText(text, sizeof text, fell ? "使えません" : "%s です", FormatName(entry));
      WriteLogLine(row.logFormat, text);
    } else {
      WriteLogLine(row.logFormat, FormatName(entry));
    }
    return 0;
  }
  WriteLog(row.missingText);
  return row.missing == kFails ? -1 : 0;
}

// Fills the layouts pixels are prepared in, which do not depend on the device's choice: entry 2
// stays a 16-bit layout even where the device took A8R8G8B8 for it.
void BuildColorFormats()
{
  struct Layout {
    uint8_t bits;
    uint32_t r, g, b, a;
    uint8_t channels, channelBits, floatFlag;
  };
  const Layout rgb565 = {16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0};
  const Layout xrgb = {32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0};
  const Layout argb = {32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0};
  // In the order of kRows. From 14 on the masks are zero and the channels describe the pixel
  // instead: 4 channels of 16 bits make 64.
  const Layout layouts[25] = {
    rgb565, xrgb, {16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0}, argb, {16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    argb, argb, argb, argb, argb, argb, rgb565, xrgb, argb,
    {64, 0, 0, 0, 0, 4, 16, 0}, {64, 0, 0, 0, 0, 4, 16, 1}, {128, 0, 0, 0, 0, 4, 32, 1},
    {8, 0, 0, 0, 0, 1, 8, 0}, {16, 0, 0, 0, 0, 1, 16, 0}, {16, 0, 0, 0, 0, 1, 16, 1}, {32, 0, 0, 0, 0, 1, 32, 1},
    {16, 0, 0, 0, 0, 2, 8, 0}, {32, 0, 0, 0, 0, 2, 16, 0}, {32, 0, 0, 0, 0, 2, 16, 1}, {64, 0, 0, 0, 0, 2, 32, 1},
  };
  for (int i = 0; i < 25; ++i) {
    const Layout& l = layouts[i];
    InitColorFormat(&g_device.formats[i], l.bits, l.r, l.g, l.b, l.a, l.channels, l.channelBits, l.floatFlag);
  }
  // The DXT entries start as ARGB and get their kind and depth here. A 4 x 4 block takes 8 bytes
  // in DXT1 and 16 in the others, hence 4 and 8 bits per pixel.
  for (int i = 6; i <= 10; ++i) {
    g_device.formats[i].kind = (uint8_t)(ColorKindDxt1 + (i - 6));
    g_device.formats[i].colorDepth = i == 6 ? 4 : 8;
  }
  g_device.formatsBuilt = 1;
}

// Serves one or two channels, going by the bits per channel or, when that is 0, by the colour
// bits. One float channel with 32 colour bits gives 20.
int32_t SelectChannelFormat(const GraphicImageDesc* d)
{
  int32_t bits = d->channelBits;
  if (d->channelCount == 1) {
    if (!bits) bits = d->colorBits;
    if (d->floatChannels) return bits < 32 ? 19 : 20;
    return bits < 16 ? 17 : 18;
  }
  // Two channels judged by the colour bits compare against twice the per-channel limit.
  int32_t limitScale = d->channelBits ? 1 : 2;
  if (!bits) bits = d->colorBits;
  if (d->floatChannels) return bits < 32 * limitScale ? 23 : 24;
  return bits < 16 * limitScale ? 21 : 22;
}

}  // namespace

const char* FormatName(D3DFORMAT format)
{
  for (const NamedFormat& entry : kNames)
    if (entry.format == format) return entry.name;
  // Empty rather than null, so the result can go straight into a %s.
  return "";
}

int ChooseTextureFormats()
{
  if (ChooseDepthFormat() < 0) return -1;
  // Ascending order is required, as the fallbacks read lower entries. The first failure stops here
  // and leaves the later entries as they were.
  for (int32_t index = 0; index < 25; ++index)
    if (ChooseOne(index) < 0) return -1;
  D3DFORMAT* table = g_device.profile.textureFormats;
  bool screen32 = g_device.profile.screenFormat == D3DFMT_X8R8G8B8;
  // Two extra entries repeat earlier choices by screen depth; only X8R8G8B8 counts as 32-bit, and
  // other screen formats take the 16-bit ones.
  table[25] = screen32 ? table[12] : table[11];
  table[26] = screen32 ? table[5] : table[4];
  return 0;
}

// The first matching test wins: DXT kind, channel count, float, wide channels, drawable, alpha,
// alpha test. A drawable image with alpha 1 is 13 even at 16 colour bits.
int SelectTextureFormatIndex(const GraphicImageDesc* d)
{
  if (d->dxtKind >= 1 && d->dxtKind <= 5) return 5 + d->dxtKind;
  if (d->channelCount == 1 || d->channelCount == 2) return SelectChannelFormat(d);
  // Anything but 16, 0 included, is treated as 32-bit below.
  bool is16 = d->colorBits == 16;
  if (d->floatChannels) {
    // Bits per channel decide when given; otherwise the colour bits do, so 128 gives 16 and 64
    // gives 15.
    if (d->channelBits) return d->channelBits < 32 ? 15 : 16;
    return d->colorBits >= 128 ? 16 : 15;
  }
  if (d->channelBits > 8) return 14;
  if (d->drawable) return (d->alpha == 1 || d->alphaTest == 1) ? 13 : (is16 ? 11 : 12);
  if (d->alpha) return is16 ? 2 : 3;
  if (d->alphaTest) return is16 ? 4 : 5;
  return is16 ? 0 : 1;
}

// Builds the table on first use. The pointer leads into g_device, so the caller does not free it.
const ColorFormat* TextureFormatColorData(int32_t index)
{
  if (index < 0 || index > 24) return nullptr;
  if (!g_device.formatsBuilt) BuildColorFormats();
  return &g_device.formats[index];
}

// The zeroed description rules out DXT, channel and float formats, leaving 0-5 and 11-13, so the
// result is not null. Alpha test alone with bits32 0 gives index 4, the layout with one alpha bit.
const ColorFormat* PickTextureFormat(int32_t alpha, int32_t alphaTest, int32_t bits32, int32_t drawable)
{
  GraphicImageDesc desc = {};
  desc.alpha = alpha;
  desc.alphaTest = alphaTest;
  desc.colorBits = bits32 ? 32 : 16;
  desc.drawable = drawable;
  return TextureFormatColorData(SelectTextureFormatIndex(&desc));
}
