// The state cache, the vertex batch, the blend modes, the draw settings, the camera and the
// lights, checked through the recorded calls of a fake device.
#include <gtest/gtest.h>
#include <cmath>
#include "core/core_local.h"
#include "filter/filter.h"
#include "image/image.h"
#include "graphics/draw/draw_local.h"
#include "tests/graphics/fake_device.h"
#include "graphics/handles/handles_local.h"
#include "tests/support/engine_test.h"

namespace {

// An invented address that stands for a bound texture. The tests only hand it over and compare it
// as a pointer, so nothing here may dereference it or call through it.
IDirect3DBaseTexture9* const kTexture = reinterpret_cast<IDirect3DBaseTexture9*>(0x1000);

// The tests share g_device, g_draw and g_fake, which outlive a single test. SetUp resets only the
// settings listed in it, so a test that changes anything else, such as the clip rectangle or the
// fog, has to put it back itself.
class DrawState : public FakeDeviceSuite {
 protected:
  void SetUp() override
  {
    SetProgrammableShaderSuppressed(1);  // the stage programmes are what these tests read
    // Vertices left queued by the previous test are drawn now, before the record is cleared;
    // otherwise they would turn up as an extra draw in the next test.
    FlushVertexBatch();
    SetBlendState(BlendNone, 0);
    SetBrightnessRGB(255, 255, 255);
    // Subtraction is tested with the device's reverse-subtract operation.
    // BlendModesBecomeFactorsAndOperations ends with the flag at 0, so it has to be raised again
    // for each test.
    g_fake.settings.noReverseSubtract = false;
    g_device.cache.reverseSubtract = 1;
    // This has to come last, because the resets above can make device calls themselves and several
    // tests expect an empty record or exact counts.
    g_fake.Clear();
  }
  // Queues n vertices of the current format as a triangle list, each x = its index.
  static void Queue(int n, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST)
  {
    uint8_t* at = ReserveBatchVertices(n, type);
    // The stride is in bytes, so the offset is added before the cast to float. In format 1, with
    // 28 bytes a vertex, vertex 5 starts at byte 140. Only x is written; the other fields stay as
    // the reservation left them.
    for (int i = 0; i < n; ++i) *(float*)(at + i * kBatchStride[g_device.batch.format]) = (float)i;
  }
};

TEST_F(DrawState, EqualStateMakesNoCallAndChangedStateFlushesFirst)
{
  // The call field names the device call that must come last after a change; null means that the
  // last call is not compared for that setter.
  struct Case {
    const char* name;
    int (*set)(int32_t);
    const char* call;
  } cases[] = {
    {"Z write", SetDeviceZWrite, "SetRenderState"},
    {"fill mode", SetDeviceFillMode, "SetRenderState"},
    {"cull mode", SetDeviceCullMode, "SetRenderState"},
    {"shade mode", SetDeviceShadeMode, "SetRenderState"},
    {"use alpha", SetDeviceUseAlpha, nullptr},
  };
  SelectBatchFormat(0);
  for (const Case& c : cases) {
    // The two values only have to differ from each other; their meaning for each state does not
    // matter here.
    int32_t values[2] = {1, 2};
    c.set(values[0]);
    // The six queued vertices are the probe: they must survive setting an equal value and must be
    // drawn when the value changes.
    Queue(6);
    g_fake.Clear();
    c.set(values[0]);
    EXPECT_TRUE(g_fake.calls.empty()) << c.name;
    EXPECT_EQ(g_device.batch.count, 6) << c.name << ": an equal value does not flush";
    c.set(values[1]);
    ASSERT_FALSE(g_fake.calls.empty()) << c.name;
    EXPECT_EQ(g_fake.Count("DrawPrimitiveUP"), 1) << c.name;
    if (c.call) {
      // With exactly one draw counted above, finding the state call at the end of the record
      // proves that the old vertices were drawn under the old state.
      EXPECT_EQ(g_fake.calls.back().name, c.call) << c.name << ": the state goes after the queued draw";
    }
    EXPECT_EQ(g_device.batch.count, 0) << c.name;
    c.set(0);
  }
}

TEST_F(DrawState, ReapplySendsEveryStateAgain)
{
  int sent = 0;
  // Adds up the per-slot flags to get the number of states sent so far. The total below is only a
  // lower bound, since a state may be sent more than once.
  for (int s = 0; s < kRenderStateSlots; ++s) sent += g_device.cache.renderStateSent[s];
  ReapplyAllDeviceStates();
  EXPECT_GE(g_fake.Count("SetRenderState"), sent);
  for (int s = 0; s < kRenderStateSlots; ++s)
    if (g_device.cache.renderStateSent[s]) {
      // The total alone could be reached by sending one state twice and missing another, so each
      // slot is checked by itself.
      EXPECT_GE(g_fake.CountState("SetRenderState", s), 1) << "state " << s;
    }
  g_fake.Clear();
  // While this flag is up, the comparison with the cached value must not hold back the call. It is
  // lowered again right after, or later tests would see equal values being sent.
  g_device.cache.reapply = 1;
  SetDeviceZWrite(g_device.cache.zWrite);
  g_device.cache.reapply = 0;
  EXPECT_EQ(g_fake.CountState("SetRenderState", D3DRS_ZWRITEENABLE), 1) << "re-applying sends equal values too";
}

TEST_F(DrawState, SettersRefuseOutOfRangeArguments)
{
  EXPECT_EQ(SetDeviceTextureFilter(3), -1);
  // Stages run from 0 to 7, as the loop below walks them, so 8 is the first one past the end.
  EXPECT_EQ(SetDeviceAddressUVW(D3DTADDRESS_WRAP, 8), -1);
  EXPECT_EQ(SetDeviceRenderTarget(g_device.d3d.backBuffer, 16), -1);
  // The refusal has to happen before the device is touched, not merely be reported by the return
  // value.
  EXPECT_TRUE(g_fake.calls.empty());
  EXPECT_EQ(SetDeviceAddressU(D3DTADDRESS_WRAP, 8), -1);
  EXPECT_TRUE(g_fake.calls.empty());
  // Stage -1 stands for all eight stages, which the loop confirms one by one.
  SetDeviceAddressUVW(D3DTADDRESS_WRAP, -1);
  for (int stage = 0; stage < 8; ++stage)
    EXPECT_EQ(g_device.cache.samplerState[stage][D3DSAMP_ADDRESSU], (DWORD)D3DTADDRESS_WRAP) << stage;
  g_fake.Clear();
  SetDeviceAddressV(D3DTADDRESS_MIRROR, 2);
  ASSERT_EQ(g_fake.calls.size(), 1u) << "one state of one stage";
  // The fake packs the stage and the state into one number, stage * 100 + state. For stage 2 and
  // D3DSAMP_ADDRESSV, which is 2, that gives 202.
  EXPECT_EQ(g_fake.calls[0].a, 2u * 100 + D3DSAMP_ADDRESSV);
  SetDeviceAddressUVW(D3DTADDRESS_CLAMP, -1);
}

TEST_F(DrawState, ViewportChangeEndsTheOpenScene)
{
  // The scene has to be open first, or there would be no EndScene to count.
  BeginSceneOnce();
  g_fake.Clear();
  SetDeviceViewport(0, 0, 320, 240, 0, 1);
  EXPECT_EQ(g_fake.Count("EndScene"), 1);
  EXPECT_EQ(g_device.cache.sceneOpen, 0);
  // Goes back to 640 by 480, the screen size that the clip, camera and present tests count on.
  SetDeviceViewport(0, 0, 640, 480, 0, 1);
}

TEST_F(DrawState, BatchDrawsOneCallPerRunAndFlushesWhenFull)
{
  SelectBatchFormat(1);
  // 389 quads of 6 vertices make 2334, which still fits, so nothing may be drawn yet.
  for (int quad = 0; quad < 389; ++quad) Queue(6);
  EXPECT_EQ(g_fake.Count("DrawPrimitiveUP"), 0);
  Queue(6);  // 2334 + 6 is not below 2340
  ASSERT_EQ(g_fake.draws.size(), 1u);
  // The draw holds the 2334 vertices queued before the last quad, and 2334 / 3 is 778 triangles.
  // The quad that did not fit starts the new batch, hence the count of 6 below.
  EXPECT_EQ(g_fake.draws[0].primitives, 778u);
  EXPECT_EQ(g_device.batch.count, 6);
  FlushVertexBatch();
  EXPECT_EQ(g_fake.draws.size(), 2u);
  FlushVertexBatch();
  EXPECT_EQ(g_fake.draws.size(), 2u) << "an empty flush draws nothing";
  EXPECT_EQ(g_fake.Count("SetFVF"), 1) << "the format is sent once";
}

TEST_F(DrawState, BatchVerticesReachTheDeviceExactly)
{
  SelectBatchFormat(1);
  uint8_t* at = ReserveBatchVertices(3, D3DPT_TRIANGLELIST);
  for (int i = 0; i < 3; ++i) {
    // A vertex of format 1 is seven 4-byte words: x, y, z, rhw, colour, u and v, 28 bytes in all.
    // Words 2 and 3 are deliberately left unwritten, because the reservation has to fill them in.
    float* v = (float*)(at + i * 28);
    v[0] = 10.5f + i;
    v[1] = 20.5f;
    *(uint32_t*)&v[4] = 0x80FF0000u + i;
    v[5] = 0.25f * i;
    v[6] = 1.0f;
  }
  FlushVertexBatch();
  ASSERT_EQ(g_fake.draws.size(), 1u);
  const RecordedDraw& d = g_fake.draws[0];
  EXPECT_EQ(d.stride, 28u);
  EXPECT_EQ(d.fvf, (DWORD)(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
  for (int i = 0; i < 3; ++i) {
    // The recorded vertices lie end to end, so vertex i starts at word i * 7. The colour is
    // compared as an integer because its bits are not meant as a float.
    const float* v = &d.words[i * 7];
    EXPECT_EQ(v[0], 10.5f + i);
    EXPECT_EQ(v[1], 20.5f);
    EXPECT_EQ(v[2], 0.0f) << "z was prepared";
    EXPECT_EQ(v[3], 1.0f) << "rhw was prepared";
    EXPECT_EQ(*(const uint32_t*)&v[4], 0x80FF0000u + i);
    EXPECT_EQ(v[5], 0.25f * i);
  }
}

TEST_F(DrawState, BatchRestartsOnAnotherPrimitiveAndAdvancesByTheFormatStride)
{
  for (int format = 0; format < kBatchFormatCount; ++format) {
    SelectBatchFormat(format);
    uint8_t* first = ReserveBatchVertices(1, D3DPT_POINTLIST);
    // Two reservations of one point each must lie exactly one stride apart; a wrong entry in
    // kBatchStride would make neighbouring vertices overlap or leave gaps.
    EXPECT_EQ(ReserveBatchVertices(1, D3DPT_POINTLIST), first + kBatchStride[format]) << format;
    g_fake.Clear();
    // One draw call takes one primitive type, so asking for triangles has to send off the two
    // waiting points first.
    Queue(3);
    EXPECT_EQ(g_fake.draws.size(), 1u) << format << ": points are drawn before triangles queue";
    EXPECT_EQ(g_fake.draws[0].type, D3DPT_POINTLIST);
    FlushVertexBatch();
  }
}

TEST_F(DrawState, EndRequestedFlushOnlyEmptiesTheBatch)
{
  Queue(6);
  SetEndRequest();
  FlushVertexBatch();
  // The request is global, so it is withdrawn before the checks; a leftover request would make the
  // flushes of later tests draw nothing.
  ClearEndRequest();
  EXPECT_EQ(g_fake.Count("DrawPrimitiveUP"), 0);
  EXPECT_EQ(g_device.batch.count, 0);
}

// The device factors of each blend mode, drawn without a texture.
TEST_F(DrawState, BlendModesBecomeFactorsAndOperations)
{
  // For a mode with blendOn 0 the other three columns are placeholders and are not compared.
  struct Case {
    int mode;
    DWORD blendOn, source, destination, op;
  } cases[] = {
    {BlendNone, 0, 0, 0, 0},
    {BlendAlpha, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {BlendAdd, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {BlendSubtract, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
    {BlendMultiply, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {BlendAddSecond, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {BlendNoneSecond, 0, 0, 0, 0},
    {BlendDestinationOnly, 1, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {BlendInvert, 1, D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD},
    {BlendInvertedAlpha, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {BlendMultiplyAlpha, 1, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD},
    {BlendAlphaTimes4, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {BlendAddTimes4, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD},
    {BlendCopy, 1, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD},
    {BlendPremultiplied, 1, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
    {BlendSubtractOp, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT},
  };
  for (const Case& c : cases) {
    SetBlendState(c.mode, 128);
    // SetBlendState only records the mode. The device states are worked out when a draw is
    // prepared, so the cache is read after this call.
    PrepareDeviceForDraw(nullptr, 0);
    const DWORD* rs = g_device.cache.renderState;
    EXPECT_EQ(rs[D3DRS_ALPHABLENDENABLE], c.blendOn) << "mode " << c.mode;
    // With blending off the factors have no effect and may still hold those of the previous mode.
    if (!c.blendOn) continue;
    EXPECT_EQ(rs[D3DRS_SRCBLEND], c.source) << "mode " << c.mode;
    EXPECT_EQ(rs[D3DRS_DESTBLEND], c.destination) << "mode " << c.mode;
    EXPECT_EQ(rs[D3DRS_BLENDOP], c.op) << "mode " << c.mode;
  }
  // Now the case without the reverse-subtract operation. The factors expected below scale the
  // source by one minus the destination and drop the destination's own term. The next SetUp raises
  // the flag again.
  g_device.cache.reverseSubtract = 0;
  SetBlendState(BlendSubtract, 200);
  PrepareDeviceForDraw(nullptr, 0);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_SRCBLEND], (DWORD)D3DBLEND_INVDESTCOLOR) << "emulated subtraction";
  EXPECT_EQ(g_device.cache.renderState[D3DRS_DESTBLEND], (DWORD)D3DBLEND_ZERO);
}

TEST_F(DrawState, AlphaFlagsOfTexturedDraws)
{
  // In the second row, point sampling with kDrawKeepAlphaTest keeps blending off and compares
  // against 16: alpha 16 is rejected and 17 is drawn. The third row has bilinear sampling and no
  // such flag; there blending is on and only alpha 0 is rejected.
  struct Case {
    const char* name;
    int mode, sampling;
    uint32_t flags;
    DWORD blend, test, ref, func;
  } cases[] = {
    {"alpha channel, no blend mode", BlendNone, 0, kDrawTransparent | kDrawAlphaChannel, 1, 1, 0, D3DCMP_GREATER},
    {"alpha test, point sampling", BlendNone, 0, kDrawTransparent | kDrawAlphaTestTexture | kDrawKeepAlphaTest, 0, 1,
     16, D3DCMP_GREATER},
    {"alpha test, bilinear", BlendNone, 1, kDrawTransparent | kDrawAlphaTestTexture, 1, 1, 0, D3DCMP_GREATER},
    {"opaque", BlendNone, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SetBlendState(c.mode, 255);
    SetSamplingMode(c.sampling);
    PrepareDeviceForDraw(kTexture, c.flags);
    const DWORD* rs = g_device.cache.renderState;
    EXPECT_EQ(rs[D3DRS_ALPHABLENDENABLE], c.blend) << c.name;
    EXPECT_EQ(rs[D3DRS_ALPHATESTENABLE], c.test) << c.name;
    if (c.test) {
      EXPECT_EQ(rs[D3DRS_ALPHAREF], c.ref) << c.name;
      EXPECT_EQ(rs[D3DRS_ALPHAFUNC], c.func) << c.name;
    }
    // The mode is BlendNone, so here it is the draw flags that switched blending on, and the
    // ordinary alpha factors have to be chosen.
    if (c.blend && c.mode == BlendNone) {
      EXPECT_EQ(rs[D3DRS_SRCBLEND], (DWORD)D3DBLEND_SRCALPHA) << c.name;
      EXPECT_EQ(rs[D3DRS_DESTBLEND], (DWORD)D3DBLEND_INVSRCALPHA) << c.name;
    }
    EXPECT_EQ(g_device.batch.format, 1) << c.name;
  }
  // The sampling mode is not reset by SetUp, so it is put back to 0 here.
  SetSamplingMode(0);
  SetBlendState(BlendMultiplyAlpha, 255);
  PrepareDeviceForDraw(kTexture, 0);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_TEXTUREFACTOR], 0xFFFFFFFFu);
  // The same draw without a texture has to fall back to vertex format 0, while the textured draws
  // above select format 1.
  PrepareDeviceForDraw(nullptr, 0);
  EXPECT_EQ(g_device.batch.format, 0);
}

// A few programmes against the written table: (E, a, b, K) -> stage 0 colour and alpha.
TEST_F(DrawState, StageProgrammes)
{
  // A c2 of -1 means that the second colour argument is not compared; D3DTOP_SELECTARG1 uses only
  // the first one.
  struct Case {
    int e, a, b, k;
    int count;
    int colorOp, c1, c2, alphaOp, a1;
  } cases[] = {
    {0, 0, 0, 0, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_DIFFUSE},
    {1, 0, 0, 0, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
    {2, 1, 0, 0, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_MODULATE, D3DTA_TEXTURE},
    {0, 1, 1, 0, 1, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE},
    {1, 0, 0, 1, 2, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1, D3DTOP_SELECTARG1, D3DTA_TEXTURE},
    {1, 1, 1, 2, 1, D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE},
    {0, 0, 1, 3, 1, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE},
    {1, 1, 0, 3, 1, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE},
  };
  for (const Case& c : cases) {
    StageSetting s = {};
    // The fourth argument is the blend texture variant. It is 0 here, for no blend texture; the
    // next test covers 1 to 3.
    BuildStageProgramme(c.e, c.a, c.b, 0, c.k, &s);
    const StageEntry& e = s.stages[0];
    std::string id = "E" + std::to_string(c.e) + " a" + std::to_string(c.a) + " b" + std::to_string(c.b) + " K" +
                     std::to_string(c.k);
    EXPECT_EQ(s.stageCount, c.count) << id;
    EXPECT_EQ(e.colorOp, c.colorOp) << id;
    EXPECT_EQ(e.colorArg1, c.c1) << id;
    if (c.c2 != -1) {
      EXPECT_EQ(e.colorArg2, c.c2) << id;
    }
    EXPECT_EQ(e.alphaOp, c.alphaOp) << id;
    EXPECT_EQ(e.alphaArg1, c.a1) << id;
  }
  StageSetting pull = {};
  // K = 1 adds a second stage. D3DTOP_BLENDCURRENTALPHA weights its second argument by one minus
  // the current alpha, so with an alpha of 0.25 the texture factor supplies three quarters of the
  // colour.
  BuildStageProgramme(0, 0, 0, 0, 1, &pull);
  EXPECT_EQ(pull.stages[1].colorOp, D3DTOP_BLENDCURRENTALPHA);
  EXPECT_EQ(pull.stages[1].colorArg2, D3DTA_TFACTOR);
  EXPECT_EQ(pull.stages[1].texCoordIndex, 1);
}

// Programmes with a blend texture: (variant, E, a, b, K) -> stage count and one stage's values.
TEST_F(DrawState, BlendGraphicProgrammes)
{
  // The complement flag is ORed into an argument and makes the stage read one minus its value.
  const int kInverted = D3DTA_CURRENT | D3DTA_COMPLEMENT;
  // The count is the length of the whole programme, while stage picks the single stage whose
  // values follow. That is why the same inputs can appear in two rows, once for each stage
  // compared.
  struct Case {
    int v, e, a, b, k;
    int count, stage, uv, colorOp, c1, alphaOp, a1, a2;
  } cases[] = {
    {1, 0, 0, 0, 0, 2, 1, 1, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TEXTURE},
    {1, 0, 1, 0, 0, 3, 2, 0, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE},
    {1, 0, 0, 0, 2, 3, 2, 0, D3DTOP_MODULATE, kInverted, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE},
    {1, 0, 0, 0, 3, 5, 4, 0, D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE},
    {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 0, 0, 2, 0, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_TFACTOR},
    {2, 0, 0, 0, 0, 2, 1, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE},
    {2, 1, 1, 1, 0, 4, 3, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT},
    {2, 1, 0, 0, 0, 3, 1, 1, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_SPECULAR, D3DTA_CURRENT},
    {2, 2, 1, 0, 0, 3, 2, 1, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_DIFFUSE, D3DTA_CURRENT},
    {2, 0, 0, 0, 2, 2, 0, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_TFACTOR},
    {2, 0, 1, 0, 2, 2, 1, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTOP_MODULATE, D3DTA_DIFFUSE,
     D3DTA_CURRENT},
    {2, 2, 0, 0, 3, 2, 1, 1, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_CURRENT},
    {3, 0, 0, 0, 0, 2, 0, 1, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, -1},
    {3, 0, 0, 0, 0, 2, 1, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE},
    {3, 0, 0, 0, 3, 2, 1, 1, D3DTOP_MODULATE4X, D3DTA_CURRENT, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_TEXTURE},
    {3, 0, 1, 1, 2, 3, 2, 0, D3DTOP_MODULATE, kInverted, D3DTOP_MODULATE, D3DTA_CURRENT, D3DTA_DIFFUSE},
  };
  for (const Case& c : cases) {
    StageSetting s = {};
    BuildStageProgramme(c.e, c.a, c.b, c.v, c.k, &s);
    std::string id = "v" + std::to_string(c.v) + " E" + std::to_string(c.e) + " a" + std::to_string(c.a) + " b" +
                     std::to_string(c.b) + " K" + std::to_string(c.k);
    // An assertion rather than an expectation, because the stage compared below only makes sense
    // in a programme of the expected length.
    ASSERT_EQ(s.stageCount, c.count) << id;
    // A count of 0 means that this combination has no stage programme, as for variant 1 with K =
    // 1, so there is no stage to compare.
    if (!c.count) continue;
    const StageEntry& e = s.stages[c.stage];
    EXPECT_EQ(e.texCoordIndex, c.uv) << id;
    EXPECT_EQ(e.colorOp, c.colorOp) << id;
    EXPECT_EQ(e.colorArg1, c.c1) << id;
    EXPECT_EQ(e.alphaOp, c.alphaOp) << id;
    EXPECT_EQ(e.alphaArg1, c.a1) << id;
    // Unlike in the table of StageProgrammes, -1 is compared here too: where D3DTOP_SELECTARG1
    // ignores the second argument, the builder has to leave it at -1.
    EXPECT_EQ(e.alphaArg2, c.a2) << id;
  }
}

// The wipe's edge: border N and range -> the texture factor's alpha and the two alpha operations.
TEST_F(DrawState, WipeRampAndThreshold)
{
  IDirect3DBaseTexture9* const blend = reinterpret_cast<IDirect3DBaseTexture9*>(0x3000);
  // Stage 0 adds or subtracts the factor's alpha and stage 1 multiplies. For a blend alpha t in
  // 0..255, row one gives (t + 64) * 4, which is full even at t = 0. Row two gives (t - 255) * 4,
  // which is 0 throughout. Row three gives (t - 65) * 2, a ramp from 65 to about 193. Row four
  // gives t + 127, which is full from 128.
  struct Case {
    int border, range;
    uint32_t factor;
    DWORD stage0, stage1;
  } cases[] = {
    {0, 10, 64u << 24 | 0xFFFFFF, D3DTOP_ADD, D3DTOP_MODULATE4X},
    {255, 10, 0xFFFFFFFF, D3DTOP_SUBTRACT, D3DTOP_MODULATE4X},
    {128, 100, 65u << 24 | 0xFFFFFF, D3DTOP_SUBTRACT, D3DTOP_MODULATE2X},
    {64, 200, 127u << 24 | 0xFFFFFF, D3DTOP_ADD, D3DTOP_MODULATE},
  };
  SetDeviceBlendTexture(blend, 64, 64);
  for (const Case& c : cases) {
    int32_t params[2] = {c.border, c.range};
    // The last argument selects how the parameters are read: 1 takes a border and a range, 0 takes
    // a single mix ratio, as further down.
    SetDeviceBlendParams(params, 1);
    PrepareDeviceForDraw(kTexture, 0);
    EXPECT_EQ(g_device.batch.format, 2);
    EXPECT_EQ(g_device.cache.renderState[D3DRS_TEXTUREFACTOR], c.factor) << c.border << " " << c.range;
    EXPECT_EQ(g_device.cache.stageState[0][D3DTSS_ALPHAOP], c.stage0) << c.border << " " << c.range;
    EXPECT_EQ(g_device.cache.stageState[1][D3DTSS_ALPHAOP], c.stage1) << c.border << " " << c.range;
    // Only a border of 255 may set the skip flag, and the cases after it must lower it again.
    EXPECT_EQ(g_device.cache.drawSkip, c.border == 255 ? 1 : 0);
  }
  int32_t hidden[2] = {255, 10};
  SetDeviceBlendParams(hidden, 1);
  PrepareDeviceForDraw(kTexture, 0);
  // The record is cleared after the preparation, so that it covers just the queueing and the
  // flush.
  g_fake.Clear();
  Queue(6);
  FlushVertexBatch();
  EXPECT_EQ(g_fake.Count("DrawPrimitiveUP"), 0) << "a border of 255 hides everything";
  // With a range of 1 there is no ramp: the edge comes from the alpha test. Against a reference of
  // 1 with greater-or-equal, alpha 0 is dropped and alpha 1 is drawn.
  int32_t hard[2] = {0, 1};
  SetDeviceBlendParams(hard, 1);
  PrepareDeviceForDraw(kTexture, kDrawTransparent | kDrawAlphaChannel);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_ALPHATESTENABLE], 1u);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_ALPHAREF], 1u) << "border 0 with an alpha channel tests against 1";
  EXPECT_EQ(g_device.cache.renderState[D3DRS_ALPHAFUNC], (DWORD)D3DCMP_GREATEREQUAL);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_TEXTUREFACTOR], 0x00FFFFFFu);
  int32_t ratio = 100;
  SetDeviceBlendParams(&ratio, 0);
  PrepareDeviceForDraw(kTexture, 0);
  // 100 is 0x64, shifted into the top byte. The colour bytes are 0 here, while the wipe cases fill
  // them with FF.
  EXPECT_EQ(g_device.cache.renderState[D3DRS_TEXTUREFACTOR], 0x64000000u) << "the mix ratio is the factor's alpha";
  // With a blend texture set, it takes stage 0 and the drawn texture moves to stage 1, so code
  // that expects the drawn texture in stage 0 would find the wrong one.
  EXPECT_EQ(g_device.cache.stageTexture[0], blend);
  EXPECT_EQ(g_device.cache.stageTexture[1], kTexture);
  // Removing the blend texture has to bring back the plain textured format and end any skipping;
  // both would otherwise carry over into later draws.
  SetDeviceBlendTexture(nullptr, 0, 0);
  PrepareDeviceForDraw(kTexture, 0);
  EXPECT_EQ(g_device.batch.format, 1);
  EXPECT_EQ(g_device.cache.drawSkip, 0);
}

TEST_F(DrawState, UserStageSettingReplacesTheDerivedProgramme)
{
  StageSetting own = {};
  own.alphaBlendEnable = 1;
  // One and one, like the odd texture factor below, are values that BlendAlpha would not produce,
  // so finding them in the cache shows which setting won.
  own.sourceBlend = D3DBLEND_ONE;
  own.destinationBlend = D3DBLEND_ONE;
  own.blendOp = D3DBLENDOP_ADD;
  own.textureFactor = 0x12345678;
  own.stageCount = 1;
  own.stages[0] = {nullptr, 0, 0, -1, -1, D3DTOP_SELECTARG1, D3DTA_TFACTOR, -1, D3DTOP_SELECTARG1};
  own.stages[0].alphaArg1 = D3DTA_TFACTOR;
  EnableUserStageSetting(&own, 0);
  SetBlendState(BlendAlpha, 10);
  PrepareDeviceForDraw(kTexture, 0);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_TEXTUREFACTOR], 0x12345678u);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_SRCBLEND], (DWORD)D3DBLEND_ONE) << "the mode does not override it";
  EXPECT_EQ(g_device.cache.stageState[0][D3DTSS_COLORARG1], (DWORD)D3DTA_TFACTOR);
  // A null setting hands control back to the derived programme. It is done before own goes out of
  // scope.
  EnableUserStageSetting(nullptr, 0);
  SetBlendState(BlendAdd, 10);
  PrepareDeviceForDraw(kTexture, 0);
  EXPECT_EQ(g_device.cache.renderState[D3DRS_SRCBLEND], (DWORD)D3DBLEND_SRCALPHA) << "the derived programme is back";
  EXPECT_EQ(g_device.cache.stageState[0][D3DTSS_COLORARG1], (DWORD)D3DTA_TEXTURE);
}

TEST_F(DrawState, UserStageTexturesGivenAsGraphicHandlesBindTheirFirstPiece)
{
  GraphicCreateParams params;
  GetGraphicCreateParams(&params);
  int32_t g = MakeBlankGraphic(&params, 32, 32);
  ASSERT_GE(g, 0);
  // Created and deleted at once to get a handle that was valid and is now stale, which is a
  // different case from the number 12345 below.
  int32_t gone = MakeBlankGraphic(&params, 8, 8);
  ASSERT_EQ(DeleteGraphic(gone), 0);
  auto* record = GetGraphicRecord(g, 0);
  ASSERT_NE(record, nullptr);
  IDirect3DBaseTexture9* texture = record->pieces[0].texture->texture;
  ASSERT_NE(texture, nullptr);
  StageSetting own = {};
  own.stageCount = 3;
  // The pointer field carries the handle's number, not an address. The 1 passed to
  // EnableUserStageSetting below says so; with 0, as in the previous test, the fields are not
  // handles.
  own.stages[0].texture = reinterpret_cast<IDirect3DBaseTexture9*>((intptr_t)g);
  own.stages[1].texture = reinterpret_cast<IDirect3DBaseTexture9*>((intptr_t)gone);  // deleted: binds none
  own.stages[2].texture = reinterpret_cast<IDirect3DBaseTexture9*>((intptr_t)12345);  // never a graphic
  for (StageEntry& stage : own.stages) stage.alphaOp = stage.colorOp = -1;
  // Stage 1 gets a texture beforehand, so the null found there later proves that the stale handle
  // unbound it and that the stage was not simply empty all along.
  CacheStageTexture(1, kTexture);
  EnableUserStageSetting(&own, 1);
  EXPECT_EQ(g_device.cache.stageTexture[0], texture);
  EXPECT_EQ(g_device.cache.stageTexture[1], nullptr);
  EXPECT_EQ(g_device.cache.stageTexture[2], nullptr);
  // The setting still names the handle g, so it is switched off before that graphic is deleted.
  EnableUserStageSetting(nullptr, 0);
  EXPECT_EQ(DeleteGraphic(g), 0);
}

TEST_F(DrawState, TextureFormatIndexes)
{
  // The DXT number shifts the index directly: 1 gives 6 and 5 gives 10. With a channel count set,
  // float matters as well: one channel of 16 bits is 18 as integer and 19 as float.
  struct Case {
    GraphicImageDesc desc;  // alpha, drawable, dxt, alpha test, float, colour bits, channels, channel bits
    int index;
  } cases[] = {
    {{0, 0, 0, 0, 0, 16, 0, 0}, 0}, {{0, 0, 0, 0, 0, 32, 0, 0}, 1}, {{1, 0, 0, 0, 0, 16, 0, 0}, 2},
    {{1, 0, 0, 0, 0, 32, 0, 0}, 3}, {{0, 0, 0, 1, 0, 16, 0, 0}, 4}, {{0, 0, 0, 1, 0, 32, 0, 0}, 5},
    {{0, 0, 1, 0, 0, 32, 0, 0}, 6}, {{0, 0, 5, 0, 0, 32, 0, 0}, 10}, {{0, 1, 0, 0, 0, 16, 0, 0}, 11},
    {{0, 1, 0, 0, 0, 32, 0, 0}, 12}, {{1, 1, 0, 0, 0, 32, 0, 0}, 13}, {{0, 0, 0, 0, 0, 64, 4, 16}, 14},
    {{0, 0, 0, 0, 1, 64, 4, 16}, 15}, {{0, 0, 0, 0, 1, 128, 4, 0}, 16}, {{0, 0, 0, 0, 0, 8, 1, 0}, 17},
    {{0, 0, 0, 0, 0, 16, 1, 0}, 18}, {{0, 0, 0, 0, 1, 16, 1, 0}, 19}, {{0, 0, 0, 0, 1, 32, 1, 0}, 20},
    {{0, 0, 0, 0, 0, 16, 2, 0}, 21}, {{0, 0, 0, 0, 0, 32, 2, 0}, 22}, {{0, 0, 0, 0, 1, 32, 2, 0}, 23},
    {{0, 0, 0, 0, 1, 64, 2, 0}, 24}, {{0, 0, 0, 0, 1, 32, 2, 16}, 23},
  };
  for (const Case& c : cases) EXPECT_EQ(SelectTextureFormatIndex(&c.desc), c.index) << c.index;
  // The cases above end at index 24, so 25 is the first one without a format.
  EXPECT_EQ(TextureFormatColorData(25), nullptr);
  const ColorFormat* alpha16 = PickTextureFormat(1, 0, 0, 0);
  // Alpha with 16 colour bits is the third row of the table, index 2, and both ways of asking must
  // return the same entry, not an equal copy.
  EXPECT_EQ(alpha16, TextureFormatColorData(2));
  EXPECT_EQ(alpha16->alphaMask, 0xF000u) << "A4R4G4B4";
  EXPECT_EQ(TextureFormatColorData(6)->kind, ColorKindDxt1);
  // DXT1 stores a block of 4 by 4 pixels in 64 bits, which is 4 bits a pixel.
  EXPECT_EQ(TextureFormatColorData(6)->colorDepth, 4);
}

TEST_F(DrawState, PresentRectanglesFollowTheWindow)
{
  double scaleX = g_window.scaleX, scaleY = g_window.scaleY;
  g_window.scaleX = g_window.scaleY = 2.0;
  PresentFrame();
  // Looks up the Present whose first recorded value is the source width of 640; the second value,
  // b, is the destination width.
  const RecordedCall* present = g_fake.Last("Present", 640);
  ASSERT_NE(present, nullptr);
  EXPECT_EQ(present->b, 1280u) << "a window scale of 2 doubles the destination";
  // The scale belongs to the shared window state, so the values saved at the start are put back
  // before the next check.
  g_window.scaleX = scaleX;
  g_window.scaleY = scaleY;
  g_fake.Clear();
  g_window.minimised = 1;
  EXPECT_EQ(PresentFrame(), 0);
  g_window.minimised = 0;
  EXPECT_EQ(g_fake.Count("Present"), 0) << "a minimised window presents nothing";
}

TEST_F(DrawState, LightCheckNumbersWrapAfter1023)
{
  int first = CreateDirectionalLight({0, 0, 1});
  // The check number fills the ten bits from bit 16 up, and the handle type the five bits from bit
  // 26 up.
  int check = (first >> 16) & 0x3FF;
  DeleteLight(first);
  int last = -1;
  for (int i = 0; i < 1023; ++i) {
    last = CreateDirectionalLight({0, 0, 1});
    // Each light is deleted before the next is made, so the loop runs through check numbers
    // without filling up the light table.
    DeleteLight(last);
  }
  // Ten bits hold 1024 values, yet the cycle closes after 1023 steps, so one value is left out of
  // it.
  EXPECT_EQ((last >> 16) & 0x3FF, check) << "1023 lights later the check number comes round";
  // The wrap must not carry into bit 26, or the handle would change its type.
  EXPECT_EQ((last >> 26) & 0x1F, kHandleTypeLight);
}

TEST_F(DrawState, DrawSettingsClampAndRaiseTheChangedFlagOnlyWhenNeeded)
{
  SetBlendState(BlendAlpha, 300);
  EXPECT_EQ(g_draw.blendParam, 255);
  SetBlendState(BlendAlpha, -5);
  EXPECT_EQ(g_draw.blendParam, 0);
  // Lowered by hand, so that whatever raises it afterwards is the call under test.
  g_device.cache.changed = 0;
  SetBlendState(BlendAlpha, 100);
  EXPECT_EQ(g_device.cache.changed, 0) << "a parameter alone does not change device states";
  // The parameter 100 is 0x64 in the alpha byte, above the full brightness of FF for the three
  // colours.
  EXPECT_EQ(g_device.cache.packedDrawColor, 0x64FFFFFFu);
  SetBrightnessRGB(10, 255, 255);
  g_device.cache.changed = 0;
  // Going from one dimmed colour to another leaves the flag down. Going back to full white below
  // raises it, because that ends the dimming.
  SetBrightnessRGB(10, 20, 30);
  EXPECT_EQ(g_device.cache.changed, 0);
  SetBrightnessRGB(255, 255, 255);
  EXPECT_EQ(g_device.cache.changed, 1);
}

TEST_F(DrawState, ClipRectangleIsOrderedClampedAndMayBeEmpty)
{
  // The corners come in the wrong order on both axes: 100 before 20 and 50 before 10. They are
  // swapped, not refused.
  SetDrawClipRect(100, 50, 20, 10);
  EXPECT_TRUE(g_draw.clip.left == 20 && g_draw.clip.top == 10 && g_draw.clip.right == 100 && g_draw.clip.bottom == 50);
  SetDrawClipRect(-10, -10, 10000, 10000);
  EXPECT_TRUE(g_draw.clip.left == 0 && g_draw.clip.top == 0 && g_draw.clip.right == 640 && g_draw.clip.bottom == 480);
  EXPECT_EQ(g_draw.clipEmpty, 0);
  // Left equals right, so the rectangle has no width. It is accepted and marked empty instead of
  // being an error.
  SetDrawClipRect(5, 5, 5, 100);
  EXPECT_EQ(g_draw.clipEmpty, 1);
  SetDrawClipRect(0, 0, 640, 480);
}

TEST_F(DrawState, ScreenColorsOfTheThirtyTwoBitScreen)
{
  EXPECT_EQ(MakeScreenColor(255, 0, 0), 0xFFFF0000u);
  int32_t r, g, b;
  // The top byte is 0 here and the split must still work, since only the three colour bytes are
  // read.
  SplitScreenColor(0x00804020, &r, &g, &b);
  EXPECT_TRUE(r == 0x80 && g == 0x40 && b == 0x20);
  ShaderColor color;
  EXPECT_EQ(MakeColorF(&color, 0.25f, 0.5f, 0.75f, 1.0f), &color);
  // These fractions are exact in binary floating point, so plain equality is fine.
  EXPECT_TRUE(color.r == 0.25f && color.g == 0.5f && color.b == 0.75f && color.a == 1.0f);
}

TEST_F(DrawState, DefaultCameraMapsThePlaneOntoPixels)
{
  SetDrawTarget(DrawTargetBack);
  EXPECT_GE(g_fake.CountState("SetTransform", D3DTS_WORLD), 1) << "the target's camera reaches the device";
  EXPECT_GE(g_fake.CountState("SetTransform", D3DTS_VIEW), 1);
  EXPECT_GE(g_fake.CountState("SetTransform", D3DTS_PROJECTION), 1);
  const CameraState& c = g_draw.camera;
  // The numbers fit a camera 240 / tan 30 degrees = 415.69 away from the plane: the near plane is
  // at a tenth of that distance and the far plane 20000 beyond it.
  EXPECT_NEAR(c.nearZ, 41.569f, 0.01f);
  EXPECT_NEAR(c.farZ, 20415.69f, 0.05f);
  Vec3 onPlane = {320, 240, 0}, screen;
  float w;
  // The result is homogeneous, so x and y become pixels only after the division by w.
  MulVector4Matrix(&screen, &w, &onPlane, 1.0f, &c.full);
  EXPECT_NEAR(screen.x / w, 320, 0.01f);
  EXPECT_NEAR(screen.y / w, 240, 0.01f);
  Vec3 corner = {100, 100, 0};
  MulVector4Matrix(&screen, &w, &corner, 1.0f, &c.full);
  EXPECT_NEAR(screen.x / w, 100, 0.01f);
  // 480 - 100 = 380. The centre point above cannot show the flip, because 240 maps onto itself.
  EXPECT_NEAR(screen.y / w, 380, 0.01f) << "the world's y axis points up the screen";
  // The middle of the screen lies on the camera's axis, so x and y must come out the same at every
  // depth.
  for (float z : {0.0f, 0.5f, 1.0f}) {
    Vec3 world = ScreenPointToWorld({320, 240, z});
    EXPECT_NEAR(world.x, 320, 0.05f);
    EXPECT_NEAR(world.y, 240, 0.05f);
  }
  Mat4 before = c.projectionSource;
  // Equal planes would make the projection divide by far minus near, which is 0. The old
  // projection has to stay byte for byte.
  SetNearFarPlanes(100, 100);
  EXPECT_EQ(BytesDiffer(&before, &c.projectionSource, sizeof before), 0) << "a degenerate perspective is refused";
  g_fake.Clear();
  Mat4 world;
  MakeIdentityMatrix(&world);
  // The translation sits in the fourth row, and 5 makes the matrix differ from the identity.
  world.m[3][0] = 5;
  SetWorldMatrix(&world);
  EXPECT_EQ(g_fake.CountState("SetTransform", D3DTS_WORLD), 1);
  SetDrawTarget(DrawTargetFront);
}

TEST_F(DrawState, DepthSwitchFlushesOnlyOnChange)
{
  Queue(6);
  // Passing the current value must leave the queued vertices alone; passing its opposite below
  // must draw them before the depth state changes.
  EnableDepthBuffer3D(g_draw.z3D[0]);
  EXPECT_EQ(g_device.batch.count, 6);
  EnableDepthBuffer3D(!g_draw.z3D[0]);
  EXPECT_EQ(g_device.batch.count, 0);
  EnableDepthBuffer3D(0);
}

TEST_F(DrawState, LightsTakeConsecutiveDeviceIndices)
{
  // Device indices are dealt out while a lit draw is prepared, so each check of an index follows
  // such a preparation.
  PrepareDeviceForDraw(nullptr, kDrawLighting);
  EXPECT_EQ(LightDeviceIndex(g_draw.lighting.defaultLight), 0);
  int second = CreateDirectionalLight({0, 0, 1}), third = CreateDirectionalLight({1, 0, 0});
  PrepareDeviceForDraw(nullptr, kDrawLighting);
  EXPECT_EQ(LightDeviceIndex(second), 1);
  EXPECT_EQ(LightDeviceIndex(third), 2);
  g_fake.Clear();
  ASSERT_EQ(DeleteLight(second), 0);
  EXPECT_EQ(DeleteLight(second), -1) << "a deleted handle is stale";
  PrepareDeviceForDraw(nullptr, kDrawLighting);
  // The indices are kept without gaps, so deleting the light at 1 moves the one at 2 down.
  EXPECT_EQ(LightDeviceIndex(third), 1);
  // Changing the stored index is not enough: the light's data has to be sent again for its new
  // place.
  EXPECT_EQ(g_fake.CountState("SetLight", 1), 1) << "the third light moved down";
  const RecordedCall* off = g_fake.Last("LightEnable", 2);
  ASSERT_NE(off, nullptr);
  // Without this the device would go on lighting with the old copy at index 2, counting the moved
  // light twice.
  EXPECT_EQ(off->b, 0u) << "the index left behind is switched off";
  DeleteAllLights();
  EXPECT_EQ(g_draw.lighting.liveCount, 1) << "the default light stays";
}

TEST_F(DrawState, FogSettingsReachTheDevice)
{
  SetFogTint(128, 64, 32);
  // 128, 64 and 32 are 80, 40 and 20 in hexadecimal, with the alpha byte set to FF.
  EXPECT_EQ(g_draw.fogColor, 0xFF804020u);
  const RecordedCall* color = g_fake.Last("SetRenderState", D3DRS_FOGCOLOR);
  ASSERT_NE(color, nullptr);
  EXPECT_EQ(color->b, 0xFF804020u);
  g_fake.Clear();
  SetFogTint(128, 64, 32);
  EXPECT_TRUE(g_fake.calls.empty());
  SetFogKind(1);
  EXPECT_EQ(g_fake.Last("SetRenderState", D3DRS_FOGVERTEXMODE)->b, 1u);
  SetFogDistances(10, 20);
  float end;
  DWORD bits = g_fake.Last("SetRenderState", D3DRS_FOGEND)->b;
  // Direct3D takes float render states as the bit pattern in a DWORD, so the bits are copied back;
  // a numeric conversion would give a huge number instead of 20.
  memcpy(&end, &bits, 4);
  EXPECT_EQ(end, 20.0f);
  // The fog state outlives the test, so it is left at fixed values for whatever runs next.
  SetFogKind(3);
  SetFogTint(255, 255, 255);
  SetFogDistances(0, 1500);
}

TEST_F(DrawState, FilterPassesWriteTargetZeroAloneAndTheExtraTargetsComeBack)
{
  // The filter runs on shaders, so the suppression from SetUp is lifted; the next SetUp puts it
  // back.
  SetProgrammableShaderSuppressed(0);
  int32_t graphic = MakeDrawableGraphic(16, 16, 1), extra = MakeDrawableGraphic(16, 16, 1);
  ASSERT_EQ(SetRenderTargetSlot(1, extra), 0);
  IDirect3DSurface9* surface = g_device.cache.renderTargets[1];
  ASSERT_NE(surface, nullptr);
  g_fake.Clear();
  ASSERT_EQ(FilterGraphic(graphic, FilterInvert), 0);
  // Slot 1 is cleared before the first pass draws and set to its surface after the last.
  int cleared = -1, set = -1, firstDraw = -1, lastDraw = -1;
  for (int i = 0; i < (int)g_fake.calls.size(); ++i) {
    const RecordedCall& call = g_fake.calls[i];
    if (call.name == "DrawPrimitiveUP") {
      if (firstDraw < 0) firstDraw = i;
      lastDraw = i;
    }
    // Here a is the slot and b tells whether a surface was given: 0 for none, 1 for one. The first
    // clearing and the last binding are kept, so several passes in one filter are covered as well.
    if (call.name != "SetRenderTarget" || call.a != 1) continue;
    if (call.b == 0 && cleared < 0) cleared = i;
    if (call.b == 1) set = i;
  }
  ASSERT_GE(firstDraw, 0);
  EXPECT_TRUE(cleared >= 0 && cleared < firstDraw) << "slot 1 cleared before the pass";
  // All the positions start at -1 and a draw is known to exist, so a slot that was not bound again
  // fails here too.
  EXPECT_GT(set, lastDraw) << "slot 1 bound again after the filter";
  EXPECT_EQ(g_device.cache.renderTargets[1], surface);
  // Handle 0 empties the slot before the graphic bound to it is deleted.
  EXPECT_EQ(SetRenderTargetSlot(1, 0), 0);
  DeleteGraphic(extra);
  DeleteGraphic(graphic);
}

// A filter's passes draw without a depth surface, each with the first vertex declaration and
// then its vertex format over it; afterwards the device has the depth surface it had before,
// whatever the draw target would choose, and the reference taken of it is given back.
TEST_F(DrawState, FilterPassesDrawWithoutDepthAndPutTheDevicesBack)
{
  SetProgrammableShaderSuppressed(0);
  int32_t graphic = MakeDrawableGraphic(16, 16, 1), other = MakeDrawableGraphic(32, 32, 0);
  ASSERT_EQ(SetDrawTarget(DrawTargetBack), 0);
  // A first run creates the filter's work graphics, so that the reference count taken below is not
  // upset by them.
  ASSERT_EQ(FilterGraphic(graphic, FilterInvert), 0);  // its work graphics are made once
  IDirect3DSurface9* held = GetGraphicRecord(other, 0)->image->textures[0].depthSurface;
  // If the two surfaces were the same, putting back the draw target's own depth buffer would look
  // just like putting back the saved one.
  ASSERT_NE(held, g_device.d3d.depthBuffer);
  // Set straight on the device, past the engine's draw target, so the filter can only learn of
  // this surface by asking the device.
  g_deviceCalls.DeviceSetDepthStencilSurface(g_device.d3d.device, held);
  // Created minus released is the number of references still held, and it must be the same after
  // the filter as before.
  int references = g_fake.created - g_fake.released;
  g_fake.Clear();
  ASSERT_EQ(FilterGraphic(graphic, FilterInvert), 0);
  EXPECT_EQ(g_fake.depthSurface, held);
  EXPECT_EQ(g_fake.created - g_fake.released, references) << "the saved reference is released";
  int lastDeclaration = -1, lastFvf = -1, firstDraw = -1, cleared = -1;
  for (int i = 0; i < (int)g_fake.calls.size(); ++i) {
    const RecordedCall& call = g_fake.calls[i];
    if (call.name == "SetDepthStencilSurface" && call.a == 0 && cleared < 0) cleared = i;
    if (call.name == "SetVertexDeclaration") lastDeclaration = i;
    if (call.name == "SetFVF") lastFvf = i;
    if (call.name == "DrawPrimitiveUP" && firstDraw < 0) {
      firstDraw = i;
      // The declaration and the vertex format replace each other on the device and the later call
      // wins, so the format has to come second to be the one the pass draws with.
      EXPECT_TRUE(lastDeclaration >= 0 && lastDeclaration < lastFvf) << "the declaration, then the vertex format";
    }
  }
  ASSERT_GE(firstDraw, 0);
  EXPECT_TRUE(cleared >= 0 && cleared < firstDraw) << "no depth surface while the passes draw";
  ASSERT_FALSE(g_fake.draws.empty());
  EXPECT_EQ(g_fake.draws.front().fvf, (DWORD)(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2));
  // The back target is selected again before the graphic whose depth surface was bound by hand is
  // deleted.
  SetDrawTarget(DrawTargetBack);
  DeleteGraphic(other);
  DeleteGraphic(graphic);
}

}  // namespace
