// Movie graphics: a file that no image loader takes opens as a movie, and an ordinary graphic
// of the frame size shows it. The movie's frame callback copies each new frame into the
// graphic: on the device a Theora frame goes through the decoder's YUV surface and the
// device's stretch copy, any other frame through the image transfer; on the software screen
// the frame lands in the graphic's memory image.
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "movie/movie.h"
#include "softrender/softrender.h"

namespace {

// ---- The device calls behind a Theora movie's YUV surface ---------------------------------

WorkerToken TokenFor(int32_t worker)
{
  static int32_t workerMark = 1;
  return worker ? &workerMark : nullptr;
}

HRESULT CreateMovieSurface(int32_t width, int32_t height, uint32_t fourcc, IDirect3DSurface9** surface)
{
  *surface = nullptr;
  if (!g_device.screen.deviceInUse || !g_device.d3d.device) return E_FAIL;
  return g_deviceCalls.DeviceCreateOffscreenPlainSurface(g_device.d3d.device, width, height, (D3DFORMAT)fourcc,
                                                         D3DPOOL_DEFAULT, surface, nullptr);
}

int LockMovieSurface(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, int32_t worker)
{
  return SUCCEEDED(LockSurfaceAsync(surface, locked, nullptr, 0, TokenFor(worker))) ? 0 : -1;
}

int UnlockMovieSurface(IDirect3DSurface9* surface, int32_t worker)
{
  UnlockSurfaceAsync(surface, TokenFor(worker));
  return 0;
}

int ReleaseMovieSurface(IDirect3DSurface9* surface, int32_t worker)
{
  ReleaseComObjectAsync(surface, TokenFor(worker));
  return 0;
}

const MovieSurfaceCalls kMovieSurfaceCalls = {CreateMovieSurface, LockMovieSurface, UnlockMovieSurface,
                                              ReleaseMovieSurface};

// ---- Frames into the graphic ----------------------------------------------------------------

// The decoder's surface stretched into each texture over the part of the frame it holds:
// 1 copied, 0 no new frame, -1 no surface or a failed device call.
int CopyTheoraSurface(MovieHandleRecord* movie, GraphicHandleRecord* g)
{
  IDirect3DSurface9* frame = GetTheoraSurface(movie->decoder);
  if (!frame || !g_device.d3d.device) return -1;
  if (!ConvertTheoraFrame(movie->decoder, 0, 1, 0)) return 0;
  FlushVertexBatch();
  GraphicImageRecord* image = g->image;
  for (int32_t i = 0; i < image->textureCount; ++i) {
    const GraphicTexture& t = image->textures[i];
    RECT from = {t.x, t.y, t.x + t.usedWidth, t.y + t.usedHeight};
    RECT to = {0, 0, t.usedWidth, t.usedHeight};
    if (!t.surface || FAILED(g_deviceCalls.DeviceStretchRect(g_device.d3d.device, frame, &from, t.surface, &to, D3DTEXF_NONE)))
      return -1;
  }
  return 1;
}

// The movie's frame image, brought up to date for a Theora movie; null when there is none new.
const PixelImage* CurrentFrameImage(MovieHandleRecord* movie)
{
  if (movie->theora && !ConvertTheoraFrame(movie->decoder, 1, 0, 0)) return nullptr;
  const PixelImage* frame = movie->currentImage;
  return frame && frame->pixels ? frame : nullptr;
}

bool SameLayout(const ColorFormat& a, const ColorFormat& b)
{
  return a.colorDepth == b.colorDepth && a.redMask == b.redMask && a.greenMask == b.greenMask &&
         a.blueMask == b.blueMask;
}

// Rows of the same layout are copied as they are; any other frame is converted.
void FrameToMemImg(const PixelImage* frame, GraphicHandleRecord* g)
{
  MEMIMG* target = g->image->memImg;
  if (!SameLayout(frame->format, *target->info->format)) {
    TransferPixelImageToMemImg(frame, nullptr, target, g->x, g->y, g->width, g->height, 0, 0, 0);
    return;
  }
  int32_t width = frame->width < target->width ? frame->width : target->width;
  int32_t height = frame->height < target->height ? frame->height : target->height;
  size_t rowBytes = (size_t)width * frame->format.bytesPerPixel;
  for (int32_t row = 0; row < height; ++row)
    CopyBytes(target->pixels + (intptr_t)row * target->info->pitch, frame->pixels + (intptr_t)row * frame->pitch,
              rowBytes);
}

// A frame that carries its alpha: the left half is the colour image, the right half (read
// through its red channel) the alpha image, both over the same rows.
void SplitAlphaFrame(const PixelImage* frame, PixelImage* color, PixelImage* alpha)
{
  *color = *frame;
  color->width = frame->width / 2;
  *alpha = *color;
  alpha->pixels = frame->pixels + (intptr_t)color->width * frame->format.bytesPerPixel;
}

// The frame callback: the movie's newest frame into the graphic named by the user value.
int MovieFrameToGraphic(MovieHandleRecord* movie, int32_t handle)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 0);
  if (!g || !g->image) return -1;
  // Where the device cannot convert the YUV surface, the frame goes the image's way; a frame
  // with its alpha beside it always does, since the surface copy carries no alpha.
  if (g->image->desc.hardware && movie->theora && !movie->alphaSetting && CopyTheoraSurface(movie, g) >= 0) return 0;
  const PixelImage* frame = CurrentFrameImage(movie);
  if (!frame) return 0;
  PixelImage color, alpha;
  if (movie->alphaSetting) SplitAlphaFrame(frame, &color, &alpha);
  const PixelImage* colorImage = movie->alphaSetting ? &color : frame;
  const PixelImage* alphaImage = movie->alphaSetting ? &alpha : nullptr;
  RECT source = {g->x, g->y, g->x + g->width, g->y + g->height};
  if (g->image->desc.hardware) return TransferImageToGraphicCore(handle, &source, 0, 0, colorImage, alphaImage, 0, nullptr);
  if (alphaImage)
    TransferPixelImageToMemImg(colorImage, alphaImage, g->image->memImg, g->x, g->y, g->width, g->height, 0, 0, 0);
  else
    FrameToMemImg(frame, g);
  return 0;
}

HandleId MovieOfGraphic(int32_t graphic)
{
  GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
  return g ? g->movieHandle : -1;
}

}  // namespace

void InstallMovieSurfaceCalls() { SetMovieSurfaceCalls(&kMovieSurfaceCalls); }

int OpenMovieGraphic(const GraphicCreateParams* requestParams, HandleId handle, const char* fileName, WorkerToken token)
{
  int32_t alphaSetting = 0, width = 0, height = 0;
  GetMovieAlphaSetting(&alphaSetting);
  HandleId movie = OpenMovieFile(&alphaSetting, fileName, &width, &height, 0, token != nullptr);
  if (movie == -1) return WriteLogLine("右記のグラフィックファイルのロードに失敗しました：%s ", fileName);
  GraphicCreateParams params = *requestParams;
  int32_t screenBits = GetScreenColorBits();
  params.colorBits = screenBits ? screenBits : 16;
  params.alphaTest = 0;
  params.managed = 0;
  const MovieHandleRecord* record = GetMovieRecord(movie);
  if (record->theora) params.drawable = 1;  // the frame surface is stretched into the texture
  // A frame that carries its alpha in its right half makes a graphic of its left half, with alpha.
  int32_t alpha = record->alphaSetting ? 1 : 0;
  if (alpha) width /= 2, params.drawableAlpha = 1;
  GraphicHandleRecord* g = nullptr;
  if (CreateGraphicImage(&params, handle, width, height, alpha, 0, 0, -1, token) < 0 ||
      !(g = GetGraphicRecord(handle, token != nullptr))) {
    DeleteHandle(movie);
    return WriteLogLine("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", fileName);
  }
  g->movieHandle = movie;
  SetMovieFrameCallback(movie, MovieFrameToGraphic, handle);
  RedeliverMovieFrame(movie);  // opening converted the first frame, which the new graphic has not seen
  return 0;
}

void RefillMovieGraphic(HandleId handle)
{
  HandleId movie = MovieOfGraphic(handle);
  MovieHandleRecord* record = GetMovieRecord(movie);
  if (!record) return;
  RedeliverMovieFrame(movie);
  MovieFrameToGraphic(record, handle);
}

int PlayMovieGraphic(int32_t graphic, int32_t playType)
{
  return StartMovie(MovieOfGraphic(graphic), playType, 0);
}

int PauseMovieGraphic(int32_t graphic) { return PauseMovie(MovieOfGraphic(graphic), 0); }

int SeekMovieGraphic(int32_t graphic, int32_t frame) { return SeekMovieFrame(MovieOfGraphic(graphic), frame); }

int IsMovieGraphicPlaying(int32_t graphic)
{
  MovieHandleRecord* movie = GetMovieRecord(MovieOfGraphic(graphic));
  if (!movie) return -1;
  return movie->paused ? 0 : 1;
}
