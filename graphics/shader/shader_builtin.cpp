// The built-in shaders: the blocks made at build time from graphics/shader/shaders are expanded once
// per process; each device then gets the basic pixel shaders of the blend path, the two model
// codes that show the device takes our model shaders, the vertex declarations of the 3D paths
// and the colour-to-full-brightness volume. Any failure leaves the stage programmes drawing.
#include "graphics/shader/shader_local.h"
#include <cstring>
#include <initializer_list>

namespace {

// Expands the packed shader blocks into g_shaders.images, opens archives over three of them and
// indexes the fourth as a table of 256 codes, then creates the device objects by file name.
// CreateBasicShaders builds the archives on demand and settles g_shaders.available; declarations
// and the brightness volume are made separately and do not affect it. The expanded blocks outlive
// a device, so a rebuild only recreates the device objects. RgbaMix pointers lead straight into
// their image, so they last only until ReleaseShaderArchives.
enum { kBasicImage, kFilterImage, kModelImage, kRgbaMixImage };
enum { kRgbaMixEntries = 256, kRgbaMixHeader = 512 };

// Decodes one block into a fresh buffer; null when damaged or out of memory.
uint8_t* ExpandBlock(const uint8_t* block, uint32_t blockSize, int32_t* size)
{
  // The first pass has no output buffer and only yields the decoded size; the second must yield
  // the same number or the block is rejected. A block that decodes to nothing also counts as a
  // failure.
  int32_t decoded = DecodeLzBlockBounded(block, blockSize, nullptr, 0);
  if (decoded <= 0) return nullptr;
  auto* out = (uint8_t*)MemAlloc(decoded, __FILE__, __LINE__);
  if (out && DecodeLzBlockBounded(block, blockSize, out, (size_t)decoded) == decoded) {
    *size = decoded;
    return out;
  }
  MemFree(out);
  return nullptr;
}

// The image stays in g_shaders.images even when the archive cannot be opened; BuildShaderArchives
// then frees it through ReleaseShaderArchives.
ArchiveContext* ExpandArchive(int32_t index, const uint8_t* block, uint32_t blockSize)
{
  int32_t size = 0;
  g_shaders.images[index] = ExpandBlock(block, blockSize, &size);
  return g_shaders.images[index] ? OpenMemoryArchive(g_shaders.images[index], size) : nullptr;
}

// 256 16-bit sizes, then the codes back to back; every code must lie inside the block.
bool ReadRgbaMixTable()
{
  int32_t size = 0;
  uint8_t* table = g_shaders.images[kRgbaMixImage] = ExpandBlock(kRgbaMixShaderBlock, kRgbaMixShaderBlockSize, &size);
  if (!table || size < kRgbaMixHeader) return false;
  int64_t at = kRgbaMixHeader;
  for (int32_t i = 0; i < kRgbaMixEntries; ++i) {
    // Sizes are stored low byte first: bytes 0x34, 0x01 give 0x0134 = 308.
    uint16_t codeSize = (uint16_t)(table[2 * i] | table[2 * i + 1] << 8);
    // Checked before the entry is stored; a code ending exactly at the end of the block is
    // accepted.
    if (at + codeSize > size) return false;
    g_shaders.rgbaMixSize[i] = codeSize;
    // An empty entry becomes null, which GetRgbaMixShaderCode reports as -1. With sizes 100, 0, 60
    // the codes start at 512, nowhere and 612.
    g_shaders.rgbaMixCode[i] = codeSize ? table + at : nullptr;
    at += codeSize;
  }
  return true;
}

// Takes the pointer by reference and clears it, so releasing the same field again does nothing.
template <typename T>
void Release(T*& object)
{
  if (object) g_deviceCalls.ReleaseComObject(object);
  object = nullptr;
}

int CreatePixelShaderFrom(ArchiveContext* archive, const char* name, IDirect3DPixelShader9** out)
{
  const uint8_t* code = nullptr;
  int32_t size = 0;
  // A shader code needs at least one 32-bit word, so anything shorter than 4 bytes is refused
  // before the device sees it.
  if (!archive || FindMemoryArchiveFile(archive, name, &code, &size) < 0 || size < 4) return -1;
  return SUCCEEDED(CreatePixelShaderAsync((const DWORD*)code, out, nullptr)) && *out ? 0 : -1;
}

// The return value of WriteLog doubles as the error result: it is negative, which is what
// CreateBasicShaders tests for.
int CreateModelShaders()
{
  const uint8_t* code = nullptr;
  int32_t size = 0;
  if (FindMemoryArchiveFile(g_shaders.model, "vs_32774.vso", &code, &size) < 0 ||
      FAILED(CreateVertexShaderAsync((const DWORD*)code, &g_shaders.modelVertex, nullptr)) || !g_shaders.modelVertex)
    return WriteLog("頂点シェーダーオブジェクトの作成に失敗しました\n");
  if (CreatePixelShaderFrom(g_shaders.model, "ps_2454.pso", &g_shaders.modelPixel) < 0)
    return WriteLog("ピクセルシェーダーオブジェクトの作成に失敗しました\n");
  return 0;
}

// Untextured by kind, then textured (variant outermost, then kind, ignore colour, ignore
// texture alpha), then the mask shader; the first failure ends the set.
int CreateBlendShaders()
{
  char name[64];
  for (int32_t k = 0; k < 4; ++k) {
    wsprintfA(name, "ps_nonetex_type%d.pso", (int)k);
    if (CreatePixelShaderFrom(g_shaders.basic, name, &g_shaders.untextured[k]) < 0)
      return WriteLog("基本シェーダーオブジェクトの作成に失敗しました\n");
  }
  for (int32_t slot = 0; slot < kTexturedShaderCount; ++slot) {
    // The slot number packs the four choices as bits: slot 45 = 2 * 16 + 3 * 4 + 0 * 2 + 1 loads
    // ps_blend2_type3_igcolor0_igtalpha1.pso. This must stay in step with the layout of
    // g_shaders.textured.
    wsprintfA(name, "ps_blend%d_type%d_igcolor%d_igtalpha%d.pso", (int)(slot >> 4), (int)((slot >> 2) & 3),
              (int)((slot >> 1) & 1), (int)(slot & 1));
    if (CreatePixelShaderFrom(g_shaders.basic, name, &g_shaders.textured[slot]) < 0)
      return WriteLog("基本シェーダーオブジェクトの作成に失敗しました\n");
  }
  if (CreatePixelShaderFrom(g_shaders.basic, "ps_mask_blend.pso", &g_shaders.mask) < 0)
    return WriteLog("マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
  return 0;
}

// The six element sets before the texture coordinates: i adds tangent and binormal, b the
// blend indices and weights of one or two bones.
struct ElementSpec {
  BYTE type, usage, usageIndex;
};
constexpr BYTE kF2 = D3DDECLTYPE_FLOAT2, kF3 = D3DDECLTYPE_FLOAT3, kF4 = D3DDECLTYPE_FLOAT4,
               kC = D3DDECLTYPE_D3DCOLOR, kU4 = D3DDECLTYPE_UBYTE4;

// Types other than the three float ones count as 4 bytes, which fits D3DCOLOR and UBYTE4. A new
// element type of another size must be added here, or the offsets after it go wrong.
int32_t ElementBytes(BYTE type) { return type == kF2 ? 8 : type == kF3 ? 12 : type == kF4 ? 16 : 4; }

// The order of the elements fixes the vertex layout, as CreateDeclaration derives offsets from it.
// With i = 1 and b = 1: position 0, indices 12, weights 16, tangent 32, binormal 44, normal 56,
// colours 68 and 72, so texture coordinates start at 76.
void BaseElements(int32_t i, int32_t b, ElementSpec* out, int32_t* count)
{
  int32_t n = 0;
  out[n++] = {kF3, D3DDECLUSAGE_POSITION, 0};
  for (int32_t bone = 0; bone < b; ++bone) out[n++] = {kU4, D3DDECLUSAGE_BLENDINDICES, (BYTE)bone};
  for (int32_t bone = 0; bone < b; ++bone) out[n++] = {kF4, D3DDECLUSAGE_BLENDWEIGHT, (BYTE)bone};
  if (i) out[n++] = {kF3, D3DDECLUSAGE_TANGENT, 0}, out[n++] = {kF3, D3DDECLUSAGE_BINORMAL, 0};
  out[n++] = {kF3, D3DDECLUSAGE_NORMAL, 0};
  out[n++] = {kC, D3DDECLUSAGE_COLOR, 0};
  out[n++] = {kC, D3DDECLUSAGE_COLOR, 1};
  *count = n;
}

int CreateDeclaration(const ElementSpec* specs, int32_t count, IDirect3DVertexDeclaration9** out)
{
  // Must hold the elements plus the end marker. The largest set here has 10 base elements and 8
  // coordinate sets, 19 entries with the marker.
  D3DVERTEXELEMENT9 elements[24];
  WORD offset = 0;
  for (int32_t n = 0; n < count; ++n) {
    elements[n] = {0, offset, specs[n].type, D3DDECLMETHOD_DEFAULT, specs[n].usage, specs[n].usageIndex};
    offset = (WORD)(offset + ElementBytes(specs[n].type));
  }
  elements[count] = D3DDECL_END();
  return SUCCEEDED(g_deviceCalls.DeviceCreateVertexDeclaration(g_device.d3d.device, elements, out)) ? 0 : -1;
}

// Black and the greys become white; else the largest channel goes to 255 and the others keep
// their distances in proportion (integer arithmetic truncating, as the filters expect).
void MaxBrightness(int32_t r, int32_t g, int32_t b, uint8_t* out)
{
  int32_t outR, outG, outB;
  RgbToMaxBrightness(r, g, b, &outR, &outG, &outB);
  // X8R8G8B8 lies in memory as blue, green, red, unused.
  out[0] = (uint8_t)outB, out[1] = (uint8_t)outG, out[2] = (uint8_t)outR, out[3] = 255;
}

void FillMaxBrightnessVolume(const D3DLOCKED_BOX& box)
{
  for (int32_t z = 0; z < 128; ++z)
    for (int32_t y = 0; y < 128; ++y) {
      // Rows and slices may be padded, so addresses come from the pitches the lock returned, not
      // from 128 * 4.
      uint8_t* row = (uint8_t*)box.pBits + z * box.SlicePitch + y * box.RowPitch;
      for (int32_t x = 0; x < 128; ++x) {
        // x, y and z are red, green and blue in steps of 2, so the last index, 127, stands for
        // 254. Colours below 16 in all three channels are written as white; computed, an almost
        // black (0, 0, 2) would become full blue.
        if (x < 8 && y < 8 && z < 8) FillInts(row + 4 * x, (int32_t)0xFFFFFFFF, 1);
        else MaxBrightness(2 * x, 2 * y, 2 * z, row + 4 * x);
      }
    }
}

}  // namespace

// Channels are capped at 255 but not raised to 0, so callers must pass non-negative values.
// Example: 200, 100, 50 gives d = 150 * 255 / 200 = 191, so the lowest becomes 64; the middle is
// 255 - 191 * (255 - 85) / 255 = 128, and the result is 255, 128, 64.
void RgbToMaxBrightness(int32_t red, int32_t green, int32_t blue, int32_t* outRed, int32_t* outGreen, int32_t* outBlue)
{
  int32_t c[3] = {red > 255 ? 255 : red, green > 255 ? 255 : green, blue > 255 ? 255 : blue};
  int32_t* out[3] = {outRed, outGreen, outBlue};
  int32_t hi = 0, lo = 0;
  for (int32_t i = 1; i < 3; ++i) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // Leaving here also keeps both divisions below from dividing by zero, since past this point max
  // > min.
  if (c[hi] == c[lo]) {  // black and every grey
    *outRed = *outGreen = *outBlue = 255;
    return;
  }
  // The indices 0, 1 and 2 add up to 3, and hi and lo differ here, so this is the remaining
  // channel.
  int32_t mid = 3 - hi - lo;
  int32_t max = c[hi], min = c[lo];
  int32_t d = (max - min) * 255 / max;
  *out[hi] = 255;
  *out[lo] = 255 - d;
  *out[mid] = 255 - d * (255 - (c[mid] - min) * 255 / (max - min)) / 255;
}

// The code returned still belongs to g_shaders and must not be freed by the caller. On -1 the
// outputs are left untouched.
int GetRgbaMixShaderCode(int32_t index, const void** code, int32_t* size)
{
  if (index < 0 || index >= kRgbaMixEntries || !g_shaders.rgbaMixCode[index]) return -1;
  *code = g_shaders.rgbaMixCode[index];
  *size = g_shaders.rgbaMixSize[index];
  return 0;
}

int BuildShaderArchives()
{
  // The basic archive serves as the built mark. That works because a failed build clears all of
  // them again, so a later call starts over.
  if (g_shaders.basic) return 1;
  g_shaders.basic = ExpandArchive(kBasicImage, kBasicShaderBlock, kBasicShaderBlockSize);
  g_shaders.filter = ExpandArchive(kFilterImage, kFilterShaderBlock, kFilterShaderBlockSize);
  g_shaders.model = ExpandArchive(kModelImage, kModelShaderBlock, kModelShaderBlockSize);
  if (g_shaders.basic && g_shaders.filter && g_shaders.model && ReadRgbaMixTable()) return 1;
  ReleaseShaderArchives();
  return 0;
}

int ReleaseShaderArchives()
{
  for (ArchiveContext** archive : {&g_shaders.basic, &g_shaders.filter, &g_shaders.model}) {
    // Archives are closed before the images they were opened on are freed.
    CloseMemoryArchive(*archive);
    *archive = nullptr;
  }
  for (uint8_t*& image : g_shaders.images) {
    MemFree(image);
    image = nullptr;
  }
  // These pointers lead into the image just freed, so they must go with it.
  memset(g_shaders.rgbaMixCode, 0, sizeof g_shaders.rgbaMixCode);
  memset(g_shaders.rgbaMixSize, 0, sizeof g_shaders.rgbaMixSize);
  return 1;
}

// Unbinds what the device has bound, so no released shader stays selected.
void UnbindDeviceShaders()
{
  // Release also runs when a start failed, and there may be no device then.
  if (!g_device.d3d.device) return;
  g_deviceCalls.DeviceSetVertexShader(g_device.d3d.device, nullptr);
  g_deviceCalls.DeviceSetPixelShader(g_device.d3d.device, nullptr);
  // The cache is cleared with the device, or it would go on naming objects that the callers
  // release next.
  g_device.cache.vertexShader = nullptr;
  g_device.cache.pixelShader = nullptr;
  g_device.cache.pixelShaderByBlend = 0;
  g_device.cache.vertexDeclaration = nullptr;
  g_device.cache.fvf = 0;
}

int ReleaseBasicShaders()
{
  UnbindDeviceShaders();
  for (IDirect3DPixelShader9*& shader : g_shaders.untextured) Release(shader);
  for (IDirect3DPixelShader9*& shader : g_shaders.textured) Release(shader);
  Release(g_shaders.mask);
  Release(g_shaders.modelVertex);
  Release(g_shaders.modelPixel);
  return 0;
}

// Returns 0 even when shaders cannot be used; the outcome is in g_shaders.available. Objects made
// before a failure stay in g_shaders until the next ReleaseBasicShaders.
int CreateBasicShaders()
{
  ReleaseBasicShaders();
  g_shaders.available = 0;
  if (g_device.profile.vertexShadersUsable && g_device.profile.pixelShadersUsable) {
    g_shaders.available = 1;
    // WriteLog returns -1, so adding 1 stores 0.
    if (!BuildShaderArchives()) g_shaders.available = WriteLog("シェーダーコードを展開するメモリ領域の確保に失敗しました\n") + 1;
    else if (CreateModelShaders() < 0 || CreateBlendShaders() < 0) g_shaders.available = 0;
  }
  WriteLog(g_shaders.available ? "プログラマブルシェーダーを使用します\n" : "プログラマブルシェーダーを使用しません\n");
  WriteBasicShaderConstants();
  return 0;
}

int ReleaseVertexDeclarations()
{
  UnbindDeviceShaders();
  for (IDirect3DVertexDeclaration9*& declaration : g_shaders.declarations) Release(declaration);
  return 0;
}

// The six sets with 0-8 coordinate sets each, then the two of the filter passes.
int CreateVertexDeclarations()
{
  ReleaseVertexDeclarations();
  if (!g_device.d3d.device) return 0;
  ElementSpec specs[24];
  int32_t n = 0, slot = 0;
  // The slot is 27 * i + 9 * b + coords: i = 1, b = 2 and 3 coordinate sets give 48. These loops
  // fill slots 0-53 and the filter declarations take 54 and 55, which makes
  // kVertexDeclarationCount.
  for (int32_t i = 0; i < 2; ++i)
    for (int32_t b = 0; b < 3; ++b)
      for (int32_t coords = 0; coords <= 8; ++coords) {
        BaseElements(i, b, specs, &n);
        for (int32_t k = 0; k < coords; ++k) specs[n++] = {kF4, D3DDECLUSAGE_TEXCOORD, (BYTE)k};
        // The slot advances even if creation fails, so the later declarations keep their places.
        CreateDeclaration(specs, n, &g_shaders.declarations[slot++]);
      }
  // Unlike the sets above, the filter vertices carry two-component texture coordinates; this
  // layout is 48 bytes, the tangent one 88.
  static const ElementSpec kFilterPlain[] = {{kF3, D3DDECLUSAGE_POSITION, 0}, {kF3, D3DDECLUSAGE_NORMAL, 0},
    {kC, D3DDECLUSAGE_COLOR, 0}, {kC, D3DDECLUSAGE_COLOR, 1}, {kF2, D3DDECLUSAGE_TEXCOORD, 0},
    {kF2, D3DDECLUSAGE_TEXCOORD, 1}};
  static const ElementSpec kFilterTangent[] = {{kF3, D3DDECLUSAGE_POSITION, 0}, {kF4, D3DDECLUSAGE_POSITION, 1},
    {kF3, D3DDECLUSAGE_NORMAL, 0}, {kF3, D3DDECLUSAGE_TANGENT, 0}, {kF3, D3DDECLUSAGE_BINORMAL, 0},
    {kC, D3DDECLUSAGE_COLOR, 0}, {kC, D3DDECLUSAGE_COLOR, 1}, {kF2, D3DDECLUSAGE_TEXCOORD, 0},
    {kF2, D3DDECLUSAGE_TEXCOORD, 1}};
  CreateDeclaration(kFilterPlain, 6, &g_shaders.declarations[slot++]);
  CreateDeclaration(kFilterTangent, 9, &g_shaders.declarations[slot]);
  return 0;
}

// A texture in the default pool cannot be locked here, so the texels are written to a system
// memory copy of the same size and format and transferred with UpdateTexture.
int CreateMaxBrightnessVolumeTexture()
{
  if (!g_device.d3d.device) return -1;
  Release(g_shaders.maxBrightness);
  IDirect3DVolumeTexture9* staging = nullptr;
  if (FAILED(g_deviceCalls.DeviceCreateVolumeTexture(g_device.d3d.device, 128, 128, 128, 1, 0, D3DFMT_X8R8G8B8,
                                                      D3DPOOL_DEFAULT, &g_shaders.maxBrightness, nullptr)))
    return g_shaders.maxBrightness = nullptr,
           WriteLog("RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
  int result = 0;
  D3DLOCKED_BOX box = {};
  if (FAILED(g_deviceCalls.DeviceCreateVolumeTexture(g_device.d3d.device, 128, 128, 128, 1, 0, D3DFMT_X8R8G8B8,
                                                      D3DPOOL_SYSTEMMEM, &staging, nullptr))) {
    staging = nullptr;
    result = WriteLog("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n");
  } else if (FAILED(g_deviceCalls.VolumeTextureLockBox(staging, 0, &box, nullptr, 0))) {
    result = WriteLog("RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n");
  } else {
    FillMaxBrightnessVolume(box);
    g_deviceCalls.VolumeTextureUnlockBox(staging, 0);
    g_deviceCalls.DeviceUpdateTexture(g_device.d3d.device, staging, g_shaders.maxBrightness);
  }
  Release(staging);
  // Without the transfer the texture has no defined contents, so it is dropped and the field is
  // null after a failure.
  if (result < 0) Release(g_shaders.maxBrightness);
  return result;
}

// The results of the three steps are ignored, so a shader failure does not make
// StartDeviceWithShaders fail.
int SetUpDeviceShaders()
{
  CreateBasicShaders();
  CreateVertexDeclarations();
  CreateMaxBrightnessVolumeTexture();
  return 0;
}

// Must run while the device still exists, as StopDeviceWithShaders does. The expanded archives are
// kept for the next device; ShutdownGraphics frees them separately.
int ReleaseDeviceShaders()
{
  ReleaseBasicShaders();
  ReleaseVertexDeclarations();
  Release(g_shaders.maxBrightness);
  g_shaders.available = 0;
  return 0;
}
