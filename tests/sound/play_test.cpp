// The sound system over Wine's DirectSound (a null ALSA device): start-up, memory sounds,
// volumes, play and stop, the 180-second rule and stream sounds that end by themselves.
#include "sound/sound_local.h"
#include "core/handles_local.h"
#include "core/core_local.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include "tests/support/sound_files.h"
#include "dshow/dshow.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

typedef std::vector<uint8_t> Bytes;

// One engine for the whole suite; each test deletes the sounds it made.
class SoundPlayTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    StartTestEngine("SoundPlayTest");
  }
  static void TearDownTestSuite()
  {
    ShutdownEngine();
    CoUninitialize();
  }
  void SetUp() override { ASSERT_EQ(g_sound.up, 1) << "DirectSound did not come up"; }
  void TearDown() override { DeleteHandlesOfType(kHandleTypeSound, nullptr); }
  static SoundHandleRecord* Record(HandleId handle) { return GetSoundRecord(handle); }
  static void ExpectLoadedOrRefused(const std::string& name, const std::vector<uint8_t>& file, const std::string& refusal,
                                    uint32_t rate = 0, uint32_t speakers = kUsualOfTheCount);
  static constexpr uint32_t kUsualOfTheCount = ~0u;
};

TEST(SoundSilent, EveryCallFailsWithoutDirectSound)
{
  EXPECT_EQ(g_sound.up, 0);
  EXPECT_EQ(LoadSoundFile("short.wav", 3, -1), -1);
  EXPECT_EQ(PlaySoundHandle(0x0C010000, 1, 1), -1);
  EXPECT_EQ(StopSoundHandle(0x0C010000), -1);
  EXPECT_EQ(IsSoundHandlePlaying(0x0C010000), -1);
  EXPECT_EQ(SetSoundHandleVolume(255, 0x0C010000), -1);
  EXPECT_EQ(ProcessAllStreamSounds(), -1);
  EXPECT_EQ(ShutdownSoundSystem(), -1);
  EXPECT_EQ(SuspendSoundHandles(1), -1);
}

TEST_F(SoundPlayTest, StartUpMakesPrimaryAndSilentBuffers)
{
  ASSERT_NE(g_sound.primary, nullptr);
  ASSERT_NE(g_sound.silent, nullptr);
  DWORD status = 0;
  g_sound.silent->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_LOOPING);
  for (IDirectSoundBuffer* buffer : {g_sound.primary, g_sound.silent}) {
    WAVEFORMATEX format = {};
    buffer->GetFormat(&format, sizeof format, nullptr);
    EXPECT_LE(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(FindSoundFormatFault(reinterpret_cast<const uint8_t*>(&format), sizeof format, kSoundForGraph), kSoundFormatFine);
  }
  SoundLoadParams params;
  GetDefaultSoundLoadParams(&params);
  EXPECT_EQ(params.kind, 0);
  EXPECT_EQ(params.skipBits, 0);
  EXPECT_EQ(params.bytesPerSample, 2);
  EXPECT_EQ(params.olderVorbis, 0);
  for (int type : {3, 4, 5}) EXPECT_EQ(HandleTypeTable[type].registered, 1);
  EXPECT_EQ(SetupSoundSystem(), -1);
  EXPECT_EQ(ShutdownSoundSystem(), 0);
  EXPECT_EQ(HandleTypeTable[3].registered, 0);
  EXPECT_EQ(g_sound.directSound, nullptr);
  EXPECT_EQ(ShutdownSoundSystem(), -1);
  EXPECT_EQ(SetupSoundSystem(), 0);  // and up again
  EXPECT_EQ(HandleTypeTable[3].registered, 1);
}

TEST_F(SoundPlayTest, MemorySoundPlaysStopsAndKnowsItsLength)
{
  HandleId sound = LoadSoundFile("short.wav", 3, -1);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(Record(sound)->kind, kMemorySound);
  EXPECT_EQ(Record(sound)->bufferCount, 3);
  EXPECT_EQ(GetSoundTotalSamples(sound), 1600);
  EXPECT_EQ(GetSoundLengthMs(sound), 200);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 0);
  EXPECT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 1);
  EXPECT_EQ(StopSoundHandle(sound), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 0);
  EXPECT_EQ(DeleteHandle(sound), 0);
  EXPECT_EQ(PlaySoundHandle(sound, 1, 1), -1);
}

TEST_F(SoundPlayTest, BufferCountsAreLimited)
{
  HandleId none = LoadSoundFile("short.wav", 0, -1);
  ASSERT_NE(none, -1);
  EXPECT_EQ(Record(none)->bufferCount, 0);
  EXPECT_EQ(PlaySoundHandle(none, 1, 1), -1);
  HandleId many = LoadSoundFile("short.wav", 12, -1);
  ASSERT_NE(many, -1);
  EXPECT_EQ(Record(many)->bufferCount, 10);
}

// Three buffers played four times: the fourth play meets the buffer of the first. Its position
// is read once it has played half its second, so that a replay from the start reads less, and
// one that goes on reads more, however long the machine takes between the two reads.
TEST_F(SoundPlayTest, BuffersPlayInTurn)
{
  HandleId sound = LoadSoundFile("pcm16.wav", 3, -1);
  ASSERT_NE(sound, -1);
  SoundHandleRecord* r = Record(sound);
  for (int32_t fromStart : {1, 0}) {
    SCOPED_TRACE(fromStart);
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    int32_t first = r->currentBuffer;
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    ASSERT_EQ(PlaySoundHandle(sound, 1, 1), 0);
    DWORD before = 0, after = 0, write = 0;
    while (r->buffers[first].buffer->GetCurrentPosition(&before, &write), before < 22050 * 4 / 2) Sleep(5);
    EXPECT_EQ(PlaySoundHandle(sound, 1, fromStart), 0);
    EXPECT_EQ(r->currentBuffer, first);
    r->buffers[first].buffer->GetCurrentPosition(&after, &write);
    if (fromStart) EXPECT_LT(after, before);
    else EXPECT_GE(after, before);
    EXPECT_EQ(IsSoundHandlePlaying(sound), 1);
    EXPECT_EQ(StopSoundHandle(sound), 0);
    EXPECT_EQ(IsSoundHandlePlaying(sound), 0);
  }
}

TEST_F(SoundPlayTest, VolumeScale)
{
  HandleId sound = LoadSoundFile("short.wav", 2, -1);
  ASSERT_NE(sound, -1);
  struct {
    int32_t volume;
    int32_t level;
  } cases[] = {{300, 0}, {255, 0}, {128, -299}, {5, -1707}, {1, -2406}, {0, -10000}, {-5, -10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    EXPECT_EQ(SetSoundHandleVolume(c.volume, sound), 0);
    EXPECT_EQ(Record(sound)->volume, c.level);
    LONG set = 1;
    Record(sound)->buffers[1].buffer->GetVolume(&set);
    EXPECT_EQ(set, c.level);
  }
}

TEST_F(SoundPlayTest, PlayTypeZeroReturnsWhenTheSoundHasEnded)
{
  HandleId sound = LoadSoundFile("short.wav", 1, -1);
  ASSERT_NE(sound, -1);
  EXPECT_EQ(PlaySoundHandle(sound, 0, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(sound), 0);
}

TEST_F(SoundPlayTest, LongerThan180SecondsBecomesAStream)
{
  SoundLoadParams params;
  GetDefaultSoundLoadParams(&params);
  HandleId exact = MakeSoundHandleFromFile(&params, "s180.wav", 1, -1, 0, 0);
  ASSERT_NE(exact, -1);
  EXPECT_EQ(Record(exact)->kind, kMemorySound);
  EXPECT_EQ(params.kind, 0);
  HandleId longer = MakeSoundHandleFromFile(&params, "s181.wav", 1, -1, 0, 0);
  ASSERT_NE(longer, -1);
  EXPECT_EQ(Record(longer)->kind, kStreamSound);
  EXPECT_EQ(params.kind, 2);
  EXPECT_EQ(GetSoundTotalSamples(longer), 181 * 8000);
  EXPECT_EQ(GetSoundLengthMs(longer), 181000);
}

TEST_F(SoundPlayTest, UndecodableOrMissingFilesFailAlone)
{
  HandleId good = LoadSoundFile("short.wav", 1, -1);
  ASSERT_NE(good, -1);
  {
    std::ofstream junk("junk.wav", std::ios::binary);
    std::vector<char> bytes(5000, 0x55);
    junk.write(bytes.data(), bytes.size());
  }
  {
    // 144 bytes of mono 16-bit PCM at a rate of 2^31: its bytes per second wrap to 0.
    std::ofstream rate("rate2g.wav", std::ios::binary);
    const char header[44] = {'R', 'I', 'F', 'F', (char)136, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                             1, 0, 1, 0, 0, 0, 0, (char)0x80, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 100, 0, 0, 0};
    rate.write(header, sizeof header);
    rate.write(std::vector<char>(100).data(), 100);
  }
  EXPECT_EQ(LoadSoundFile("junk.wav", 1, -1), -1);
  EXPECT_EQ(LoadSoundFile("rate2g.wav", 1, -1), -1);
  EXPECT_EQ(LoadSoundFile("missing.wav", 1, -1), -1);
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 1);
  EXPECT_EQ(PlaySoundHandle(good, 1, 1), 0);
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  std::string log = ReadLogWithoutTimes();
  EXPECT_NE(log.find("音声ファイルのＰＣＭへの変換に失敗しました\r\n"), std::string::npos);
  EXPECT_NE(log.find(std::string("右記の音声ファイルのロードに失敗しました_2：") + folder + "\\junk.wav\r\n"), std::string::npos);
  EXPECT_NE(log.find(std::string("右記の音声ファイルのロードに失敗しました_1：") + folder + "\\missing.wav\r\n"), std::string::npos);
}

namespace {

// A stream of three seconds through its one-second ring: it plays past the ring's end,
// keeps its position, and stops by itself after the silence that follows the data.
void PlayStreamToItsEnd(const char* file, int32_t kind)
{
  SoundLoadParams params;
  GetDefaultSoundLoadParams(&params);
  params.kind = kind;
  HandleId stream = MakeSoundHandleFromFile(&params, file, 1, -1, 0, 0);
  ASSERT_NE(stream, -1);
  SoundHandleRecord* r = GetSoundRecord(stream);
  ASSERT_EQ(r->kind, kStreamSound);
  EXPECT_EQ(r->ringSize, 16000);
  EXPECT_EQ(GetSoundTotalSamples(stream), 3 * 8000);
  ASSERT_EQ(PlaySoundHandle(stream, 1, 1), 0);
  int32_t lastMs = 0, highest = 0;
  while (IsSoundHandlePlaying(stream) == 1) {
    PumpMessages();  // on one processor the pump refills the stream
    Sleep(5);
    int32_t ms = GetSoundPlayTimeMs(stream);
    if (ms > 0) {
      EXPECT_GE(ms, lastMs);
    }
    lastMs = ms > 0 ? ms : lastMs;
    highest = std::max(highest, ms);
  }
  EXPECT_EQ(IsSoundHandlePlaying(stream), 0);
  EXPECT_GE(highest, 2500);
  EXPECT_LE(highest, 3000);
  EXPECT_EQ(r->stream.active, 0);
  EXPECT_EQ(r->stream.playedBytes, 0);
  EXPECT_EQ(DeleteHandle(stream), 0);
}

}  // namespace

TEST_F(SoundPlayTest, StreamEndsByItselfServedByTheThread)
{
  if (g_window.processorCount <= 1) GTEST_SKIP() << "one processor: no streaming thread";
  EXPECT_NE(g_sound.thread, nullptr);
  PlayStreamToItsEnd("long.ogg", 2);
}

// On one processor no thread is made and the message pump refills the streams.
TEST_F(SoundPlayTest, OneProcessorLeavesTheStreamsToThePump)
{
  int32_t processors = g_window.processorCount;
  ASSERT_EQ(ShutdownSoundSystem(), 0);
  EXPECT_EQ(g_sound.thread, nullptr);
  EXPECT_EQ(g_sound.threadStop.load(), processors > 1 ? 2 : 0);
  g_window.processorCount = 1;
  ASSERT_EQ(SetupSoundSystem(), 0);
  EXPECT_EQ(g_sound.thread, nullptr);
  PlayStreamToItsEnd("long.ogg", 2);
  PlayStreamToItsEnd("long.ogg", 3);
  ShutdownSoundSystem();
  g_window.processorCount = processors;
  ASSERT_EQ(SetupSoundSystem(), 0);
}

TEST_F(SoundPlayTest, StoppedStreamResumesWhereItStood)
{
  SoundLoadParams params = {2, 0, 2, 0};
  HandleId stream = MakeSoundHandleFromFile(&params, "long.ogg", 1, -1, 0, 0);
  ASSERT_NE(stream, -1);
  ASSERT_EQ(PlaySoundHandle(stream, 1, 1), 0);
  while (GetSoundPlayTimeMs(stream) <= 0) {
    PumpMessages();
    Sleep(5);
  }
  ASSERT_EQ(StopSoundHandle(stream), 0);
  int32_t stopped = GetSoundPlayTimeMs(stream);
  EXPECT_GT(stopped, 0);
  EXPECT_EQ(PlaySoundHandle(stream, 1, 0), 0);
  EXPECT_GE(GetSoundPlayTimeMs(stream), stopped);
  EXPECT_EQ(PlaySoundHandle(stream, 1, 0), -1);  // already playing
  EXPECT_EQ(PlaySoundHandle(stream, 1, 1), 0);   // from the start again
  EXPECT_LT(GetSoundPlayTimeMs(stream), stopped);
}

TEST_F(SoundPlayTest, StreamsSharingARing)
{
  SoundLoadParams params = {2, 0, 2, 0};
  HandleId first = MakeSoundHandleFromFile(&params, "long.ogg", 1, -1, 0, 0);
  HandleId second = MakeSoundHandleFromFile(&params, "long.ogg", 1, first, 0, 0);
  ASSERT_NE(first, -1);
  ASSERT_NE(second, -1);
  EXPECT_EQ(Record(second)->unionHandle, first);
  EXPECT_EQ(Record(first)->sharerCount, 1);
  ASSERT_EQ(PlaySoundHandle(first, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(first), 1);
  ASSERT_EQ(PlaySoundHandle(second, 1, 1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(second), 1);
  EXPECT_EQ(IsSoundHandlePlaying(first), 0);
  // The ring's owner outlives its deletion while the other still plays through it.
  EXPECT_EQ(DeleteHandle(first), 0);
  EXPECT_NE(GetSoundRecord(first), nullptr);
  EXPECT_EQ(IsSoundHandlePlaying(second), 1);
  EXPECT_EQ(DeleteHandle(second), 0);
  EXPECT_EQ(GetSoundRecord(first), nullptr);
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 0);
}

TEST_F(SoundPlayTest, DeactivationPausesAndResumesWhatSounded)
{
  HandleId looping = LoadSoundFile("pcm16.wav", 1, -1);
  HandleId quiet = LoadSoundFile("short.wav", 1, -1);
  ASSERT_NE(looping, -1);
  ASSERT_NE(quiet, -1);
  ASSERT_EQ(PlaySoundHandle(looping, 3, 1), 0);
  EXPECT_EQ(SuspendSoundHandles(1), 0);
  EXPECT_EQ(IsSoundHandlePlaying(looping), 0);
  EXPECT_EQ(SuspendSoundHandles(0), 0);
  EXPECT_EQ(IsSoundHandlePlaying(looping), 1);
  EXPECT_EQ(IsSoundHandlePlaying(quiet), 0);
  DWORD status = 0;
  Record(looping)->buffers[0].buffer->GetStatus(&status);
  EXPECT_TRUE(status & DSBSTATUS_LOOPING);
}

TEST_F(SoundPlayTest, StreamEntriesAreLimitedAndShareOneFormat)
{
  SoundLoadParams params = {2, 0, 2, 0};
  HandleId stream = MakeSoundHandleFromFile(&params, "long.ogg", 1, -1, 0, 0);
  ASSERT_NE(stream, -1);
  EXPECT_EQ(AddStreamSoundFromFile(&params, "pcm16.wav", 0, stream, 2, -1, 0), -1);  // another format
  EXPECT_EQ(AddStreamSoundFromFile(&params, "short.wav", 0, stream, 3, -1, 0), 0);
  EXPECT_EQ(AddStreamSoundFromFile(&params, "long.ogg", 0, stream, 0, -1, 0), 0);
  EXPECT_EQ(AddStreamSoundFromFile(&params, "long.ogg", 0, stream, 2, -1, 0), -1);  // a fourth
  EXPECT_EQ(Record(stream)->stream.entryCount, 3);
  EXPECT_EQ(GetSoundTotalSamples(stream), 24000 + 1600 + 24000);
  HandleId memory = LoadSoundFile("short.wav", 1, -1);
  EXPECT_EQ(AddStreamSoundFromFile(&params, "short.wav", 0, memory, 2, -1, 0), -1);  // not a stream
  ASSERT_EQ(PlaySoundHandle(stream, 1, 1), 0);
  while (IsSoundHandlePlaying(stream) == 1) {
    PumpMessages();
    Sleep(5);
  }
  EXPECT_EQ(Record(stream)->stream.wrapped, 1);
}

// Play type 3 goes from the last entry back to the first, and the play time starts again: the
// first reading after the loop is no more than the time since the reading before it (and a
// second's allowance, the ring's length). Readings on a busy machine can be seconds apart.
TEST_F(SoundPlayTest, LoopingStreamStartsOverWithoutStopping)
{
  SoundLoadParams params = {2, 0, 2, 0};
  HandleId stream = MakeSoundHandleFromFile(&params, "long.ogg", 1, -1, 0, 0);
  ASSERT_NE(stream, -1);
  ASSERT_EQ(PlaySoundHandle(stream, 3, 1), 0);
  int32_t highest = 0, afterLoop = -1;
  DWORD readAt = GetTickCount(), sinceReading = 0;
  while (afterLoop < 0) {
    PumpMessages();
    Sleep(5);
    int32_t ms = GetSoundPlayTimeMs(stream);
    sinceReading = GetTickCount() - readAt;
    readAt += sinceReading;
    if (ms < highest) afterLoop = ms;
    highest = std::max(highest, ms);
    ASSERT_EQ(IsSoundHandlePlaying(stream), 1);
  }
  // Before the loop the play time stood at its highest reading and went on for at most the
  // time between the two readings.
  EXPECT_GE(highest + (int32_t)sinceReading, 2500);
  EXPECT_GE(afterLoop, 0);
  EXPECT_LE(afterLoop, (int32_t)sinceReading + 1000);
  EXPECT_EQ(StopSoundHandle(stream), 0);
}

// With asynchronous loading on, the handle comes back at once and refuses plays until its
// job has run.
TEST_F(SoundPlayTest, AsynchronousLoadRefusesPlaysUntilDone)
{
  bool ownWorkers = InitAsyncLoadSystem(GetCurrentThreadId()) == 0;  // when no window started them
  if (ownWorkers) {
    ASSERT_EQ(StartAsyncLoadWorkers(2), 0);
  }
  SetAsyncLoadEnabled(1);
  LockHandleType(kHandleTypeSound);  // holds the job at its start
  HandleId sound = LoadSoundFile("pcm16.wav", 2, -1);
  HandleId missing = LoadSoundFile("missing.wav", 2, -1);
  ASSERT_NE(sound, -1);
  ASSERT_NE(missing, -1);
  EXPECT_EQ(IsHandleLoading(sound), 1);
  EXPECT_EQ(PlaySoundHandle(sound, 1, 1), -1);
  EXPECT_EQ(IsSoundHandlePlaying(sound), -1);
  UnlockHandleType(kHandleTypeSound);
  while (IsHandleLoading(sound) == 1 || GetHandleRecord(missing)) {
    RunMainThreadRequests();
    Sleep(5);
  }
  SetAsyncLoadEnabled(0);
  EXPECT_EQ(IsHandleLoading(sound), 0);
  EXPECT_EQ(GetHandleRecord(missing), nullptr);  // the failed job deleted its handle
  EXPECT_EQ(PlaySoundHandle(sound, 1, 1), 0);
  EXPECT_EQ(Record(sound)->bufferCount, 2);
  if (ownWorkers) {
    StopAsyncLoadWorkers();
    TermAsyncLoadSystem();
  }
}

// PCM of a format DirectSound does not take (12 significant bits in 16): the load fails
// alone, as a memory sound and as a stream, and the program goes on.
TEST_F(SoundPlayTest, FormatDirectSoundRefusesFailsOnlyItsLoad)
{
  std::vector<uint8_t> w(46 + 400, 0);
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&w[at], &v, 4); };
  auto put16 = [&](size_t at, uint16_t v) { memcpy(&w[at], &v, 2); };
  memcpy(&w[0], "RIFF", 4), put32(4, (uint32_t)w.size() - 8), memcpy(&w[8], "WAVEfmt ", 8), put32(16, 18);
  put16(20, 1), put16(22, 1), put32(24, 8000), put32(28, 16000), put16(32, 2), put16(34, 12), put16(36, 0);
  memcpy(&w[38], "data", 4), put32(42, 400);
  std::ofstream("refused.wav", std::ios::binary).write(reinterpret_cast<const char*>(w.data()), w.size());
  HandleId good = LoadSoundFile("short.wav", 1, -1);
  EXPECT_EQ(LoadSoundFile("refused.wav", 1, -1), -1);
  SoundLoadParams params = {2, 0, 2, 0};
  EXPECT_EQ(MakeSoundHandleFromFile(&params, "refused.wav", 1, -1, 0, 0), -1);
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 1);
  EXPECT_EQ(PlaySoundHandle(good, 1, 1), 0);
}

namespace {

Bytes ReadFileBytes(const char* name)
{
  std::ifstream file(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const char* name, const Bytes& bytes)
{
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Silent 16-bit PCM of a twentieth of a second (16 frames at the least) at `rate`, with
// `channels` in its header and frames of one channel.
Bytes PcmWave(uint32_t rate, uint16_t channels)
{
  PCMWAVEFORMAT f = {{WAVE_FORMAT_PCM, channels, rate, rate * 2, 2}, 16};
  return WaveOf(&f, sizeof f, Bytes(std::max<uint32_t>(rate / 20, 16) * 2, 0));
}

Bytes FloatWave(uint32_t rate)
{
  WAVEFORMATEX f = {WAVE_FORMAT_IEEE_FLOAT, 1, rate, rate * 4, 4, 32, 0};
  return WaveOf(&f, sizeof f, Bytes(4000, 0));
}

Bytes WithRate(Bytes wave, uint32_t rate)
{
  memcpy(&wave[24], &rate, 4);  // the fixtures' "fmt " chunk comes first
  return wave;
}

Bytes Mp3Wave(uint32_t rate)
{
  MPEGLAYER3WAVEFORMAT f = {};  // tone.mp3: MPEG-1 layer 3, 44100 Hz, stereo, 128 kbit/s
  f.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, rate, 16000, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
  f.wID = MPEGLAYER3_ID_MPEG;
  f.nBlockSize = 417;
  f.nFramesPerBlock = 1;
  return WaveOf(&f, sizeof f, ReadFileBytes("tone.mp3"));
}

std::string RefusalLine(uint32_t rate, uint32_t channels)
{
  return "DirectSound が扱えない音声フォーマットです：サンプリングレート " + std::to_string(rate) + "Hz チャンネル数 " +
         std::to_string(channels) + "\r\n";
}

// The line a refused format logs, by the fault found in it; empty for none.
std::string FaultLine(const WAVEFORMATEX& f, int fault)
{
  std::string head = "DirectSound が扱えない音声フォーマットです：";
  char fields[160];
  snprintf(fields, sizeof fields, "形式 0x%04X チャンネル数 %u ビット数 %u ブロックサイズ %u 毎秒のバイト数 %u", f.wFormatTag,
           f.nChannels, f.wBitsPerSample, f.nBlockAlign, (unsigned)f.nAvgBytesPerSec);
  switch (fault) {
    case kSoundFormatRateOrChannels: return RefusalLine(f.nSamplesPerSec, f.nChannels);
    case kSoundFormatSampleWidth: return head + "サンプルのビット数 " + std::to_string(f.wBitsPerSample) + "\r\n";
    case kSoundFormatFieldsDisagree: return head + "項目が食い違っています（" + fields + "）\r\n";
    case kSoundFormatShortBlock:
      snprintf(fields, sizeof fields, "形式 0x%04X チャンネル数 %u ブロックサイズ %u", f.wFormatTag, f.nChannels, f.nBlockAlign);
      return "音声のブロックがブロックヘッダーより短いです（" + std::string(fields) + "）\r\n";
  }
  return "";
}

// The speakers the engine gives a count of channels when the file names none of its own.
DWORD UsualSpeakers(int channels)
{
  const DWORD front = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, back = SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
  const DWORD centre = SPEAKER_FRONT_CENTER, bass = SPEAKER_LOW_FREQUENCY, sides = SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
  const DWORD usual[] = {0,         centre,        front, front | centre, front | back, front | centre | back, front | centre | bass | back,
                         front | centre | bass | SPEAKER_BACK_CENTER | sides, front | centre | bass | back | sides};
  return usual[channels];
}

}  // namespace

// Loads the file as a memory sound and as each kind of stream. With a refusal line, each load
// fails logging it once, then the load's own line naming the file; without, each loads (at the
// rate, when one is given), DirectSound's buffer of a format the rule takes (the extensible form
// past two channels or 16 bits, with the speakers given or the usual of the count), and plays to
// its end.
void SoundPlayTest::ExpectLoadedOrRefused(const std::string& name, const Bytes& file, const std::string& refusal, uint32_t rate,
                                          uint32_t speakers)
{
  char folder[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, folder);
  WriteFileBytes(name.c_str(), file);  // one a case: a stream keeps its file open
  for (int32_t kind : {0, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    size_t logged = ReadLogWithoutTimes().size();
    SoundLoadParams params = {kind, 0, 2, 0};
    HandleId sound = MakeSoundHandleFromFile(&params, name.c_str(), 1, -1, 0, 0);
    std::string added = ReadLogWithoutTimes().substr(logged);
    if (!refusal.empty()) {
      size_t line = added.find(refusal);
      EXPECT_EQ(sound, -1);
      EXPECT_NE(line, std::string::npos) << added;
      EXPECT_EQ(added.find(refusal, line + 1), std::string::npos) << "one line a load";
      EXPECT_NE(added.find(std::string(folder) + "\\" + name, line), std::string::npos) << "then the load's own";
      continue;
    }
    ASSERT_NE(sound, -1) << added;
    EXPECT_EQ(added.find("DirectSound が扱えない"), std::string::npos) << added;
    if (rate) {
      EXPECT_EQ(Record(sound)->format.nSamplesPerSec, rate);
    }
    WAVEFORMATEXTENSIBLE given = {};
    DWORD bytes = 0;
    Record(sound)->buffers[0].buffer->GetFormat(&given.Format, sizeof given, &bytes);
    EXPECT_EQ(FindSoundFormatFault(reinterpret_cast<const uint8_t*>(&given), bytes, kSoundForEngineBuffer), kSoundFormatFine) << "what DirectSound got";
    EXPECT_EQ(given.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE, given.Format.nChannels > 2 || given.Format.wBitsPerSample > 16);
    if (given.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
      EXPECT_EQ(given.dwChannelMask, speakers == kUsualOfTheCount ? UsualSpeakers(given.Format.nChannels) : speakers);
    } else if (speakers != kUsualOfTheCount) {
      EXPECT_EQ(speakers, 0u) << "a plain buffer names no speakers";
    }
    EXPECT_EQ(PlaySoundHandle(sound, 0, 1), 0);  // waits for its end
    EXPECT_EQ(DeleteHandle(sound), 0);
  }
}

// The platform's DirectSound takes buffers of rates far past its documented range and then
// divides by zero in its mixing thread, ending the program. A rate outside 100 to 200,000 or
// no channel is refused when the file is loaded, in every encoding, as a memory sound and as
// each kind of stream, with one line naming the rate; the edges of the range load and play.
TEST_F(SoundPlayTest, RatesDirectSoundDoesNotTakeAreRefusedAtLoad)
{
  Bytes ogg = ReadFileBytes("long.ogg");  // 8000 Hz, one channel, 24,000 frames
  struct Case {
    const char* what;
    Bytes file;
    uint32_t rate;
    uint16_t channels;
    bool loads;
  } cases[] = {
      {"PCM at 44100", PcmWave(44100, 1), 44100, 1, true},
      {"PCM at the lowest rate", PcmWave(DSBFREQUENCY_MIN, 1), DSBFREQUENCY_MIN, 1, true},
      {"PCM at the highest rate", PcmWave(DSBFREQUENCY_MAX, 1), DSBFREQUENCY_MAX, 1, true},
      {"PCM below the range", PcmWave(DSBFREQUENCY_MIN - 1, 1), DSBFREQUENCY_MIN - 1, 1, false},
      {"PCM above the range", PcmWave(DSBFREQUENCY_MAX + 1, 1), DSBFREQUENCY_MAX + 1, 1, false},
      {"PCM at 16,785,216", PcmWave(16785216, 1), 16785216, 1, false},
      {"PCM at 8000 with its top bit flipped", PcmWave(0x80001F40, 1), 0x80001F40, 1, false},
      {"PCM at rate 0", PcmWave(0, 1), 0, 1, false},
      {"PCM of no channel", PcmWave(44100, 0), 44100, 0, false},
      {"float at 16,785,216", FloatWave(16785216), 16785216, 1, false},
      {"IMA ADPCM at 16,785,216", WithRate(ReadFileBytes("ima.wav"), 16785216), 16785216, 1, false},
      {"MPEG layer 3 at 16,785,216", Mp3Wave(16785216), 16785216, 2, false},
      {"Vorbis at 44100", WithVorbisRate(ogg, 44100), 44100, 1, true},
      {"Vorbis at the highest rate", WithVorbisRate(ogg, DSBFREQUENCY_MAX), DSBFREQUENCY_MAX, 1, true},
      {"Vorbis at 16,785,216", WithVorbisRate(ogg, 16785216), 16785216, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLoadedOrRefused("rate" + std::to_string(&c - cases) + ".snd", c.file, c.loads ? "" : RefusalLine(c.rate, c.channels), c.rate);
  }
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 0);
}

// DirectSound gets only what the rule for the engine's own buffers takes (the AVI gate's test walks
// the same table for a graph): a WAVE file of any other format is refused at load with one line
// naming why, and the others play, with the speakers the table gives: a file's own, and for the
// channels it leaves unnamed the usual ones of the count after them.
// A codec's format the rule takes meets its codec's own checks, over data the decoder test makes.
// An Ogg Vorbis stream decodes to 16-bit PCM of its header's channels, which meet the same rule
// before the library decodes a sample, in every link of a chain.
TEST_F(SoundPlayTest, FormatsAreHeldToTheRuleForTheEnginesBuffers)
{
  int number = 0;
  for (const SoundFormatCase& c : SoundFormatCases()) {
    SCOPED_TRACE(c.what);
    uint16_t tag = SoundSampleTag(c.format.data(), c.format.size());
    if (c.engineFault == kSoundFormatFine && tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) continue;
    WAVEFORMATEX f;
    memcpy(&f, c.format.data(), sizeof f);
    Bytes wave = WaveOf(c.format.data(), c.format.size(), Bytes((size_t)f.nBlockAlign * (f.nSamplesPerSec / 20), 0));
    ExpectLoadedOrRefused("format" + std::to_string(number++) + ".wav", wave, FaultLine(f, c.engineFault), 0, c.speakers);
  }
  Bytes ogg = ReadFileBytes("long.ogg");  // 8000 Hz, one channel
  for (uint8_t channels : {2, 4, 6, 8, 3, 5, 7, 9, 255}) {
    SCOPED_TRACE(testing::Message() << "Vorbis of " << (int)channels << " channels");
    bool plays = channels <= 8;
    ExpectLoadedOrRefused("format" + std::to_string(number++) + ".ogg", WithVorbisChannels(ogg, channels),
                          plays ? "" : RefusalLine(8000, channels));
  }
  SCOPED_TRACE("a chain whose second link has 9 channels");
  Bytes chain = ogg, second = WithOggSerial(WithVorbisChannels(ogg, 9), 2);
  chain.insert(chain.end(), second.begin(), second.end());
  ExpectLoadedOrRefused("chain.ogg", chain, RefusalLine(8000, 9));
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 0);
}

// A WAVE file whose "fmt " and "data" stand among other chunks, or in RF64, loads and plays in
// every load, as a memory sound and as each kind of stream.
TEST_F(SoundPlayTest, WaveChunksInAnyOrderLoadEverywhere)
{
  PCMWAVEFORMAT pcm = {{WAVE_FORMAT_PCM, 1, 8000, 16000, 2}, 16};
  Bytes format(reinterpret_cast<uint8_t*>(&pcm), reinterpret_cast<uint8_t*>(&pcm) + sizeof pcm), samples(1600);
  Bytes ds64(28);
  uint64_t dataSize = samples.size();
  memcpy(&ds64[8], &dataSize, 8);
  const std::vector<RiffChunk> layouts[] = {
      {{"JUNK", Bytes(28)}, {"fmt ", format}, {"LIST", Bytes(26)}, {"data", samples}},
      {{"bext", Bytes(602)}, {"data", samples}, {"fmt ", format}},
      {{"ds64", ds64}, {"fmt ", format}, {"data", samples, 0xFFFFFFFF}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout[0].tag);
    ExpectLoadedOrRefused(std::string("order-") + layout[0].tag + ".wav", WaveOfChunks(&layout == &layouts[2] ? "RF64" : "RIFF", layout), "", 8000);
  }
}

// A stream's entries play through one ring of the first entry's format: a later entry of the
// same samples on other speakers is refused as another format (a 2.1 WAVE's ring would play a
// Vorbis' centre on the bass), and a ring is shared only between sounds of the same speakers.
TEST_F(SoundPlayTest, StreamEntriesAgreeInSpeakers)
{
  auto extensible = [](DWORD speakers) {
    WAVEFORMATEXTENSIBLE x = {};
    x.Format = {WAVE_FORMAT_EXTENSIBLE, 3, 8000, 48000, 6, 16, sizeof x - sizeof x.Format};
    x.Samples.wValidBitsPerSample = 16;
    x.dwChannelMask = speakers;
    x.SubFormat = GUID{WAVE_FORMAT_PCM, 0, 0x10, {0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71}};
    return WaveOf(&x, sizeof x, Bytes(4800));
  };
  WriteFileBytes("speakers21.wav", extensible(0xB));  // FL FR LFE
  WriteFileBytes("speakers30.wav", extensible(0x7));  // FL FR FC, as tones3.ogg (8000 Hz) plays
  const std::string refusal = "フォーマットの違う音声データは同時に使うことは出来ません";
  for (int32_t kind : {0, 2, 3}) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    SoundLoadParams params = {kind == 0 ? 2 : kind, 0, 2, 0};
    HandleId twoOne = MakeSoundHandleFromFile(&params, "speakers21.wav", 1, -1, 0, 0);
    HandleId three = MakeSoundHandleFromFile(&params, "speakers30.wav", 1, -1, 0, 0);
    ASSERT_NE(twoOne, -1);
    ASSERT_NE(three, -1);
    size_t logged = ReadLogWithoutTimes().size();
    EXPECT_EQ(AddStreamSoundFromFile(&params, "tones3.ogg", 0, twoOne, kind, -1, 0), -1);
    EXPECT_NE(ReadLogWithoutTimes().find(refusal, logged), std::string::npos);
    EXPECT_EQ(Record(twoOne)->stream.entryCount, 1);
    EXPECT_EQ(AddStreamSoundFromFile(&params, "tones3.ogg", 0, three, kind, -1, 0), 0);
    EXPECT_EQ(Record(three)->stream.entryCount, 2);

    HandleId beside21 = MakeSoundHandleFromFile(&params, "tones3.ogg", 1, twoOne, 0, 0);
    HandleId beside30 = MakeSoundHandleFromFile(&params, "tones3.ogg", 1, three, 0, 0);
    ASSERT_NE(beside21, -1);
    ASSERT_NE(beside30, -1);
    ASSERT_EQ(Record(beside21)->unionHandle, -1) << "a ring of its own";
    EXPECT_EQ(Record(beside30)->unionHandle, three);
    for (HandleId sound : {twoOne, beside21}) {
      WAVEFORMATEXTENSIBLE given = {};
      ASSERT_EQ(Record(sound)->buffers[0].buffer->GetFormat(&given.Format, sizeof given, nullptr), DS_OK);
      EXPECT_EQ(given.dwChannelMask, sound == twoOne ? 0xBu : 0x7u);
    }
    DeleteHandlesOfType(kHandleTypeSound, nullptr);
  }
}

namespace {

// Times each channel's samples change sign, past a margin that keeps a codec's noise near 0 out.
std::vector<int> SignChanges(const int16_t* samples, size_t frames, int channels)
{
  std::vector<int> changes(channels, 0), sign(channels, 0);
  for (size_t i = 0; i < frames * channels; ++i) {
    int c = (int)(i % channels), now = samples[i] > 2000 ? 1 : samples[i] < -2000 ? -1 : 0;
    if (now && sign[c] && now != sign[c]) ++changes[c];
    if (now) sign[c] = now;
  }
  return changes;
}

}  // namespace

// sox's WAVE (past two channels extensible, its mask 0 for 3, 5 and 7 channels) and oggenc's Vorbis
// of 1 to 8 channels, channel n a sine of 150 * n Hz: each loads and plays, DirectSound's buffer is
// the extensible form past two channels with the usual speakers of the count, and each channel's
// pitch stands where WAVE's order puts it (Vorbis' own order undone).
TEST_F(SoundPlayTest, SoundOfOneToEightChannelsReachesDirectSoundInWaveOrder)
{
  for (int channels = 1; channels <= 8; ++channels) {
    for (const char* kind : {".wav", ".ogg"}) {
      std::string name = "tones" + std::to_string(channels) + kind;
      SCOPED_TRACE(name);
      HandleId sound = LoadSoundFile(name.c_str(), 1, -1);
      ASSERT_NE(sound, -1);
      IDirectSoundBuffer* buffer = Record(sound)->buffers[0].buffer;
      WAVEFORMATEXTENSIBLE given = {};
      buffer->GetFormat(&given.Format, sizeof given, nullptr);
      EXPECT_EQ(given.Format.nChannels, channels);
      EXPECT_EQ(given.Format.wFormatTag, channels > 2 ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM);
      if (channels > 2) EXPECT_EQ(given.dwChannelMask, UsualSpeakers(channels));
      void *first = nullptr, *second = nullptr;
      DWORD firstBytes = 0, secondBytes = 0;
      ASSERT_EQ(buffer->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER), DS_OK);
      std::vector<int> changes = SignChanges(static_cast<const int16_t*>(first), firstBytes / (2 * channels), channels);
      buffer->Unlock(first, firstBytes, second, secondBytes);
      for (int c = 0; c < channels; ++c) EXPECT_NEAR(changes[c], 150 * (c + 1), 15 * (c + 1)) << "channel " << c;
      EXPECT_EQ(PlaySoundHandle(sound, 0, 1), 0);  // waits for its end
      EXPECT_EQ(DeleteHandle(sound), 0);
    }
  }
}
