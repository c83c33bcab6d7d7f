// Model vertex and index buffers on a recording fake device: which lists share a buffer pair,
// where a chain moves on, what each vertex layout holds, failures that undo the whole set-up,
// instances' dynamic buffers, and the rebuild after a device loss.
#include <gtest/gtest.h>
#include <atomic>
#include <cstring>
#include "core/core_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_test.h"
#include "model/model.h"

namespace {

ListSpec List(int kind, int tangents, int coordSets, int vertexCount = 3, int indices0 = 3, int indices1 = 0)
{
  ListSpec s;
  s.kind = kind;
  s.tangents = tangents;
  s.coordSets = coordSets;
  s.vertexCount = vertexCount;
  s.indexCounts[0] = indices0;
  s.indexCounts[1] = indices1;
  return s;
}

HandleId BaseOf(std::vector<ListSpec> lists)
{
  BaseSpec spec;
  spec.lists = std::move(lists);
  return MakeModelBase(spec);
}

const ModelTriangleList& ListOf(HandleId base, int i) { return Base(base)->triangleLists[i]; }

// Copies one field out of the bytes the fake holds for the pair. The vertex number counts from the
// start of the pair, so a caller adds the list's startVertex itself. The copy by memcpy lets the
// offset be unaligned, and at() throws if the buffer no longer exists.
template <typename T>
T Read(const VertexBufferChain* chain, int vertex, int offset)
{
  T value;
  memcpy(&value, g_fake.buffers.at(chain->vertexBuffer).data() + vertex * chain->vertexSize + offset, sizeof value);
  return value;
}

uint16_t IndexAt(const VertexBufferChain* chain, int i)
{
  uint16_t value;
  memcpy(&value, g_fake.buffers.at(chain->indexBuffer).data() + 2 * i, 2);
  return value;
}

// One engine and one fake device serve the whole suite, so each test must leave neither models nor
// buffers behind. Instances are deleted before bases because their records point at the base's
// record.
class ModelBuffers : public ::testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    InstallFakeDevice();
    ASSERT_EQ(StartTestEngine("ModelBufferTest"), 0);
  }
  static void TearDownTestSuite()
  {
    ShutdownEngine();
    EXPECT_NE(ReadLogBytes().find("Total size:0(0.000kb)  Alloc num:0"), std::string::npos) << "no leaks";
    EXPECT_TRUE(g_fake.buffers.empty()) << "every buffer released";
    RestorePlatformDevice();
  }
  void SetUp() override { g_fake.Clear(); }
  void TearDown() override
  {
    DeleteAllModelInstances();
    DeleteAllModelBases();
    EXPECT_TRUE(g_fake.buffers.empty());
    // Lifts the limit here too, since a test that stops at a failed ASSERT would otherwise pass
    // its limit on to the next one.
    g_fake.settings.buffersBeforeFailure = -1;
  }
};

// Seven lists make five pairs: lists 0 and 1 have the same layout and share one, lists 2 to 5 each
// differ in kind, tangents or coordinate sets, and kind 7 gets none.
TEST_F(ModelBuffers, ListsOfOneLayoutShareAPairAndOthersNever)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1, 4, 6, 3), List(kVertexRigid, 0, 1, 5, 3),
                          List(kVertexRigid, 0, 2), List(kVertexRigid, 1, 1), List(kVertexFourBones, 0, 1),
                          List(kVertexEightBones, 1, 0), List(7, 0, 1)});
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  ModelBaseRecord* b = Base(base);
  EXPECT_EQ(b->buffersReady, 1);
  EXPECT_EQ(b->bufferCount, 5);
  const VertexBufferChain* shared = ListOf(base, 0).chain;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(ListOf(base, 1).chain, shared);
  // List 1 begins where list 0 ends, after its 4 vertices and both its index arrays, 6 + 3 = 9.
  // The pair then totals 4 + 5 = 9 vertices and 9 + 3 = 12 indices.
  EXPECT_EQ(ListOf(base, 1).startVertex, 4);
  EXPECT_EQ(ListOf(base, 1).startIndex, 9);
  EXPECT_EQ(shared->vertexCount, 9);
  EXPECT_EQ(shared->indexCount, 12);
  for (int i = 2; i < 6; ++i) {
    EXPECT_NE(ListOf(base, i).chain, nullptr) << i;
    for (int j = 0; j < i; ++j) EXPECT_NE(ListOf(base, i).chain, ListOf(base, j).chain) << i << " " << j;
  }
  EXPECT_EQ(ListOf(base, 6).chain, nullptr) << "an unknown vertex kind is skipped";
  // Sizes and formats of the pairs.
  struct Want {
    // Sizes are written as a fixed part plus 16 bytes, four floats, for each coordinate set; list
    // 5 has no set, so its 96 is all fixed. Only the rigid lists without tangents expect an fvf.
    int list, vertexSize;
    DWORD fvf;
  } wants[] = {
    {0, 64 + 16, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0)},
    {2, 64 + 32,
     D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) |
         D3DFVF_TEXCOORDSIZE4(1)},
    {3, 56 + 16, 0},
    {4, 52 + 16, 0},
    {5, 96, 0},
  };
  for (const Want& w : wants) {
    const VertexBufferChain* chain = ListOf(base, w.list).chain;
    EXPECT_EQ(chain->vertexSize, w.vertexSize) << w.list;
    EXPECT_EQ(chain->fvf, w.fvf) << w.list;
    EXPECT_EQ(g_fake.buffers.at(chain->vertexBuffer).size(), size_t(chain->vertexCount * w.vertexSize)) << w.list;
    EXPECT_EQ(g_fake.buffers.at(chain->indexBuffer).size(), size_t(chain->indexCount * 2)) << w.list;
  }
  EXPECT_EQ(g_fake.Count("BufferNotInDefaultPool"), 0);
  EXPECT_EQ(g_fake.Count("CreateVertexBuffer"), 5);

  g_fake.Clear();
  EXPECT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  EXPECT_EQ(g_fake.Count("CreateVertexBuffer"), 0) << "ready buffers are not made again";
}

// Expected values come from the fixture's formulas. Positions are taken by the vertex's own
// number, while normals, colours and coordinates go through the reversed vertexIndices to a mesh
// record, so mixing up the two numbers shows.
TEST_F(ModelBuffers, VerticesFollowTheirLayoutAndIndicesFollowEachOther)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1, 3, 3), List(kVertexRigid, 0, 1, 4, 2, 2),
                          List(kVertexFourBones, 1, 2, 2, 3), List(kVertexEightBones, 0, 0, 2, 3)});
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  // List 1, vertex 1 sits at 3 + 1 and takes mesh record 4 - 1 - 1 = 2 (the fixture reverses).
  const VertexBufferChain* rigid = ListOf(base, 1).chain;
  EXPECT_EQ(Read<float>(rigid, 4, 0), FixturePositionX(1, 1));
  EXPECT_EQ(Read<float>(rigid, 4, 12), 2.0f) << "normal x of entry 2";
  EXPECT_EQ(Read<uint32_t>(rigid, 4, 24), FixtureDiffuse(1, 2));
  EXPECT_EQ(Read<uint32_t>(rigid, 4, 28), 0x00ABCDEFu ^ 2u);
  EXPECT_EQ(Read<float>(rigid, 4, 32), 2.0f) << "u";
  EXPECT_EQ(Read<float>(rigid, 4, 36), 1.5f) << "v";
  // The mesh stores two floats for a set but the buffer holds four; the last two are 1.
  EXPECT_EQ(Read<float>(rigid, 4, 40), 1.0f);
  EXPECT_EQ(Read<float>(rigid, 4, 44), 1.0f);
  // List 1's indices count from its own first vertex, so they are 0, 1, 1, 2 although its vertices
  // start at 3 in the pair.
  const uint16_t indices[] = {0, 1, 2, 0, 1, 1, 2};  // list 0, then list 1's two arrays
  for (int i = 0; i < 7; ++i) EXPECT_EQ(IndexAt(rigid, i), indices[i]) << i;

  // Four bones with tangents, vertex 0 (mesh record 1), second coordinate set.
  const VertexBufferChain* four = ListOf(base, 2).chain;
  EXPECT_EQ(Read<float>(four, 0, 0), FixturePositionX(2, 0));
  EXPECT_EQ(Read<uint32_t>(four, 0, 12), 0x0C090603u) << "bone indices times 3";
  EXPECT_EQ(Read<float>(four, 0, 16), 0.5f);
  EXPECT_EQ(Read<float>(four, 0, 28), 0.0625f);
  // Float k of normals entry e is e + k * 0.125. The normal starts at float 0, the tangent at 3
  // and the binormal at 6, which gives 1.0, 1.375 and 1.75 for entry 1.
  EXPECT_EQ(Read<float>(four, 0, 32), 1.375f) << "tangent x of entry 1";
  EXPECT_EQ(Read<float>(four, 0, 44), 1.75f) << "binormal x";
  EXPECT_EQ(Read<float>(four, 0, 56), 1.0f) << "normal x";
  EXPECT_EQ(Read<uint32_t>(four, 0, 68), FixtureDiffuse(2, 1));
  EXPECT_EQ(Read<float>(four, 0, 76 + 16), 1.25f) << "u of set 1";

  const VertexBufferChain* eight = ListOf(base, 3).chain;
  EXPECT_EQ(Read<uint32_t>(eight, 1, 12), 0x0C090603u);
  // Bones 5 to 8 times 3 are 15, 18, 21 and 24, stored lowest byte first.
  EXPECT_EQ(Read<uint32_t>(eight, 1, 16), 0x1815120Fu) << "bones 4-7 from the record's end";
  EXPECT_EQ(Read<float>(eight, 1, 20 + 28), 0.00390625f);
  EXPECT_EQ(Read<float>(eight, 1, 52), 0.0f) << "normal x of entry 0";
  EXPECT_EQ(Read<float>(eight, 1, 0), FixturePositionX(3, 1));
}

// A pair has to stay below the index limit: a list that would bring it to exactly 786,432 already
// moves on, and later lists fill the new pair from 0. An index count is 16 bits wide, so 65,535 is
// the most one array can hold and several lists are needed to get there.
TEST_F(ModelBuffers, AListThatReachesTheIndexLimitStartsTheNextPair)
{
  // Six lists of 131,070 indices hold 786,420; twelve more make exactly 786,432.
  std::vector<ListSpec> lists(6, List(kVertexRigid, 0, 1, 3, 65535, 65535));
  lists.push_back(List(kVertexRigid, 0, 1, 3, 12));
  lists.push_back(List(kVertexRigid, 0, 1, 3, 3));
  HandleId base = BaseOf(lists);
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  const VertexBufferChain* first = ListOf(base, 0).chain;
  const VertexBufferChain* second = ListOf(base, 6).chain;
  EXPECT_EQ(ListOf(base, 5).chain, first);
  ASSERT_NE(second, first);
  EXPECT_EQ(first->indexCount, 786420);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(ListOf(base, 6).startIndex, 0);
  EXPECT_EQ(ListOf(base, 6).startVertex, 0);
  EXPECT_EQ(ListOf(base, 7).chain, second);
  EXPECT_EQ(ListOf(base, 7).startVertex, 3);
  EXPECT_EQ(Base(base)->groups[1].count, 2);
}

TEST_F(ModelBuffers, AListOverTheLimitByItselfStillGetsOnePairOfItsOwn)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 0, 0x60000, 3)});
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  EXPECT_EQ(Base(base)->bufferCount, 1) << "no empty pair before it";
  EXPECT_EQ(ListOf(base, 0).chain->vertexCount, 0x60000);
}

// The two lists differ in layout, so a pair made for list 0 could not be shared with list 1 and
// would raise bufferCount to 2.
TEST_F(ModelBuffers, ListsWithoutIndicesGetNoPair)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1, 3, 0), List(kVertexRigid, 0, 2, 3, 3)});
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  EXPECT_EQ(ListOf(base, 0).chain, nullptr);
  EXPECT_NE(ListOf(base, 1).chain, nullptr);
  EXPECT_EQ(Base(base)->bufferCount, 1);
}

TEST_F(ModelBuffers, AFailedBufferUndoesTheWholeSetUpUntilTheNextTry)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1), List(kVertexRigid, 0, 2), List(kVertexFourBones, 0, 1)});
  // Three layouts need three vertex and three index buffers. The number is how many succeed before
  // one fails, so 0 fails the first and 5 the last of the six.
  for (int made : {0, 1, 2, 3, 5}) {
    g_fake.settings.buffersBeforeFailure = made;
    EXPECT_EQ(SetupModelVertexBuffers(base, 1, nullptr), -1) << made;
    EXPECT_TRUE(g_fake.buffers.empty()) << made;
    // With buffersReady back at 0 the next call starts over instead of returning early, and no
    // list may keep a pointer to a pair that is gone.
    EXPECT_EQ(Base(base)->buffersReady, 0);
    EXPECT_EQ(Base(base)->bufferCount, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ListOf(base, i).chain, nullptr);
  }
  g_fake.settings.buffersBeforeFailure = -1;
  EXPECT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  EXPECT_EQ(g_fake.buffers.size(), 6u);
}

TEST_F(ModelBuffers, BadHandlesAreRefused)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1)});
  HandleId instance = MakeModelInstance(base);
  EXPECT_EQ(SetupModelVertexBuffers(instance, 1, nullptr), -1);
  EXPECT_EQ(SetupModelVertexBuffers(-1, 1, nullptr), -1);
  EXPECT_EQ(SetupInstanceVertexBuffers(base, nullptr), -1);
  EXPECT_EQ(ReleaseModelVertexBuffers(instance), -1);
  EXPECT_EQ(ReleaseInstanceVertexBuffers(base), -1);
}

// Lists 0 and 2 are transformed on the processor, so each instance needs its own buffers for them.
// The early instance exists when the base is set up and gets them from that call; the late one has
// to ask for itself.
TEST_F(ModelBuffers, ProcessorMeshesGiveEachInstanceDynamicBuffers)
{
  ListSpec moving = List(kVertexRigid, 0, 1, 5, 3);
  moving.processor = true;
  ListSpec skinned = List(kVertexFourBones, 0, 1, 4, 3);
  skinned.processor = true;
  HandleId base = BaseOf({moving, List(kVertexRigid, 0, 1), skinned});
  HandleId early = MakeModelInstance(base);
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  HandleId late = MakeModelInstance(base);
  ASSERT_EQ(SetupInstanceVertexBuffers(late, nullptr), 0);
  for (HandleId instance : {early, late}) {
    ModelInstanceRecord* r = Instance(instance);
    EXPECT_EQ(r->hasDynamicBuffers, 1);
    ASSERT_NE(r->listBuffers[0].buffer, nullptr);
    EXPECT_EQ(r->listBuffers[1].buffer, nullptr) << "not transformed on the processor";
    ASSERT_NE(r->listBuffers[2].buffer, nullptr);
    EXPECT_EQ(g_fake.buffers.at(r->listBuffers[0].buffer).size(), 5u * 80u);
    EXPECT_EQ(g_fake.buffers.at(r->listBuffers[2].buffer).size(), 4u * 68u);
    EXPECT_EQ(r->frames[0].meshStates[0].refresh, 1);
    EXPECT_EQ(r->listBuffers[0].meshState, &r->frames[0].meshStates[0]);
  }
  // 5 * 80 bytes can only be a dynamic buffer here, as lists 0 and 1 together need 8 * 80 in their
  // shared pair. Two such calls mean one for each instance.
  EXPECT_EQ(g_fake.CountState("CreateVertexBuffer", 5 * 80), 2);
  const RecordedCall* dynamic = g_fake.Last("CreateVertexBuffer", 5 * 80);
  EXPECT_EQ(dynamic->b, DWORD(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY));

  ASSERT_EQ(ReleaseModelVertexBuffers(base), 0);
  EXPECT_TRUE(g_fake.buffers.empty()) << "the instances' buffers go with the base's";
  EXPECT_EQ(Instance(late)->hasDynamicBuffers, 0);
  EXPECT_EQ(ListOf(base, 0).chain, nullptr);
}

TEST_F(ModelBuffers, DeviceLossRebuildsBuffersAndTexturesAlike)
{
  ListSpec moving = List(kVertexRigid, 0, 1, 4, 6);
  moving.processor = true;
  BaseSpec spec;
  spec.lists = {moving, List(kVertexFourBones, 1, 2)};
  spec.textures = {{MakeFlatTga(2, 2, 0x010203), ""}};
  HandleId base = MakeModelBase(spec);
  HandleId instance = MakeModelInstance(base);
  ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  const std::vector<uint8_t> before = g_fake.buffers.at(ListOf(base, 0).chain->vertexBuffer);
  const size_t count = g_fake.buffers.size();
  // Taken once, before the losses: the rebuild has to keep the texture's handle valid and not just
  // make a new graphic.
  HandleId graphic = Base(base)->textures[0].graphic;
  for (int loss = 0; loss < 2; ++loss) {
    g_fake.Clear();
    g_fake.settings.lost = true;  // found lost when the window is active again
    ReactToDeviceActivation(1, 1);
    g_fake.settings.lost = false;
    EXPECT_EQ(g_fake.Count("CreateVertexBuffer"), 3) << "two pairs and one dynamic buffer, made again";
    EXPECT_EQ(g_fake.buffers.size(), count) << "and the old ones released";
    EXPECT_EQ(Base(base)->buffersReady, 1);
    EXPECT_EQ(g_fake.buffers.at(ListOf(base, 0).chain->vertexBuffer), before);
    EXPECT_NE(Instance(instance)->listBuffers[0].buffer, nullptr);
    EXPECT_NE(GetHandleRecord(graphic), nullptr);
    EXPECT_NE(GetHandleRecord(g_modelTextures.greyRamp), nullptr);
  }
}

// The job function receives only the AsyncJob, so handles and results travel in globals. The
// results are atomic because the worker writes them and the main thread reads them.
HandleId g_jobBase, g_jobInstance;
std::atomic<int32_t> g_jobResults[2];

// A loader's worker: every device call goes to the main thread, and the instance it is still
// loading may take its buffers from it.
void SetUpFromWorker(AsyncJob*)
{
  int token;
  g_jobResults[0] = SetupModelVertexBuffers(g_jobBase, 1, &token);
  g_jobResults[1] = SetupInstanceVertexBuffers(g_jobInstance, &token);
}

TEST_F(ModelBuffers, ALoaderWorkerSetsUpBuffersThroughTheMainThread)
{
  ListSpec moving = List(kVertexRigid, 0, 1, 4, 3);
  moving.processor = true;
  g_jobBase = BaseOf({moving});
  g_jobInstance = MakeModelInstance(g_jobBase);
  ASSERT_EQ(BeginHandleAsyncLoad(g_jobInstance, 0), 0);
  // Without the worker's token the loading instance is refused; the job makes the same call with a
  // token and succeeds.
  EXPECT_EQ(SetupInstanceVertexBuffers(g_jobInstance, nullptr), -1) << "still loading";
  // 1 is neither success (0) nor failure (-1), so a job that never ran can't pass for a success.
  g_jobResults[0] = g_jobResults[1] = 1;
  AsyncJob* job = AllocAsyncJob(0);
  job->function = SetUpFromWorker;
  ASSERT_GE(QueueAsyncJob(job), 0);
  // The main thread has to serve requests while it waits, because the worker's device calls are
  // carried out here; a plain wait would leave both threads stuck.
  while (CountQueuedAsyncJobs() > 0) {
    RunMainThreadRequests();
    Sleep(1);
  }
  EXPECT_EQ(g_jobResults[0], 0);
  EXPECT_EQ(g_jobResults[1], 0);
  EXPECT_EQ(Base(g_jobBase)->buffersReady, 1);
  EXPECT_NE(Instance(g_jobInstance)->listBuffers[0].buffer, nullptr);
  EXPECT_EQ(g_fake.Count("CreateVertexBuffer"), 2);
  EndHandleAsyncLoad(g_jobInstance);
}

// Releasing before any set-up succeeds with nothing to do, unlike a bad handle, which gives -1.
// The set-up for all models then has to reach this base as well.
TEST_F(ModelBuffers, ReleasingWithoutBuffersOrTypesIsHarmless)
{
  HandleId base = BaseOf({List(kVertexRigid, 0, 1)});
  EXPECT_EQ(ReleaseModelVertexBuffers(base), 0) << "not ready";
  EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
  EXPECT_EQ(SetupAllModelVertexBuffers(nullptr), 0);
  EXPECT_EQ(Base(base)->buffersReady, 1);
}

// Without programmable shaders only plain rigid lists (no tangents) have a layout to draw with.
TEST(ModelBuffersNoShaders, OnlyPlainRigidListsGetBuffers)
{
  // The process may already have run an engine on a device with shaders, so the parent runs this
  // same test by name in a child process and checks its exit code. The child skips this branch and
  // does the work below.
  if (!IsChildRun()) {
    EXPECT_EQ(RunChildTest("ModelBuffersNoShaders.OnlyPlainRigidListsGetBuffers"), 0u);
    return;
  }
  FakeDeviceSettings settings;
  settings.noShaders = true;
  InstallFakeDevice(settings);
  ASSERT_EQ(StartTestEngine("ModelNoShaderTest"), 0);
  // This list also asks for processor transformation, which must not earn it a dynamic buffer when
  // its layout can't be drawn.
  ListSpec moving = List(kVertexFourBones, 0, 1);
  moving.processor = true;
  HandleId base = BaseOf({List(kVertexRigid, 0, 1), List(kVertexRigid, 1, 1), moving});
  HandleId instance = MakeModelInstance(base);
  EXPECT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
  EXPECT_NE(ListOf(base, 0).chain, nullptr);
  EXPECT_EQ(ListOf(base, 1).chain, nullptr);
  EXPECT_EQ(ListOf(base, 2).chain, nullptr);
  EXPECT_EQ(Base(base)->bufferCount, 1);
  EXPECT_EQ(g_fake.buffers.size(), 2u);
  EXPECT_EQ(Instance(instance)->listBuffers[2].buffer, nullptr);
  ShutdownEngine();
  EXPECT_TRUE(g_fake.buffers.empty());
  ExitProcess(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace
