// Time per 640 x 480 frame: our decoder (its thread decodes, the main thread takes each frame
// and converts it to the XRGB32 image graphics uploads) beside bare libtheora decoding of
// the same file. Both sides run interleaved over repeated rounds; medians, spread and ratio.
#include "movie/movie_local.h"
#include "core/engine.h"
#include "tests/support/engine_test.h"
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

static const char kFile[] = "bench.ogv";
static const double kGoalRatio = 2.0;  // converting every frame may at most double the cost

// Every frame through libtheora alone, from bytes already in memory.
static double BareDecodeUsPerFrame(const std::vector<uint8_t>& bytes)
{
  uint64_t start = GetTickUs();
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
  return (double)(GetTickUs() - start) / frames;
}

// Every frame through our decoder, each taken on the main thread and converted.
static double OursUsPerFrame()
{
  uint64_t start = GetTickUs();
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
  return (double)(GetTickUs() - start) / info.frameCount;
}

static double Median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int main()
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (StartTestEngine("MovieBenchmark") != 0) return 1;
  std::ifstream file(kFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<double> bare, ours;
  for (int round = 0; round < 9; round++) {
    bare.push_back(BareDecodeUsPerFrame(bytes));
    ours.push_back(OursUsPerFrame());
  }
  double bareMedian = Median(bare), oursMedian = Median(ours);
  printf("640x480 Theora, %d rounds, microseconds per frame\n", (int)bare.size());
  printf("  bare libtheora decode:        median %8.1f  spread %8.1f .. %8.1f\n", bareMedian, *std::min_element(bare.begin(), bare.end()),
         *std::max_element(bare.begin(), bare.end()));
  printf("  our decode + XRGB32 convert:  median %8.1f  spread %8.1f .. %8.1f\n", oursMedian, *std::min_element(ours.begin(), ours.end()),
         *std::max_element(ours.begin(), ours.end()));
  printf("  ratio %.2f (goal <= %.1f): %s\n", oursMedian / bareMedian, kGoalRatio, oursMedian / bareMedian <= kGoalRatio ? "met" : "missed");
  ShutdownEngine();
  CoUninitialize();
  return 0;
}
