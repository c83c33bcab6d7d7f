// What the graphic filters need of graphics: a graphic's pixels read into an ARGB32 image,
// piece by piece from its textures or from its memory image.
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "graphics/shader/shader_local.h"
#include "image/image.h"
#include "softrender/softrender.h"
#include <cstring>

namespace {

// The part of rect that lies inside the graphic's piece, in texture coordinates; false when
// they do not meet.
bool PieceOverlap(const GraphicPiece& piece, const RECT& rect, RECT* texel, POINT* at)
{
  int32_t left = piece.destX > rect.left ? piece.destX : rect.left;
  int32_t top = piece.destY > rect.top ? piece.destY : rect.top;
  int32_t right = piece.destX + piece.width < rect.right ? piece.destX + piece.width : rect.right;
  int32_t bottom = piece.destY + piece.height < rect.bottom ? piece.destY + piece.height : rect.bottom;
  if (left >= right || top >= bottom) return false;
  *texel = {piece.srcX + left - piece.destX, piece.srcY + top - piece.destY, piece.srcX + right - piece.destX,
            piece.srcY + bottom - piece.destY};
  *at = {left - rect.left, top - rect.top};
  return true;
}

// Copies one locked rectangle of the graphic's texture to at.
int CopyLockedRect(int32_t handle, const RECT& lockRect, int32_t textureIndex, POINT at, PixelImage* image)
{
  PixelImage locked;
  if (LockScreenPixels(&lockRect, &locked, handle, 1, textureIndex) < 0) return -1;
  CopyImageRect(0, 0, locked.width, locked.height, at.x, at.y, &locked, image);
  UnlockScreenPixels();
  return 0;
}

int ReadPieces(const GraphicHandleRecord* g, int32_t handle, const RECT& rect, PixelImage* image)
{
  for (int32_t i = 0; i < g->pieceCount; ++i) {
    const GraphicPiece& piece = g->pieces[i];
    RECT texel;
    POINT at;
    if (!piece.texture || !PieceOverlap(piece, rect, &texel, &at)) continue;
    if (CopyLockedRect(handle, texel, (int32_t)(piece.texture - g->image->textures), at, image) < 0) return -1;
  }
  return 0;
}

// A memory image graphic: its view read in place, clipped to it on both sides.
int ReadView(const MEMIMG* view, const RECT& rect, PixelImage* image)
{
  PixelImage pixels = PixelImage();
  pixels.format = *view->info->format;
  pixels.width = view->width;
  pixels.height = view->height;
  pixels.pitch = view->info->pitch;
  pixels.pixels = view->pixels;
  CopyImageRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0, &pixels, image);
  return 0;
}

}  // namespace

// The image starts transparent black, so a rectangle reaching past the graphic reads 0 there.
int ReadGraphicToImage(int32_t handle, PixelImage* image, const RECT* rect)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image) return -1;
  RECT r = rect ? *rect : RECT{0, 0, g->width, g->height};
  if (r.right <= r.left || r.bottom <= r.top || CreateArgb32Image(r.right - r.left, r.bottom - r.top, image) < 0)
    return -1;
  memset(image->pixels, 0, (size_t)image->pitch * image->height);
  int result = g->view ? ReadView(g->view, r, image) : g->image->textureCount > 0 ? ReadPieces(g, handle, r, image) : -1;
  if (result < 0) ReleaseImage(image);
  return result;
}

// ---- Filter passes on the device --------------------------------------------------------------

namespace {

// XYZRHW, diffuse, specular and two coordinate sets: the filter quad's vertex.
struct FilterVertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};
const DWORD kFilterFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2;

// The draw target's texture, or none for the screen.
const GraphicTexture* DrawTargetTexture()
{
  GraphicHandleRecord* g = GetGraphicRecord(g_draw.drawTarget, 0);
  return g && g->image && !g->view && g->image->textureCount ? &g->image->textures[0] : nullptr;
}

const GraphicTexture* FirstTexture(int32_t handle)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  return g && g->image && g->image->textureCount > 0 && !g->view ? &g->image->textures[0] : nullptr;
}

// The first vertex declaration, then the pass's own vertex format over it, with no vertex shader.
void SetFilterVertexFormat()
{
  if (g_device.cache.vertexShader) {
    g_deviceCalls.DeviceSetVertexShader(g_device.d3d.device, nullptr);
    g_device.cache.vertexShader = nullptr;
  }
  CacheVertexDeclaration(g_shaders.declarations[0]);
  CacheFvf(kFilterFvf);
}

// The state the next ordinary draw must bring back in line.
void MarkStateChanged()
{
  g_device.cache.changed = 1;
  g_device.cache.previousTexture = nullptr;
  g_device.cache.previousFlags = 0;
}

// A pass draws with the filter's pixel shader over the source (and stage 1's texture), without
// depth test, in the filter vertex format; -1 with the state flagged when the shader cannot bind.
int SetupFilterDeviceState(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* stage1, int32_t shader)
{
  PrepareDeviceForDraw(source, kDrawKeepShaders);
  SetDeviceZEnable(0);
  CacheStageTexture(0, source);
  CacheStageTexture(1, stage1);
  if (BindPixelShaderHandle(shader) < 0) return MarkStateChanged(), -1;
  SetFilterVertexFormat();
  return 0;
}

// Render target 0 becomes the target's surface, with a viewport over all of it.
int BindPassTarget(const GraphicTexture* target)
{
  if (SetDeviceRenderTarget(RenderSurface(*target), 0) < 0) return -1;
  return SetDeviceViewport(0, 0, target->textureWidth, target->textureHeight, 0.0f, 1.0f);
}

}  // namespace

int QueryFilterGraphicInfo(int32_t handle, FilterGraphicInfo* info)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image || !info) return -1;
  const GraphicTexture* t = FirstTexture(handle);
  info->width = g->width, info->height = g->height;
  info->textureWidth = t ? t->textureWidth : g->width;
  info->textureHeight = t ? t->textureHeight : g->height;
  info->drawable = g->image->desc.drawable && t ? 1 : 0;
  info->wholeTexture = t && g->pieceCount == 1 && g->pieces[0].srcX == 0 && g->pieces[0].srcY == 0 ? 1 : 0;
  return 0;
}

int SaveFilterDrawState(FilterDrawStateSave* save)
{
  FlushVertexBatch();
  save->blendMode = g_draw.blendMode, save->blendParam = g_draw.blendParam;
  save->alphaTestMode = g_draw.alphaTestMode, save->alphaTestRef = g_draw.alphaTestRef;
  save->samplingMode = g_draw.samplingMode;
  // A pass shader writes one colour: extra targets left bound would take undefined pixels.
  for (int32_t slot = 0; slot < 16; ++slot) {
    save->renderTargets[slot] = g_device.cache.renderTargets[slot];
    if (slot > 0 && save->renderTargets[slot]) SetDeviceRenderTarget(nullptr, slot);
  }
  // Passes draw into targets of other sizes: no depth surface while they run.
  save->depthSurface = nullptr;
  if (IsDeviceReady()) {
    if (FAILED(g_deviceCalls.DeviceGetDepthStencilSurface(g_device.d3d.device, &save->depthSurface)))
      save->depthSurface = nullptr;
    g_deviceCalls.DeviceSetDepthStencilSurface(g_device.d3d.device, nullptr);
  }
  // A pass replaces the target's pixels, alpha included.
  SetBlendState(BlendCopy, 0);
  SetSamplingMode(1);
  SetAlphaTestState(D3DCMP_ALWAYS, 0);
  return 0;
}

int RestoreFilterDrawState(const FilterDrawStateSave* save)
{
  FlushVertexBatch();
  if (IsDeviceReady()) {
    g_deviceCalls.DeviceSetDepthStencilSurface(g_device.d3d.device, save->depthSurface);
    const GraphicTexture* t = DrawTargetTexture();
    IDirect3DSurface9* screen = g_device.d3d.subBackBuffer ? g_device.d3d.subBackBuffer : g_device.d3d.backBuffer;
    SetDeviceRenderTarget(t ? RenderSurface(*t) : screen, 0);
    for (int32_t slot = 1; slot < 16; ++slot) SetDeviceRenderTarget(save->renderTargets[slot], slot);
    const RECT& c = g_draw.clip;
    SetDeviceViewport(c.left, c.top, c.right - c.left, c.bottom - c.top, 0.0f, 1.0f);
  }
  if (save->depthSurface) g_deviceCalls.ReleaseComObject(save->depthSurface);
  SetAlphaTestState(save->alphaTestMode, save->alphaTestRef);
  SetSamplingMode(save->samplingMode);
  SetBlendState(save->blendMode, save->blendParam);
  MarkStateChanged();
  return 0;
}

int DrawFilterPass(const FilterQuad* quad)
{
  const GraphicTexture* target = FirstTexture(quad->target);
  const GraphicTexture* source = FirstTexture(quad->source);
  const GraphicTexture* blend = quad->blend >= 0 ? FirstTexture(quad->blend) : nullptr;
  if (!g_device.d3d.device || !target || !source || (quad->blend >= 0 && !blend) || !target->surface) return -1;
  FlushVertexBatch();
  if (BindPassTarget(target) < 0) return -1;
  BeginSceneOnce();
  if (SetupFilterDeviceState(source->texture, blend ? blend->texture : nullptr, quad->shader) < 0) return -1;
  FilterVertex v[4];
  for (int i = 0; i < 4; ++i) {
    int right = i & 1, bottom = i >> 1;
    v[i] = {quad->destArea[right ? 2 : 0] - 0.5f, quad->destArea[bottom ? 3 : 1] - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 0, 0, 0, 0,
            0};
    v[i].u0 = quad->sourceArea[right ? 2 : 0] / source->textureWidth;
    v[i].v0 = quad->sourceArea[bottom ? 3 : 1] / source->textureHeight;
    if (blend) {
      v[i].u1 = quad->blendArea[right ? 2 : 0] / blend->textureWidth;
      v[i].v1 = quad->blendArea[bottom ? 3 : 1] / blend->textureHeight;
    }
  }
  HRESULT hr = g_deviceCalls.DeviceDrawPrimitiveUP(g_device.d3d.device, D3DPT_TRIANGLESTRIP, 2, v, sizeof(FilterVertex));
  CacheStageTexture(1, nullptr);
  MarkStateChanged();
  if (IsMultisampledGraphic(quad->target)) {
    EndSceneIfOpen();
    ResolveMultisampleSurface(quad->target);
  }
  return SUCCEEDED(hr) ? 0 : -1;
}

// The source's pieces drawn at their own place in the target, replacing what was there.
int DrawGraphicPiecesInto(int32_t source, int32_t target, int32_t shader)
{
  GraphicHandleRecord* from = GetGraphicRecord(source, 0);
  const GraphicTexture* to = FirstTexture(target);
  if (!g_device.d3d.device || !from || !from->image || from->view || !to) return -1;
  FlushVertexBatch();
  if (BindPassTarget(to) < 0) return -1;
  BeginSceneOnce();
  int result = 0;
  for (int32_t i = 0; i < from->pieceCount; ++i) {
    const GraphicPiece& p = from->pieces[i];
    if (!p.texture) continue;
    if (SetupFilterDeviceState(p.texture->texture, nullptr, shader) < 0) return -1;
    FilterVertex v[4];
    for (int c = 0; c < 4; ++c) {
      int right = c & 1, bottom = c >> 1;
      float x = (float)(p.destX + (right ? p.width : 0)), y = (float)(p.destY + (bottom ? p.height : 0));
      v[c] = {x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFF, 0, p.corners[c].u, p.corners[c].v, 0, 0};
    }
    if (FAILED(g_deviceCalls.DeviceDrawPrimitiveUP(g_device.d3d.device, D3DPT_TRIANGLESTRIP, 2, v, sizeof(FilterVertex))))
      result = -1;
  }
  MarkStateChanged();
  return result;
}
