// Model buffers and textures on the real Direct3D device: the device takes every layout's
// buffers, and a device rebuild makes them and the textures again; shutdown leaves no leak.
#include <gtest/gtest.h>
#include "core/core_local.h"
#include "tests/model/model_fixture.h"
#include "spine/spine.h"
#include "tests/support/engine_test.h"
#include "graphics/graphics_services.h"
#include "model/model.h"

namespace {

ListSpec List(int kind, int tangents, int coordSets, bool processor)
{
  ListSpec s;
  s.kind = kind;
  s.tangents = tangents;
  s.coordSets = coordSets;
  s.processor = processor;
  return s;
}

// Pass 0 sets the buffers up directly; passes 1 and 2 leave that to RecoverLostDevice, and the
// same buffer checks have to hold each time. The second rebuild shows that what the first one made
// can be replaced again.
TEST(ModelDevice, BuffersAndTexturesSurviveADeviceRebuild)
{
  ASSERT_EQ(StartTestEngine("ModelDeviceTest"), 0);
  ASSERT_EQ(IsDeviceInUse(), 1);
  ASSERT_EQ(IsHandleTypeRegistered(kHandleTypeModelBase), 1);
  BaseSpec spec;
  spec.lists = {List(kVertexRigid, 0, 1, true), List(kVertexRigid, 0, 8, false), List(kVertexRigid, 1, 2, false),
                List(kVertexFourBones, 0, 1, true), List(kVertexEightBones, 1, 0, false)};
  spec.textures = {{MakeFlatTga(300, 200, 0x204060), ""}, {MakeFlatTga(4, 4, 0x808080), "", 1, 2.0f}};
  HandleId base = MakeModelBase(spec);
  HandleId instance = MakeModelInstance(base, 1, {{MakeFlatTga(2, 2, 0x445566), ""}});
  // What the real device offers depends on the machine, so the expectations below follow this
  // answer instead of assuming shaders.
  const bool programmable = AreProgrammableShadersInUse() != 0;

  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    if (rebuild == 0) ASSERT_EQ(SetupModelVertexBuffers(base, 1, nullptr), 0);
    else ASSERT_EQ(RecoverLostDevice(), 0) << rebuild;
    ASSERT_EQ(IsDeviceInUse(), 1);
    ModelBaseRecord* b = Base(base);
    EXPECT_EQ(b->buffersReady, 1) << rebuild;
    for (int i = 0; i < b->triangleListCount; ++i) {
      const VertexBufferChain* chain = b->triangleLists[i].chain;
      // Lists 0 and 1 are rigid without tangents and get a pair either way; lists 2 to 4 have
      // tangents or bones and need programmable shaders.
      const bool served = i < 2 || programmable;
      ASSERT_EQ(chain != nullptr, served) << "list " << i << " rebuild " << rebuild;
      if (!chain) continue;
      EXPECT_NE(chain->vertexBuffer, nullptr);
      EXPECT_NE(chain->indexBuffer, nullptr);
      EXPECT_EQ(chain->vertexData, nullptr) << "unlocked";
    }
    EXPECT_NE(Instance(instance)->listBuffers[0].buffer, nullptr);
    EXPECT_EQ(Instance(instance)->listBuffers[3].buffer != nullptr, programmable);
    // Pass 0 only sets up vertex buffers, so the textures are checked after a rebuild, when the
    // handles in the records must lead to live graphics again.
    if (rebuild == 0) continue;
    EXPECT_NE(GetHandleRecord(g_modelTextures.white), nullptr);
    EXPECT_NE(GetHandleRecord(g_modelTextures.greyRamp), nullptr);
    EXPECT_NE(GetHandleRecord(b->textures[0].graphic), nullptr);
    EXPECT_NE(GetHandleRecord(Instance(instance)->textures[0].graphic), nullptr);
  }
  ShutdownEngine();
  EXPECT_NE(ReadLogBytes().find("Total size:0(0.000kb)  Alloc num:0"), std::string::npos) << "no leaks";
}

}  // namespace
