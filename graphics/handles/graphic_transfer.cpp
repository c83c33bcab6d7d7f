// Putting pixels into graphics: the textures of an image, and copies of a pixel image into
// them (colour conversion, colour key to alpha, edge padding), through system-memory staging
// textures where the textures are not managed; memory images get the pixels directly.
#include "graphics/handles/handles_local.h"
#include <algorithm>
#include "image/image.h"
#include "softrender/softrender.h"

namespace {

// At most sixteen staging textures of one size, level count and format exist at once. A transfer
// that needs a seventeenth waits up to kStagingWaitMs for one to come back.
enum { kMemoryTextureSlots = 2048, kSameKindLimit = 16, kStagingWaitMs = 5000 };

// One cached staging texture. An entry in use may have a null texture: after a device loss the
// size and format stay here so that the texture can be made again.
struct MemoryTexture {
  // inUse marks the slot as filled, taken marks it as held by a running transfer. An entry with
  // inUse set and taken clear is idle, ready to be lent again or evicted.
  uint8_t inUse, taken;
  uint16_t width, height;
  uint8_t levels, formatIndex;
  // Goes up by one each time the entry is lent; eviction picks the lowest count.
  int32_t useCount;
  IDirect3DTexture9* texture;
};

struct TransferState {
  MemoryTexture cache[kMemoryTextureSlots];
  // Number of slots with inUse set. Taken and idle entries both count, and the search stops once
  // it has seen this many.
  int32_t cacheCount;
  // Filled row by row from kDeviceFormats under the same index, so it needs at least as many
  // elements as that table has rows.
  ColorFormat deviceFormats[26];
  int32_t deviceFormatsBuilt;
} g_transfer;

// A row describes its pixels in one of two ways: by colour masks with the channel fields at 0, or
// by channel count and bits per channel with the masks at 0.
struct DeviceFormatRow {
  D3DFORMAT format;
  int16_t bits;
  uint32_t red, green, blue, alpha;
  int8_t channels, channelBits, isFloat;
};
// The DXT formats have no row here, so looking one up gives null; the transfer code treats
// compressed textures apart from this table.
const DeviceFormatRow kDeviceFormats[] = {
  {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
  {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
  {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
  {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
  {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
  {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
  {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
  {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
  {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
  {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
  {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
  {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
  {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
  {D3DFMT_G16R16, 32, 0, 0, 0, 0, 2, 16, 0},
  {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
  {D3DFMT_A16B16G16R16, 64, 0, 0, 0, 0, 4, 16, 0},
  {D3DFMT_L8, 8, 0, 0, 0, 0, 1, 8, 0},
  {D3DFMT_V8U8, 16, 0, 0, 0, 0, 2, 8, 0},
  {D3DFMT_L16, 16, 0, 0, 0, 0, 1, 16, 0},
  {D3DFMT_R16F, 16, 0, 0, 0, 0, 1, 16, 1},
  {D3DFMT_G16R16F, 32, 0, 0, 0, 0, 2, 16, 1},
  {D3DFMT_A16B16G16R16F, 64, 0, 0, 0, 0, 4, 16, 1},
  {D3DFMT_R32F, 32, 0, 0, 0, 0, 1, 32, 1},
  {D3DFMT_G32R32F, 64, 0, 0, 0, 0, 2, 32, 1},
  {D3DFMT_A32B32G32R32F, 128, 0, 0, 0, 0, 4, 32, 1},
};

D3DFORMAT DeviceFormatOf(const GraphicImageRecord* image) { return g_device.profile.textureFormats[image->formatIndex]; }

// Gives 1 to 5 for DXT1 to DXT5 and 0 for the rest. The result is compared directly with an
// image's format.kind, so the order here must match the numbering of those kinds.
int32_t DxtKindOfFormat(D3DFORMAT format)
{
  const D3DFORMAT kinds[] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
  for (int32_t i = 0; i < 5; ++i)
    if (format == kinds[i]) return i + 1;
  return 0;
}

// Lends an idle entry of exactly this kind and returns its index. Otherwise returns -1, with a
// slot for a new entry in freeSlot (-1 if the cache is full), or -2 when the limit for this kind
// is reached.
int32_t FindMemoryTexture(int32_t w, int32_t h, int32_t levels, int32_t formatIndex, int32_t* freeSlot)
{
  int32_t same = 0, seen = 0;
  *freeSlot = -1;
  // Empty slots do not count as seen, so the walk passes holes left by evictions and ends after
  // the last filled slot.
  for (int32_t i = 0; i < kMemoryTextureSlots && seen < g_transfer.cacheCount; ++i) {
    MemoryTexture& m = g_transfer.cache[i];
    if (!m.inUse) {
      if (*freeSlot < 0) *freeSlot = i;
      continue;
    }
    ++seen;
    if (m.width != w || m.height != h || m.levels != levels || m.formatIndex != formatIndex) continue;
    // An idle entry whose texture is gone cannot be lent, yet it still counts towards the limit
    // below.
    if (!m.taken && m.texture) {
      m.taken = 1, ++m.useCount;
      return i;
    }
    if (++same >= kSameKindLimit) return -2;
  }
  // No hole was met, so the filled slots lie together at the start: with entries in 0, 1 and 2 the
  // count is 3 and slot 3 is free.
  if (*freeSlot < 0 && g_transfer.cacheCount < kMemoryTextureSlots) *freeSlot = g_transfer.cacheCount;
  return -1;
}

// Evicts the least used idle entry (the later one on equal counts); its slot or -1.
int32_t EvictMemoryTexture()
{
  int32_t victim = -1;
  for (int32_t i = 0; i < kMemoryTextureSlots; ++i) {
    const MemoryTexture& m = g_transfer.cache[i];
    if (m.inUse && !m.taken && (victim < 0 || m.useCount <= g_transfer.cache[victim].useCount)) victim = i;
  }
  // Every entry is held by a transfer, so nothing may be released; the caller has to try again
  // later.
  if (victim < 0) return -1;
  if (g_transfer.cache[victim].texture) g_deviceCalls.ReleaseComObject(g_transfer.cache[victim].texture);
  g_transfer.cache[victim] = MemoryTexture();
  // The count drops here and rises again in AcquireMemoryTextureNow only after the new texture
  // exists, so it stays right if that creation fails.
  --g_transfer.cacheCount;
  return victim;
}

// The texture lies in system memory, where it can be locked, and has the size, levels and format
// of the texture it will be copied to, as UpdateTexture needs both to match.
IDirect3DTexture9* CreateStagingTexture(const MemoryTexture& m)
{
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(g_deviceCalls.DeviceCreateTexture(g_device.d3d.device, m.width, m.height, m.levels, D3DUSAGE_DYNAMIC,
                                               g_device.profile.textureFormats[m.formatIndex], D3DPOOL_SYSTEMMEM,
                                               &texture, nullptr)))
    return nullptr;
  return texture;
}

// An entry index, or -1 when none can be had now (the caller waits), -2 when none ever will.
int32_t AcquireMemoryTextureNow(int32_t w, int32_t h, int32_t levels, int32_t formatIndex)
{
  if (!g_device.d3d.device) return -2;
  int32_t slot;
  int32_t found = FindMemoryTexture(w, h, levels, formatIndex, &slot);
  if (found >= 0) return found;
  // The -2 of the search means "too many of this kind are held", which passes with time, so it
  // becomes -1 here. The -2 of this function is final.
  if (found == -2) return -1;
  // Eviction happens only with all slots filled; below that the search has already supplied a free
  // slot.
  if (g_transfer.cacheCount >= kMemoryTextureSlots) slot = EvictMemoryTexture();
  if (slot < 0) return -1;
  MemoryTexture& m = g_transfer.cache[slot];
  // The entry is filled in before the texture is made because CreateStagingTexture reads size,
  // levels and format from it. It starts as taken, with one use.
  m = {1, 1, (uint16_t)w, (uint16_t)h, (uint8_t)levels, (uint8_t)formatIndex, 1, nullptr};
  m.texture = CreateStagingTexture(m);
  if (!m.texture) {
    m = MemoryTexture();
    WriteLog("メモリテクスチャの作成に失敗しました\n");
    return -2;
  }
  ++g_transfer.cacheCount;
  return slot;
}

// Searching, creating and releasing entries runs on the main thread, also on behalf of workers, so
// the cache needs no lock of its own.
int RunAcquireOnMainThread(MainThreadRequest* r)
{
  return AcquireMemoryTextureNow((int32_t)r->arguments[0], (int32_t)r->arguments[1], (int32_t)r->arguments[2],
                                 (int32_t)r->arguments[3]);
}

// Only the hold ends; the texture stays in the cache for the next transfer of its kind.
int RunReleaseOnMainThread(MainThreadRequest* r)
{
  g_transfer.cache[r->arguments[0]].taken = 0;
  return 0;
}

// Waits for a staging texture while every one of its kind is held, a bounded time: a transfer
// that would wait for ever (a leaked hold) fails instead of hanging the program.
int32_t WaitForMemoryTexture(const GraphicTexture& t, int32_t levels, int32_t formatIndex, WorkerToken token)
{
  DWORD start = GetTickCount();
  for (;;) {
    // The full texture size is asked for, not the used part, because the staging texture must
    // match its target.
    int32_t index = AcquireMemoryTexture(t.textureWidth, t.textureHeight, levels, formatIndex, token);
    if (index >= 0) return index;
    // The unsigned difference stays right when the tick counter wraps round to 0.
    if (index == -2 || GetTickCount() - start > kStagingWaitMs) return -1;
    // Without a worker token messages are pumped between tries, so the window is still served
    // during the wait; a nonzero result from the pump ends it. A worker only sleeps.
    if (!token && PumpMessagesUnlocked() != 0) return -1;
    Sleep(1);
  }
}

// What stays the same for all pieces of one transfer. The images are borrowed and must outlive it.
struct TransferJob {
  const PixelImage* image;
  const PixelImage* alpha;
  int32_t keyToAlpha;
  uint32_t key;
  // Null stands for a compressed image whose blocks are copied unconverted.
  const ColorFormat* format;
  WorkerToken token;
};

// Repeats the last converted row and column into the padding row and column, if locked.
void PadEdges(uint8_t* bits, int32_t pitch, int32_t bpp, int32_t w, int32_t h, bool extraColumn, bool extraRow)
{
  // With w = 100 and 4 bytes per pixel, the bytes at 396 of each row are repeated at 400, so
  // filtering at the edge mixes in the same colour instead of old texture content.
  if (extraColumn && (bpp == 2 || bpp == 4))
    for (int32_t y = 0; y < h; ++y) CopyBytes(bits + y * pitch + w * bpp, bits + y * pitch + (w - 1) * bpp, bpp);
  // Comes after the column, so the copied row already includes its padding texel and the corner is
  // filled too.
  if (extraRow) CopyBytes(bits + h * pitch, bits + (h - 1) * pitch, (w + (extraColumn ? 1 : 0)) * bpp);
}

// Copies whole 4 x 4 blocks of a compressed image of the texture's own kind; sizes in texels.
// The image keeps only its whole blocks (width / 4 across, height / 4 down): the texels of a
// side that is not a multiple of 4 have no block, and their part of the texture stays as it is.
void CopyDxtBlocks(uint8_t* bits, int32_t pitch, const PixelImage* image, const RECT& src)
{
  int32_t blockBytes = image->format.kind == ColorKindDxt1 ? 8 : 16;
  int32_t across = image->width / 4, down = image->height / 4;
  int32_t left = src.left / 4, top = src.top / 4;
  // Rounds up to whole blocks, then limits to those the image has: 10 texels ask for (10 + 3) / 4
  // = 3 blocks, but an image 10 wide holds only 2 across.
  int32_t columns = std::min<int32_t>((src.right - src.left + 3) / 4, across - left);
  int32_t rows = std::min<int32_t>((src.bottom - src.top + 3) / 4, down - top);
  // An image or remainder smaller than one block has nothing to copy.
  if (columns <= 0 || rows <= 0) return;
  intptr_t sourcePitch = (intptr_t)across * blockBytes;
  const uint8_t* from = image->pixels + top * sourcePitch + (intptr_t)left * blockBytes;
  for (int32_t r = 0; r < rows; ++r)
    CopyBytes(bits + (intptr_t)r * pitch, from + r * sourcePitch, (size_t)columns * blockBytes);
}

// Fills the overlap rect (texture texels) of level 0 from source rectangle src.
int TransferImageToTextureRect(IDirect3DTexture9* texture, const GraphicTexture& t, const RECT& rect, const RECT& src,
                               const TransferJob& job)
{
  // Padding is written only where the texture is larger than its used part and this rectangle
  // reaches the used edge. With 100 of 128 columns used, a rectangle ending at 100 is locked up to
  // 101.
  bool extraColumn = t.usedWidth < t.textureWidth && rect.right == t.usedWidth;
  bool extraRow = t.usedHeight < t.textureHeight && rect.bottom == t.usedHeight;
  RECT lockRect = {rect.left, rect.top, rect.right + (extraColumn ? 1 : 0), rect.bottom + (extraRow ? 1 : 0)};
  D3DLOCKED_RECT locked = {};
  bool dxt = job.format == nullptr;
  // Compressed textures can be locked only on block borders, so the start is rounded down and the
  // end up to a multiple of 4: 5 to 10 becomes 4 to 12.
  if (dxt) lockRect = {rect.left & ~3, rect.top & ~3, (rect.right + 3) & ~3, (rect.bottom + 3) & ~3};
  if (FAILED(LockTextureAsync(texture, 0, &locked, &lockRect, 0, job.token)))
    return WriteLog("テクスチャのロックに失敗しました\n");
  // Points at the top left corner of lockRect, not of the texture, so writing begins at offset 0.
  auto* bits = (uint8_t*)locked.pBits;
  if (dxt) {
    CopyDxtBlocks(bits, locked.Pitch, job.image, src);
  } else {
    const PixelImage* a = job.alpha;
    ConvertPixelRect(bits, locked.Pitch, job.format, job.image->pixels, job.image->pitch, &job.image->format,
                     a ? a->pixels : nullptr, a ? a->pitch : 0, a ? &a->format : nullptr, 0, 0, &src, job.keyToAlpha,
                     job.key, 0, 0, 0);
    // Must run before the unlock, and takes the size without padding, since it adds the extra row
    // and column itself.
    PadEdges(bits, locked.Pitch, job.format->bytesPerPixel, src.right - src.left, src.bottom - src.top, extraColumn,
             extraRow);
  }
  UnlockTextureAsync(texture, 0, job.token);
  return 0;
}

// Compares what decides where each channel's bits lie. Raw copies of mip levels rely on it,
// because no conversion takes place there.
bool SamePixelLayout(const ColorFormat& a, const ColorFormat& b)
{
  return a.bytesPerPixel == b.bytesPerPixel && a.channelCount == b.channelCount && a.channelBits == b.channelBits &&
         a.floatFlag == b.floatFlag && a.redMask == b.redMask && a.greenMask == b.greenMask &&
         a.blueMask == b.blueMask && a.alphaMask == b.alphaMask;
}

// Mip levels arrive with the image: each level is copied as it lies.
int TransferImageToTexture(IDirect3DTexture9* texture, int32_t levels, const TransferJob& job)
{
  const uint8_t* from = job.image->pixels;
  int64_t bytes = (int64_t)job.image->format.bytesPerPixel * job.image->width * job.image->height;
  // The levels lie one after another in the image, each a quarter of the one before: 256 x 256 at
  // 4 bytes takes 262144 bytes, the next level 65536.
  for (int32_t level = 0; level < levels; ++level, from += bytes, bytes /= 4) {
    D3DLOCKED_RECT locked = {};
    if (FAILED(LockTextureAsync(texture, level, &locked, nullptr, 0, job.token)))
      return WriteLog("ミップマップテクスチャのロックに失敗しました\n");
    CopyBytes(locked.pBits, from, (size_t)bytes);
    UnlockTextureAsync(texture, level, job.token);
  }
  return 0;
}

int FillTexture(IDirect3DTexture9* texture, const GraphicImageRecord* image, const GraphicTexture& t, const RECT& rect,
                const RECT& src, const TransferJob& job)
{
  // With two or more levels the whole chain is copied and both rectangles are ignored;
  // MipChainFits has been checked before this point.
  if (image->mipLevels >= 2) return TransferImageToTexture(texture, image->mipLevels, job);
  return TransferImageToTextureRect(texture, t, rect, src, job);
}

// Textures outside the managed pool are not locked directly: the pixels go into a staging texture,
// and UpdateTextureAsync brings them to the real one.
int FillPieceThroughStaging(const GraphicImageRecord* image, const GraphicTexture& t, const RECT& rect, const RECT& src,
                            const TransferJob& job)
{
  int32_t index = WaitForMemoryTexture(t, image->mipLevels, image->formatIndex, job.token);
  if (index < 0) return WriteLog("メモリテクスチャの作成に失敗しました\n");
  IDirect3DTexture9* staging = g_transfer.cache[index].texture;
  int result = FillTexture(staging, image, t, rect, src, job);
  if (result == 0) UpdateTextureAsync(staging, t.texture, job.token);
  // Given back on failure as well, or later transfers of this kind would run into the limit and
  // wait in vain.
  ReleaseMemoryTexture(index, job.token);
  return result;
}

int TransferToMemImg(GraphicHandleRecord* g, const RECT& src, int32_t destX, int32_t destY, const TransferJob& job)
{
  int32_t w = src.right - src.left, h = src.bottom - src.top;
  // Clips to the graphic's right and bottom edges: at destX 60 in a graphic 64 wide, 10 columns
  // become 4. If nothing is left, that counts as success.
  if (destX + w > g->width) w = g->width - destX;
  if (destY + h > g->height) h = g->height - destY;
  if (w < 1 || h < 1) return 0;
  MEMIMG* target = g->image->memImg;
  // The graphic's own x and y are added because it may be a part of a larger memory image.
  if (TransferPixelImageToMemImg(job.image, job.alpha, target, src.left, src.top, w, h, g->x + destX, g->y + destY,
                                 job.keyToAlpha) < 0)
    return -1;
  MemImgInfo* info = target->info;
  // A paletted image marks transparency by palette index, so the key colour is looked up again in
  // the palette after the transfer.
  if (info->paletteFlag && info->palette) {
    uint32_t key = g->image->transparentColor;
    const ColorFormat* f = info->format;
    uint32_t packed = PackColor(f, key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 255);
    // Palette entries are 32 bits wide for this colour type and 16 bits otherwise; in the wide
    // case the top byte is left out of the comparison.
    bool wide = info->colorType == kMemImgXrgb8888;
    // Index 0 stays in place when no entry equals the key; of several equal entries the first one
    // counts.
    info->transparentColor = 0;
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t entry = wide ? ((const uint32_t*)info->palette)[i] & 0xFFFFFF : ((const uint16_t*)info->palette)[i];
      if (entry == (wide ? packed & 0xFFFFFF : packed & 0xFFFF)) {
        info->transparentColor = i;
        break;
      }
    }
  }
  return 0;
}

// A render target texture cannot be locked, so the source rectangle is converted once into a
// system-memory surface and copied from there to each piece it overlaps.
int TransferToDrawable(GraphicHandleRecord* g, const RECT& src, int32_t destX, int32_t destY, const TransferJob& job)
{
  int32_t w = src.right - src.left, h = src.bottom - src.top;
  IDirect3DSurface9* system = nullptr;
  // UpdateSurface requires the same format on both sides, hence the texture's own format here.
  if (FAILED(CreateOffscreenPlainSurfaceAsync(w, h, DeviceFormatOf(g->image), D3DPOOL_SYSTEMMEM, &system, nullptr,
                                              job.token)))
    return WriteLog("画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
  D3DLOCKED_RECT locked = {};
  int result = 0;
  if (SUCCEEDED(LockSurfaceAsync(system, &locked, nullptr, D3DLOCK_DISCARD, job.token))) {
    const PixelImage* a = job.alpha;
    ConvertPixelRect(locked.pBits, locked.Pitch, job.format, job.image->pixels, job.image->pitch, &job.image->format,
                     a ? a->pixels : nullptr, a ? a->pitch : 0, a ? &a->format : nullptr, 0, 0, &src, job.keyToAlpha,
                     job.key, 0, 0, 0);
    UnlockSurfaceAsync(system, job.token);
  }
  for (int32_t i = 0; i < g->pieceCount && result == 0; ++i) {
    const GraphicPiece& p = g->pieces[i];
    // The overlap of the transferred area with this piece, in coordinates of the graphic.
    int32_t left = destX > p.destX ? destX : p.destX, top = destY > p.destY ? destY : p.destY;
    int32_t right = destX + w < p.destX + p.width ? destX + w : p.destX + p.width;
    int32_t bottom = destY + h < p.destY + p.height ? destY + h : p.destY + p.height;
    if (left >= right || top >= bottom) continue;
    // The surface holds only the source rectangle, so positions in it count from destX and destY.
    // With destX 0, w 300 and a piece at 256, this is columns 256 to 300, going to the piece's
    // srcX.
    RECT from = {left - destX, top - destY, right - destX, bottom - destY};
    POINT to = {p.srcX + left - p.destX, p.srcY + top - p.destY};
    // A failure stores the log call's return value as the result, which ends the loop but still
    // lets the surface be released below.
    if (FAILED(UpdateSurfaceAsync(system, &from, p.texture->surface, &to, job.token)))
      result = WriteLog("描画可能テクスチャへの画像の転送に失敗しました\n");
  }
  ReleaseComObjectAsync(system, job.token);
  return result;
}

int TransferToTextures(GraphicHandleRecord* g, const RECT& src, int32_t destX, int32_t destY, const TransferJob& job)
{
  int32_t w = src.right - src.left, h = src.bottom - src.top;
  GraphicImageRecord* image = g->image;
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& p = g->pieces[i];
    int32_t left = destX > p.destX ? destX : p.destX, top = destY > p.destY ? destY : p.destY;
    int32_t right = destX + w < p.destX + p.width ? destX + w : p.destX + p.width;
    int32_t bottom = destY + h < p.destY + p.height ? destY + h : p.destY + p.height;
    if (left >= right || top >= bottom) continue;
    // The same overlap in two coordinate systems, texture texels and image pixels. With src.left
    // 10, destX 0, w 300 and a piece at 256 with srcX 0, columns 0 to 44 are filled from 266 to
    // 310.
    RECT rect = {p.srcX + left - p.destX, p.srcY + top - p.destY, p.srcX + right - p.destX, p.srcY + bottom - p.destY};
    RECT from = {src.left + left - destX, src.top + top - destY, src.left + right - destX, src.top + bottom - destY};
    const GraphicTexture& t = *p.texture;
    // Managed textures can be locked in place; the others take the way through staging.
    int result = image->desc.managed ? FillTexture(t.texture, image, t, rect, from, job)
                                     : FillPieceThroughStaging(image, t, rect, from, job);
    // Pieces filled before the failure keep their new pixels.
    if (result < 0) return -1;
  }
  return 0;
}

// A plain copy of a compressed image, decoded; the caller releases it.
int DecodedCopy(const PixelImage* image, PixelImage* copy)
{
  *copy = *image;
  int32_t size = GetImageDataSize(image);
  // Replaces the pointer copied from the source before anything can release it; otherwise
  // releasing the copy would free the caller's pixels.
  copy->pixels = size > 0 ? (uint8_t*)MEM_ALLOC(size) : nullptr;
  if (!copy->pixels) return -1;
  CopyBytes(copy->pixels, image->pixels, size);
  if (DecompressImage(copy) < 0) {
    ReleaseImage(copy);
    return -1;
  }
  return 0;
}

}  // namespace

// Tells whether raw copying of all levels is possible: one texture of exactly the image's size, as
// many levels, rows without gaps and the same channel layout. A compressed texture has no table
// format and so never fits.
bool MipChainFits(const GraphicImageRecord* record, const PixelImage* image)
{
  const ColorFormat* texel = ColorFormatOfDeviceFormat(DeviceFormatOf(record));
  const GraphicTexture& t = record->textures[0];
  const ColorFormat& f = image->format;
  return f.kind == ColorKindPlain && image->mipCount == record->mipLevels && record->textureCount == 1 &&
         t.textureWidth == image->width && t.textureHeight == image->height &&
         image->pitch == image->width * f.bytesPerPixel && texel && SamePixelLayout(f, *texel);
}

// May be called from either side: without a token it runs at once, with one it goes through the
// main thread. It does not wait for a free entry; WaitForMemoryTexture does that.
int32_t AcquireMemoryTexture(int32_t w, int32_t h, int32_t levels, int32_t formatIndex, WorkerToken token)
{
  if (!token) return AcquireMemoryTextureNow(w, h, levels, formatIndex);
  MainThreadRequest request = {};
  request.function = RunAcquireOnMainThread;
  request.arguments[0] = w, request.arguments[1] = h, request.arguments[2] = levels, request.arguments[3] = formatIndex;
  return CallOnMainThread(&request);
}

void ReleaseMemoryTexture(int32_t index, WorkerToken token)
{
  MainThreadRequest request = {};
  request.function = RunReleaseOnMainThread;
  request.arguments[0] = index;
  if (token) CallOnMainThread(&request);
  else RunReleaseOnMainThread(&request);
}


const ColorFormat* ColorFormatOfDeviceFormat(D3DFORMAT format)
{
  // The formats are built on first use. The returned pointers lead into static storage and stay
  // valid.
  if (!g_transfer.deviceFormatsBuilt) {
    for (size_t i = 0; i < sizeof kDeviceFormats / sizeof kDeviceFormats[0]; ++i) {
      const DeviceFormatRow& r = kDeviceFormats[i];
      InitColorFormat(&g_transfer.deviceFormats[i], r.bits, r.red, r.green, r.blue, r.alpha, r.channels, r.channelBits,
                      r.isFloat);
    }
    g_transfer.deviceFormatsBuilt = 1;
  }
  for (size_t i = 0; i < sizeof kDeviceFormats / sizeof kDeviceFormats[0]; ++i)
    if (kDeviceFormats[i].format == format) return &g_transfer.deviceFormats[i];
  return nullptr;
}

int CreateGraphicTextures(GraphicImageRecord* image, WorkerToken token)
{
  // An image kept in memory needs no device objects, so this is success, not failure.
  if (!image->desc.hardware) return 0;
  if (!g_device.d3d.device) return -1;
  D3DFORMAT format = DeviceFormatOf(image);
  if (format == D3DFMT_UNKNOWN) return WriteLog("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
  bool drawable = image->desc.drawable != 0;
  for (int32_t i = 0; i < image->textureCount; ++i) {
    GraphicTexture& t = image->textures[i];
    // Direct3D 9Ex has no managed pool. Clearing the flag also sends later transfers through
    // staging, since TransferToTextures tests it.
    if (g_device.d3d.deviceEx) image->desc.managed = 0;
    // Each object is made only if its pointer is null, so a second call after a loss or a partial
    // failure adds just what is lacking.
    if (drawable && !t.depthSurface &&
        FAILED(CreateDepthStencilSurfaceAsync(t.textureWidth, t.textureHeight, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, TRUE,
                                              &t.depthSurface, nullptr, token)))
      return WriteLog("書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
    // Render targets may lie only in the default pool, whatever the managed flag says.
    D3DPOOL pool = image->desc.managed && !drawable ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    if (!t.texture && FAILED(CreateTextureAsync(t.textureWidth, t.textureHeight, image->mipLevels,
                                                drawable ? D3DUSAGE_RENDERTARGET : 0, format, pool, &t.texture, nullptr,
                                                token)))
      return WriteLog("テクスチャの作成に失敗しました\n");
    if (!t.surface && FAILED(GetSurfaceLevelAsync(t.texture, 0, &t.surface, token)))
      return WriteLog("テクスチャのサーフェスアドレスの取得に失敗しました\n");
    // The contents of a new render target are undefined, so it starts as transparent black.
    if (drawable) ColorFillAsync(t.surface, nullptr, 0, token);
  }
  return 0;
}

// Copies colours as they are: no alpha companion, no colour key, and a null rect for the whole
// image.
int TransferImageRectToGraphic(const PixelImage* image, const RECT* rect, int32_t destX, int32_t destY,
                               int32_t handle)
{
  return TransferImageToGraphicCore(handle, rect, destX, destY, image, nullptr, 0, nullptr);
}

int TransferImageToGraphicCore(HandleId handle, const RECT* sourceRect, int32_t destX, int32_t destY,
                               const PixelImage* image, const PixelImage* alphaImage, int32_t keyToAlpha,
                               WorkerToken token)
{
  GraphicHandleRecord* g = g_device.screen.started ? GetGraphicRecord(handle, token != nullptr) : nullptr;
  if (!g || !g->image) return -1;
  // Vertices still waiting in the batch may draw from this graphic; they must go out before its
  // pixels change.
  if (g_device.d3d.device) FlushVertexBatch(token != nullptr);
  RECT src = sourceRect ? *sourceRect : RECT{0, 0, image->width, image->height};
  if (src.right - src.left < 1 || src.bottom - src.top < 1) return 0;
  GraphicImageRecord* record = g->image;
  // Levels are copied as they lie, which only an image of the chain's own kind allows.
  if (record->mipLevels >= 2 && (alphaImage || !MipChainFits(record, image)))
    return WriteLog("ミップマップテクスチャに形式かレベル数の違うイメージは転送できません\n");
  bool software = record->memImg != nullptr;
  D3DFORMAT format = software ? D3DFMT_UNKNOWN : DeviceFormatOf(record);
  int32_t textureDxt = DxtKindOfFormat(format);
  // Zeroed because both are released at the end, whether or not a copy was made.
  PixelImage decoded[2] = {};
  const PixelImage* sources[2] = {image, alphaImage};
  for (int i = 0; i < 2; ++i) {
    const PixelImage* s = sources[i];
    // Compressed data passes unchanged only into a texture of the same DXT kind. A DXT5 image
    // stays as it is for a DXT5 texture but is decoded for A8R8G8B8 or a memory image.
    if (!s || s->format.kind == ColorKindPlain || (!software && s->format.kind == textureDxt)) continue;
    if (DecodedCopy(s, &decoded[i]) < 0) {
      // If the companion fails, the image may already have a decoded copy, which must go too.
      ReleaseImage(&decoded[0]);
      return WriteLog("標準イメージ用のメモリ確保に失敗しました\n");
    }
    sources[i] = &decoded[i];
  }
  TransferJob job = {sources[0], sources[1], keyToAlpha, record->transparentColor, nullptr, token};
  int result;
  if (software) {
    result = TransferToMemImg(g, src, destX, destY, job);
  } else if (!g_device.d3d.device) {
    result = -1;
  } else {
    // Still compressed at this point means the texture is of the same kind, so a null format
    // rightly selects the block copy.
    bool dxtSource = job.image->format.kind != ColorKindPlain;
    job.format = dxtSource ? nullptr : ColorFormatOfDeviceFormat(format);
    // Turning the key into alpha needs alpha bits in the texture, and a companion image takes
    // precedence over it.
    job.keyToAlpha = keyToAlpha && job.format && job.format->alphaWidth && !job.alpha;
    // Also reached by a DXT1 image meant for a DXT5 texture, since it was decoded above. Nothing
    // is encoded, and the texture keeps its content.
    if (!dxtSource && textureDxt) {
      WriteLog("DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
      result = 0;
    } else if (!dxtSource && !job.format) {
      result = -1;
    } else {
      result = record->desc.drawable ? TransferToDrawable(g, src, destX, destY, job)
                                     : TransferToTextures(g, src, destX, destY, job);
    }
  }
  ReleaseImage(&decoded[0]);
  ReleaseImage(&decoded[1]);
  return result;
}

int TransferImageToGraphic(const PixelImage* image, const PixelImage* alphaImage, int32_t transferX,
                           int32_t transferY, HandleId handle, int32_t keyToAlpha, WorkerToken token)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, token != nullptr);
  if (!g) return -1;
  // Remembered because RestoreGraphic passes the same offsets again when it refills the graphic
  // after a device loss.
  g->transferX = transferX, g->transferY = transferY;
  // Cuts a part of the graphic's size out of the image, starting at the offsets, so several
  // graphics can be filled from different places of one image.
  RECT src = {transferX, transferY, transferX + g->width, transferY + g->height};
  return TransferImageToGraphicCore(handle, &src, 0, 0, image, alphaImage, keyToAlpha, token);
}

int ReleaseAllMemoryTextures()
{
  // The textures go first, because clearing the entries would lose the pointers needed to release
  // them.
  ReleaseMemoryTextureObjects();
  FillBytes(g_transfer.cache, 0, sizeof g_transfer.cache);
  g_transfer.cacheCount = 0;
  return 0;
}

// Frees the textures but keeps the entries with their sizes, formats and holds, from which
// RecreateMemoryTextureObjects builds them anew.
void ReleaseMemoryTextureObjects()
{
  for (MemoryTexture& m : g_transfer.cache) {
    if (m.texture) g_deviceCalls.ReleaseComObject(m.texture);
    m.texture = nullptr;
  }
}

void RecreateMemoryTextureObjects()
{
  for (MemoryTexture& m : g_transfer.cache) {
    // Skips empty slots and textures that still exist, so a repeated call makes nothing twice.
    if (!m.inUse || m.texture) continue;
    m.texture = CreateStagingTexture(m);
    // The entry stays without a texture, and the search will not lend it; the remaining entries
    // are still tried.
    if (!m.texture) WriteLog("メモリテクスチャの作成に失敗しました\n");
  }
}
