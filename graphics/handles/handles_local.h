// The graphic handles of graphics: their records, images and textures, loading, transfer into
// textures, reload data to restore from after a device loss, and movie graphics.
#pragma once
#include "graphics/graphics_local.h"

// ---- Graphic handles, their images and textures ---------------------------------------------
struct GraphicTexture {
  IDirect3DTexture9* texture;
  IDirect3DSurface9* surface;            // level 0
  IDirect3DSurface9* depthSurface;       // draw-able images only
  IDirect3DSurface9* multisampleSurface;  // draw-able images made with multisampling: none here
  int32_t x, y;                          // position in the image
  int32_t usedWidth, usedHeight;         // the part the image covers
  int32_t textureWidth, textureHeight;
};
// What drawing into the texture renders to: its multisample surface when it has one.
inline IDirect3DSurface9* RenderSurface(const GraphicTexture& t)
{
  return t.multisampleSurface ? t.multisampleSurface : t.surface;
}

// The creation flags of an image, one byte each.
struct GraphicImageFlags {
  uint8_t hardware, alpha, drawable, software, managed, dxtKind, mipLevels, alphaTest;
  uint8_t floatChannels, colorBits, channelCount, channelBits, blendGraphic, palette, multisampleCount,
      multisampleQuality;
};

// Shared by a graphic and every graphic derived from it; the last release frees it.
struct GraphicImageRecord {
  int32_t refCount;
  int32_t formatIndex;                   // texture format, or 27-30 for memory images
  GraphicImageFlags desc;
  uint32_t transparentColor;             // 0xRRGGBB
  int32_t width, height;
  int32_t mipLevels;
  int32_t textureCount;
  MEMIMG* memImg;                        // software images: the pixels
  GraphicTexture textures[1];            // textureCount entries
};

struct GraphicCorner {
  float x, y, u, v;
};
// The part of one texture a graphic covers. Corners: top-left, top-right, bottom-left, bottom-right.
struct GraphicPiece {
  int32_t destX, destY;                  // in the graphic
  int32_t srcX, srcY;                    // in the texture
  int32_t width, height;
  GraphicCorner corners[4];
  uint8_t aboveDiagonal[4];              // the corner lies on or above the bottom-left to top-right diagonal
  GraphicTexture* texture;
};

struct GraphicReloadData;
struct GraphicHandleRecord {
  HandleHeader header;
  int32_t* deletedNotify;
  HandleId movieHandle;
  GraphicReloadData* reloadData;
  int32_t transferX, transferY;          // where in the source image the last whole transfer started
  GraphicImageRecord* image;
  int32_t x, y, width, height;           // the graphic's rectangle in the image
  MEMIMG* view;                          // software images: the graphic's rectangle
  int32_t pieceCount;
  GraphicPiece pieces[4];                // grown with the record when more textures overlap
};

struct GraphicCreateParams {
  uint32_t transparentColor;
  int32_t colorBits;                     // 0: 32 with alpha, else the screen's depth
  int32_t alphaTest;
  int32_t alphaChannel;
  int32_t managed;
  int32_t drawable;
  int32_t drawableAlpha;
  int32_t mipLevels;
};

GraphicHandleRecord* GetGraphicRecord(HandleId handle, int32_t allowLoading);
IDirect3DBaseTexture9* GraphicStageTexture(HandleId handle);  // the first piece's texture; none for an invalid handle
GraphicCreateParams* GetGraphicCreateParams(GraphicCreateParams* params);
HandleId NewGraphicHandle();
int CreateGraphicImage(const GraphicCreateParams* params, HandleId handle, int32_t width, int32_t height,
                       int32_t alpha, int32_t palette, int32_t dxtKind, int32_t mipRequest, WorkerToken token);
int CreateGraphicImageForPixels(const GraphicCreateParams* params, HandleId handle, const PixelImage* image,
                                const PixelImage* alphaImage, WorkerToken token);
HandleId MakeBlankGraphic(const GraphicCreateParams* params, int32_t width, int32_t height);
int BuildGraphicPieces(HandleId handle, int32_t allowLoading);
int SplitTextureSize(int32_t length, int16_t* sizes, int32_t forcePow2);  // the number of sizes
void ReleaseGraphicImageTextures(GraphicImageRecord* image);
int RegisterGraphicHandleType();

// ---- Image transfer ----------------------------------------------------------------------
int CreateGraphicTextures(GraphicImageRecord* image, WorkerToken token);
const ColorFormat* ColorFormatOfDeviceFormat(D3DFORMAT format);
// The image's levels can be copied as they lie into the image record's mip-mapped texture:
// plain pixels of the texture's own layout and level count, in one texture of the image's size.
bool MipChainFits(const GraphicImageRecord* record, const PixelImage* image);
int TransferImageToGraphic(const PixelImage* image, const PixelImage* alphaImage, int32_t transferX,
                           int32_t transferY, HandleId handle, int32_t keyToAlpha, WorkerToken token);
int TransferImageToGraphicCore(HandleId handle, const RECT* sourceRect, int32_t destX, int32_t destY,
                               const PixelImage* image, const PixelImage* alphaImage, int32_t keyToAlpha,
                               WorkerToken token);
int ReleaseAllMemoryTextures();
// A staging texture of that size, level count and format taken for one transfer: its index, or
// -1 while all 16 of the kind are held, -2 when none can be made; give it back with the release.
int32_t AcquireMemoryTexture(int32_t width, int32_t height, int32_t levels, int32_t formatIndex, WorkerToken token);
void ReleaseMemoryTexture(int32_t index, WorkerToken token);
void ReleaseMemoryTextureObjects();
void RecreateMemoryTextureObjects();

// ---- Reload data and restore -----------------------------------------------------------------
// A new graphic from the file, or (reload 1) the file's pixels into the existing graphic; with
// async set the work is queued. The new handle, 0 for a reload, or -1.
HandleId LoadGraphicFileRequest(int32_t reload, HandleId handle, const char* fileName, int32_t async);
int KeepGraphicReloadData(HandleId handle, const char* fileName, const void* fileImage, int32_t fileSize,
                          const void* alphaFileImage, int32_t alphaSize, const PixelImage* image,
                          const PixelImage* alphaImage, int32_t loadFlag, HandleId source, int32_t onWorker);
void ReleaseGraphicReloadData(GraphicHandleRecord* graphic);
int GetReloadDataSetting();  // 1: loads keep no reload data (a draw setting nothing changes from 0)
int RestoreAllGraphics();
int ReleaseDeviceObjects();
int RecreateDeviceObjects();

// ---- Movie graphics --------------------------------------------------------------------------
void InstallMovieSurfaceCalls();          // the device calls a Theora movie's YUV surface needs
// The file opened as a movie feeding the new graphic under handle; 0, or -1 with its log line.
int OpenMovieGraphic(const GraphicCreateParams* requestParams, HandleId handle, const char* fileName,
                     WorkerToken token);
void RefillMovieGraphic(HandleId handle);  // the movie's current frame again, into new textures
