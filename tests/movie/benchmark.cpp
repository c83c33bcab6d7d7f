// Time per 640 x 480 frame: our decoder (its thread decodes, the main thread takes each frame
// and converts it to the XRGB32 image graphics uploads), and the same decoder feeding a movie
// graphic on the device (decode, then the frame into the graphic's texture the way a draw
// brings it, through the YUV surface and without one). The references: bare libtheora
// decoding of the same file, and the device's own floor for a frame of that size (one reused
// system-memory surface filled and sent into a texture). Here the device is Wine's over
// Mesa's software rasteriser, so device work is processor work. Our decoder decodes on a
// thread of its own while the bare decode runs on the caller's, so the whole program is held
// to one processor: each side's time is then all the work it does, on every thread. The sides
// run interleaved over repeated rounds; medians, spread and ratios.
#include "movie/movie_local.h"
#include "graphics/graphics_local.h"
#include "graphics/handles/handles_local.h"
#include "tests/graphics/pixel_fixtures.h"
#include "core/engine.h"
#include "tests/support/bench.h"
#include "tests/support/engine_test.h"
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

static const char kFile[] = "bench.ogv";
static const double kGoalRatio = 2.0;        // converting every frame may at most double the cost
static const double kUploadGoalRatio = 1.5;  // decode and upload over the bare decode and bare upload
enum { kWidth = 640, kHeight = 480 };

namespace {

// Every frame through libtheora alone, from bytes already in memory.
int32_t BareDecode(const std::vector<uint8_t>& bytes)
{
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  memcpy(ogg_sync_buffer(&sync, (long)bytes.size()), bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, (long)bytes.size());
  theora_info info;
  theora_comment comment;
  theora_state state;
  theora_info_init(&info);
  theora_comment_init(&comment);
  ogg_stream_state stream;
  ogg_page page;
  ogg_packet packet;
  int headers = 0, frames = 0, started = 0;
  while (ogg_sync_pageout(&sync, &page) == 1) {
    if (!started++) ogg_stream_init(&stream, ogg_page_serialno(&page));
    ogg_stream_pagein(&stream, &page);
    while (ogg_stream_packetout(&stream, &packet) == 1) {
      if (headers < 3) {
        theora_decode_header(&info, &comment, &packet);
        if (++headers == 3) theora_decode_init(&state, &info);
        continue;
      }
      yuv_buffer yuv;
      theora_decode_packetin(&state, &packet);
      theora_decode_YUVout(&state, &yuv);
      frames++;
    }
  }
  theora_clear(&state);
  ogg_stream_clear(&stream);
  theora_comment_clear(&comment);
  theora_info_clear(&info);
  ogg_sync_clear(&sync);
  return frames;
}

// Every frame through our decoder, each taken on the main thread and converted.
void DecodeAndConvert()
{
  StreamHandle stream = OpenFileStream(kFile, 0, 1, 0);
  TheoraDecoder* d = OpenTheoraDecoder(GetStreamFunctions(), stream, kMovieStockFrames, 0);
  TheoraStreamInfo info;
  GetTheoraInfo(d, &info);
  for (int32_t i = 1; i < info.frameCount; i++) {
    AdvanceTheoraFrames(d, 1);
    ConvertTheoraFrame(d, 1, 0, 0);
  }
  CloseTheoraDecoder(d);
  CloseFileStream(stream);
}

// The device's floor: one reused system-memory surface locked, filled with a frame's bytes
// and sent into a render-target texture per frame, the plainest way an XRGB32 frame reaches
// a texture. Locking the surface again waits for the last copy.
void BareUpload(int32_t frames)
{
  std::vector<uint8_t> frame((size_t)kWidth * kHeight * 4, 0x80);
  IDirect3DSurface9* system = nullptr;
  IDirect3DTexture9* texture = nullptr;
  IDirect3DSurface9* level = nullptr;
  g_deviceCalls.DeviceCreateOffscreenPlainSurface(g_device.d3d.device, kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                  &system, nullptr);
  g_deviceCalls.DeviceCreateTexture(g_device.d3d.device, kWidth, kHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                    D3DPOOL_DEFAULT, &texture, nullptr);
  if (!system || !texture || FAILED(g_deviceCalls.TextureGetSurfaceLevel(texture, 0, &level))) return;
  D3DLOCKED_RECT locked;
  for (int32_t i = 0; i < frames; i++) {
    g_deviceCalls.SurfaceLockRect(system, &locked, nullptr, 0);
    for (int32_t row = 0; row < kHeight; row++)
      memcpy((uint8_t*)locked.pBits + (intptr_t)row * locked.Pitch, &frame[(size_t)row * kWidth * 4], kWidth * 4);
    g_deviceCalls.SurfaceUnlockRect(system);
    g_deviceCalls.DeviceUpdateSurface(g_device.d3d.device, system, nullptr, level, nullptr);
  }
  g_deviceCalls.SurfaceLockRect(system, &locked, nullptr, D3DLOCK_READONLY);
  g_deviceCalls.SurfaceUnlockRect(system);
  g_deviceCalls.ReleaseComObject(level);
  g_deviceCalls.ReleaseComObject(texture);
  g_deviceCalls.ReleaseComObject(system);
}

// Every frame through a movie graphic: the decoder moves on one frame and the frame update a
// draw makes brings it into the texture. One read of the screen at the end waits for the
// device to finish the copies.
void DecodeAndUpload(const char** path, bool yuvSurface)
{
  MovieSurfaceCalls calls = g_movie.surfaceCalls;
  if (!yuvSurface) SetMovieSurfaceCalls(nullptr);  // no surface: frames take the image's way
  int32_t graphic = LoadGraphicFile(kFile, 0);
  SetMovieSurfaceCalls(&calls);
  GraphicHandleRecord* g = GetGraphicRecord(graphic, 0);
  MovieHandleRecord* m = g ? GetMovieRecord(g->movieHandle) : nullptr;
  if (!m) return;
  TheoraStreamInfo info;
  GetTheoraInfo(m->decoder, &info);
  UpdateMovieFrame(g->movieHandle, 0);
  for (int32_t i = 1; i < info.frameCount; i++) {
    AdvanceTheoraFrames(m->decoder, 1);
    UpdateMovieFrame(g->movieHandle, 0);
  }
  *path = GetTheoraSurface(m->decoder) ? "YUV surface and stretch copy" : "XRGB32 image and texture transfer";
  DrawGraphic(0, 0, graphic, 0);
  ReadScreenArea(RECT{0, 0, 1, 1});
  DeleteGraphic(graphic);
}

// Seconds per round into seconds per frame.
BenchTimes PerFrame(BenchTimes times, int32_t frames)
{
  for (double& t : times.seconds) t /= frames;
  return times;
}

BenchTimes Sum(const BenchTimes& a, const BenchTimes& b)
{
  BenchTimes sum = a;
  for (size_t i = 0; i < sum.seconds.size(); i++) sum.seconds[i] += b.seconds[i];
  return sum;
}

// Holds the process, and every thread it starts later, to the first processor it may use.
void HoldToOneProcessor()
{
  DWORD_PTR allowed, all;
  GetProcessAffinityMask(GetCurrentProcess(), &allowed, &all);
  SetProcessAffinityMask(GetCurrentProcess(), allowed & (0 - allowed));
}

}  // namespace

int main()
{
  HoldToOneProcessor();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (StartTestEngine("MovieBenchmark") != 0) return 1;
  std::ifstream file(kFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int32_t frames = BareDecode(bytes);
  const char* surfacePath = "";
  const char* imagePath = "";
  std::vector<BenchTimes> t = TimeInterleaved({[&] { BareDecode(bytes); }, [&] { BareUpload(frames); },
                                               DecodeAndConvert, [&] { DecodeAndUpload(&surfacePath, true); },
                                               [&] { DecodeAndUpload(&imagePath, false); }},
                                              9, 1);
  for (BenchTimes& side : t) side = PerFrame(side, frames);
  BenchTimes bareBoth = Sum(t[0], t[1]);
  printf("640x480 Theora, %d frames, per frame, every side on one processor\n", frames);
  PrintRatio("bare libtheora decode", t[0], t[0], "bare decode", 0);
  PrintRatio("bare XRGB32 upload (the device)", t[1], t[0], "bare decode", 0);
  PrintRatio("our decode + XRGB32 convert", t[2], t[0], "bare decode", kGoalRatio);
  PrintRatio("our decode + upload", t[3], bareBoth, "bare decode + upload", kUploadGoalRatio);
  printf("    through the %s; %.2fx the bare decode alone\n", surfacePath, t[3].Median() / t[0].Median());
  PrintRatio("the same without a YUV surface", t[4], bareBoth, "bare decode + upload", 0);
  printf("    through the %s\n", imagePath);
  ShutdownEngine();
  CoUninitialize();
  return 0;
}
