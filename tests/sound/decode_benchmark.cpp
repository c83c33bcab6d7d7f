// Prints Ogg Vorbis and MP3 decode times through the decoder chain beside bare vorbisfile
// and bare ACM on the same files (the game's battle music, as the game ships it and as MP3),
// and the streaming thread's CPU share while a stream plays. Run it from the folder that
// holds bench.ogg and bench.mp3.
#include "sound/sound_local.h"
#include "core/core_local.h"
#include "tests/support/bench.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include <vorbis/vorbisfile.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

typedef std::vector<uint8_t> Bytes;

namespace {

// A file that can't be opened gives an empty vector, not an error.
Bytes ReadFileBytes(const char* name)
{
  std::ifstream file(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

double NowMs()
{
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return now.QuadPart * 1000.0 / frequency.QuadPart;
}

// Opening and closing the decoder are part of the timed work. The result is the decoded size in
// bytes, or -1 if no decoder opens.
int32_t DecodeThroughChain(const Bytes& file, int32_t skipBits)
{
  StreamSource source = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(OpenMemoryStream(file.data(), (int32_t)file.size()))};
  SoundDecoder decoder;
  int32_t size = -1;
  if (OpenSoundDecoder(&decoder, &source, skipBits, 2, 0) == 0) {
    WAVEFORMATEX format;
    uint8_t* pcm = nullptr;
    DecodeWholeSound(&decoder, &format, &pcm, &size);
    MemFree(pcm);
    CloseSoundDecoder(&decoder);
  }
  CloseMemoryStream(source.stream);
  return size;
}

}  // namespace

// The state behind the vorbisfile callbacks. The position must stay within 0 and the size, because
// ReadMemory subtracts it from the size in unsigned arithmetic; SeekMemory clamps to keep that
// true.
struct MemoryFile {
  const Bytes* bytes;
  size_t position;
};

namespace {

// Follows fread: it returns whole items, yet copies and steps over a partial one. With 18 bytes
// left, 10 items of 4 copy 18 bytes and return 4. At the end it returns 0, which vorbisfile takes
// as end of file.
size_t ReadMemory(void* out, size_t size, size_t count, void* source)
{
  MemoryFile* f = static_cast<MemoryFile*>(source);
  size_t bytes = std::min(size * count, f->bytes->size() - f->position);
  memcpy(out, f->bytes->data() + f->position, bytes);
  f->position += bytes;
  return size ? bytes / size : 0;
}

// Returning 0 tells vorbisfile that the source is seekable, which ov_pcm_total needs to know the
// full length.
int SeekMemory(void* source, ogg_int64_t offset, int origin)
{
  MemoryFile* f = static_cast<MemoryFile*>(source);
  int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (int64_t)f->position : (int64_t)f->bytes->size();
  f->position = (size_t)std::max<int64_t>(0, std::min<int64_t>(base + offset, f->bytes->size()));
  return 0;
}

long TellMemory(void* source) { return (long)static_cast<MemoryFile*>(source)->position; }

int32_t DecodeBareVorbis(const Bytes& file)
{
  MemoryFile source = {&file, 0};
  OggVorbis_File vf;
  // There is no close callback, since the bytes belong to the caller and ov_clear has nothing to
  // free there.
  ov_callbacks callbacks = {ReadMemory, SeekMemory, nullptr, TellMemory};
  if (ov_open_callbacks(&source, &vf, nullptr, 0, callbacks) < 0) return -1;
  // Four bytes per sample frame is 16-bit stereo. The extra 4096 leaves room for the full request
  // that each ov_read makes, including the last one that returns 0.
  std::vector<char> pcm(ov_pcm_total(&vf, -1) * 4 + 4096);
  int32_t total = 0;
  long got;
  // An error, which is negative, ends the loop just as the end of the stream does.
  int section = 0;
  while ((got = ov_read(&vf, pcm.data() + total, 4096, 0, 2, 1, &section)) > 0) total += got;
  ov_clear(&vf);
  return total;
}

// ACM alone: the same formats as the chain's MP3 decoder, the whole data in one conversion.
int32_t DecodeBareAcm(const Bytes& file)
{
  StreamSource source = {*GetMemoryStreamOps(), reinterpret_cast<StreamHandle>(OpenMemoryStream(file.data(), (int32_t)file.size()))};
  SoundDecoder decoder;
  int32_t total = -1;
  // The chain's own decoder is opened only for its parsed MP3 data and its source and output
  // formats; the conversion below then calls ACM directly. The skip bits rule out the other
  // decoders, so that decoder.acm is the part filled in.
  if (OpenSoundDecoder(&decoder, &source, kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis | kSkipMp3Graph, 2, 0) == 0) {
    HACMSTREAM stream = nullptr;
    WAVEFORMATEX out = decoder.format;
    DWORD outSize = 0;
    // The size query turns the source length into the output bytes to allocate. That is an
    // estimate, so the total is taken from cbDstLengthUsed after the conversion.
    if (g_acm.streamOpen(&stream, nullptr, decoder.acm.sourceFormat, &out, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) == 0 &&
        g_acm.streamSize(stream, decoder.acm.dataSize, &outSize, ACM_STREAMSIZEF_SOURCE) == 0) {
      std::vector<uint8_t> pcm(outSize);
      ACMSTREAMHEADER header = {};
      header.cbStruct = sizeof header;
      header.pbSrc = decoder.acm.data;
      header.cbSrcLength = decoder.acm.dataSize;
      header.pbDst = pcm.data();
      header.cbDstLength = outSize;
      // ACM requires a header to be prepared before converting and unprepared before its buffers
      // are freed, so all three calls stay inside the life of pcm.
      g_acm.prepareHeader(stream, &header, 0);
      g_acm.convert(stream, &header, 0);
      g_acm.unprepareHeader(stream, &header, 0);
      total = (int32_t)header.cbDstLengthUsed;
    }
    // This sits outside the condition because the stream may have opened even though the size
    // query failed.
    if (stream) g_acm.streamClose(stream, 0);
    CloseSoundDecoder(&decoder);
  }
  CloseMemoryStream(source.stream);
  return total;
}

// The chain and the bare library on the same file, interleaved; the chain's goal is to add
// at most a tenth to the library's own time.
void CompareDecoders()
{
  Bytes ogg = ReadFileBytes("bench.ogg"), mp3 = ReadFileBytes("bench.mp3");
  int32_t sizes[4];
  // Each run overwrites its entry in sizes; the printed pairs show whether both sides decoded the
  // same amount, without which the times could not be compared.
  std::vector<BenchTimes> t = TimeInterleaved({[&] { sizes[0] = DecodeThroughChain(ogg, 0); },
                                               [&] { sizes[1] = DecodeBareVorbis(ogg); },
                                               [&] { sizes[2] = DecodeThroughChain(mp3, kSkipWavePcm | kSkipWaveAcm | kSkipOggVorbis); },
                                               [&] { sizes[3] = DecodeBareAcm(mp3); }},
                                              9, 1);
  printf("Ogg Vorbis, the game's music (%d bytes through the chain, %d bare)\n", sizes[0], sizes[1]);
  PrintRatio("bare vorbisfile", t[1], t[1], "bare", 0);
  PrintRatio("decoder chain", t[0], t[1], "bare", 1.1);
  printf("MP3, the same music (%d bytes through the chain, %d bare)\n", sizes[2], sizes[3]);
  PrintRatio("bare ACM", t[3], t[3], "bare", 0);
  PrintRatio("decoder chain", t[2], t[3], "bare", 1.1);
}

double ThreadCpuMs(HANDLE thread)
{
  FILETIME created, exited, kernel, user;
  GetThreadTimes(thread, &created, &exited, &kernel, &user);
  // FILETIME counts 100 ns units, so 30000 of them are 3 ms.
  auto ms = [](const FILETIME& t) { return (((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime) / 10000.0; };
  return ms(kernel) + ms(user);
}

void MeasureStreamingThread()
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  g_window.processorCount = 2;
  if (StartTestEngine("SoundDecodeBenchmark") != 0 || !g_sound.thread) {
    printf("streaming thread: no sound device, nothing measured\n");
    return;
  }
  SoundLoadParams params = {2, 0, 2, 0};
  HandleId stream = MakeSoundHandleFromFile(&params, "bench.ogg", 1, -1, 0, 0);
  PlaySoundHandle(stream, 3, 1);
  // Both baselines are taken once playback has been started, which keeps engine start-up out of
  // the figures. This thread then sleeps while the streaming thread works.
  double cpuBefore = ThreadCpuMs(g_sound.thread), wallBefore = NowMs();
  Sleep(3000);
  // The thread's times are read before ShutdownEngine, while its handle is still in use.
  double cpu = ThreadCpuMs(g_sound.thread) - cpuBefore, wall = NowMs() - wallBefore;
  printf("streaming thread while an Ogg stream plays: %.1f ms CPU in %.0f ms (%.2f%% of one processor)\n", cpu, wall, cpu / wall * 100);
  ShutdownEngine();
  CoUninitialize();
}

}  // namespace

int main()
{
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // DecodeBareAcm calls through g_acm, so the library has to be loaded before the comparison and
  // freed only after it. The comparison runs before the engine starts, so no streaming thread
  // competes with it.
  LoadAcmLibrary();
  CompareDecoders();
  FreeAcmLibrary();
  CoUninitialize();
  MeasureStreamingThread();
  return 0;
}
