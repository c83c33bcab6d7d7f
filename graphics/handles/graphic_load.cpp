// From image files (or pixel images in memory) to ready graphics, synchronously or as a job
// of the asynchronous loader; the reload data each graphic keeps, and the rebuild of every
// graphic's textures and pixels after the device was lost.
#include <algorithm>
#include <cstring>
#include <vector>
#include "dshow/dshow.h"
#include "graphics/handles/handles_local.h"
#include "image/image.h"
#include "movie/movie.h"

struct GraphicReloadData {
  char* fileName;
  PixelImage* image;
  PixelImage* alphaImage;
  uint8_t* fileImage;
  int32_t fileSize;
  uint8_t* alphaFileImage;
  int32_t alphaSize;
  int32_t loadFlag;
  int32_t refCount;
};

namespace {

struct GraphicLoadRequest {
  ImageLoadParams imageParams;
  GraphicCreateParams createParams;
  int32_t keyOff;
  int32_t reloadSuppressed;
  HandleId handle;
  int32_t reload;                        // refill the existing graphic named by handle
  const char* fileName;
  const PixelImage* image;
  const PixelImage* alphaImage;
};

struct LoadedImages {
  int32_t result;
  PixelImage image, alphaImage;
  int32_t owned;
};

bool SameSize(const PixelImage& a, int32_t width, int32_t height) { return a.width == width && a.height == height; }

// A companion of another size has no pixel for some of the image's: the image goes alone.
void DropMismatchedCompanion(LoadedImages* loaded, const char* fileName)
{
  if (loaded->result != 0 || SameSize(loaded->alphaImage, loaded->image.width, loaded->image.height)) return;
  WriteLogLine("ファイル:%s のアルファ画像は大きさが違うので使いません", fileName);
  ReleaseImage(&loaded->alphaImage);
  loaded->result = 1;
}

int LoadGraphicImages(LoadedImages* loaded, const GraphicLoadRequest& request)
{
  *loaded = LoadedImages();
  if (request.fileName) {
    loaded->result = LoadImagePairWithParams(&request.imageParams, request.fileName, nullptr, 0, 0, nullptr, 0, 0,
                                             &loaded->image, &loaded->alphaImage, 0);
    loaded->owned = 1;
    DropMismatchedCompanion(loaded, request.fileName);
  } else if (request.image) {
    loaded->image = *request.image;
    if (request.alphaImage) loaded->alphaImage = *request.alphaImage;
    loaded->result = request.alphaImage ? 0 : 1;
  } else {
    loaded->result = -1;
  }
  return loaded->result;
}

void FreeGraphicImages(LoadedImages* loaded)
{
  if (!loaded->owned) return;
  ReleaseImage(&loaded->image);
  ReleaseImage(&loaded->alphaImage);
}

// A file that is there but no image is tried as a movie only when its head names a movie or
// sound container: a damaged PNG is a damaged image, unknown data is no movie, and a movie
// graph may wait for ever on either. A missing file is logged.
int LoadMovieOrReportMissing(const GraphicLoadRequest& request, WorkerToken token)
{
  StreamHandle stream = OpenFileStream(request.fileName, 0, 0, 0);
  if (stream) {
    uint8_t head[16] = {};
    size_t got = ReadFileStream(head, 1, sizeof head, stream);
    CloseFileStream(stream);
    if (!IsGraphContentHead(head, got))
      return WriteLogLine("右記のグラフィックファイルのロードに失敗しました：%s ", request.fileName);
    return OpenMovieGraphic(&request.createParams, request.handle, request.fileName, token);
  }
  char path[MAX_PATH * 2] = "";
  if (MakeFullPath(request.fileName, path, nullptr) < 0) lstrcpynA(path, request.fileName, sizeof path);
  return WriteLogLine("画像ファイル %s がありません", path);
}

// Refills an existing graphic in place; the images must have its size.
int RefillGraphicPixels(HandleId handle, const PixelImage* color, const PixelImage* alpha, int32_t key,
                        WorkerToken token)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, token != nullptr);
  if (!g || g->width != color->width || g->height != color->height) return -1;
  if (alpha && (alpha->width != color->width || alpha->height != color->height)) return -1;
  return TransferImageToGraphic(color, alpha, 0, 0, handle, key, token);
}

int BuildGraphicFromImages(const GraphicLoadRequest& request, PixelImage* image, PixelImage* alphaImage,
                           WorkerToken token)
{
  UpdateUnusedBitsMask(&image->format);
  if (alphaImage) UpdateUnusedBitsMask(&alphaImage->format);
  if (request.reload) return RefillGraphicPixels(request.handle, image, alphaImage, request.keyOff ? 0 : 1, token);
  if (CreateGraphicImageForPixels(&request.createParams, request.handle, image, alphaImage, token) < 0) return -1;
  // A graphic whose pixels never reached its texture is no success: the load fails.
  return TransferImageToGraphic(image, alphaImage, 0, 0, request.handle, request.keyOff ? 0 : 1, token);
}

int LoadGraphicNow(const GraphicLoadRequest& request, WorkerToken token)
{
  LoadedImages loaded;
  if (LoadGraphicImages(&loaded, request) < 0)
    return request.fileName && !request.reload ? LoadMovieOrReportMissing(request, token) : -1;
  PixelImage* alpha = loaded.result == 0 ? &loaded.alphaImage : nullptr;
  int result = BuildGraphicFromImages(request, &loaded.image, alpha, token);
  // Graphics made from the caller's images keep no reload data: their owners make them again.
  if (result == 0 && request.fileName && !request.reloadSuppressed)
    KeepGraphicReloadData(request.handle, request.fileName, nullptr, 0, nullptr, 0, nullptr, nullptr, 0, -1,
                          token != nullptr);
  FreeGraphicImages(&loaded);
  return result;
}

// A failed load ends and its graphic goes in one step on the main thread, where the game
// looks its handles up: the handle is never seen ready, nor freed under a lookup.
int EndFailedLoadTask(MainThreadRequest* request)
{
  HandleId handle = (HandleId)request->arguments[0];
  EndHandleAsyncLoad(handle);
  return DeleteGraphic(handle);
}

void LoadGraphicJob(AsyncJob* job)
{
  int32_t offset = 0;
  GraphicLoadRequest request = *(const GraphicLoadRequest*)ReadJobParamStruct(job->params, &offset);
  request.fileName = (const char*)ReadJobParamStruct(job->params, &offset);
  int token = 1;
  // A failed refill leaves the graphic as it was; a failed new load is ended and deleted in
  // one step on the main thread, so no lookup meets it ready at 0 x 0 or freed.
  if (LoadGraphicNow(request, &token) == 0 || request.reload) {
    EndHandleAsyncLoad(request.handle);
    return;
  }
  MainThreadRequest end = {};
  end.function = EndFailedLoadTask;
  end.arguments[0] = request.handle;
  CallOnMainThread(&end);
}

int QueueGraphicLoad(const GraphicLoadRequest& request)
{
  char path[MAX_PATH * 2];
  if (MakeFullPath(request.fileName, path, nullptr) < 0) return -1;
  int32_t size = 0;
  WriteJobParamStruct(nullptr, &size, &request, sizeof request);
  WriteJobParamString(nullptr, &size, path);
  AsyncJob* job = AllocAsyncJob(size);
  if (!job) return -1;
  int32_t offset = 0;
  WriteJobParamStruct(job->params, &offset, &request, sizeof request);
  WriteJobParamString(job->params, &offset, path);
  job->function = LoadGraphicJob;
  int slot = QueueAsyncJob(job);
  if (slot < 0) {
    MemFree(job);
    return -1;
  }
  BeginHandleAsyncLoad(request.handle, slot);
  return 0;
}

// A new graphic under the wanted handle (-1: any) filled by the request.
HandleId LoadGraphicCore(GraphicLoadRequest* request, int32_t async, HandleId wanted = -1)
{
  WaitWhileInactive();
  request->handle = CreateHandle(kHandleTypeGraphic, wanted);
  if (request->handle == -1) return -1;
  int result = async && request->fileName ? QueueGraphicLoad(*request) : LoadGraphicNow(*request, nullptr);
  if (result < 0) {
    DeleteGraphic(request->handle);
    return -1;
  }
  return request->handle;
}

void FillLoadRequest(GraphicLoadRequest* request, const GraphicLoadParams& params)
{
  *request = GraphicLoadRequest();
  InitImageLoadParams(&request->imageParams);
  GetGraphicCreateParams(&request->createParams);
  request->keyOff = params.useTransparentColor ? 0 : 1;
  request->reloadSuppressed = params.reloadSuppressed;
}

void FillLoadRequestFromSettings(GraphicLoadRequest* request)
{
  GraphicLoadParams params;
  GetGraphicLoadParams(&params);
  FillLoadRequest(request, params);
}

// ---- Reload data -----------------------------------------------------------------------

GraphicReloadData* NewReloadData(size_t extra)
{
  auto* data = (GraphicReloadData*)MEM_ALLOC_ZEROED(sizeof(GraphicReloadData) + extra);
  if (data) data->refCount = 1;
  return data;
}

// Copies an image record and its pixels to "at"; returns the place after them.
uint8_t* CopyImageTo(uint8_t* at, const PixelImage* image, int32_t bytes, PixelImage** out)
{
  *out = (PixelImage*)at;
  **out = *image;
  (*out)->pixels = at + sizeof(PixelImage);
  CopyBytes((*out)->pixels, image->pixels, bytes);
  return at + sizeof(PixelImage) + bytes;
}

GraphicReloadData* KeepImages(const PixelImage* image, const PixelImage* alphaImage)
{
  int32_t bytes = GetImageDataSize(image), alphaBytes = alphaImage ? GetImageDataSize(alphaImage) : 0;
  if (bytes < 0 || alphaBytes < 0) return nullptr;
  size_t extra = sizeof(PixelImage) * 2 + (size_t)bytes + (size_t)alphaBytes + 16;
  GraphicReloadData* data = NewReloadData(extra);
  if (!data) return nullptr;
  uint8_t* at = (uint8_t*)(data + 1);
  at = CopyImageTo(at, image, bytes, &data->image);
  if (alphaImage) CopyImageTo(at, alphaImage, alphaBytes, &data->alphaImage);
  return data;
}

GraphicReloadData* KeepFileName(const char* fileName)
{
  char path[MAX_PATH * 2];
  if (MakeFullPath(fileName, path, nullptr) < 0) lstrcpynA(path, fileName, sizeof path);
  size_t length = strlen(path) + 1;
  GraphicReloadData* data = NewReloadData(length);
  if (!data) return nullptr;
  data->fileName = (char*)(data + 1);
  CopyBytes(data->fileName, path, length);
  return data;
}

GraphicReloadData* KeepFileImages(const void* file, int32_t size, const void* alphaFile, int32_t alphaSize)
{
  GraphicReloadData* data = NewReloadData((size_t)size + (alphaFile ? (size_t)alphaSize : 0));
  if (!data) return nullptr;
  data->fileImage = (uint8_t*)(data + 1);
  data->fileSize = size;
  CopyBytes(data->fileImage, file, size);
  if (alphaFile) {
    data->alphaFileImage = data->fileImage + size;
    data->alphaSize = alphaSize;
    CopyBytes(data->alphaFileImage, alphaFile, alphaSize);
  }
  return data;
}

void DropReloadData(GraphicReloadData* data)
{
  if (data && --data->refCount == 0) MemFree(data);
}

// ---- Restore -----------------------------------------------------------------------------

struct HeldImages {
  const GraphicReloadData* loadedFor;
  int32_t result;
  PixelImage image, alphaImage;
  int32_t misfitReported;
};

void FreeHeld(HeldImages* held)
{
  if (held->loadedFor) {
    ReleaseImage(&held->image);
    ReleaseImage(&held->alphaImage);
  }
  *held = HeldImages();
}

bool SameSource(const GraphicReloadData* a, const GraphicReloadData* b)
{
  if (a == b) return true;
  if (!a || a->loadFlag != b->loadFlag) return false;
  if (b->fileName) return a->fileName && !strcmp(a->fileName, b->fileName);
  return a->fileImage == b->fileImage && a->alphaFileImage == b->alphaFileImage;
}

// Loads the reload data's file again unless the held images came from the same source.
bool HoldImagesFor(HeldImages* held, const GraphicReloadData* data)
{
  if (held->loadedFor && SameSource(held->loadedFor, data)) return held->result >= 0;
  FreeHeld(held);
  held->loadedFor = data;
  if (data->fileName)
    held->result = LoadImagePair(data->fileName, nullptr, 0, 0, nullptr, 0, 0, &held->image, &held->alphaImage,
                                 data->loadFlag);
  else
    held->result = LoadImagePair(nullptr, data->fileImage, data->fileSize, 1, data->alphaFileImage, data->alphaSize,
                                 data->alphaFileImage ? 1 : 2, &held->image, &held->alphaImage, data->loadFlag);
  if (held->result >= 0) return true;
  if (data->fileName) WriteLogLine("ファイル:%s がロードできませんでした", data->fileName);
  else WriteLog("メモリからの画像データのローができませんでした\n");
  return false;
}

// The file may have changed since the load: an image or companion that is not of the size
// the graphic was made from is not transferred (once logged per load), as a reload refuses it.
bool HeldImagesFit(HeldImages* held, const GraphicHandleRecord* g)
{
  const GraphicImageRecord* made = g->image;
  bool fit = made && SameSize(held->image, made->width, made->height) &&
             (held->result != 0 || SameSize(held->alphaImage, made->width, made->height));
  if (fit || held->misfitReported) return fit;
  held->misfitReported = 1;
  const char* fileName = held->loadedFor->fileName;
  if (fileName) WriteLogLine("ファイル:%s の画像の大きさがグラフィックと違うので復帰しません", fileName);
  else WriteLogLine("メモリからの画像データの大きさがグラフィックと違うので復帰しません");
  return false;
}

void RestoreGraphic(HandleId handle, HeldImages* fileHeld, HeldImages* memoryHeld)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, 1);
  if (!g || !g->reloadData) return;
  const GraphicReloadData* data = g->reloadData;
  if (data->image) {
    TransferImageToGraphic(data->image, data->alphaImage, g->transferX, g->transferY, handle, 1, nullptr);
    return;
  }
  HeldImages* held = data->fileName ? fileHeld : memoryHeld;
  if (!HoldImagesFor(held, data) || !HeldImagesFit(held, g)) return;
  TransferImageToGraphic(&held->image, held->result == 0 ? &held->alphaImage : nullptr, g->transferX, g->transferY,
                         handle, 1, nullptr);
}

int ListGraphic(void* record, void* context)
{
  auto* handles = (std::vector<HandleId>*)context;
  handles->push_back(((HandleHeader*)record)->handle);
  return 0;
}

}  // namespace

HandleId LoadGraphicFileRequest(int32_t reload, HandleId handle, const char* fileName, int32_t async)
{
  if (!fileName) return -1;
  GraphicLoadRequest request;
  FillLoadRequestFromSettings(&request);
  request.fileName = fileName;
  if (!reload) return LoadGraphicCore(&request, async);
  if (!GetGraphicRecord(handle, 0)) return -1;  // a graphic still loading is not refilled
  request.reload = 1;
  request.handle = handle;
  int result = async ? QueueGraphicLoad(request) : LoadGraphicNow(request, nullptr);
  return result < 0 ? -1 : 0;
}

int32_t LoadGraphicFile(const char* fileName, int32_t)
{
  return LoadGraphicFileRequest(0, -1, fileName, IsAsyncLoadEnabled());
}

namespace {

// Refills an existing graphic of the images' size (the models' rebuild after a device loss).
HandleId RefillGraphic(const GraphicLoadParams* params, HandleId handle, const PixelImage* color,
                       const PixelImage* alpha)
{
  return RefillGraphicPixels(handle, color, alpha, params->useTransparentColor, nullptr) < 0 ? -1 : handle;
}

}  // namespace

int32_t CreateGraphicFromBaseImages(const GraphicLoadParams* params, int32_t handle, const PixelImage* color,
                                    const PixelImage* alpha)
{
  if (!color || !color->pixels || (alpha && !alpha->pixels)) return -1;
  if (GetGraphicRecord(handle, 0)) return RefillGraphic(params, handle, color, alpha);
  GraphicLoadRequest request;
  FillLoadRequest(&request, *params);
  request.image = color;
  request.alphaImage = alpha;
  return LoadGraphicCore(&request, 0, handle);
}

int32_t LoadGraphicFromMemory(const GraphicLoadParams* params, int32_t handle, const void* data, int32_t size)
{
  if (!data || size <= 0) return -1;
  PixelImage image = {};
  if (LoadPixelImage(nullptr, data, size, 1, &image, 0) < 0) return -1;
  bool fresh = !GetGraphicRecord(handle, 0);
  HandleId made = CreateGraphicFromBaseImages(params, handle, &image, nullptr);
  ReleaseImage(&image);
  if (made != -1 && fresh && !params->reloadSuppressed) KeepGraphicReloadData(made, nullptr, data, size, nullptr, 0, nullptr, nullptr, 0, -1, 0);
  return made;
}

int ReloadGraphicFile(const char* fileName, int32_t handle)
{
  return LoadGraphicFileRequest(1, handle, fileName, IsAsyncLoadEnabled());
}

int32_t CreateGraphicFromImages(const PixelImage* image, const PixelImage* alphaImage)
{
  if (!image) return -1;
  GraphicLoadRequest request;
  FillLoadRequestFromSettings(&request);
  request.image = image;
  request.alphaImage = alphaImage;
  return LoadGraphicCore(&request, 0);
}

int KeepGraphicReloadData(HandleId handle, const char* fileName, const void* fileImage, int32_t fileSize,
                          const void* alphaFileImage, int32_t alphaSize, const PixelImage* image,
                          const PixelImage* alphaImage, int32_t loadFlag, HandleId source, int32_t onWorker)
{
  GraphicHandleRecord* g = GetGraphicRecord(handle, onWorker);
  if (!g) return -1;
  if (source != -1) {
    GraphicHandleRecord* from = GetGraphicRecord(source, 1);
    if (!from) return -1;
    GraphicReloadData* shared = from->reloadData;
    if (shared) ++shared->refCount;
    DropReloadData(g->reloadData);
    g->reloadData = shared;
    return 0;
  }
  // The new copy is made before the old one goes, so a failure leaves the old data in place.
  GraphicReloadData* data = nullptr;
  if (fileName) {
    data = KeepFileName(fileName);
    if (!data) return WriteLog("転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
  } else if (fileImage) {
    data = KeepFileImages(fileImage, fileSize, alphaFileImage, alphaSize);
    if (!data) return WriteLog("転送する画像データを保存するメモリ領域の確保に失敗しました\n");
  } else if (image) {
    data = KeepImages(image, alphaImage);
    if (!data) return WriteLog("転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
  }
  if (data) data->loadFlag = loadFlag;
  DropReloadData(g->reloadData);
  g->reloadData = data;
  return 0;
}

void ReleaseGraphicReloadData(GraphicHandleRecord* graphic)
{
  DropReloadData(graphic->reloadData);
  graphic->reloadData = nullptr;
}

int TransferImageKeepCopy(const PixelImage* image, const PixelImage* alphaImage, int32_t transferX, int32_t transferY,
                          int32_t handle)
{
  int result = TransferImageToGraphic(image, alphaImage, transferX, transferY, handle, 1, nullptr);
  if (result == 0) KeepGraphicReloadData(handle, nullptr, nullptr, 0, nullptr, 0, image, alphaImage, 0, -1, 0);
  return result;
}

int RestoreAllGraphics()
{
  WriteLog("グラフィックを復帰します\n");
  std::vector<HandleId> handles;
  ForEachHandle(kHandleTypeGraphic, ListGraphic, &handles);
  // The walk gives the newest first; restore in slot order so a sheet's cells follow the sheet.
  std::sort(handles.begin(), handles.end(), [](HandleId a, HandleId b) { return (a & 0xFFFF) < (b & 0xFFFF); });
  HeldImages fileHeld = {}, memoryHeld = {};
  for (HandleId handle : handles) RestoreGraphic(handle, &fileHeld, &memoryHeld);
  FreeHeld(&fileHeld);
  FreeHeld(&memoryHeld);
  WriteLog("グラフィックの復帰が完了しました\n");
  return 0;
}

namespace {

int ReleaseGraphicTextures(void* record, void*)
{
  auto* g = (GraphicHandleRecord*)record;
  if (g->image) ReleaseGraphicImageTextures(g->image);
  if (g->movieHandle != -1) InvalidateMovieSurface(g->movieHandle);
  return 0;
}

// A movie graphic takes its movie's current frame at once: a paused movie brings no next one.
int RecreateGraphicTextures(void* record, void*)
{
  auto* g = (GraphicHandleRecord*)record;
  if (g->image && CreateGraphicTextures(g->image, nullptr) == 0 && g->movieHandle != -1)
    RefillMovieGraphic(g->header.handle);
  return 0;
}

}  // namespace

int ReleaseDeviceObjects()
{
  ReleaseMemoryTextureObjects();
  ForEachHandle(kHandleTypeGraphic, ReleaseGraphicTextures, nullptr);
  return 0;
}

int RecreateDeviceObjects()
{
  RecreateMemoryTextureObjects();
  ForEachHandle(kHandleTypeGraphic, RecreateGraphicTextures, nullptr);
  return 0;
}
