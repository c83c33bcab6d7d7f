// Blend modes on the device: the draw settings and a draw's flags become cached device states,
// and the blend mode with the alpha flags becomes blend factors, an alpha test, a texture
// factor and a texture-stage programme, together with the vertex format the batch draws in.
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include "graphics/handles/handles_local.h"
#include <cstring>

// Factors: 1 zero, 2 one, 3 source colour, 5 source alpha, 6 inverse source alpha, 10 inverse
// destination colour; operation 1 add, 3 reverse subtract; -1 leaves the device value.
const BlendModeRow BlendModeTable[17] = {
  {-1, -1, 0, 1}, {6, 5, 0, 1}, {2, 5, 0, 1}, {1, 10, 0, 1}, {3, 1, 0, 1}, {2, 5, 0, 1},
  {-1, -1, 0, 1}, {-1, -1, 0, 1}, {2, 1, 0, 1}, {1, 10, 0, 1}, {6, 5, 2, 1}, {3, 1, 1, 1},
  {6, 5, 3, 1}, {2, 5, 3, 1}, {1, 2, 0, 1}, {6, 2, 0, 1}, {2, 5, 0, 3},
};

namespace {

enum { kTex = D3DTA_TEXTURE, kDif = D3DTA_DIFFUSE, kCur = D3DTA_CURRENT, kTf = D3DTA_TFACTOR,
       kSpc = D3DTA_SPECULAR, kInv = D3DTA_COMPLEMENT, kLeave = -1 };
enum { kSel = D3DTOP_SELECTARG1, kMod = D3DTOP_MODULATE, kMod4 = D3DTOP_MODULATE4X, kAdd = D3DTOP_ADD,
       kSub = D3DTOP_SUBTRACT, kLerpTf = D3DTOP_BLENDFACTORALPHA };

// One stage: colour operation with its two arguments, then alpha operation with its two.
void SetStage(StageSetting* s, int32_t index, int32_t uv, int colorOp, int c1, int c2, int alphaOp, int a1, int a2)
{
  StageEntry& e = s->stages[index];
  e.texCoordIndex = uv;
  e.colorOp = (int16_t)colorOp;
  e.colorArg1 = (int16_t)c1;
  e.colorArg2 = (int16_t)c2;
  e.alphaOp = (int16_t)alphaOp;
  e.alphaArg1 = (int16_t)a1;
  e.alphaArg2 = (int16_t)a2;
  if (s->stageCount < index + 1) s->stageCount = index + 1;
}

// x alone (select) or x times y (modulate), for the notation of the programme table.
void Select(int* op, int* a1, int* a2, int x) { *op = D3DTOP_SELECTARG1, *a1 = x, *a2 = kLeave; }
void Modulate(int* op, int* a1, int* a2, int x, int y) { *op = D3DTOP_MODULATE, *a1 = x, *a2 = y; }

// Modes outside the table draw like BlendNone.
const BlendModeRow& ModeRow(int32_t mode) { return BlendModeTable[mode >= 0 && mode <= 16 ? mode : 0]; }

bool IsBlending(int32_t mode) { return mode != BlendNone && mode != 6; }

// Dynamic, because a 9Ex device has no managed pool to fill a texture from.
IDirect3DTexture9* WhiteTexture()
{
  if (g_device.cache.whiteTexture) return g_device.cache.whiteTexture;
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(g_deviceCalls.DeviceCreateTexture(g_device.d3d.device, 8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                               nullptr)))
    return nullptr;
  D3DLOCKED_RECT locked = {};
  if (SUCCEEDED(g_deviceCalls.TextureLockRect(texture, 0, &locked, nullptr, D3DLOCK_DISCARD))) {
    for (int y = 0; y < 8; ++y) FillInts((uint8_t*)locked.pBits + y * locked.Pitch, (int32_t)0xFFFFFFFF, 8);
    g_deviceCalls.TextureUnlockRect(texture, 0);
  }
  g_device.cache.whiteTexture = texture;
  return texture;
}

void UntexturedProgramme(StageSetting* s, int32_t kind)
{
  if (g_device.cache.blendMode == BlendSubtract) kind = 0;
  switch (kind) {
    case 1: SetStage(s, 0, 0, D3DTOP_BLENDDIFFUSEALPHA, kDif, kTf, D3DTOP_SELECTARG1, kDif, kLeave); break;
    case 2: SetStage(s, 0, 0, D3DTOP_SELECTARG1, kDif | kInv, kLeave, D3DTOP_SELECTARG1, kDif, kLeave); break;
    case 3:
      SetStage(s, 0, 0, D3DTOP_MODULATE4X, kTex, kDif, D3DTOP_SELECTARG1, kDif, kLeave);
      s->stages[0].texture = WhiteTexture();
      break;
    default: SetStage(s, 0, 0, D3DTOP_SELECTARG1, kDif, kLeave, D3DTOP_SELECTARG1, kDif, kLeave); break;
  }
}

void SetFactors(StageSetting* s, int32_t source, int32_t destination)
{
  s->sourceBlend = source;
  s->destinationBlend = destination;
}

void AlphaTest(StageSetting* s, int32_t on, int32_t reference, int32_t function)
{
  s->alphaTestEnable = on;
  s->alphaRef = reference;
  s->alphaFunc = function;
}

// The device's current alpha reference and function, for programmes that switch the test off.
void AlphaTestOff(StageSetting* s)
{
  AlphaTest(s, 0, (int32_t)g_device.cache.renderState[D3DRS_ALPHAREF], (int32_t)g_device.cache.renderState[D3DRS_ALPHAFUNC]);
}


// The texture factor goes to the device only for the stage programmes; shaders read c5.
void SendBlendRenderStates(const StageSetting& s, bool withFactor)
{
  CacheRenderState(D3DRS_ALPHAFUNC, s.alphaFunc ? s.alphaFunc : D3DCMP_ALWAYS);
  CacheRenderState(D3DRS_ALPHAREF, s.alphaRef);
  CacheRenderState(D3DRS_ALPHATESTENABLE, s.alphaTestEnable);
  CacheRenderState(D3DRS_ALPHABLENDENABLE, s.alphaBlendEnable);
  if (withFactor) CacheRenderState(D3DRS_TEXTUREFACTOR, s.textureFactor);
  if (s.sourceBlend != -1) CacheRenderState(D3DRS_SRCBLEND, s.sourceBlend);
  if (s.destinationBlend != -1) CacheRenderState(D3DRS_DESTBLEND, s.destinationBlend);
  if (s.blendOp != -1) CacheRenderState(D3DRS_BLENDOP, s.blendOp);
}

void SendStageValue(int32_t stage, D3DTEXTURESTAGESTATETYPE type, int16_t value)
{
  if (value != -1) CacheStageState(stage, type, (DWORD)(uint16_t)value);
}

void SendStage(int32_t index, const StageEntry& e, int32_t texturesOnly)
{
  CacheStageTexture(index, e.texture);
  CacheStageState(index, D3DTSS_TEXCOORDINDEX, e.texCoordIndex);
  if (texturesOnly) return;
  if (g_device.cache.tempRegister) CacheStageState(index, D3DTSS_RESULTARG, e.resultTemp ? D3DTA_TEMP : D3DTA_CURRENT);
  SendStageValue(index, D3DTSS_ALPHAOP, e.alphaOp);
  SendStageValue(index, D3DTSS_ALPHAARG1, e.alphaArg1);
  SendStageValue(index, D3DTSS_ALPHAARG2, e.alphaArg2);
  SendStageValue(index, D3DTSS_COLOROP, e.colorOp);
  SendStageValue(index, D3DTSS_COLORARG1, e.colorArg1);
  SendStageValue(index, D3DTSS_COLORARG2, e.colorArg2);
}

// Sends the stages in use and one more, disabled, so the programme ends there.
void SendStages(const StageSetting& s, int32_t texturesOnly)
{
  int32_t last = s.stageCount < 8 ? s.stageCount : 7;
  if (g_device.cache.reapply) last = 7;
  for (int32_t i = 0; i <= last; ++i) {
    if (i >= 2 && !texturesOnly && g_device.cache.stageState[i - 1][D3DTSS_ALPHAOP] == D3DTOP_DISABLE && !g_device.cache.reapply)
      break;
    StageEntry entry = s.stages[i];
    if (i >= s.stageCount) {
      entry = StageEntry();
      entry.alphaOp = entry.colorOp = D3DTOP_DISABLE;
      entry.alphaArg1 = entry.alphaArg2 = entry.colorArg1 = entry.colorArg2 = -1;
    }
    SendStage(i, entry, texturesOnly);
  }
}

void UpdateStageCount(int32_t count)
{
  if (count == g_device.cache.stagesInUse) return;
  g_device.cache.stagesInUse = count;
  int32_t reapply = g_device.cache.reapply;
  g_device.cache.reapply = 1;  // the new stages get the filters too
  SetDeviceTextureFilter(g_device.cache.filterKind);
  SetDeviceMaxAnisotropy(g_device.cache.maxAnisotropy);
  g_device.cache.reapply = reapply;
}

// A stage programme cannot run while the blend path's pixel shader is bound.
void UnbindBlendShader()
{
  if (!g_device.cache.pixelShaderByBlend) return;
  g_deviceCalls.DeviceSetPixelShader(g_device.d3d.device, nullptr);
  g_device.cache.pixelShader = nullptr;
  g_device.cache.pixelShaderByBlend = 0;
}

void ApplySetting(const StageSetting& s, int32_t texturesOnly)
{
  UpdateStageCount(s.stageCount);
  if (!texturesOnly) {
    UnbindBlendShader();
    SendBlendRenderStates(s, true);
  }
  SendStages(s, texturesOnly);
}

// Mix: the blend texture mixed into the drawn one by the texture factor's alpha.
void MixProgramme(int32_t a, int32_t b, int32_t k, StageSetting* s)
{
  if (k == 3) {
    SetStage(s, 0, 1, kSel, kTex, kLeave, kSel, kTex, kLeave);
    SetStage(s, 1, 0, kSub, kCur, kTex, kSub, kCur, kTex);
    SetStage(s, 2, 0, kMod, kCur, kTf, kMod, kCur, kTf);
    SetStage(s, 3, 0, kAdd, kCur, kTex, kAdd, kCur, kTex);
    SetStage(s, 4, 0, kMod4, kCur, kDif, kMod, kCur, kDif);
    return;
  }
  SetStage(s, 0, 0, kSel, kTex, kLeave, kSel, kTex, kLeave);
  SetStage(s, 1, 1, kLerpTf, kCur, kTex, kLerpTf, kCur, kTex);
  if (k == 2) SetStage(s, 2, 0, kMod, kCur | kInv, kDif, kMod, kCur, kDif);
  else if (a || b) SetStage(s, 2, 0, kMod, kCur, kDif, kMod, kCur, kDif);
}

// Wipe: stage 0 turns the blend texture's value plus the texture factor into the alpha; the
// draw-texture stage brings the colour (times four for kind 3, inverted for kind 2).
void WipeProgramme(int32_t e, int32_t a, int32_t b, int32_t k, StageSetting* s)
{
  if (k == 3) b = 1;
  int32_t tex = k == 2 ? (kTex | kInv) : kTex;
  int32_t colorOp = k == 3 ? kMod4 : b ? kMod : kSel, colorArg2 = k == 3 || b ? kDif : kLeave;
  bool plainFirst = b == 0 && a == 0 && e == 0 && k != 2;
  SetStage(s, 0, 0, kSel, kDif, kLeave, plainFirst ? kMod : kAdd, kTex, kTf);
  if (e == 0) {
    bool diffuseFirst = a || (k == 2 && b == 0);
    SetStage(s, 1, 1, colorOp, tex, colorArg2, kMod, diffuseFirst ? kDif : kCur, diffuseFirst ? kCur : kDif);
    return;
  }
  int32_t n = 1;
  if (e == 1) SetStage(s, n++, 1, kSel, kCur, kLeave, kMod, kSpc, kCur);
  SetStage(s, n++, 1, colorOp, tex, colorArg2, kMod, kTex, kCur);
  if (a) SetStage(s, n, e == 1 ? 0 : 1, kSel, kCur, kLeave, kMod, kDif, kCur);
}

// Alpha mask: the blend texture's alpha multiplies the drawn alpha.
void MaskProgramme(int32_t a, int32_t b, int32_t k, StageSetting* s)
{
  if (k == 0) {
    SetStage(s, 0, 1, kSel, kTex, kLeave, kSel, kTex, kLeave);
    SetStage(s, 1, 0, kSel, kCur, kLeave, kMod, kCur, kTex);
    if (a || b) SetStage(s, 2, 0, kMod, kCur, kDif, kMod, kCur, kDif);
    return;
  }
  SetStage(s, 0, 0, kSel, kTex, kLeave, kSel, kTex, kLeave);
  if (k == 3 && !a && !b) {
    SetStage(s, 1, 1, kMod4, kCur, kDif, kMod, kCur, kTex);
    return;
  }
  SetStage(s, 1, 1, kSel, kCur, kLeave, kMod, kCur, kTex);
  SetStage(s, 2, 0, k == 3 ? kMod4 : kMod, k == 2 ? (kCur | kInv) : kCur, kDif, kMod, kCur, kDif);
}

int32_t BlendVariant() { return g_device.cache.blendTexture ? g_device.cache.blendKind + 1 : 0; }

// E: 0 when the texture's alpha plays no part, 1 with an alpha channel, 2 with an alpha test.
int32_t AlphaSelector()
{
  int32_t noAlphaFlags = !g_device.cache.alphaChannel && !g_device.cache.alphaTest;
  return noAlphaFlags && (!g_device.cache.zEnable || BlendVariant()) ? 0 : g_device.cache.alphaChannel ? 1 : 2;
}

// The colour-scale kind of a draw with a blend graphic: times four, inverted or as is.
int32_t BlendGraphicScale()
{
  int32_t mode = g_device.cache.blendMode;
  return mode == BlendAlphaTimes4 || mode == BlendAddTimes4 ? 3 : mode == BlendInvertedAlpha ? 2 : 0;
}

// Which texture each stage samples for the blend-graphic variant in use.
void AssignStageTextures(StageSetting* s)
{
  IDirect3DBaseTexture9 *draw = g_device.cache.drawTexture, *blend = g_device.cache.blendTexture;
  for (StageEntry& stage : s->stages) stage.texture = nullptr;
  switch (BlendVariant()) {
    case 0: s->stages[0].texture = draw; break;
    case 1: s->stages[0].texture = blend, s->stages[1].texture = draw, s->stages[3].texture = draw; break;
    case 2: s->stages[0].texture = blend, s->stages[g_device.cache.alphaChannel && !ShadersInUse() ? 2 : 1].texture = draw; break;
    default: s->stages[0].texture = draw, s->stages[1].texture = blend; break;
  }
}

// The wipe's alpha ramp: with N the border parameter, the texture factor's alpha t and the
// operations of stages 0 and 1 spread the edge over the range (integer division truncates).
void ApplyWipeRamp(StageSetting* s)
{
  int32_t n = g_device.cache.border, t, stage0, stage1;
  if (g_device.cache.range <= 64) {
    int32_t x = n * 1280 / 255;
    stage0 = x <= 256 ? kAdd : kSub;
    t = x <= 256 ? (256 - x) * 64 / 256 : 255 - (1280 - x) * 255 / 1024;
    stage1 = kMod4;
  } else if (g_device.cache.range <= 128) {
    int32_t x = n * 768 / 255;
    stage0 = x < 257 ? kAdd : kSub;
    t = x < 257 ? (256 - x) * 128 / 256 : 255 - (195840 - x * 255) / 512;
    stage1 = D3DTOP_MODULATE2X;
  } else {
    int32_t y = 512 - n * 512 / 255;
    stage0 = y >= 256 ? kAdd : kSub;
    t = y >= 256 ? (y - 256) * 255 / 256 : 255 - y * 255 / 256;
    stage1 = kMod;
  }
  s->textureFactor = (uint32_t)t << 24 | 0xFFFFFF;
  s->stages[0].alphaOp = (int16_t)stage0;
  s->stages[1].alphaOp = (int16_t)stage1;
}

void ApplyWipe(StageSetting* s, int32_t blending)
{
  if (!blending) SetFactors(s, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  g_device.cache.drawSkip = g_device.cache.border == 255;
  if (g_device.cache.range <= 1) {
    int32_t alphaFlag = g_device.cache.alphaChannel || g_device.cache.alphaTest;
    AlphaTest(s, 1, g_device.cache.border == 0 && alphaFlag ? 1 : g_device.cache.border, D3DCMP_GREATEREQUAL);
    s->alphaBlendEnable = 0;
    s->textureFactor = 0x00FFFFFF;
    return;
  }
  AlphaTestOff(s);
  s->alphaBlendEnable = 1;
  ApplyWipeRamp(s);
}

// A draw with a blend texture: format 2, the variant's programme and its alpha rules.
void DeriveBlendTextureSetting(StageSetting* s, int32_t e, int32_t blending)
{
  SelectBatchFormat(2);
  BuildStageProgramme(e, g_device.cache.useAlpha ? 1 : 0, g_device.cache.useDiffuse ? 1 : 0, BlendVariant(), BlendGraphicScale(), s);
  if (g_device.cache.blendKind == 1) {
    ApplyWipe(s, blending);
  } else {
    int32_t anyAlpha = g_device.cache.alphaTest || blending || g_device.cache.alphaChannel;
    if (anyAlpha) AlphaTest(s, 1, 0, D3DCMP_GREATER);
    else AlphaTestOff(s);
    if ((g_device.cache.alphaTest || g_device.cache.alphaChannel) && !blending) SetFactors(s, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
    s->alphaBlendEnable = anyAlpha;
    if (g_device.cache.blendKind == 0) s->textureFactor = (uint32_t)g_device.cache.mixParam << 24;
  }
  AssignStageTextures(s);
}

// The programme and render states of the cached blend selection.
void DeriveSetting(StageSetting* s)
{
  *s = StageSetting();
  const BlendModeRow& row = ModeRow(g_device.cache.blendMode);
  int32_t blending = IsBlending(g_device.cache.blendMode);
  s->sourceBlend = row.source;
  s->destinationBlend = row.destination;
  s->blendOp = row.operation;
  if (g_device.cache.blendMode == BlendSubtract && g_device.cache.reverseSubtract) {
    SetFactors(s, D3DBLEND_SRCALPHA, D3DBLEND_ONE);
    s->blendOp = D3DBLENDOP_REVSUBTRACT;
  }
  s->textureFactor = 0xFFFFFFFF;
  int32_t kind = row.colorScale;
  if (!g_device.cache.drawTexture) {
    g_device.cache.drawSkip = 0;
    UntexturedProgramme(s, kind);
    AlphaTestOff(s);
    s->alphaBlendEnable = blending;
    s->textureFactor = kind == 1 ? 0xFFFFFFFF : g_device.cache.renderState[D3DRS_TEXTUREFACTOR];
    SelectBatchFormat(0);
    return;
  }
  int32_t e = AlphaSelector();
  if (g_device.cache.blendTexture) return DeriveBlendTextureSetting(s, e, blending);
  g_device.cache.drawSkip = 0;
  SelectBatchFormat(1);
  BuildStageProgramme(e, g_device.cache.useAlpha ? 1 : 0, g_device.cache.useDiffuse ? 1 : 0, 0, kind, s);
  s->stages[0].texture = g_device.cache.drawTexture;
  if (g_device.cache.alphaTest) AlphaTest(s, 1, 16, D3DCMP_GREATER);
  else if (!blending && !g_device.cache.alphaChannel) AlphaTestOff(s);
  else AlphaTest(s, 1, 0, D3DCMP_GREATER);
  if (g_device.cache.alphaChannel && !blending) SetFactors(s, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  s->alphaBlendEnable = blending || g_device.cache.alphaChannel;
}

// ---- The pixel-shader path: the same render states, one built-in shader for the stages ----

// Untextured by colour-scale kind; textured by blend graphic, kind and whether E is 0 (the
// texture alpha then plays no part). The ignore-colour shaders are never chosen.
IDirect3DPixelShader9* ChooseBlendShader()
{
  if (!g_device.cache.drawTexture) {
    int32_t kind = g_device.cache.blendMode == BlendSubtract ? 0 : ModeRow(g_device.cache.blendMode).colorScale;
    return g_shaders.untextured[kind];
  }
  int32_t v = BlendVariant();
  int32_t k = v ? BlendGraphicScale() : ModeRow(g_device.cache.blendMode).colorScale;
  return g_shaders.textured[16 * v + 4 * k + (AlphaSelector() == 0 ? 1 : 0)];
}

// c5: the texture factor as (r, g, b, a) / 255, in the register's own lane order; for the
// wipe its ramp as (alpha-test order, 0, scale, signed offset), read back from the stages the
// ramp set. The first lane tells the shader which of the two textured programmes it stands for.
void ShaderFactor(const StageSetting& s, float* c5)
{
  if (BlendVariant() == 2) {
    // A hard edge keeps the blend texture's alpha, except where the programme multiplies it
    // by the factor's alpha of 0 (no alpha and no vertex colour): nothing then passes.
    c5[0] = AlphaSelector() == 2 ? 1.0f : 0.0f;
    c5[1] = c5[3] = 0;
    c5[2] = s.stages[0].alphaOp == kMod ? 0.0f : 1.0f;
    if (g_device.cache.range <= 1) return;
    int16_t scaleOp = s.stages[1].alphaOp;
    c5[2] = scaleOp == kMod4 ? 4.0f : scaleOp == D3DTOP_MODULATE2X ? 2.0f : 1.0f;
    float t = (float)(s.textureFactor >> 24) / 255.0f;
    c5[3] = s.stages[0].alphaOp == kSub ? -t : t;
    return;
  }
  const int shifts[4] = {16, 8, 0, 24};
  for (int i = 0; i < 4; ++i) c5[i] = (float)((s.textureFactor >> shifts[i]) & 0xFF) / 255.0f;
}

void ApplyShaderSetting(const StageSetting& s)
{
  UpdateStageCount(s.stageCount);
  SendBlendRenderStates(s, false);
  float c5[4];
  ShaderFactor(s, c5);
  const ShaderConstantKind& pixel = g_shaders.constants.kinds[kPixelFloat];
  if (pixel.owner[5] != 0 || memcmp(pixel.banks[0].values + 5 * 16, c5, sizeof c5) != 0)
    WriteShaderConstants(kPixelFloat, 0, 5, c5, 1, 1);
  // The fixed vertex pipeline still picks each stage's coordinate set: the shaders read set 0
  // as t0 and set 1 as t1.
  for (int32_t i = 0; i < 2; ++i) {
    CacheStageTexture(i, s.stages[i].texture);
    CacheStageState(i, D3DTSS_TEXCOORDINDEX, i);
  }
  IDirect3DPixelShader9* shader = ChooseBlendShader();
  if (g_device.cache.pixelShader != shader) {
    g_deviceCalls.DeviceSetPixelShader(g_device.d3d.device, shader);
    g_device.cache.pixelShader = shader;
  }
  g_device.cache.pixelShaderByBlend = 1;
  g_device.cache.changed = 1;
}

}  // namespace

void BuildStageProgramme(int32_t e, int32_t a, int32_t b, int32_t v, int32_t k, StageSetting* s)
{
  s->stageCount = 0;
  if (k < 0 || k > 3 || (k == 1 && v != 0)) return;  // the pull toward white has no blend-graphic form
  if (v == 1) return MixProgramme(a, b, k, s);
  if (v == 2) return WipeProgramme(e, a, b, k, s);
  if (v == 3) return MaskProgramme(a, b, k, s);
  int colorOp, c1, c2, alphaOp, a1, a2;
  int tex = k == 2 ? (kTex | kInv) : kTex;  // the inverted-colour kind reads 1 - TEX
  if (k == 3) colorOp = D3DTOP_MODULATE4X, c1 = kTex, c2 = kDif;
  else if (b) Modulate(&colorOp, &c1, &c2, tex, kDif);
  else Select(&colorOp, &c1, &c2, tex);
  if (e == 0) Select(&alphaOp, &a1, &a2, kDif);
  else if (a) Modulate(&alphaOp, &a1, &a2, kTex, kDif);
  else Select(&alphaOp, &a1, &a2, kTex);
  SetStage(s, 0, 0, colorOp, c1, c2, alphaOp, a1, a2);
  // Pulls the colour toward the texture factor where the texture is transparent.
  if (k == 1) SetStage(s, 1, 1, D3DTOP_BLENDCURRENTALPHA, kCur, kTf, D3DTOP_SELECTARG1, kCur, kLeave);
}

int ApplyBlendStateToDevice(int32_t handles, const StageSetting* setting, int32_t texturesOnly)
{
  if (!g_device.d3d.device) return -1;
  if (!setting && g_device.cache.userStageEnabled) {
    setting = &g_device.cache.userStage;
    texturesOnly = g_device.cache.userStageTexturesOnly;
  }
  if (setting) {
    StageSetting applied = *setting;
    if (handles)
      for (StageEntry& stage : applied.stages) stage.texture = GraphicStageTexture((HandleId)(intptr_t)stage.texture);
    ApplySetting(applied, texturesOnly);
    return 0;
  }
  if (!g_device.cache.reapply && !g_device.cache.blendChanged) {
    if (!g_device.cache.textureChanged) return -1;
    StageSetting textures;
    AssignStageTextures(&textures);
    int32_t stages = BlendVariant() ? 4 : 1;
    for (int32_t i = 0; i < stages; ++i) CacheStageTexture(i, textures.stages[i].texture);
    g_device.cache.textureChanged = 0;
    g_device.cache.changed = 1;
    return 0;
  }
  g_device.cache.blendChanged = g_device.cache.textureChanged = 0;
  g_device.cache.changed = 1;
  StageSetting s;
  DeriveSetting(&s);
  if (g_device.cache.alphaTestMode != -1) AlphaTest(&s, 1, g_device.cache.alphaTestRef, g_device.cache.alphaTestMode);
  if (ShadersInUse()) ApplyShaderSetting(s);
  else ApplySetting(s, 0);
  return 0;
}

int EnableUserStageSetting(const StageSetting* setting, int32_t texturesOnly)
{
  FlushVertexBatch();
  if (!setting) {
    g_device.cache.userStageEnabled = 0;
    return 0;
  }
  g_device.cache.userStage = *setting;
  g_device.cache.userStageTexturesOnly = texturesOnly;
  g_device.cache.userStageEnabled = 1;
  g_device.cache.changed = g_device.cache.blendChanged = g_device.cache.textureChanged = 1;
  ApplyBlendStateToDevice(1, nullptr, 0);
  return 0;
}

namespace {

void ApplyLighting(uint32_t flags)
{
  LightingState& l = g_draw.lighting;
  if (!(flags & kDrawLighting) || l.lightingOff) {
    if (g_device.cache.lighting) SetDeviceLighting(0);
    return;
  }
  if (l.lightsChanged || l.resendAll) RefreshDeviceLights();
  else if (!g_device.cache.lighting) SetDeviceLighting(1);
  if (l.materialChanged) {
    l.materialChanged = 0;
    SetDeviceMaterial(&l.material);
  }
  SetDeviceDiffuseSource(1);
  SetDeviceSpecularSource(1);
}

void ApplyZ(uint32_t flags)
{
  const int32_t* z = flags & kDraw3DZ ? g_draw.z3D : g_draw.z2D;
  if (z[0]) {
    SetDeviceZEnable(z[0]);
    SetDeviceZWrite(z[1]);
    SetDeviceZFunc(z[2]);
    SetDeviceDepthBias(z[3]);
  } else if (g_device.cache.zEnable) {
    SetDeviceZEnable(0);
  }
}

void ApplyTextureAndBlend(IDirect3DBaseTexture9* texture, uint32_t flags)
{
  int32_t alphaChannel = 0, alphaTest = 0;
  if ((flags & kDrawTransparent) && texture && (flags & (kDrawAlphaTestTexture | kDrawAlphaChannel))) {
    bool blendsAlpha = g_draw.blendMode != BlendNone && g_draw.blendMode != BlendDestinationOnly;
    if (blendsAlpha || (!(flags & kDrawKeepAlphaTest) && g_draw.samplingMode == 1)) {
      alphaChannel = 1;
    } else {
      alphaChannel = (flags & kDrawAlphaChannel) ? 1 : 0;
      alphaTest = (flags & kDrawAlphaTestTexture) ? 1 : 0;
    }
  }
  SetDeviceUseDiffuse((flags & kDrawVertexColor) || g_draw.brightness != 0xFFFFFF ? 1 : 0);
  SetDeviceUseAlpha((flags & kDrawAlphaBlend) || g_draw.blendMode != BlendNone ? 1 : 0);
  SetDeviceDrawTexture(texture);
  SetDeviceBlendMode(g_draw.blendMode, alphaChannel, alphaTest);
  SetDeviceBlendToggle((flags & kDrawBlendToggle) ? 1 : 0);
  SetDeviceAlphaTest(g_draw.alphaTestMode, g_draw.alphaTestRef);
  if (g_device.cache.blendChanged || g_device.cache.textureChanged || (ShadersInUse() && !g_device.cache.pixelShaderByBlend))
    ApplyBlendStateToDevice(1, nullptr, 0);
}

// Shaders a filter bound stay only while the draw asks to keep them.
void UnbindUserShaders(uint32_t flags)
{
  if (flags & kDrawKeepShaders) return;
  if (g_device.cache.vertexShader) {
    g_deviceCalls.DeviceSetVertexShader(g_device.d3d.device, nullptr);
    g_device.cache.vertexShader = nullptr;
    g_device.cache.fvf = 0;
  }
  if (g_device.cache.pixelShader && !g_device.cache.pixelShaderByBlend) {
    g_deviceCalls.DeviceSetPixelShader(g_device.d3d.device, nullptr);
    g_device.cache.pixelShader = nullptr;
  }
}

void ApplyAddressing(uint32_t flags)
{
  for (int32_t stage = 0; stage < 8; ++stage) {
    if (flags & kDrawSettingsAddress) {
      CacheSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
      CacheSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    } else if (stage < 4 && (g_device.cache.samplerState[stage][D3DSAMP_ADDRESSU] != D3DTADDRESS_CLAMP ||
                             g_device.cache.samplerState[stage][D3DSAMP_ADDRESSV] != D3DTADDRESS_CLAMP)) {
      SetDeviceAddressUVW(D3DTADDRESS_CLAMP, stage);
    }
  }
}

}  // namespace

int PrepareDeviceForDraw(IDirect3DBaseTexture9* texture, uint32_t flags)
{
  g_device.cache.changed = 0;
  UnbindUserShaders(flags);
  ApplyLighting(flags);
  SetDeviceSpecular((flags & kDrawSpecular) ? 1 : 0);
  ApplyZ(flags);
  SetDeviceFillMode(g_draw.fillMode);
  SetDeviceFogEnable((flags & kDrawFog) ? g_draw.fogEnable : 0);
  if (!(flags & kDrawLeaveBlend)) ApplyTextureAndBlend(texture, flags);
  SetDeviceShadeMode((flags & kDrawGouraud) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
  SetDeviceTextureFilter(g_draw.samplingMode);
  int result = SetDeviceMaxAnisotropy(g_draw.maxAnisotropy);
  SetDeviceCullMode((flags & kDraw3DCull) ? g_draw.cullMode3D : 0);
  ApplyAddressing(flags);
  g_device.cache.previousFlags = flags;
  g_device.cache.previousTexture = texture;
  g_device.cache.changed = 0;
  return result;
}
