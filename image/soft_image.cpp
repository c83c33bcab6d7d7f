// Soft images: pixel images owned by the handle manager under handle type 2, so that they
// are freed at shutdown. Nothing creates one yet; the type lives with its lifecycle only.
#include "image/image_local.h"

enum { kMaxSoftImages = 8192 };

struct SoftImageRecord {
  HandleHeader header;
  PixelImage image;
};

namespace {

int OnSoftImageCreate(void*) { return 0; }

int OnSoftImageDelete(void* record)
{
  ReleaseImage(&((SoftImageRecord*)record)->image);
  return 0;
}

}  // namespace

int InitSoftImageHandles()
{
  if (g_image.softImagesStarted) return -1;
  RegisterHandleType(kHandleTypeSoftImage, sizeof(SoftImageRecord), kMaxSoftImages, OnSoftImageCreate, OnSoftImageDelete,
                     "ソフトイメージ");
  g_image.softImagesStarted = 1;
  return 0;
}

int DeleteAllSoftImages() { return DeleteHandlesOfType(kHandleTypeSoftImage, nullptr); }

int TermSoftImageHandles()
{
  if (!g_image.softImagesStarted) return -1;
  g_image.softImagesStarted = 0;
  UnregisterHandleType(kHandleTypeSoftImage);
  return 0;
}
