// Damaged movies and other files through LoadGraphicFile, run with every engine block before
// a no-access page (QOVRA_PAGE_GUARD=1): Theora, Theora with Vorbis, an AVI for the graph
// path, and files of other kinds. Each load gives a graphic that plays and draws, or -1 and
// nothing left behind; none waits for ever. Fixed seed, bounded case counts.
#include "tests/movie/movie_fixture.h"
#include "core/handles_local.h"
#include "dshow/dshow.h"
#include "graphics/graphics_local.h"
#include "sound/sound.h"
#include "tests/support/engine_test.h"
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>

namespace {

typedef std::vector<uint8_t> Bytes;

enum { kMutationsPerClip = 10 };

Bytes ReadBytes(const char* name)
{
  std::ifstream file(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteBytes(const char* name, const Bytes& bytes)
{
  FILE* f = fopen(name, "wb");
  ASSERT_NE(f, nullptr);
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Bytes changed anywhere (headers twice as often), or a cut.
Bytes Mutate(const Bytes& good, std::mt19937* random)
{
  Bytes b = good;
  int changes = 1 + (int)((*random)() % 8);
  for (int i = 0; i < changes; i++) {
    size_t at = (*random)() % 2 ? (*random)() % (b.size() < 512 ? b.size() : 512) : (*random)() % b.size();
    b[at] = (*random)() % 3 ? (uint8_t)(*random)() : (uint8_t)(b[at] ^ 0x80);
  }
  if ((*random)() % 5 == 0) b.resize((*random)() % b.size());
  return b;
}

// Files of other kinds: what no image loader takes but a graph may be offered, and damaged
// images and sounds whose heads keep them away from the graph.
std::vector<std::pair<std::string, Bytes>> OtherFiles()
{
  Bytes wave = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                0, 0, 0, 0x80, 0, 0, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};  // rate 2^31
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  Bytes mpeg = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xE0};
  Bytes riffAvi = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
  return {{"wave.wav", wave},         {"head.png", png},       {"head.jpg", jpeg},
          {"mpeg.mpg", mpeg},         {"riff.avi", riffAvi},   {"garbage.dat", ReadBytes("garbage.bin")},
          {"empty.dat", Bytes()},     {"vorbis.ogg", ReadBytes("vorbis_only.ogg")}};
}

// Loads the file as a graphic; one that comes plays, draws a few times and is deleted.
void LoadPlayAndDelete(const char* name)
{
  int32_t movies = HandleTypeTable[kHandleTypeMovie].liveCount;
  int32_t g = LoadGraphicFile(name, 0);
  if (g != -1) {
    PlayMovieGraphic(g, 3);
    for (int i = 0; i < 2; ++i) {
      PumpMessages();
      SetDrawTarget(DrawTargetBack);
      EXPECT_EQ(DrawGraphic(0, 0, g, 0), 0);
    }
    EXPECT_EQ(DeleteGraphic(g), 0);
  }
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, movies) << "nothing left behind";
}

// What the load added to the log shows the file was opened as a movie.
bool OpenedAsMovie(const std::string& added)
{
  return added.find("ムービーファイルオープン処理時にエラーが発生しました") != std::string::npos ||
         added.find("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました") != std::string::npos;
}

// Graphs run under the engine's own limit. On two busy cores a damaged clip's parse can stand
// still for seconds and still end; given up, its thread would stay inside the platform's parser
// for the rest of the run.
class MovieDamageTest : public MovieEngineTest {};

TEST_F(MovieDamageTest, DamagedClipsPlayOrAreRefused)
{
  std::mt19937 random(20261215);
  for (const char* clip : {"steps.ogv", "steps_audio.ogv", "clip.avi"}) {
    Bytes good = ReadBytes(clip);
    ASSERT_FALSE(good.empty()) << clip;
    for (int i = 0; i < kMutationsPerClip; ++i) {
      SCOPED_TRACE(testing::Message() << clip << " mutation " << i);
      // A name of its own: a graph given up may still hold the file it was given.
      std::string name = "damaged_" + std::to_string(i) + "_" + clip;
      WriteBytes(name.c_str(), Mutate(good, &random));
      LoadPlayAndDelete(name.c_str());
    }
  }
  CheckAllMemBlocks();
}

// Files of other kinds end (a graph that hangs is given up after the graph's limit), and
// those with an image or WAVE head never reach a graph at all.
TEST_F(MovieDamageTest, OtherFilesEndAndImageOrWaveHeadsReachNoGraph)
{
  const std::vector<std::string> keptFromGraphs = {"wave.wav", "head.png", "head.jpg"};
  for (const auto& file : OtherFiles()) {
    SCOPED_TRACE(file.first);
    WriteBytes(file.first.c_str(), file.second);
    size_t before = ReadLogBytes().size();
    LoadPlayAndDelete(file.first.c_str());
    std::string added = ReadLogBytes().substr(before);
    if (std::count(keptFromGraphs.begin(), keptFromGraphs.end(), file.first) == 0) continue;
    EXPECT_FALSE(OpenedAsMovie(added)) << added;
    EXPECT_NE(added.find("右記のグラフィックファイルのロードに失敗しました：" + file.first), std::string::npos) << added;
  }
  // Opened as a movie directly, the same heads stop before any graph.
  for (const char* name : {"wave.wav", "head.png"}) {
    EXPECT_EQ(OpenMovieFile(nullptr, name, nullptr, nullptr, 0, 0), -1);
    EXPECT_NE(ReadLogWithoutTimes().find(std::string("ファイル:") + name + " が開けませんでした"), std::string::npos) << name;
  }
  CheckAllMemBlocks();
}

// A file whose head names no movie or sound container the platform plays is refused at once,
// as a damaged image is: no movie is opened for it, and the file is free again straight after.
// A damaged file whose head still names one goes on to the movie layer.
TEST_F(MovieDamageTest, OnlyFilesWithAContainerHeadAreOpenedAsMovies)
{
  Bytes avi = ReadBytes("clip.avi"), mp3 = ReadBytes("tone.mp3");
  ASSERT_GT(avi.size(), 16u);
  ASSERT_GT(mp3.size(), 16u);
  Bytes tga = {0, 0, 0x63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 32, 0x28};  // an image type no loader knows
  tga.resize(tga.size() + 4 * 3 * 4, 0x55);
  std::mt19937 random(20261217);
  Bytes noise(4096);
  for (uint8_t& b : noise) b = (uint8_t)random();
  noise[0] = 0x5A;  // whatever the seed, no head
  Bytes riffX = avi, avj = avi, unsynced = mp3, aviHead(avi.begin(), avi.begin() + 16);
  riffX[3] = 'X';
  avj[10] = 'J';
  unsynced[0] = unsynced[1] = 0;
  const struct {
    const char* name;
    const Bytes& bytes;
    bool containerHead;
  } cases[] = {{"header.tga", tga, false},    {"noise.bin", noise, false},      {"riffx.avi", riffX, false},
               {"avj.avi", avj, false},       {"unsynced.mp3", unsynced, false}, {"emptied.avi", aviHead, true},
               {"tone_copy.mp3", mp3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    size_t before = ReadLogBytes().size();
    int32_t g = LoadGraphicFile(c.name, 0);
    if (g != -1) DeleteGraphic(g);
    std::string added = ReadLogBytes().substr(before);
    EXPECT_EQ(g != -1 || OpenedAsMovie(added), c.containerHead) << added;
    if (c.containerHead) continue;
    EXPECT_EQ(g, -1);
    EXPECT_NE(added.find(std::string("右記のグラフィックファイルのロードに失敗しました：") + c.name), std::string::npos);
    EXPECT_EQ(remove(c.name), 0) << "nothing holds the refused file";
  }
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  CheckAllMemBlocks();
}

// Where every chunk of a RIFF file starts and ends, lists walked into (their data after the
// list type), the movie list's chunks too.
void CollectChunkBounds(const Bytes& b, size_t from, size_t to, std::vector<size_t>* bounds)
{
  for (size_t at = from; at + 8 <= to;) {
    uint32_t size = 0;
    memcpy(&size, &b[at + 4], 4);
    size_t end = std::min(to, at + 8 + size);
    bounds->push_back(at);
    bounds->push_back(end);
    if (memcmp(&b[at], "RIFF", 4) == 0 || memcmp(&b[at], "LIST", 4) == 0) CollectChunkBounds(b, at + 12, end, bounds);
    at = end + (size & 1);
  }
}

bool IsGraphContentFile(const char* name)
{
  StreamSource source = {*GetFileStreamOps(), OpenFileStream(name, 0, 1, 0)};
  EXPECT_NE(source.stream, 0) << name;
  bool content = DecideGraphContent(&source, ThisGraphPlatform()) == kGraphContentHanded;
  CloseFileStream(source.stream);
  return content;
}

// The end of the first data chunk of an AVI's movie list.
size_t FirstDataChunkEnd(const Bytes& avi)
{
  const char movi[] = "movi";
  size_t first = (size_t)(std::search(avi.begin(), avi.end(), movi, movi + 4) - avi.begin()) + 4;
  uint32_t size = 0;
  memcpy(&size, &avi[first + 4], 4);
  return first + 8 + size;
}

// The AVI cut inside its first video chunk ("00db"), behind the sound chunks before it.
Bytes CutInsideFirstVideoChunk(const Bytes& avi)
{
  size_t at = FirstDataChunkEnd(avi);
  while (at + 8 <= avi.size() && memcmp(&avi[at], "00db", 4) != 0) {
    uint32_t size = 0;
    memcpy(&size, &avi[at + 4], 4);
    at += 8 + size + (size & 1);
  }
  EXPECT_LT(at + 108, avi.size());
  return Bytes(avi.begin(), avi.begin() + std::min(avi.size(), at + 108));
}

// The same cut with its RIFF and movie list sizes then set to it, as a repair tool does: the
// file reads as whole.
Bytes SizedToTheCut(Bytes avi)
{
  const char movi[] = "movi";
  size_t type = (size_t)(std::search(avi.begin(), avi.end(), movi, movi + 4) - avi.begin());
  uint32_t riff = (uint32_t)(avi.size() - 8), movie = (uint32_t)(avi.size() - type);
  memcpy(&avi[4], &riff, 4);
  memcpy(&avi[type - 4], &movie, 4);
  return avi;
}

// The AVI with every video entry ("00db") of its index given size 0, its chunks left whole.
Bytes VideoEntriesOfSize0(Bytes avi)
{
  const char idx1[] = "idx1";
  size_t at = (size_t)(std::search(avi.begin(), avi.end(), idx1, idx1 + 4) - avi.begin()) + 8;
  for (; at + 16 <= avi.size(); at += 16)
    if (memcmp(&avi[at], "00db", 4) == 0) memset(&avi[at + 12], 0, 4);
  return avi;
}

// An AVI whose chunks run past the file before its movie list holds a whole data chunk, or that
// lacks its headers or its movie, one whose index points outside its movie data or whose movie
// list is empty, one cut through its first video chunk (also with its sizes then set to the
// cut), one whose index gives every video entry size 0, one with a subtitle stream the platform
// sets up no reader for (no format), and an Ogg page that the engine's
// decoders refused, reach no graph, as a movie or as a sound: each is refused at once, where the
// platform's parser could hold the load for the graph's whole limit and stay behind in the
// process. The whole clip still opens.
TEST_F(MovieDamageTest, AvisWithoutWholeChunksAndRefusedOggReachNoGraph)
{
  Bytes good = ReadBytes("clip_sound.avi");
  ASSERT_GT(good.size(), 64u);
  Bytes head = {'R', 'I', 'F', 'F', 0x10, 0, 0, 0, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'h', 'd', 'r', 'l'};
  std::mt19937 random(20261216);
  Bytes zeros = head, noise = head, ogg = {'O', 'g', 'g', 'S', 0, 2};
  zeros.resize(head.size() + 65536, 0);
  for (int i = 0; i < 65536; ++i) noise.push_back((uint8_t)random());
  for (int i = 0; i < 1046; ++i) ogg.push_back((uint8_t)random());
  std::vector<std::pair<std::string, Bytes>> files = {{"head_only.avi", head},
                                                      {"head_zeros.avi", zeros},
                                                      {"head_noise.avi", noise},
                                                      {"page_noise.ogg", ogg},
                                                      {"index_elsewhere.avi", ReadBytes("index_points_elsewhere.avi")},
                                                      {"empty_movie.avi", ReadBytes("empty_movie_list.avi")},
                                                      {"subtitles.avi", ReadBytes("subtitles_without_format.avi")},
                                                      {"cut_inside_first_video_chunk.avi", CutInsideFirstVideoChunk(good)},
                                                      {"cut_then_repaired.avi", SizedToTheCut(CutInsideFirstVideoChunk(good))},
                                                      {"index_video_sizes_0.avi", VideoEntriesOfSize0(good)}};
  std::vector<size_t> bounds;
  CollectChunkBounds(good, 0, good.size(), &bounds);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  ASSERT_GT(bounds.size(), 10u);
  for (size_t cut : bounds)
    if (cut < FirstDataChunkEnd(good)) files.push_back({"cut_" + std::to_string(cut) + ".avi", Bytes(good.begin(), good.begin() + cut)});
  size_t before = ReadLogBytes().size();
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    WriteBytes(file.first.c_str(), file.second);
    EXPECT_FALSE(IsGraphContentFile(file.first.c_str()));
    EXPECT_EQ(OpenMovieFile(nullptr, file.first.c_str(), nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(LoadSoundFile(file.first.c_str(), 1, -1), -1);
    EXPECT_EQ(remove(file.first.c_str()), 0) << "nothing holds the refused file";
  }
  std::string added = ReadLogBytes().substr(before);
  EXPECT_EQ(added.find("時間内に終わらないので打ち切りました"), std::string::npos) << added;
  EXPECT_EQ(added.find("MP3変換の途中で"), std::string::npos) << added;
  EXPECT_TRUE(IsGraphContentFile("clip_sound.avi"));
  HandleId movie = OpenMovieFile(nullptr, "clip_sound.avi", nullptr, nullptr, 0, 0);
  EXPECT_NE(movie, -1) << ReadLogWithoutTimes();
  DeleteHandle(movie);
  EXPECT_EQ(HandleTypeTable[kHandleTypeMovie].liveCount, 0);
  CheckAllMemBlocks();
}

// The sound decoders give a graph MP3 only: an AVI with video would reach the platform's video
// renderer, whose window takes the activation, and the load would wait for its return for ever.
// Each is refused at once, with no graph built.
TEST_F(MovieDamageTest, AvisGivenAsSoundsAreRefusedAtOnce)
{
  size_t before = ReadLogBytes().size();
  for (const char* name : {"clip_sound.avi", "clip_sound_short.avi", "two_video_streams.avi", "riff_size_0.avi"}) {
    SCOPED_TRACE(name);
    DWORD start = GetTickCount();
    EXPECT_EQ(LoadSoundFile(name, 1, -1), -1);
    printf("%s as a sound: refused in %lu ms\n", name, (unsigned long)(GetTickCount() - start));
  }
  std::string added = ReadLogBytes().substr(before);
  EXPECT_EQ(added.find("MP3変換"), std::string::npos) << added;
  EXPECT_EQ(added.find("グラフ"), std::string::npos) << added;
  EXPECT_EQ(HandleTypeTable[kHandleTypeSound].liveCount, 0);
  CheckAllMemBlocks();
}

}  // namespace
