// Graphic handles: a graphic names a rectangle of a shared, reference-counted image held in
// Direct3D textures or in a memory image. Creating the empty image, splitting it into
// power-of-two textures, the pieces a graphic draws from, derivation, deletion and queries.
#include <cstddef>
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "softrender/softrender.h"

namespace {

// Creates, splits, shares and deletes the images behind graphic handles. A new graphic gets its
// handle first; then its image record is filled from the creation settings, its sides are split
// into texture sizes, and the textures or one memory image are made. BuildGraphicPieces comes
// last, because it intersects the graphic's rectangle with the finished layout. Derived graphics
// point to the same image record and raise its reference count, so textures go only with the last
// graphic using them. Creating a handle or resizing a record can move records, so record pointers
// are looked up again afterwards.
enum { kGraphicMaxCount = 32768, kMaxSplit = 16 };

// The smaller of the two limits, because SplitTextureSize cuts widths and heights against one
// bound: a limit of 4096 by 2048 gives 2048.
int32_t MaxTextureSide()
{
  int32_t w = g_device.profile.maxTextureWidth > 0 ? g_device.profile.maxTextureWidth : 256;
  int32_t h = g_device.profile.maxTextureHeight > 0 ? g_device.profile.maxTextureHeight : 256;
  return w < h ? w : h;
}

int32_t RecordSizeFor(int32_t pieces)
{
  // Counts from the start of the trailing array and leaves room for at least four pieces, the size
  // registered for the type; BuildGraphicPieces enlarges a record only beyond that.
  return (int32_t)(offsetof(GraphicHandleRecord, pieces) + sizeof(GraphicPiece) * (pieces > 4 ? pieces : 4));
}

int OnGraphicCreate(void* record)
{
  ((GraphicHandleRecord*)record)->movieHandle = -1;
  return 0;
}

// Clearing the pointer makes a second release of the same slot do nothing.
void ReleaseComPointer(IUnknown** object)
{
  if (*object) g_deviceCalls.ReleaseComObject(*object);
  *object = nullptr;
}

void ReleaseImageRecord(GraphicImageRecord* image)
{
  // Each graphic on the image holds one count, so deleting a derived graphic or its source leaves
  // the other drawable.
  if (--image->refCount > 0) return;
  if (image->memImg) {
    ReleaseMemImg(image->memImg);
    MemFree(image->memImg);
  }
  ReleaseGraphicImageTextures(image);
  MemFree(image);
}

// Also runs for a graphic whose creation failed halfway, so the view and the image may still be
// null. Everything in the draw state that refers to the graphic is detached before its textures
// are released.
int OnGraphicDelete(void* record)
{
  auto* graphic = (GraphicHandleRecord*)record;
  if (graphic->movieHandle != -1) DeleteHandle(graphic->movieHandle);
  if (g_draw.drawTarget == graphic->header.handle) SetDrawTarget(DrawTargetFront);
  ForgetRenderTargetSlotsOf(graphic->header.handle);
  // The device must not keep sampling the texture that goes with this graphic.
  if (g_draw.blendGraphic == graphic->header.handle) DropBlendGraphic();
  if (g_draw.depthGraphic == graphic->header.handle) SetDepthBufferGraphic(-2);
  // The view was made over the image's memory, so it goes before the image does.
  if (graphic->view) {
    ReleaseMemImg(graphic->view);
    MemFree(graphic->view);
    graphic->view = nullptr;
  }
  if (graphic->image) ReleaseImageRecord(graphic->image);
  graphic->image = nullptr;
  ReleaseGraphicReloadData(graphic);
  // The flag belongs to whoever registered it and has to stay valid until the graphic is deleted
  // or another pointer, or null, is set.
  if (graphic->deletedNotify) *graphic->deletedNotify = 1;
  return 0;
}

// The descriptor of a new image from the creation settings and the image's own traits.
GraphicImageFlags FillGraphicImageDesc(const GraphicCreateParams* p, int32_t alpha, int32_t palette, int32_t dxtKind,
                                       int32_t mipRequest)
{
  GraphicImageFlags d = {};
  d.hardware = g_device.screen.deviceInUse ? 1 : 0;
  d.managed = (uint8_t)p->managed;
  d.dxtKind = (uint8_t)dxtKind;
  // A request of -1 means no wish and gives one level.
  d.mipLevels = (uint8_t)(mipRequest != -1 ? mipRequest : 1);
  if (p->drawable) {
    // A render target takes its alpha from its own setting rather than from the source image, and
    // is never managed, alpha-tested or mipmapped.
    d.drawable = 1, d.alpha = (uint8_t)p->drawableAlpha, d.alphaTest = 0, d.managed = 0, d.mipLevels = 1;
  } else {
    d.alpha = (uint8_t)alpha, d.alphaTest = (uint8_t)p->alphaTest;
  }
  int32_t screenBits = GetScreenColorBits();
  if (d.hardware) {
    // An explicit depth wins; without one an image with alpha gets 32 bits even on a 16-bit
    // screen, and the rest follow the screen.
    d.colorBits = (uint8_t)(p->colorBits ? p->colorBits : alpha == 1 ? 32 : screenBits);
    // The alpha channel and the alpha test exclude each other; the channel wins.
    if (d.alpha) d.alphaTest = 0;
  } else {
    // Memory images can always be drawn into and carry no compression or mip levels. The palette
    // trait is kept only here; on the device it stays 0.
    d.software = 1, d.dxtKind = 0, d.palette = (uint8_t)palette, d.drawable = 1;
    d.colorBits = (uint8_t)(p->colorBits ? p->colorBits : screenBits);
    d.managed = d.mipLevels = d.alphaTest = 0;
  }
  return d;
}

struct TextureLayout {
  int16_t columns[kMaxSplit], rows[kMaxSplit];
  int32_t columnCount, rowCount;
};

// Needs x and y set beforehand, as the used part is what remains of the image from there. In an
// image 300 wide, a texture 64 wide at x 256 has a used width of 44.
void SetTextureSize(GraphicTexture* t, const GraphicImageRecord* image, int32_t width, int32_t height)
{
  t->textureWidth = width, t->textureHeight = height;
  int32_t restW = image->width - t->x, restH = image->height - t->y;
  t->usedWidth = restW < width ? restW : width;
  t->usedHeight = restH < height ? restH : height;
}

bool SquareTexturesOnly() { return (g_device.profile.caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0; }

// The squares that continue a texture which is not square, on a device that takes squares only.
int32_t ExtraSquares(int32_t width, int32_t height)
{
  if (!SquareTexturesOnly() || width == height) return 0;
  // A 256 by 64 texture becomes one 64 by 64 square and three further ones.
  return width > height ? width / height - 1 : height / width - 1;
}

// Has to agree with PlaceTextures, since the image record's texture array is allocated from this
// count. The empty layout of software mode gives 0.
int32_t CountTextures(const TextureLayout& layout)
{
  int32_t count = layout.columnCount * layout.rowCount;
  for (int32_t r = 0; r < layout.rowCount; ++r)
    for (int32_t c = 0; c < layout.columnCount; ++c) count += ExtraSquares(layout.columns[c], layout.rows[r]);
  return count;
}

// One texture per row size and column size, row by row; a texture that must be square becomes
// one of its shorter side, continued by further squares appended after the grid.
void PlaceTextures(GraphicImageRecord* image, const TextureLayout& layout)
{
  GraphicTexture* t = image->textures;
  GraphicTexture* extra = t + layout.columnCount * layout.rowCount;
  for (int32_t r = 0, y = 0; r < layout.rowCount; y += layout.rows[r++]) {
    for (int32_t c = 0, x = 0; c < layout.columnCount; x += layout.columns[c++], ++t) {
      int32_t w = layout.columns[c], h = layout.rows[r], n = ExtraSquares(w, h), side = w < h ? w : h;
      t->x = x, t->y = y;
      SetTextureSize(t, image, n ? side : w, n ? side : h);
      for (int32_t k = 1; k <= n; ++k, ++extra) {
        // The squares continue along the longer side: for 256 by 64 at x 0 the grid texture covers
        // 0 to 64 and the extras start at 64, 128 and 192.
        extra->x = x + (w > h ? k * side : 0), extra->y = y + (w > h ? 0 : k * side);
        SetTextureSize(extra, image, side, side);
      }
    }
  }
}

// A texture takes the mip levels of the image it is made for only where they can be copied as
// they lie; else it gets the one level that a converting transfer fills.
int FillHardwareImage(GraphicImageRecord* image, const TextureLayout& layout, const PixelImage* mipSource,
                      WorkerToken token)
{
  const GraphicImageFlags& f = image->desc;
  GraphicImageDesc desc = {f.alpha, f.drawable, f.dxtKind, f.alphaTest, 0, f.colorBits, 0, 0};
  image->formatIndex = SelectTextureFormatIndex(&desc);
  // Format indices 6 to 10 get a single level whatever was requested.
  image->mipLevels = image->formatIndex >= 6 && image->formatIndex <= 10 ? 1 : f.mipLevels;
  PlaceTextures(image, layout);
  // Without a mip source the request is dropped to one level, which covers blank images and those
  // with a separate alpha image.
  if (image->mipLevels >= 2 && !(mipSource && MipChainFits(image, mipSource))) image->mipLevels = 1;
  return CreateGraphicTextures(image, token);
}

int FillSoftwareImage(GraphicImageRecord* image, uint32_t transparentColor)
{
  const GraphicImageFlags& f = image->desc;
  bool bits32 = f.colorBits == 32;
  // Depths other than 32 are stored as 565. The index is 29 or 27 by depth, plus one with alpha.
  image->formatIndex = (bits32 ? 29 : 27) + (f.alpha ? 1 : 0);
  int32_t type = bits32 ? kMemImgXrgb8888 : kMemImgRgb565;
  const ColorFormat* format = GetMemImgColorFormat(type, f.alpha, f.palette);
  // A palette image gets 0xFFFF, above any one-byte index, in place of a packed colour. Otherwise
  // the key is read as 0xRRGGBB and packed into the image's own format.
  uint32_t key = f.palette ? 0xFFFF
                           : PackColor(format, transparentColor >> 16 & 0xFF, transparentColor >> 8 & 0xFF,
                                       transparentColor & 0xFF, 255);
  image->memImg = (MEMIMG*)MEM_ALLOC_ZEROED(sizeof(MEMIMG));
  if (!image->memImg ||
      CreateMemImg(image->memImg, image->width, image->height, -1, key, type, f.palette, f.alpha, 0, nullptr) < 0) {
    MemFree(image->memImg);
    // The caller deletes the graphic on failure, and that would free the block a second time if
    // the pointer stayed.
    image->memImg = nullptr;
    return WriteLog("メモリイメージの作成に失敗しました\n");
  }
  return 0;
}

bool Overlaps(const GraphicTexture& t, const GraphicHandleRecord& g)
{
  // The ranges are half-open, so a texture ending at 256 does not overlap a graphic starting
  // there. The used size counts, not the padding that fills up a power of two.
  return t.x < g.x + g.width && g.x < t.x + t.usedWidth && t.y < g.y + g.height && g.y < t.y + t.usedHeight;
}

// One piece: the overlap of the texture with the graphic, its corners and diagonal flags.
void FillPiece(GraphicPiece* p, GraphicTexture* t, const GraphicHandleRecord& g)
{
  p->texture = t;
  // The overlap is found in image coordinates, then made relative to the graphic and to the
  // texture. A graphic at x 200, 100 wide, over a texture at 256 using 44, gives destX 56, srcX 0
  // and width 44.
  int32_t left = t->x > g.x ? t->x : g.x, top = t->y > g.y ? t->y : g.y;
  int32_t right = t->x + t->usedWidth < g.x + g.width ? t->x + t->usedWidth : g.x + g.width;
  int32_t bottom = t->y + t->usedHeight < g.y + g.height ? t->y + t->usedHeight : g.y + g.height;
  p->destX = left - g.x, p->destY = top - g.y;
  p->srcX = left - t->x, p->srcY = top - t->y;
  p->width = right - left, p->height = bottom - top;
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of the corner index selects the right edge and bit 1 the bottom: top left, top right,
    // bottom left, bottom right.
    int32_t dx = i & 1 ? p->width : 0, dy = i & 2 ? p->height : 0;
    GraphicCorner& c = p->corners[i];
    c.x = (float)(p->destX + dx), c.y = (float)(p->destY + dy);
    // Divided by the full texture size, padding included: 44 used texels of a 64-wide texture end
    // at u 0.6875.
    c.u = (float)(p->srcX + dx) / (float)t->textureWidth;
    c.v = (float)(p->srcY + dy) / (float)t->textureHeight;
    // The diagonal runs from the graphic's bottom left to its top right, and points on it count as
    // above. In a 100 by 50 graphic (100, 0) gives 1 and (100, 50) gives 0.
    p->aboveDiagonal[i] = c.y <= (float)g.height - c.x * (float)g.height / (float)g.width ? 1 : 0;
  }
}

}  // namespace

int RegisterGraphicHandleType()
{
  return RegisterHandleType(kHandleTypeGraphic, RecordSizeFor(4), kGraphicMaxCount, OnGraphicCreate, OnGraphicDelete,
                            "グラフィック");
}

GraphicHandleRecord* GetGraphicRecord(HandleId handle, int32_t allowLoading)
{
  auto* graphic = LookupHandle<GraphicHandleRecord>(handle, kHandleTypeGraphic);
  // A graphic still loading counts as missing unless the caller allows it. The acquire load keeps
  // later reads of the record from moving ahead of the check.
  if (!graphic || (!allowLoading && graphic->header.asyncLoadCount.load(std::memory_order_acquire) != 0)) return nullptr;
  return graphic;
}

// Gives the first piece's texture only, even for a graphic split over several. A memory-image
// graphic yields null, as it gets a view and no pieces.
IDirect3DBaseTexture9* GraphicStageTexture(HandleId handle)
{
  GraphicHandleRecord* graphic = GetGraphicRecord(handle, 0);
  if (!graphic || graphic->pieceCount < 1 || !graphic->pieces[0].texture) return nullptr;
  return graphic->pieces[0].texture->texture;
}

GraphicCreateParams* GetGraphicCreateParams(GraphicCreateParams* params)
{
  *params = {0x000000, 0, 1, 0, 1, 0, 0, 0};
  return params;
}

HandleId NewGraphicHandle() { return CreateHandle(kHandleTypeGraphic, -1); }

// Writes the sizes that cover length and returns their number; sizes needs room for 16 entries.
int SplitTextureSize(int32_t length, int16_t* sizes, int32_t forcePow2)
{
  int32_t m = MaxTextureSide();
  bool pow2Needed = g_device.profile.pow2Only && !g_device.profile.nonPow2Conditional;
  // A length within the limit stays whole when neither the caller nor the device demands powers of
  // two.
  if (!forcePow2 && !pow2Needed && length <= m) return sizes[0] = (int16_t)length, 1;
  if (length <= 1) return sizes[0] = 1, 1;
  int32_t e = m;
  while (e > 1 && e > length) e >>= 1;
  // One texture suffices: with a limit of 1024, a length of 300 finds e at 256 and takes 512,
  // while exactly 256 stays 256.
  if (2 * e <= m) return sizes[0] = (int16_t)(e == length ? e : 2 * e), 1;
  int32_t n = 0;
  for (int32_t rest = length; n < kMaxSplit;) {
    sizes[n++] = (int16_t)e;
    rest -= e;
    if (rest <= 0) break;
    // A rest above three quarters of the last size is covered by doubling that size instead of
    // adding small textures. With a limit of 2048, 2500 gives 2048, then 256 with 196 left, which
    // exceeds 192, so the result is 2048 and 512. A length of 1300 under 1024 gives 1024, 256, 16
    // and 4.
    if (rest > 3 * e / 4 && e < m) {
      sizes[n - 1] = (int16_t)(2 * e);
      break;
    }
    while (e > rest && e > 1) e >>= 1;
  }
  if (n >= 2 && sizes[n - 1] == sizes[n - 2] && 2 * sizes[n - 1] <= m) sizes[n - 2] = (int16_t)(2 * sizes[n - 1]), --n;
  return n;
}

namespace {

// The image of a new graphic; a texture with levels takes them from mipSource.
int MakeGraphicImage(const GraphicCreateParams* params, HandleId handle, int32_t width, int32_t height, int32_t alpha,
                     int32_t palette, int32_t dxtKind, int32_t mipRequest, const PixelImage* mipSource,
                     WorkerToken token)
{
  // Once the handle has been found, every failure below deletes it, so callers must not use or
  // delete it again.
  GraphicHandleRecord* graphic = GetGraphicRecord(handle, 1);
  if (!graphic) return -1;
  GraphicImageFlags desc = FillGraphicImageDesc(params, alpha, palette, dxtKind, mipRequest);
  if (width < 1 || height < 1) {  // an image with a zero side would give a graphic with nothing to draw from
    DeleteGraphic(handle);
    return desc.software ? WriteLog("メモリイメージの作成に失敗しました\n") : -1;
  }
  TextureLayout layout = {};
  if (desc.hardware) {
    // Render targets are not forced to powers of two and keep their exact size where the device
    // accepts it.
    layout.columnCount = SplitTextureSize(width, layout.columns, !desc.drawable);
    layout.rowCount = SplitTextureSize(height, layout.rows, !desc.drawable);
  }
  int32_t textures = CountTextures(layout);
  // The record already contains one texture entry, so only the others are added.
  size_t size = sizeof(GraphicImageRecord) + sizeof(GraphicTexture) * (textures > 1 ? textures - 1 : 0);
  auto* image = (GraphicImageRecord*)MEM_ALLOC_ZEROED(size);
  if (!image) {
    DeleteGraphic(handle);
    return WriteLog("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
  }
  image->desc = desc;
  image->transparentColor = params->transparentColor;
  image->refCount = 1;
  image->width = width, image->height = height;
  image->textureCount = textures;
  // Attached before it is filled, so that DeleteGraphic releases a half-made image together with
  // the handle.
  graphic->image = image;
  graphic->x = graphic->y = 0;
  graphic->width = width, graphic->height = height;
  int result =
      desc.hardware ? FillHardwareImage(image, layout, mipSource, token) : FillSoftwareImage(image, params->transparentColor);
  // With a worker token the graphic may still be marked as loading, so the piece builder is told
  // to accept that.
  if (result < 0 || BuildGraphicPieces(handle, token != nullptr) < 0) {
    DeleteGraphic(handle);
    return -1;
  }
  return 0;
}

}  // namespace

int CreateGraphicImage(const GraphicCreateParams* params, HandleId handle, int32_t width, int32_t height,
                       int32_t alpha, int32_t palette, int32_t dxtKind, int32_t mipRequest, WorkerToken token)
{
  return MakeGraphicImage(params, handle, width, height, alpha, palette, dxtKind, mipRequest, nullptr, token);
}

int CreateGraphicImageForPixels(const GraphicCreateParams* params, HandleId handle, const PixelImage* image,
                                const PixelImage* alphaImage, WorkerToken token)
{
  if (!g_device.screen.started) return -1;
  // A separate alpha image has to match the colour image in size. This return and the one before
  // it leave the handle alive.
  if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
  // Only a call without a worker token waits here.
  if (!token) WaitWhileInactive();
  int32_t alpha = alphaImage || image->format.alphaWidth ? 1 : 0;
  // Only one-byte pixels without any alpha are kept as a palette image.
  int32_t palette = image->format.bytesPerPixel == 1 && !image->format.alphaWidth && !alphaImage ? 1 : 0;
  int32_t mips = image->mipCount > 1 ? image->mipCount : -1;
  return MakeGraphicImage(params, handle, image->width, image->height, alpha, palette, image->format.kind, mips,
                          alphaImage ? nullptr : image, token);
}

HandleId MakeBlankGraphic(const GraphicCreateParams* params, int32_t width, int32_t height)
{
  WaitWhileInactive();
  HandleId handle = NewGraphicHandle();
  if (handle == -1) return -1;
  // The failed creation has already deleted the handle.
  if (CreateGraphicImage(params, handle, width, height, params->alphaChannel, 0, 0, -1, nullptr) < 0) return -1;
  return handle;
}

int32_t MakeGlyphCachePage(int32_t width, int32_t height, int32_t antialiased, int32_t bits32)
{
  GraphicCreateParams params;
  GetGraphicCreateParams(&params);
  params.alphaChannel = antialiased ? 1 : 0;
  params.alphaTest = antialiased ? 0 : 1;
  // The 32-bit choice counts only for antialiased pages. GlyphCachePageFormat repeats these
  // choices of alpha, alpha test and depth, so the two have to change together.
  params.colorBits = antialiased && bits32 ? 32 : 16;
  params.drawableAlpha = 0;
  HandleId page = MakeBlankGraphic(&params, width, height);
  if (page < 0) return -1;
  ClearGraphicToColor(page, 255, 255, 255, 0);
  return page;
}

const ColorFormat* GlyphCachePageFormat(int32_t antialiased, int32_t bits32)
{
  return PickTextureFormat(antialiased ? 1 : 0, antialiased ? 0 : 1, antialiased && bits32 ? 1 : 0, 0);
}

int BuildGraphicPieces(HandleId handle, int32_t allowLoading)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, allowLoading);
  if (!g || !g->image) return -1;
  GraphicImageRecord* image = g->image;
  if (image->memImg) {
    if (g->width < 1 || g->height < 1) return WriteLog("テクスチャ描画情報の作成に失敗しました\n");
    // An existing view is reused, so building again allocates nothing new.
    if (!g->view) g->view = (MEMIMG*)MEM_ALLOC_ZEROED(sizeof(MEMIMG));
    if (!g->view) return WriteLog("画像描画情報格納用メモリの確保に失敗しました\n");
    CreateMemImgView(g->view, image->memImg, g->x, g->y, g->width, g->height);
    return 0;
  }
  int32_t count = 0;
  // Counted before anything is written, because the record may first have to grow. The filling
  // loop uses the same test and so writes exactly this many pieces.
  for (int32_t i = 0; i < image->textureCount; ++i) count += Overlaps(image->textures[i], *g);
  if (count == 0) return WriteLog("テクスチャ描画情報の作成に失敗しました\n");
  if (count > 4) {
    if (ResizeHandleRecord(handle, RecordSizeFor(count)) < 0)
      return WriteLog("画像描画情報格納用メモリの確保に失敗しました\n");
    // Resizing may have moved the record; the image is a separate allocation and its pointer stays
    // good.
    g = GetGraphicRecord(handle, 1);
  }
  g->pieceCount = count;
  GraphicPiece* piece = g->pieces;
  for (int32_t i = 0; i < image->textureCount; ++i)
    if (Overlaps(image->textures[i], *g)) FillPiece(piece++, &image->textures[i], *g);
  return 0;
}

// Only the device objects go; the record keeps its texture layout and sizes.
void ReleaseGraphicImageTextures(GraphicImageRecord* image)
{
  for (int32_t i = 0; i < image->textureCount; ++i) {
    GraphicTexture& t = image->textures[i];
    ReleaseComPointer((IUnknown**)&t.surface);
    ReleaseComPointer((IUnknown**)&t.depthSurface);
    ReleaseComPointer((IUnknown**)&t.multisampleSurface);
    ReleaseComPointer((IUnknown**)&t.texture);
  }
}

int32_t DeriveGraphicAllowLoading(int32_t x, int32_t y, int32_t width, int32_t height, HandleId source,
                                  int32_t allowLoading)
{
  GraphicHandleRecord* src = GetGraphicRecord(source, allowLoading);
  // The origin must lie inside the source, while a size that reaches beyond it is cut below.
  if (!src || x < 0 || y < 0 || x >= src->width || y >= src->height) return -1;
  HandleId target = NewGraphicHandle();
  if (target == -1) return -1;
  src = GetGraphicRecord(source, allowLoading);  // the new handle may have moved the table
  GraphicHandleRecord* g = GetGraphicRecord(target, 1);
  g->image = src->image;
  // Counted before the steps that can fail, since DeleteGraphic takes the count back.
  ++src->image->refCount;
  g->transferX = src->transferX + x, g->transferY = src->transferY + y;
  // Offsets add up through nested derivations: x 10 of a graphic that itself starts at 20 becomes
  // 30 in the shared image.
  g->x = src->x + x, g->y = src->y + y;
  // From a source 100 wide, x 80 with width 50 leaves 20.
  g->width = width < src->width - x ? width : src->width - x;
  g->height = height < src->height - y ? height : src->height - y;
  if (KeepGraphicReloadData(target, nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, source, allowLoading) < 0 ||
      BuildGraphicPieces(target, allowLoading) < 0) {
    DeleteGraphic(target);
    return -1;
  }
  return target;
}

int32_t DeriveGraphic(int32_t x, int32_t y, int32_t width, int32_t height, int32_t source)
{
  return DeriveGraphicAllowLoading(x, y, width, height, source, 0);
}

int DeleteGraphic(int32_t handle) { return DeleteHandle(handle) < 0 ? -1 : 0; }

int IsGraphicHandleReady(int32_t handle) { return GetGraphicRecord(handle, 0) ? 1 : 0; }

int IsMultisampledGraphic(int32_t) { return 0; }

// The two screen targets report the screen size, and a graphic still loading is accepted. Either
// pointer may be null; on failure neither is written.
int QueryGraphicSize(int32_t handle, int32_t* width, int32_t* height)
{
  int32_t w, h;
  if (handle == DrawTargetBack || handle == DrawTargetFront) {
    w = g_device.screen.width, h = g_device.screen.height;
  } else {
    GraphicHandleRecord* g = GetGraphicRecord(handle, 1);
    if (!g) return -1;
    w = g->width, h = g->height;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 0;
}

// Reports the first texture, which may be larger than the graphic through padding or smaller when
// the image is split. A memory image reports the graphic's own size.
int QueryGraphicTextureSize(int32_t handle, int32_t* width, int32_t* height)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image) return -1;
  bool hardware = g->image->textureCount > 0;
  if (width) *width = hardware ? g->image->textures[0].textureWidth : g->width;
  if (height) *height = hardware ? g->image->textures[0].textureHeight : g->height;
  return 0;
}

int SetGraphicDeleteNotify(int32_t handle, int32_t* flag)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g) return -1;
  g->deletedNotify = flag;
  // Cleared on registration, so a 1 left from an earlier graphic is not taken for this one's
  // deletion.
  if (flag) *flag = 0;
  return 0;
}

int ClearGraphicToColor(int32_t handle, int32_t red, int32_t green, int32_t blue, int32_t alpha)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image) return -1;
  auto clamp = [](int32_t v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v); };
  // A memory image is filled through the view, which limits the fill to this graphic's rectangle;
  // alpha is not used here.
  if (g->view) {
    RECT whole = {0, 0, g->width, g->height};
    FillMemImgBlended(g->view, &whole, MakeScreenColor(red, green, blue));
    return 0;
  }
  if (!g_device.d3d.device) return -1;
  if (!g->image->desc.drawable) return 0;
  D3DCOLOR color = clamp(alpha) << 24 | clamp(red) << 16 | clamp(green) << 8 | clamp(blue);
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& p = g->pieces[i];
    // In the texture's own pixels and limited to the piece, so other graphics on the same image
    // keep their content outside it.
    RECT r = {p.srcX, p.srcY, p.srcX + p.width, p.srcY + p.height};
    ColorFillAsync(p.texture->surface, &r, color, nullptr);
  }
  return 0;
}
