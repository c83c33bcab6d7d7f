// Deleting model bases and instances: the base lives while instances hold it, an instance frees
// everything it owns, its physics objects leave a real physics world (with bodies the instance
// never made) and nothing of it is left; what stays alive at shutdown is freed there.
#include <gtest/gtest.h>
#include <btBulletDynamicsCommon.h>
#include "core/core_local.h"
#include "tests/graphics/fake_device.h"
#include "tests/model/model_fixture.h"
#include "tests/support/engine_test.h"
#include "model/model.h"

namespace {

// Every allocation of the physics library is counted, so a forgotten object shows.
int g_physicsBlocks;
// The count rises for each request, so after a release it equals the number of blocks the library
// still holds.
void* CountedAlloc(size_t size)
{
  ++g_physicsBlocks;
  return malloc(size);
}
void CountedFree(void* block)
{
  // Freeing null is allowed and took no block, so counting it would push the total below the truth
  // and hide a leak.
  if (block) --g_physicsBlocks;
  free(block);
}

// Made with plain new, the filter does not pass through the physics library's allocator, so
// g_physicsBlocks cannot show whether it was freed. The static counter outlives the object and
// does. It accepts every pair, so it holds no contact back.
struct CountedFilter : btOverlapFilterCallback {
  static int deleted;
  ~CountedFilter() override { ++deleted; }
  bool needBroadphaseCollision(btBroadphaseProxy*, btBroadphaseProxy*) const override { return true; }
};
int CountedFilter::deleted;

// The dispatcher takes the configuration and the world takes all four parts, so the world comes
// last. A Bullet world does not own these parts; the record keeps the pointers so that the release
// can delete each one.
void BuildWorld(PhysicsWorldRecord* w)
{
  w->configuration = new btDefaultCollisionConfiguration();
  w->dispatcher = new btCollisionDispatcher(w->configuration);
  w->broadphase = new btDbvtBroadphase();
  w->solver = new btSequentialImpulseConstraintSolver();
  w->world = new btDiscreteDynamicsWorld(w->dispatcher, w->broadphase, w->solver, w->configuration);
  w->world->setGravity(btVector3(0, -10, 0));
}

// Bullet treats mass 0 as a static body, so the inertia stays zero and the body never falls.
// Neither the motion state nor the shape belongs to the body: whoever deletes the body has to free
// the motion state as well.
btRigidBody* AddBody(btDynamicsWorld* world, btCollisionShape* shape, btScalar mass, btScalar y)
{
  btVector3 inertia(0, 0, 0);
  if (mass > 0) shape->calculateLocalInertia(mass, inertia);
  auto* motion = new btDefaultMotionState(btTransform(btQuaternion::getIdentity(), btVector3(0, y, 0)));
  auto* body = new btRigidBody(btRigidBody::btRigidBodyConstructionInfo(mass, motion, shape, inertia));
  world->addRigidBody(body);
  return body;
}

// The instance's bodies and joint, in its own world, beside a ground, a plain collision object
// and a joint the instance does not know of; the shapes of those belong to the test.
void GivePhysics(ModelInstanceRecord* r, btCollisionShape* ground, btCollisionShape* ball)
{
  BuildWorld(&r->physics);
  r->physics.further = new CountedFilter();
  btDynamicsWorld* world = r->physics.world;
  // The boxes are 1 high with centres at y = 2 and y = 3.5. The joint's pivots, 0.75 above the
  // lower centre and 0.75 below the upper, both land on 2.75, so the joint starts without strain.
  for (int i = 0; i < 2; ++i) {
    r->rigidBodies[i].shape = new btBoxShape(btVector3(0.5, 0.5, 0.5));
    r->rigidBodies[i].body = AddBody(world, r->rigidBodies[i].shape, 1, 2 + 1.5f * i);
    r->rigidBodies[i].motionState = r->rigidBodies[i].body->getMotionState();
  }
  r->joints[0].constraint = new btPoint2PointConstraint(*r->rigidBodies[0].body, *r->rigidBodies[1].body,
                                                        btVector3(0, 0.75, 0), btVector3(0, -0.75, 0));
  world->addConstraint(r->joints[0].constraint);
  // From here on nothing is recorded in the instance: the floor, its motion state, its joint and
  // the plain object can be found only by walking the world.
  btRigidBody* floor = AddBody(world, ground, 0, 0);
  world->addConstraint(new btPoint2PointConstraint(*floor, btVector3(0, 5, 0)));
  auto* object = new btCollisionObject();
  object->setCollisionShape(ball);
  world->addCollisionObject(object);
  // Half a second of simulation makes the library allocate its own pair and contact data, which
  // the release has to give back too.
  for (int step = 0; step < 30; ++step) world->stepSimulation(1 / 60.0f);  // contacts exist
}

// The two bodies and one joint match the array entries GivePhysics fills; an instance of a base
// with fewer would be written past its arrays.
BaseSpec PhysicalBase()
{
  BaseSpec spec;
  spec.lists = {ListSpec()};
  spec.textures = {{MakeFlatTga(2, 2, 0x102030), ""}};
  spec.rigidBodyCount = 2;
  spec.jointCount = 1;
  return spec;
}

class ModelRelease : public ::testing::Test {
 protected:
  // Shapes of the test's own, made before the count is taken: they stay after every release.
  btStaticPlaneShape ground{btVector3(0, 1, 0), 0};
  btSphereShape ball{0.25};
  // GoogleTest builds a new fixture for each test, so every test measures against its own starting
  // count.
  int physicsBefore = g_physicsBlocks;

  static void SetUpTestSuite()
  {
    // Set before the engine starts, so that blocks made from then on are allocated and freed by
    // the same pair of functions.
    btAlignedAllocSetCustom(CountedAlloc, CountedFree);
    InstallFakeDevice();
    ASSERT_EQ(StartTestEngine("ModelReleaseTest"), 0);
  }
  // No engine shutdown here: the last test of the suite does it and checks the result.
  static void TearDownTestSuite() { RestorePlatformDevice(); }
};

TEST_F(ModelRelease, TypesAreRegisteredWithTheDevice)
{
  EXPECT_EQ(IsHandleTypeRegistered(kHandleTypeModelBase), 1);
  EXPECT_EQ(IsHandleTypeRegistered(kHandleTypeModelInstance), 1);
  EXPECT_EQ(IsModelSystemInitialized(), 1);
  // A full turn is 4096 steps: 512 is 45 degrees and 1024 is 90. 4096 + 1024 wraps to 1024, and
  // -1024 gives the same sine as 3072.
  const struct {
    int32_t step;
    float sine;
  } sines[] = {{0, 0.0f}, {512, 0.70710678f}, {1024, 1.0f}, {2048, 0.0f}, {3072, -1.0f}, {4096 + 1024, 1.0f}, {-1024, -1.0f}};
  for (const auto& c : sines) EXPECT_NEAR(ModelSine(c.step), c.sine, 1e-6f) << c.step;
}

TEST_F(ModelRelease, BaseLivesUntilItsLastInstanceIsDeleted)
{
  HandleId base = MakeModelBase(BaseSpec());
  HandleId first = MakeModelInstance(base), second = MakeModelInstance(base);
  // One reference for the base's own handle and one for each of the two instances.
  EXPECT_EQ(Base(base)->referenceCount, 3);
  ASSERT_EQ(DeleteHandle(base), 0);
  ASSERT_NE(Base(base), nullptr) << "kept for its instances";
  EXPECT_EQ(Base(base)->instanceCount, 2);
  ASSERT_EQ(DeleteHandle(first), 0);
  ASSERT_NE(Base(base), nullptr);
  EXPECT_EQ(Base(base)->firstInstance, Instance(second));
  EXPECT_EQ(Base(base)->lastInstance, Instance(second));
  ASSERT_EQ(DeleteHandle(base), 0);
  ASSERT_NE(Base(base), nullptr) << "a second delete of the base does not take the instance's reference";
  ASSERT_EQ(DeleteHandle(second), 0);
  EXPECT_EQ(Base(base), nullptr) << "the last holder gave it back";
}

TEST_F(ModelRelease, InstanceGivesBackItsTexturesAndLeavesTheBaseListLinked)
{
  HandleId base = MakeModelBase(PhysicalBase());
  const TextureSpec own = {MakeFlatTga(2, 2, 0x445566), ""};
  HandleId a = MakeModelInstance(base), b = MakeModelInstance(base, 1, {own}), c = MakeModelInstance(base);
  HandleId ownGraphic = Instance(b)->textures[0].graphic;
  HandleId baseGraphic = Base(base)->textures[0].graphic;
  DeleteHandle(b);  // from the middle of the list
  EXPECT_EQ(GetHandleRecord(ownGraphic), nullptr);
  EXPECT_NE(GetHandleRecord(baseGraphic), nullptr) << "the base's texture stays with the base";
  EXPECT_EQ(Instance(a)->next, Instance(c));
  EXPECT_EQ(Instance(c)->previous, Instance(a));
  // The base goes first, so its texture must last through the deletion of a and disappear only
  // with c, the last holder.
  DeleteHandle(base);
  DeleteHandle(a);
  DeleteHandle(c);
  EXPECT_EQ(GetHandleRecord(baseGraphic), nullptr);
}

TEST_F(ModelRelease, ReleaseStepsRefuseWhatIsNotThere)
{
  BaseSpec spec;
  spec.frameCount = 2;
  HandleId base = MakeModelBase(spec);
  HandleId instance = MakeModelInstance(base, 2);
  // The calls run while the table is filled, in the order listed, so the second clear of slot 1
  // really meets an empty slot. For the frame calls -1 is a valid value, the instance's own data,
  // which makes -2 the first one refused below it.
  struct Case {
    const char* name;
    int result;
    int want;
  } cases[] = {
    {"slot past the count", ClearInstanceAttachSlot(instance, 2), -1},
    {"negative slot", ClearInstanceAttachSlot(instance, -1), -1},
    {"slot of a base handle", ClearInstanceAttachSlot(base, 0), -1},
    {"used slot", ClearInstanceAttachSlot(instance, 1), 0},
    {"slot already clear", ClearInstanceAttachSlot(instance, 1), 0},
    {"frame past the count", FreeInstanceFrameBlockList(instance, 2), -1},
    {"frame below -1", FreeInstanceFrameBuffer(instance, -2, 0), -1},
    {"own block list", FreeInstanceFrameBlockList(instance, -1), 0},
    {"frame buffer", FreeInstanceFrameBuffer(instance, 1, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, c.want) << c.name;
  ModelInstanceRecord* r = Instance(instance);
  // Both slots began in use; the repeated clear must not lower the count a second time.
  EXPECT_EQ(r->attachedCount, 1);
  // Entries are grouped by slot, then frame: with 2 frames slot 1 has entries 2 and 3, and entry 0
  // is slot 0 in frame 0.
  EXPECT_EQ(r->attachEntries[1 * 2 + 0].inUse, 0) << "the slot's entry in every frame";
  EXPECT_EQ(r->attachEntries[1 * 2 + 1].data, nullptr);
  EXPECT_EQ(r->attachEntries[0].inUse, 1);
  EXPECT_EQ(r->blockList, nullptr);
  EXPECT_EQ(r->frames[1].buffers[0], nullptr);
  EXPECT_NE(r->frames[1].buffers[1], nullptr);
  DeleteHandle(instance);
  DeleteHandle(base);
}

TEST_F(ModelRelease, InstancePhysicsLeaveNothingAndTouchNoOtherWorld)
{
  const int before = physicsBefore;
  HandleId base = MakeModelBase(PhysicalBase());
  HandleId doomed = MakeModelInstance(base), kept = MakeModelInstance(base);
  GivePhysics(Instance(doomed), &ground, &ball);
  const int afterFirst = g_physicsBlocks;
  GivePhysics(Instance(kept), &ground, &ball);
  // The second world's blocks are measured as a difference, so no allocation count of the library
  // is written into the test.
  const int keptBlocks = g_physicsBlocks - afterFirst;
  ASSERT_GT(afterFirst, before);
  // The counter is static and keeps deletions from earlier tests, so it starts again here.
  CountedFilter::deleted = 0;

  ASSERT_EQ(DeleteHandle(doomed), 0);
  EXPECT_EQ(g_physicsBlocks, before + keptBlocks) << "every object of the deleted world is gone";
  EXPECT_EQ(CountedFilter::deleted, 1);

  ModelInstanceRecord* k = Instance(kept);
  btDynamicsWorld* world = k->physics.world;
  ASSERT_NE(world, nullptr);
  // Two boxes, the floor and the plain object make 4; the boxes' joint and the floor's make 2
  // constraints.
  EXPECT_EQ(world->getNumCollisionObjects(), 4);
  EXPECT_EQ(world->getNumConstraints(), 2);
  btScalar y = k->rigidBodies[1].body->getWorldTransform().getOrigin().getY();
  for (int step = 0; step < 10; ++step) world->stepSimulation(1 / 60.0f);
  EXPECT_NE(k->rigidBodies[1].body->getWorldTransform().getOrigin().getY(), y) << "the other world still runs";

  DeleteHandle(kept);
  EXPECT_EQ(g_physicsBlocks, before);
  DeleteHandle(base);
}

TEST_F(ModelRelease, WorldlessInstanceAndEmptyRecordsAreHarmless)
{
  PhysicsWorldRecord none = {};
  EXPECT_EQ(DestroyPhysicsWorld(&none), -1);
  HandleId base = MakeModelBase(PhysicalBase());
  HandleId instance = MakeModelInstance(base);  // bodies counted by the base, none ever built
  EXPECT_EQ(DeleteHandle(instance), 0);
  // This instance is in no base's list and holds no reference, so the release must cope without a
  // base to unlink from.
  HandleId unlinked = CreateHandle(kHandleTypeModelInstance, -1);
  EXPECT_EQ(DeleteHandle(unlinked), 0) << "an instance that never got a base";
  DeleteHandle(base);
}

// Last: models left alive are freed by the engine's shutdown, physics included.
TEST_F(ModelRelease, ShutdownFreesLiveModelsAndLeavesAnEmptyLeakReport)
{
  HandleId base = MakeModelBase(PhysicalBase());
  // The instance's handle is dropped on purpose: only the shutdown can free it.
  GivePhysics(Instance(MakeModelInstance(base, 3)), &ground, &ball);
  MakeModelInstance(base);
  ASSERT_NE(GrowModelSharedBuffer(1000), nullptr);
  void* grown = GrowModelSharedBuffer(64 * 1024);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(GrowModelSharedBuffer(100), grown) << "a smaller need keeps the buffer";
  // The engine is gone after this call, so any test of this suite that needs it has to run
  // earlier.
  ShutdownEngine();
  EXPECT_EQ(g_physicsBlocks, physicsBefore);
  EXPECT_EQ(IsHandleTypeRegistered(kHandleTypeModelBase), 0);
  EXPECT_NE(ReadLogBytes().find("Total size:0(0.000kb)  Alloc num:0"), std::string::npos) << "no leaks";
  EXPECT_TRUE(g_fake.buffers.empty());
}

// Without a device nothing is registered and the device-loss steps refuse.
TEST(ModelSoftware, NothingIsRegisteredWithoutTheDevice)
{
  // The engine starts here without hardware rendering, so the body runs in a child process, apart
  // from the engine and fake device of the other suite. The parent only checks the exit code.
  if (!IsChildRun()) {
    EXPECT_EQ(RunChildTest("ModelSoftware.NothingIsRegisteredWithoutTheDevice"), 0u);
    return;
  }
  // Has to come before the start, which decides whether the model types are registered.
  SetHardwareRenderingAllowed(0);
  ASSERT_EQ(StartTestEngine("ModelSoftwareTest"), 0);
  EXPECT_EQ(IsHandleTypeRegistered(kHandleTypeModelBase), 0);
  EXPECT_EQ(IsHandleTypeRegistered(kHandleTypeModelInstance), 0);
  EXPECT_EQ(RecreateModelTextures(), -1);
  EXPECT_EQ(SetupAllModelVertexBuffers(nullptr), -1);
  EXPECT_EQ(ReleaseAllModelVertexBuffers(), 0);
  EXPECT_EQ(DeleteAllModelBases(), -1);
  ShutdownEngine();
  // The exit code is the child's only answer to the parent, so failed expectations are turned into
  // 1.
  if (::testing::Test::HasFailure()) ExitProcess(1);
  ExitProcess(0);
}

}  // namespace
