// The public 2D draw calls: each checks the handle and the draw state, waits while the
// application is inactive, and hands the draw to the device back end or to the software
// renderer; on devices without reverse subtraction the subtract mode is emulated around it.
#include <cmath>
#include "graphics/draw/draw_local.h"
#include "graphics/handles/handles_local.h"
#include "movie/movie.h"
#include "softrender/softrender.h"

// These declarations repeat the definitions in draw_device.cpp, so a changed parameter list must
// be changed in both places. The blend record comes first here but after the graphic in the
// others; both have the same pointer type, so swapped arguments would still compile.
int DrawGraphicHardware(const GraphicHandleRecord* blend, int32_t x, int32_t y, float fx, float fy,
                        const GraphicHandleRecord* g, int32_t transparent, int32_t exactPixel);
int DrawGraphicStretchedHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float fx1, float fy1, float fx2,
                                 float fy2, const GraphicHandleRecord* g, const GraphicHandleRecord* blend,
                                 int32_t transparent, int32_t exactPixel);
int DrawGraphicRotatedHardware(int32_t x, int32_t y, double scale, double angle, const GraphicHandleRecord* g,
                               const GraphicHandleRecord* blend, int32_t transparent, int32_t mirror);
int DrawGraphicQuadFHardware(const float* corners, const GraphicHandleRecord* g, const GraphicHandleRecord* blend,
                             int32_t transparent);
int DrawFilledBoxHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
int DrawBoxOutlineHardware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);
int DrawUserVerticesHardware(const GraphicHandleRecord* g, const void* vertices, int32_t count, int32_t type,
                             int32_t extraFlags);

namespace {

// What OpenGraphicFrame found out for one draw. The records are borrowed, blend is null when no
// blend graphic is set, and the fields may be used only after it returned 1.
struct GraphicFrame {
  GraphicHandleRecord* graphic;
  GraphicHandleRecord* blend;
  bool emulateSubtract;
};

GraphicHandleRecord* BlendRecord()
{
  return g_draw.blendGraphic > 0 ? GetGraphicRecord(g_draw.blendGraphic, 0) : nullptr;
}

// Software graphics are excluded, because the emulation draws its boxes on the device.
bool NeedsSubtractEmulation(bool onDevice)
{
  return onDevice && g_draw.blendMode == BlendSubtract && !g_device.cache.reverseSubtract;
}

// The blend graphic must cover the drawn graphic: -1 when it is gone or smaller, else 0.
int CheckBlendGraphicSize(const GraphicHandleRecord* graphic)
{
  GraphicHandleRecord* blend = BlendRecord();
  return blend && blend->width >= graphic->width && blend->height >= graphic->height ? 0 : -1;
}

// Steps shared by every graphic draw: 1 to draw, 0 for nothing to draw, -1 to refuse.
int OpenGraphicFrame(int32_t handle, GraphicFrame* frame)
{
  // Tested before the handle, so an empty clip gives 0 even for a handle that does not resolve.
  if (g_draw.clipEmpty) return 0;
  frame->graphic = GetGraphicRecord(handle, 0);
  if (!frame->graphic || !frame->graphic->image) return -1;
  frame->blend = nullptr;
  if (g_draw.blendGraphic > 0) {
    if (CheckBlendGraphicSize(frame->graphic) < 0) return -1;
    frame->blend = BlendRecord();
  }
  if (!IsAppActive()) WaitWhileInactive();
  // The movie is brought up to date before the draw reads the image, so the draw shows the current
  // frame.
  if (frame->graphic->movieHandle != -1) UpdateMovieFrame(frame->graphic->movieHandle, 0);
  frame->emulateSubtract = NeedsSubtractEmulation(frame->graphic->image->desc.hardware);
  return 1;
}

// Inverts the destination in rect with a white subtractive box; then sets the mode to follow.
void InvertArea(const RECT& r, int32_t nextMode)
{
  // The brightness and parameter are read before they are overwritten. The box needs full
  // brightness and 255, because a darker white would not invert fully: 100 must become 155.
  uint32_t white = MakeScreenColor(255, 255, 255), brightness = g_draw.brightness;
  int32_t param = g_draw.blendParam;
  SetBrightnessPacked(0xFFFFFF);
  SetBlendState(BlendSubtract, 255);
  // Calls the back end directly. DrawFilledBox would see the subtract mode and start the emulation
  // again, without end.
  DrawFilledBoxHardware(r.left, r.top, r.right, r.bottom, white);
  SetBrightnessPacked(brightness);
  SetBlendState(nextMode, param);
}

// The rectangle must cover every pixel that draw touches, since a pixel outside it is added to,
// not subtracted from. Pixels inside it that are not drawn are inverted twice and come back
// unchanged. With dest 200 and src 50: inverted 55, added 105, inverted back 150. With dest 30,
// the sum 275 stops at 255 and ends as 0.
template <typename Draw>
int WithSubtractEmulation(bool emulate, const RECT& rect, Draw draw)
{
  if (!emulate) return draw();
  BeginSubtractEmulation(&rect);
  int result = draw();
  // Runs even when the draw failed, since the area would otherwise stay inverted and the mode
  // would stay additive.
  EndSubtractEmulation(&rect);
  return result;
}

// A mirrored draw passes its corners reversed, while the emulation needs a left-to-right,
// top-to-bottom area.
RECT OrderedRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  return {x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
}

// Needs at least one point. The casts cut toward zero after widening: with widen 5, a minimum of
// 10.7 gives 5 and a maximum of 20.2 gives 25.
RECT BoundingRect(const float* xs, const float* ys, int n, double widen)
{
  double minX = xs[0], maxX = xs[0], minY = ys[0], maxY = ys[0];
  for (int i = 1; i < n; ++i) {
    minX = xs[i] < minX ? xs[i] : minX, maxX = xs[i] > maxX ? xs[i] : maxX;
    minY = ys[i] < minY ? ys[i] : minY, maxY = ys[i] > maxY ? ys[i] : maxY;
  }
  return {(LONG)(minX - widen), (LONG)(minY - widen), (LONG)(maxX + widen), (LONG)(maxY + widen)};
}

// The software blitter mixes a blend graphic in only as a wipe; the other kinds draw without it
// there rather than with factors built for some earlier wipe.
MEMIMG* SoftwareBlendImageOf(const GraphicHandleRecord* blend)
{
  return blend && blend->image && g_draw.blendKind == kBlendGraphicWipe ? blend->image->memImg : nullptr;
}

MEMIMG* BlendMemImg(const GraphicFrame& f) { return SoftwareBlendImageOf(f.blend); }

// The caller's vertices with colours scaled by the brightness and, under a blend mode, the
// alpha by the blend parameter; null when the scratch buffer cannot grow.
const void* RecolouredVertices(const UserVertex2D* vertices, int32_t count)
{
  int32_t bytes = count * (int32_t)sizeof(UserVertex2D);
  // The buffer only grows. Its old contents are not needed, so it is freed and allocated afresh.
  // After a failed allocation the size is 0, so the next call tries again. The returned pointer is
  // good until the next call or FreeDrawCallScratch.
  if (bytes > g_draw.calls.scratchSize) {
    MemFree(g_draw.calls.scratch);
    g_draw.calls.scratch = (uint8_t*)MEM_ALLOC(bytes);
    g_draw.calls.scratchSize = g_draw.calls.scratch ? bytes : 0;
    if (!g_draw.calls.scratch) return nullptr;
  }
  auto* out = (UserVertex2D*)g_draw.calls.scratch;
  uint32_t b = g_draw.brightness;
  bool blending = g_draw.blendMode != BlendNone;
  for (int32_t i = 0; i < count; ++i) {
    out[i] = vertices[i];
    uint32_t c = vertices[i].color;
    uint32_t red = MulDiv255Table[b >> 16 & 0xFF][c >> 16 & 0xFF], green = MulDiv255Table[b >> 8 & 0xFF][c >> 8 & 0xFF];
    uint32_t blue = MulDiv255Table[b & 0xFF][c & 0xFF];
    // blendParam is used directly as a table index, so it must stay within the table's range.
    // Without a blend mode the vertex keeps its own alpha.
    uint32_t alpha = blending ? (uint32_t)MulDiv255Table[g_draw.blendParam][c >> 24] : c >> 24;
    out[i].color = alpha << 24 | red << 16 | green << 8 | blue;
  }
  return out;
}

}  // namespace

// Without reverse subtraction, dest - src is drawn as 1 - ((1 - dest) + src): the area is
// inverted, the draw added, and the area inverted back.
int BeginSubtractEmulation(const RECT* rect)
{
  InvertArea(*rect, BlendAddSecond);
  return 0;
}

// Ends with the mode at BlendSubtract, so the pair belongs only around a draw made in that mode.
// InvertArea puts the brightness and parameter back on both sides.
int EndSubtractEmulation(const RECT* rect)
{
  InvertArea(*rect, BlendSubtract);
  return 0;
}

int DeviceBlendsSubtractively() { return g_device.cache.reverseSubtract ? 1 : 0; }

MEMIMG* SoftwareBlendMemImg() { return SoftwareBlendImageOf(BlendRecord()); }

int DrawGraphic(int32_t x, int32_t y, int32_t handle, int32_t transparent)
{
  if (!IsEngineRunning()) return -1;
  GraphicFrame f;
  int open = OpenGraphicFrame(handle, &f);
  if (open <= 0) return open;
  // The graphic's own storage chooses the path here, not the screen in use; the boxes below, which
  // have no graphic, ask the screen instead.
  if (!f.graphic->image->desc.hardware) {
    BlitMemImg(SoftwareTargetMemImg(), f.graphic->view, x, y, transparent, BlendMemImg(f));
    return 0;
  }
  RECT rect = {x, y, x + f.graphic->width, y + f.graphic->height};
  return WithSubtractEmulation(f.emulateSubtract, rect, [&] {
    return DrawGraphicHardware(f.blend, x, y, (float)x, (float)y, f.graphic, transparent, 1);
  });
}

namespace {

// The integer corners serve the software blit, the clip tests and the emulation area; the float
// corners place the quad on the device. The two sets must describe the same rectangle.
int DrawStretchedFrame(int32_t x1, int32_t y1, int32_t x2, int32_t y2, float fx1, float fy1, float fx2, float fy2,
                       int32_t handle, int32_t transparent, int32_t exactPixel)
{
  GraphicFrame f;
  int open = OpenGraphicFrame(handle, &f);
  if (open <= 0) return open;
  if (!f.graphic->image->desc.hardware) {
    // Left unsorted on purpose: DrawGraphicMirrored expresses the mirroring through reversed x
    // corners, and sorting would lose it.
    RECT corners = {x1, y1, x2, y2};
    BlitMemImgStretched(SoftwareTargetMemImg(), f.graphic->view, &corners, transparent, BlendMemImg(f));
    return 0;
  }
  return WithSubtractEmulation(f.emulateSubtract, OrderedRect(x1, y1, x2, y2), [&] {
    return DrawGraphicStretchedHardware(x1, y1, x2, y2, fx1, fy1, fx2, fy2, f.graphic, f.blend, transparent,
                                        exactPixel);
  });
}

}  // namespace

int DrawGraphicStretched(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t handle, int32_t transparent)
{
  return DrawStretchedFrame(x1, y1, x2, y2, (float)x1, (float)y1, (float)x2, (float)y2, handle, transparent, 1);
}

// The integer corners are cut toward zero, so 10.75 becomes 10 for clip tests and software, while
// the device still places the edge from 10.75. The exact-pixel request is off because the edges
// may fall between pixels.
int DrawGraphicStretchedF(float x1, float y1, float x2, float y2, int32_t handle, int32_t transparent)
{
  return DrawStretchedFrame((int32_t)x1, (int32_t)y1, (int32_t)x2, (int32_t)y2, x1, y1, x2, y2, handle, transparent,
                            0);
}

// Swapping the x corners does the mirroring. A graphic 32 wide at x = 100 is stretched from 132 to
// 100, which gives the device a horizontal scale of -1.
int DrawGraphicMirrored(int32_t x, int32_t y, int32_t handle, int32_t transparent)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g) return -1;
  return DrawGraphicStretched(x + g->width, y, x, y + g->height, handle, transparent);
}

int DrawGraphicRotated(int32_t x, int32_t y, double scale, double angle, int32_t handle, int32_t transparent,
                       int32_t mirror)
{
  GraphicFrame f;
  int open = OpenGraphicFrame(handle, &f);
  if (open <= 0) return open;
  if (!f.graphic->image->desc.hardware) {
    BlitMemImgRotated(SoftwareTargetMemImg(), f.graphic->view, x, y, (float)angle, (float)scale, transparent, mirror,
                      BlendMemImg(f));
    return 0;
  }
  RECT rect = {};
  // The corners are worked out only for the emulation; the back end computes its own.
  if (f.emulateSubtract) {
    float s = std::sin((float)angle), c = std::cos((float)angle);
    int32_t w = f.graphic->width, h = f.graphic->height, hw = w / 2, hh = h / 2;
    float xs[4], ys[4];
    // The pivot is the integer half of the size: a width of 5 gives the offsets -2 and 3. The back
    // end may pivot half a pixel away and shift the quad, hence the margin of 5 given to
    // BoundingRect.
    const int32_t ax[4] = {-hw, w - hw, -hw, w - hw}, ay[4] = {-hh, -hh, h - hh, h - hh};
    for (int i = 0; i < 4; ++i) {
      xs[i] = (float)((ax[i] * (double)c - ay[i] * (double)s) * scale + x);
      ys[i] = (float)((ay[i] * (double)c + ax[i] * (double)s) * scale + y);
    }
    rect = BoundingRect(xs, ys, 4, 5.0);
  }
  return WithSubtractEmulation(f.emulateSubtract, rect, [&] {
    return DrawGraphicRotatedHardware(x, y, scale, angle, f.graphic, f.blend, transparent, mirror);
  });
}

int DrawGraphicQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int32_t handle,
                     int32_t transparent)
{
  GraphicFrame f;
  int open = OpenGraphicFrame(handle, &f);
  if (open <= 0) return open;
  // Corner 1 is the graphic's top-left, 2 top-right, 3 bottom-right, 4 bottom-left.
  const float corners[8] = {x1, y1, x2, y2, x4, y4, x3, y3};
  if (!f.graphic->image->desc.hardware) {
    // Two triangles share the edge from corner 2 to corner 4 with the same texels at both ends, so
    // the image continues across it. For a 32 x 16 graphic these are (32,0) and (0,16).
    int32_t w = f.graphic->width, h = f.graphic->height;
    MemImgTriangleVertex upper[3] = {{(int32_t)x1, (int32_t)y1, 0, 0}, {(int32_t)x2, (int32_t)y2, w, 0},
                                     {(int32_t)x4, (int32_t)y4, 0, h}};
    MemImgTriangleVertex lower[3] = {{(int32_t)x2, (int32_t)y2, w, 0}, {(int32_t)x4, (int32_t)y4, 0, h},
                                     {(int32_t)x3, (int32_t)y3, w, h}};
    DrawMemImgTriangle(SoftwareTargetMemImg(), f.graphic->view, upper, transparent, BlendMemImg(f), 0);
    DrawMemImgTriangle(SoftwareTargetMemImg(), f.graphic->view, lower, transparent, BlendMemImg(f), 0);
    return 0;
  }
  RECT rect = {};
  if (f.emulateSubtract) {
    const float xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    rect = BoundingRect(xs, ys, 4, 0.0);
  }
  return WithSubtractEmulation(f.emulateSubtract, rect,
                               [&] { return DrawGraphicQuadFHardware(corners, f.graphic, f.blend, transparent); });
}

// Narrows the clip to the target box and draws the whole graphic, shifted so that the wanted part
// falls inside. With x = 100, srcX = 32 and width = 16, the clip is 100 to 116 and the graphic is
// drawn at 68, putting column 32 at 100.
int DrawGraphicRegion(int32_t x, int32_t y, int32_t srcX, int32_t srcY, int32_t width, int32_t height, int32_t handle,
                      int32_t transparent, int32_t mirror)
{
  if (width <= 0 || height <= 0) return -1;
  RECT saved = g_draw.clip;
  float savedF[4] = {g_draw.clipF[0], g_draw.clipF[1], g_draw.clipF[2], g_draw.clipF[3]};
  RECT& c = g_draw.clip;
  c = {x > saved.left ? x : saved.left, y > saved.top ? y : saved.top,
       x + width < saved.right ? x + width : saved.right, y + height < saved.bottom ? y + height : saved.bottom};
  // A box that misses the old clip would give reversed edges; they are collapsed to zero size so
  // that the clip stays ordered.
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  // The clip is held as integers, as floats and in the software renderer. All three are changed
  // together here and restored together below, since the different draw paths read different ones.
  SetMemImgClipRect(&c);
  g_draw.clipF[0] = (float)c.left, g_draw.clipF[1] = (float)c.top, g_draw.clipF[2] = (float)c.right;
  g_draw.clipF[3] = (float)c.bottom;
  int result;
  if (!mirror) {
    result = DrawGraphic(x - srcX, y - srcY, handle, transparent);
  } else {
    GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
    // Mirroring puts column c at left + graphic width - 1 - c. For a graphic 64 wide with x = 100,
    // srcX = 32 and width = 16, left is 84, so column 32 lands at 115 and column 47 at 100,
    // filling the box exactly. A missing record gives -1 without returning, so that the clip is
    // still restored.
    result = g ? DrawGraphicMirrored(x + srcX + width - g->width, y - srcY, handle, transparent) : -1;
  }
  c = saved;
  SetMemImgClipRect(&c);
  for (int i = 0; i < 4; ++i) g_draw.clipF[i] = savedF[i];
  return result;
}

// Draws through a temporary graphic that covers just the region, so the stretch scales come from
// the region's size. The temporary handle is deleted whether or not the draw succeeded.
int DrawGraphicRegionStretchedF(float x1, float y1, float x2, float y2, int32_t srcX, int32_t srcY, int32_t width,
                                int32_t height, int32_t handle, int32_t transparent)
{
  if (width <= 0 || height <= 0) return -1;
  int32_t part = DeriveGraphic(srcX, srcY, width, height, handle);
  int result = DrawGraphicStretchedF(x1, y1, x2, y2, part, transparent);
  DeleteGraphic(part);
  return result;
}

int DrawFilledBoxSoftware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  RECT corners = {x1, y1, x2, y2};
  FillMemImgBlended(SoftwareTargetMemImg(), &corners, color);
  return 0;
}

// The outline of the corners as the device draws them, so both screens show the same pixels.
int DrawBoxOutlineSoftware(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  // The right and bottom corners are exclusive, so the lines stop at x2 - 1 and y2 - 1. A box from
  // (10,10) to (20,15) has its sides at x = 10 and 19 and at y = 10 and 14, as in
  // DrawBoxOutlineHardware.
  ExchangeReversedCorners(&x1, &y1, &x2, &y2);
  int32_t p = g_draw.blendParam;
  MemImgLineRecord lines[4] = {{x1, y1, x2 - 1, y1, color, p},
                               {x2 - 1, y1, x2 - 1, y2 - 1, color, p},
                               {x2 - 1, y2 - 1, x1, y2 - 1, color, p},
                               {x1, y2 - 1, x1, y1, color, p}};
  DrawMemImgLines(SoftwareTargetMemImg(), lines, 4);
  return 0;
}

namespace {

// The software and device versions share this signature so that DrawBoxOnScreen can take either
// pair.
typedef int (*BoxDraw)(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color);

// A box on whichever screen is in use; on the device, subtract is emulated over its corners.
int DrawBoxOnScreen(BoxDraw software, BoxDraw hardware, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  if (g_draw.clipEmpty) return 0;
  if (!IsAppActive()) WaitWhileInactive();
  if (!g_device.screen.deviceInUse) return software(x1, y1, x2, y2, color);
  return WithSubtractEmulation(NeedsSubtractEmulation(true), RECT{x1, y1, x2, y2},
                               [&] { return hardware(x1, y1, x2, y2, color); });
}

}  // namespace

int DrawFilledBox(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  return DrawBoxOnScreen(DrawFilledBoxSoftware, DrawFilledBoxHardware, x1, y1, x2, y2, color);
}

int DrawBoxOutline(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color)
{
  return DrawBoxOnScreen(DrawBoxOutlineSoftware, DrawBoxOutlineHardware, x1, y1, x2, y2, color);
}

// The result of the chosen draw is dropped, so a caller that must notice a failure has to call the
// box functions directly.
void DrawRectangle(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t color, int32_t filled)
{
  if (filled) DrawFilledBox(x1, y1, x2, y2, color);
  else DrawBoxOutline(x1, y1, x2, y2, color);
}

int DrawVertices2D(const UserVertex2D* vertices, int32_t count, int32_t primitiveType, int32_t handle,
                   int32_t transparent)
{
  // Too few vertices for one primitive: refused before anything is allocated or sent.
  if (!vertices || PrimitiveCount((D3DPRIMITIVETYPE)primitiveType, count) <= 0) return -1;
  GraphicHandleRecord* g = nullptr;
  bool onDevice = g_device.screen.deviceInUse != 0;
  if (handle != NoGraphic) {
    g = GetGraphicRecord(handle, 0);
    if (!g || !g->image) return -1;
    // With a graphic, its storage decides the path; without one, the screen does.
    onDevice = g->image->desc.hardware != 0;
  }
  if (!IsAppActive()) WaitWhileInactive();
  if (g && g->movieHandle != -1) UpdateMovieFrame(g->movieHandle, 0);
  // Nothing is drawn off the device, and that counts as success. The wait and the movie update
  // have happened by then.
  if (!onDevice) return 0;
  const void* data = vertices;
  // Full brightness together with either no blend mode or a parameter of 255 leaves the colours as
  // they are, so the caller's array is used without a copy.
  if (g_draw.brightness != 0xFFFFFF || (g_draw.blendMode != BlendNone && g_draw.blendParam != 255)) {
    data = RecolouredVertices(vertices, count);
    if (!data) return -1;
  }
  // The vertices may lie anywhere, so the whole clip rectangle serves as the emulation area
  // instead of a computed bound.
  return WithSubtractEmulation(NeedsSubtractEmulation(true), g_draw.clip,
                               [&] { return DrawUserVerticesHardware(g, data, count, primitiveType, transparent); });
}

// Pointer and size are reset together; a stale size would make RecolouredVertices write through
// the null pointer.
void FreeDrawCallScratch()
{
  MemFree(g_draw.calls.scratch);
  g_draw.calls.scratch = nullptr;
  g_draw.calls.scratchSize = 0;
}
