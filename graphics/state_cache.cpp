// The device state cache: every device state the engine sets passes one setter here, which
// compares with the copy of what the device was last sent, flushes the pending vertices
// before any change (so queued vertices are drawn under the states they were queued with),
// and only then calls the device. After a device is made, or remade, everything is sent again.
#include "graphics/shader_local.h"

// Two kinds of setter share this cache. One kind sends a value straight to the device through
// SendRenderState, SendCachedState or a direct call, and keeps a copy. The other, such as the
// blend and draw-texture setters, sends nothing: it records an engine value and raises changed,
// blendChanged or textureChanged. While reapply is set no comparison counts as equal, which lets
// the resend helpers push the cache's own copies back through the ordinary setters.
// SetUpDeviceStates wipes the cache and fills it for a fresh device, while ReapplyDeviceStates
// replays camera, lights and clip before handing over to ReapplyAllDeviceStates.
DeviceStateCache g_cache;

namespace {

IDirect3DDevice9* Device() { return g_d3d.device; }

// With reapply up this is false even for equal values, so the setters that ask it go on to flush
// and send.
bool Unchanged(bool equal) { return equal && !g_cache.reapply; }

// Direct3D 9 takes float render states as a DWORD holding the float's bit pattern. 1.0f must
// arrive as 0x3F800000, whereas a plain cast would send 1.
DWORD FloatBits(float value)
{
  DWORD bits;
  CopyBytes(&bits, &value, sizeof bits);
  return bits;
}

// At least four stages get the filter settings, even when fewer are in use: 2 in use gives 4, 6
// gives 6.
int32_t FilterStageCount() { return g_cache.stagesInUse > 4 ? g_cache.stagesInUse : 4; }

// Sends a render state when it differs from the device's copy; 1 when sent, 0 when equal.
int SendRenderState(D3DRENDERSTATETYPE state, DWORD value, bool flush)
{
  if (!Device()) return -1;
  // The sent flag matters as much as the copy. The cache starts zeroed, so without it a first
  // request for value 0 would look equal and the device would not be told.
  if (Unchanged(g_cache.renderStateSent[state] && g_cache.renderState[state] == value)) return 0;
  if (flush) FlushVertexBatch();
  // The copy is written after the flush and the device call, so during the flush it still
  // describes the state the queued vertices belong to.
  g_deviceCalls.DeviceSetRenderState(Device(), state, value);
  g_cache.renderState[state] = value;
  g_cache.renderStateSent[state] = 1;
  return 1;
}

// Neither 0 (equal) nor -1 (no device) raises the flag, so repeating a value does not mark the
// draw state as changed.
void RaiseChangedWhenSent(int result)
{
  if (result > 0) g_cache.changed = 1;
}

// Passes each cached copy back as the new value. That reaches the device only while reapply is
// set, since otherwise each value would equal its own copy. States that were not sent before are
// left alone.
void ResendRenderStates()
{
  for (int state = 0; state < kRenderStateSlots; ++state)
    if (g_cache.renderStateSent[state]) SendRenderState((D3DRENDERSTATETYPE)state, g_cache.renderState[state], true);
}

// Works like ResendRenderStates, for the sampler states, stage states and textures of the eight
// stages. The sent flags keep zeroed slots from being sent as if they were real values.
void ResendStageStates()
{
  for (int stage = 0; stage < 8; ++stage) {
    for (int type = 0; type < kSamplerStateSlots; ++type)
      if (g_cache.samplerStateSent[stage][type])
        CacheSamplerState(stage, (D3DSAMPLERSTATETYPE)type, g_cache.samplerState[stage][type]);
    for (int type = 0; type < kStageStateSlots; ++type)
      if (g_cache.stageStateSent[stage][type])
        CacheStageState(stage, (D3DTEXTURESTAGESTATETYPE)type, g_cache.stageState[stage][type]);
    if (g_cache.stageTextureSent[stage]) CacheStageTexture(stage, g_cache.stageTexture[stage]);
  }
}

void ResendLights()
{
  for (int i = 0; i < 256; ++i) {
    // Direct3D light types start at 1, so a zero type marks a slot that has held no light since
    // the cache was wiped.
    if (g_cache.lights[i].Type == 0) continue;
    // The light is passed from its own cache slot, so the copy SetDeviceLight makes afterwards
    // assigns the slot to itself and changes nothing.
    SetDeviceLight(&g_cache.lights[i], i);
    EnableDeviceLight(i, g_cache.lightEnabled[i]);
  }
}

// Which of the sampler filters a filter kind uses: magnification, minification, mip.
bool FiltersOfKind(int32_t kind, DWORD filters[3])
{
  // Each row lists magnification, minification and mip in that order. Kind 1, for example, is
  // linear both ways with mipmaps off, and kind 2 adds anisotropic minification and linear mips.
  static const DWORD kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                       {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                       {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
  // The range check must come before the table is indexed. On failure the filters array is left
  // unwritten.
  if (kind < 0 || kind > 2) return false;
  CopyBytes(filters, kFilters[kind], sizeof kFilters[kind]);
  return true;
}

// Stores an engine value without touching the device. The flush comes before the assignment so
// that queued vertices go out under the old value. The result is 0 both for a change and for an
// equal value, so callers can't tell the two apart.
template <typename T>
int SetEngineValue(T& field, T value, int32_t raiseBlend)
{
  if (!Device()) return -1;
  if (Unchanged(field == value)) return 0;
  FlushVertexBatch();
  field = value;
  g_cache.changed = 1;
  if (raiseBlend) g_cache.blendChanged = 1;
  return 0;
}

// Gives every stage texture as first argument and diffuse as second, with both operations
// disabled. Texturing stays off until some stage's operation is changed.
void DefaultStageProgramme()
{
  for (int stage = 0; stage < 8; ++stage) {
    CacheStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    CacheStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    CacheStageState(stage, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    CacheStageState(stage, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    CacheStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    CacheStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
  }
}

}  // namespace

// The flushing form of SendRenderState. Its result matters to callers: 1 sent, 0 already equal, -1
// no device.
int CacheRenderState(D3DRENDERSTATETYPE state, DWORD value) { return SendRenderState(state, value, true); }

// Sends one sampler or stage state when it differs from the device's copy; 1 when sent.
template <typename Send>
int SendCachedState(DWORD& copy, uint8_t& sent, DWORD value, Send send)
{
  // copy and sent refer straight to the cells of one state in the cache, and send makes the
  // matching device call. Sampler and stage states thus share one compare, flush, send and record
  // order.
  if (!Device()) return -1;
  if (Unchanged(sent && copy == value)) return 0;
  FlushVertexBatch();
  send();
  copy = value;
  sent = 1;
  return 1;
}

int CacheSamplerState(int32_t stage, D3DSAMPLERSTATETYPE type, DWORD value)
{
  // stage and type index the cache arrays directly, with no range check here, so callers must pass
  // a stage from 0 to 7 and a type within the table.
  return SendCachedState(g_cache.samplerState[stage][type], g_cache.samplerStateSent[stage][type], value,
                         [&] { g_deviceCalls.DeviceSetSamplerState(Device(), stage, type, value); });
}

int CacheStageState(int32_t stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  return SendCachedState(g_cache.stageState[stage][type], g_cache.stageStateSent[stage][type], value,
                         [&] { g_deviceCalls.DeviceSetTextureStageState(Device(), stage, type, value); });
}

int CacheStageTexture(int32_t stage, IDirect3DBaseTexture9* texture)
{
  if (!Device()) return -1;
  // Textures are compared by address. The sent flag separates a stage that was explicitly given
  // null from one that has not been set at all.
  if (Unchanged(g_cache.stageTextureSent[stage] && g_cache.stageTexture[stage] == texture)) return 0;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetTexture(Device(), stage, texture);
  g_cache.stageTexture[stage] = texture;
  g_cache.stageTextureSent[stage] = 1;
  return 1;
}

// Packs 0xAARRGGBB. The draw parameter becomes the alpha only when a blend mode is on: parameter
// 128 with brightness 0x404040 gives 0x80404040, and without blending the same brightness gives
// 0xFF404040.
uint32_t MakePackedDrawColor()
{
  uint32_t alpha = g_draw.blendMode != BlendNone ? (uint32_t)g_draw.blendParam : 255u;
  return alpha << 24 | (g_draw.brightness & 0xFFFFFF);
}

int SetDeviceTextureFilter(int32_t kind)
{
  DWORD filters[3];
  if (!Device() || !FiltersOfKind(kind, filters)) return -1;
  // A repeated kind ends here. Otherwise the per-stage calls below still skip any single filter
  // the device already has, and each one that differs flushes the batch by itself.
  if (Unchanged(g_cache.filterKind == kind)) return 0;
  for (int32_t stage = 0; stage < FilterStageCount(); ++stage) {
    CacheSamplerState(stage, D3DSAMP_MAGFILTER, filters[0]);
    CacheSamplerState(stage, D3DSAMP_MINFILTER, filters[1]);
    CacheSamplerState(stage, D3DSAMP_MIPFILTER, filters[2]);
  }
  g_cache.filterKind = kind;
  g_cache.changed = 1;
  return 0;
}

int SetDeviceMaxAnisotropy(int32_t n)
{
  if (!Device()) return -1;
  // Direct3D needs an anisotropy of at least 1, so zero and negative requests become 1.
  if (n < 1) n = 1;
  for (int32_t stage = 0; stage < FilterStageCount(); ++stage) CacheSamplerState(stage, D3DSAMP_MAXANISOTROPY, n);
  g_cache.maxAnisotropy = n;
  // Raised on every call that gets this far, even when no stage needed a new value.
  g_cache.changed = 1;
  return 0;
}

int SetDeviceBlendMode(int32_t mode, int32_t alphaChannel, int32_t alphaTest)
{
  if (!Device()) return -1;
  // The three values are compared as a group, so a change in just one of them flushes the batch
  // and marks the blend setup as changed.
  if (Unchanged(g_cache.blendMode == mode && g_cache.alphaChannel == alphaChannel && g_cache.alphaTest == alphaTest))
    return 0;
  FlushVertexBatch();
  g_cache.blendMode = mode;
  g_cache.alphaChannel = alphaChannel;
  g_cache.alphaTest = alphaTest;
  g_cache.changed = g_cache.blendChanged = 1;
  return 0;
}

int SetDeviceAlphaTest(int32_t mode, int32_t reference)
{
  if (!Device()) return -1;
  if (Unchanged(g_cache.alphaTestMode == mode && g_cache.alphaTestRef == reference)) return 0;
  FlushVertexBatch();
  g_cache.alphaTestMode = mode;
  g_cache.alphaTestRef = reference;
  g_cache.changed = g_cache.blendChanged = 1;
  return 0;
}

// For these three flags the last argument of 1 raises blendChanged along with changed.
int SetDeviceUseAlpha(int32_t flag) { return SetEngineValue(g_cache.useAlpha, flag, 1); }
int SetDeviceUseDiffuse(int32_t flag) { return SetEngineValue(g_cache.useDiffuse, flag, 1); }
int SetDeviceBlendToggle(int32_t flag) { return SetEngineValue(g_cache.blendToggle, flag, 1); }

int SetDeviceDrawTexture(IDirect3DBaseTexture9* texture)
{
  if (!Device()) return -1;
  if (Unchanged(g_cache.drawTexture == texture)) return 0;
  FlushVertexBatch();
  // Going from no texture to a texture, or back, marks the blend setup as changed. Swapping
  // texture A for texture B leaves that flag alone and raises textureChanged below.
  if ((g_cache.drawTexture == nullptr) != (texture == nullptr)) g_cache.blendChanged = 1;
  g_cache.drawTexture = texture;
  g_cache.changed = g_cache.textureChanged = 1;
  return 0;
}

int SetDeviceBlendTexture(IDirect3DBaseTexture9* texture, int32_t width, int32_t height)
{
  if (!Device()) return -1;
  if (Unchanged(g_cache.blendTexture == texture)) return 0;
  FlushVertexBatch();
  if ((g_cache.blendTexture == nullptr) != (texture == nullptr)) g_cache.blendChanged = 1;
  g_cache.blendTexture = texture;
  // The reciprocals need a width and height other than zero. A width of 256 stores 0.00390625.
  // Removing the texture keeps the size of the previous one.
  if (texture) {
    g_cache.blendWidth = (float)width;
    g_cache.blendHeight = (float)height;
    g_cache.blendInvWidth = 1.0f / (float)width;
    g_cache.blendInvHeight = 1.0f / (float)height;
  }
  g_cache.changed = g_cache.textureChanged = 1;
  return 0;
}

int SetDeviceBlendParams(const int32_t* params, int32_t kind)
{
  if (!Device()) return -1;
  // There is no comparison here, so each call flushes the batch and raises both flags, even with
  // the same parameters.
  FlushVertexBatch();
  g_cache.blendKind = kind;
  // How much of params is read depends on the kind: one value for kind 0, two for kind 1, none for
  // any other kind.
  if (kind == 0) g_cache.mixParam = params[0];
  if (kind == 1) g_cache.border = params[0], g_cache.range = params[1];
  g_cache.changed = g_cache.blendChanged = 1;
  return 0;
}

int SetDeviceZEnable(int32_t value)
{
  g_cache.zEnable = value;
  // Only the value 1 turns depth testing on for the device, while zEnable keeps whatever number
  // the caller passed.
  RaiseChangedWhenSent(CacheRenderState(D3DRS_ZENABLE, value == 1));
  return Device() ? 0 : -1;
}

namespace {

// field keeps the engine's own number and deviceValue is its Direct3D form. They can differ: cull
// value 2 stays 2 in the cache and goes out as D3DCULL_CW.
int SetStateValue(int32_t& field, int32_t value, D3DRENDERSTATETYPE state, DWORD deviceValue)
{
  if (!Device()) return -1;
  field = value;
  RaiseChangedWhenSent(CacheRenderState(state, deviceValue));
  return 0;
}

}  // namespace

// The expression is pasted into the body of the generated function, which is why it can use the
// parameter name value. Each setter returns -1 without a device and 0 otherwise.
#define QOVRA_STATE_SETTER(name, field, state, expression) \
  int name(int32_t value) { return SetStateValue(g_cache.field, value, state, expression); }
QOVRA_STATE_SETTER(SetDeviceZWrite, zWrite, D3DRS_ZWRITEENABLE, (DWORD)value)
QOVRA_STATE_SETTER(SetDeviceZFunc, zFunc, D3DRS_ZFUNC, (DWORD)value)
QOVRA_STATE_SETTER(SetDeviceDepthBias, depthBias, D3DRS_DEPTHBIAS, (DWORD)value)
QOVRA_STATE_SETTER(SetDeviceFillMode, fillMode, D3DRS_FILLMODE, (DWORD)value)
// Engine cull values 0 none, 1 counter-clockwise, 2 clockwise.
QOVRA_STATE_SETTER(SetDeviceCullMode, cullMode, D3DRS_CULLMODE,
                   value == 1 ? D3DCULL_CCW : value == 2 ? D3DCULL_CW : D3DCULL_NONE)
QOVRA_STATE_SETTER(SetDeviceShadeMode, shadeMode, D3DRS_SHADEMODE, (DWORD)value)
QOVRA_STATE_SETTER(SetDeviceSpecular, specular, D3DRS_SPECULARENABLE, (DWORD)value)
QOVRA_STATE_SETTER(SetDeviceDiffuseSource, diffuseSource, D3DRS_DIFFUSEMATERIALSOURCE,
                   value ? D3DMCS_COLOR1 : D3DMCS_MATERIAL)
QOVRA_STATE_SETTER(SetDeviceSpecularSource, specularSource, D3DRS_SPECULARMATERIALSOURCE,
                   value ? D3DMCS_COLOR2 : D3DMCS_MATERIAL)
#undef QOVRA_STATE_SETTER

int SetDeviceFogEnable(int32_t flag)
{
  // SetStateValue is negative only when there is no device, and this setter reports that case as
  // 0. The shader key is refreshed even when the flag was already equal.
  if (SetStateValue(g_cache.fogEnable, flag, D3DRS_FOGENABLE, (DWORD)flag) < 0) return 0;
  UpdateLightFogShaderKey();
  return 0;
}

int SetDeviceFogMode(int32_t mode)
{
  if (SetStateValue(g_cache.fogMode, mode, D3DRS_FOGVERTEXMODE, (DWORD)mode) < 0) return 0;
  WriteFogModeConstants();
  UpdateLightFogShaderKey();
  return 0;
}

// The one caller that passes false for flush, so vertices already queued stay queued across the
// change. The shader key is refreshed on every call, whether or not the render state was sent.
int SetDeviceLighting(int32_t flag)
{
  if (!Device()) return 0;
  g_cache.lighting = flag;
  RaiseChangedWhenSent(SendRenderState(D3DRS_LIGHTING, (DWORD)flag, false));  // no flush: see the lit-draw path
  UpdateLightFogShaderKey();
  return 0;
}

int SetDeviceFogColor(uint32_t color)
{
  if (!Device()) return 0;
  g_cache.fogColor = color;
  CacheRenderState(D3DRS_FOGCOLOR, color);
  WriteFogColorConstant();
  return 0;
}

int SetDeviceFogRange(float start, float end)
{
  if (!Device()) return 0;
  // Flushed here and not left to CacheRenderState, which skips its flush when the value is equal.
  // The fog constants below are rewritten regardless, so queued vertices must be out first.
  FlushVertexBatch();
  g_cache.fogStart = start;
  g_cache.fogEnd = end;
  CacheRenderState(D3DRS_FOGSTART, FloatBits(start));
  CacheRenderState(D3DRS_FOGEND, FloatBits(end));
  WriteFogConstants();
  return 0;
}

int SetDeviceAmbient(uint32_t color)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  // Sent without comparing. The two lines after it record the value by hand, so that
  // ResendRenderStates includes it in a replay.
  g_deviceCalls.DeviceSetRenderState(Device(), D3DRS_AMBIENT, color);
  g_cache.renderState[D3DRS_AMBIENT] = color;
  g_cache.renderStateSent[D3DRS_AMBIENT] = 1;
  const int shifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha of 0xAARRGGBB
  // Turns the packed colour into floats from 0 to 1 in red, green, blue, alpha order. 0xFF804020
  // gives about 0.502, 0.251, 0.125 and 1.0.
  for (int i = 0; i < 4; ++i) g_cache.ambient[i] = (float)((color >> shifts[i]) & 0xFF) / 255.0f;
  UpdateLightingConstants();
  return 0;
}

int SetDeviceMaterial(const D3DMATERIAL9* material)
{
  if (!Device()) return 0;
  // The whole structure is compared byte by byte, and a zero result means equal.
  if (Unchanged(BytesDiffer(&g_cache.material, material, sizeof *material) == 0)) return 0;
  FlushVertexBatch();
  if (FAILED(g_deviceCalls.DeviceSetMaterial(Device(), material))) return -1;
  // Stored only after the device accepted it. After a failure the cache still holds the old
  // material, so the same request is sent again next time.
  g_cache.material = *material;
  WriteMaterialConstants();
  UpdateLightingConstants();
  return 0;
}

int SetDeviceLight(const D3DLIGHT9* light, int32_t index)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  if (FAILED(g_deviceCalls.DeviceSetLight(Device(), index, light))) return -1;
  // The device has already been given the light at this point. An index outside 0 to 255 has no
  // cache slot, so such a light gets no shader constants and is not part of a replay.
  if (index < 0 || index >= 256) return 0;
  g_cache.lights[index] = *light;
  WriteLightConstants(index);
  UpdateLightingConstants();
  UpdateLightFogShaderKey();
  return 0;
}

int EnableDeviceLight(int32_t index, int32_t on)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  if (FAILED(g_deviceCalls.DeviceLightEnable(Device(), index, on))) return -1;
  if (index < 0 || index >= 256) return 0;
  g_cache.lightEnabled[index] = on ? 1 : 0;
  // Searched anew on each call, because switching off the highest light must uncover the next one
  // down. With lights 0 and 3 on, disabling 3 gives 0, and disabling 0 as well gives -1.
  g_cache.highestLight = -1;
  for (int i = 0; i < 256; ++i)
    if (g_cache.lightEnabled[i]) g_cache.highestLight = i;
  WriteLightEnableConstant(index, on);
  UpdateLightingConstants();
  UpdateLightFogShaderKey();
  return 0;
}

namespace {

// Single bits, so one call can address several axes at once.
enum { kAddressU = 1, kAddressV = 2, kAddressW = 4 };

// The addressing of one stage, or of all eight for stage -1; only U and V matter to 2D draws,
// so only they raise the changed flag.
int SetDeviceAddress(int32_t mode, int32_t stage, int32_t which)
{
  if (!Device()) return 0;
  if (stage > 7) return -1;
  // Any negative stage means all eight, while stages above 7 were refused above before they could
  // index the cache.
  int32_t first = stage < 0 ? 0 : stage, last = stage < 0 ? 7 : stage;
  for (int32_t s = first; s <= last; ++s) {
    int sent = 0;
    // The comparison with 0 turns the -1 and 0 results into 0, so just a real send counts towards
    // the changed flag.
    if (which & kAddressU) sent |= CacheSamplerState(s, D3DSAMP_ADDRESSU, mode) > 0;
    if (which & kAddressV) sent |= CacheSamplerState(s, D3DSAMP_ADDRESSV, mode) > 0;
    if (which & kAddressW) CacheSamplerState(s, D3DSAMP_ADDRESSW, mode);
    RaiseChangedWhenSent(sent);
  }
  return 0;
}

}  // namespace

int SetDeviceAddressUVW(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressU | kAddressV | kAddressW); }
int SetDeviceAddressU(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressU); }
int SetDeviceAddressV(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressV); }
int SetDeviceAddressW(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressW); }

int SetDeviceFogDensity(float density)
{
  if (!Device()) return 0;
  g_cache.fogDensity = density;
  CacheRenderState(D3DRS_FOGDENSITY, FloatBits(density));
  WriteFogConstants();
  return 0;
}

// A texture-coordinate transform of three components for a stage, or stages 0-3 for -1.
int SetDeviceTextureTransform(int32_t stage, int32_t on, const Mat4* matrix)
{
  if (!Device()) return 0;
  int32_t first = stage < 0 ? 0 : stage, last = stage < 0 ? 3 : stage;
  // The s < 8 test makes a stage above 7 do nothing. A negative stage covers 0 to 3.
  for (int32_t s = first; s <= last && s < 8; ++s) {
    CacheStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, on ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
    if (on && matrix) {
      // CacheStageState flushes only when the flags differ, so the matrix needs a flush of its
      // own. Matrices are not compared or cached here and go out on each call.
      FlushVertexBatch();
      g_deviceCalls.DeviceSetTransform(Device(), (D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + s), (const D3DMATRIX*)matrix);
    }
  }
  return 0;
}

// Gives each stage its own coordinate set, stage 5 reading set 5. During a full replay
// ResetBasicDeviceStates later changes the first four.
int ResetTexCoordIndices()
{
  for (int32_t stage = 0; stage < 8; ++stage) CacheStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  return 0;
}

int SetDeviceDialogBoxMode(int32_t flag)
{
  if (!Device()) return 0;
  // The scene is ended before the mode switch. The mode is not kept in the cache, so a replay does
  // not restore it.
  EndSceneIfOpen();
  g_deviceCalls.DeviceSetDialogBoxMode(Device(), flag);
  return 0;
}

int SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ)
{
  if (!Device()) return -1;
  D3DVIEWPORT9 viewport = {(DWORD)x, (DWORD)y, (DWORD)width, (DWORD)height, minZ, maxZ};
  // All six fields count, including the depth range, so the same rectangle with another minZ is a
  // change.
  if (Unchanged(BytesDiffer(&viewport, &g_cache.viewport, sizeof viewport) == 0)) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  HRESULT result = g_deviceCalls.DeviceSetViewport(Device(), &viewport);
  if (FAILED(result)) {
    WriteLogLine("ビューポートのセットに失敗しました ErrorCode %x", (unsigned)result);
    return -1;
  }
  // Recorded only on success, so a viewport the device refused is not mistaken for the current one
  // when it is asked for again.
  g_cache.viewport = viewport;
  return 0;
}

// Takes corners, with right and bottom exclusive: (10, 20, 110, 70) becomes a viewport of 100 by
// 50 at (10, 20) with the full 0 to 1 depth range.
int SetDeviceViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  return SetDeviceViewport(x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f);
}

int SetDeviceScissorRect(const RECT* rect)
{
  if (!Device()) return -1;
  if (Unchanged(EqualRect(rect, &g_cache.scissor) != 0)) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  g_deviceCalls.DeviceSetScissorRect(Device(), rect);
  // A replay passes the cached rectangle itself, in which case this assigns it to itself.
  g_cache.scissor = *rect;
  return 0;
}

int SetDeviceRenderTarget(IDirect3DSurface9* surface, int32_t slot)
{
  // The slot limits protect the renderTargets array as well as the device call.
  if (!Device() || slot < 0 || slot > 15) return -1;
  if (Unchanged(g_cache.renderTargets[slot] == surface)) return 0;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetRenderTarget(Device(), slot, surface);
  g_cache.renderTargets[slot] = surface;
  // Direct3D 9 resets the viewport to the whole surface when target 0 changes. Setting that same
  // size here keeps the cached viewport in step. Other slots leave the viewport alone.
  if (slot == 0 && surface) {
    D3DSURFACE_DESC desc = {};
    g_deviceCalls.SurfaceGetDesc(surface, &desc);
    SetDeviceViewportRect(0, 0, (int32_t)desc.Width, (int32_t)desc.Height);
  }
  return 0;
}

namespace {

// Transforms are flushed and sent on each call without comparison. The false result without a
// device keeps callers from writing the matching shader constants.
bool SendTransform(D3DTRANSFORMSTATETYPE state, const Mat4* matrix)
{
  if (!Device()) return false;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetTransform(Device(), state, (const D3DMATRIX*)matrix);
  return true;
}

}  // namespace

int SetDeviceWorldMatrix(const Mat4* matrix)
{
  // The matrix goes to both the fixed-function transform and the vertex shader constants, so both
  // paths see the same world matrix.
  if (SendTransform(D3DTS_WORLD, matrix)) WriteMatrixConstants(kVsWorld, matrix);
  return 0;
}

int SetDeviceViewMatrix(const Mat4* matrix)
{
  if (SendTransform(D3DTS_VIEW, matrix)) WriteViewConstants(matrix);
  return 0;
}

int SetDeviceProjectionMatrix(const Mat4* matrix)
{
  if (SendTransform(D3DTS_PROJECTION, matrix)) WriteMatrixConstants(kVsProjection, matrix);
  return 0;
}

int ResetBasicDeviceStates()
{
  if (!Device()) return -1;
  // Stages 1 and 2 both read coordinate set 1, and stage 3 goes back to set 0.
  static const int32_t kTexCoords[4] = {0, 1, 1, 0};
  for (int stage = 0; stage < 4; ++stage) {
    CacheSamplerState(stage, D3DSAMP_ADDRESSU, g_draw.addressU[stage]);
    CacheSamplerState(stage, D3DSAMP_ADDRESSV, g_draw.addressV[stage]);
    CacheStageState(stage, D3DTSS_TEXCOORDINDEX, kTexCoords[stage]);
    // The result argument is sent only when tempRegister is set.
    if (g_cache.tempRegister) CacheStageState(stage, D3DTSS_RESULTARG, D3DTA_CURRENT);
  }
  // Shading and lighting come from the engine fields, while culling and dithering are forced off
  // whatever was cached.
  CacheRenderState(D3DRS_SHADEMODE, g_cache.shadeMode);
  CacheRenderState(D3DRS_LIGHTING, g_cache.lighting);
  CacheRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  CacheRenderState(D3DRS_DITHERENABLE, FALSE);
  // The unbinding calls are made only if the cache has a shader bound. The cached pointers are
  // cleared afterwards in either case.
  if (g_cache.vertexShader) g_deviceCalls.DeviceSetVertexShader(Device(), nullptr);
  if (g_cache.pixelShader) {
    g_deviceCalls.DeviceSetPixelShader(Device(), nullptr);
    g_cache.changed = 1;
  }
  g_cache.vertexShader = nullptr;
  g_cache.pixelShader = nullptr;
  g_cache.pixelShaderByBlend = 0;
  g_cache.fvf = 0;
  WriteBasicShaderConstants();
  return 0;
}

void ReapplyAllDeviceStates()
{
  if (!Device()) return;
  // Must be up before the first setter below, as each is handed the value it already has cached
  // and would otherwise skip it. It must also come down at the end, or later setters would flush
  // and resend equal values.
  g_cache.reapply = 1;
  g_cache.changed = 1;
  const D3DVIEWPORT9& v = g_cache.viewport;
  SetDeviceViewport((int32_t)v.X, (int32_t)v.Y, (int32_t)v.Width, (int32_t)v.Height, v.MinZ, v.MaxZ);
  SetDeviceScissorRect(&g_cache.scissor);
  // The cached states go out first, then ResetBasicDeviceStates puts its own choices on top. The
  // reverse order would bring back the cached culling and coordinate sets.
  ResendRenderStates();
  ResendStageStates();
  ResetBasicDeviceStates();
  SendAllShaderConstants();
  ApplyBlendStateToDevice(1, nullptr, 0);
  // A copy is passed because SetDeviceMaterial writes to the cached material.
  D3DMATERIAL9 material = g_cache.material;
  SetDeviceMaterial(&material);
  g_cache.reapply = 0;
}

int ReapplyDeviceStates()
{
  if (!Device()) return -1;
  CacheRenderState(D3DRS_DITHERENABLE, FALSE);
  g_cache.drawTexture = nullptr;
  // Comes before the replay of transforms and lights, because those setters flush whatever is
  // still queued.
  DropVertexBatch();
  g_cache.reapply = 1;
  g_cache.changed = 1;
  FlushVertexBatch();
  RefreshTransformChain();
  SetDeviceWorldMatrix(&g_draw.camera.world);
  SetDeviceViewMatrix(&g_draw.camera.view);
  SetProjectionMatrix(&g_draw.camera.projection);
  SetViewportMatrix(&g_draw.camera.viewport);
  ResendLights();
  // The clip rectangle serves as both viewport and scissor. The setters store it in the cache, so
  // ReapplyAllDeviceStates then resends these same rectangles.
  SetDeviceViewportRect(g_draw.clip.left, g_draw.clip.top, g_draw.clip.right, g_draw.clip.bottom);
  SetDeviceScissorRect(&g_draw.clip);
  ResetTexCoordIndices();
  // This call lowers reapply itself, so every step that relies on forced sending has to stand
  // above it.
  ReapplyAllDeviceStates();
  g_cache.reapply = 0;
  return 0;
}

int SetUpDeviceStates()
{
  IDirect3DSurface9* backBuffer = g_d3d.backBuffer;
  // These two are carried across the wipe below. tempRegister is needed again soon, in
  // ResetBasicDeviceStates.
  int32_t reverseSubtract = g_cache.reverseSubtract, tempRegister = g_cache.tempRegister;
  FillBytes(&g_cache, 0, sizeof g_cache);  // a new device: nothing has been sent to it
  g_cache.reverseSubtract = reverseSubtract;
  g_cache.tempRegister = tempRegister;
  // Stands before the first cached setter, because those setters flush the batch.
  PrepareVertexBatch();
  for (int stage = 0; stage < 8; ++stage) {
    // Direct3D addressing modes start at 1, so zero means that none was chosen and becomes clamp.
    // Modes already chosen survive a remade device.
    if (!g_draw.addressU[stage]) g_draw.addressU[stage] = D3DTADDRESS_CLAMP;
    if (!g_draw.addressV[stage]) g_draw.addressV[stage] = D3DTADDRESS_CLAMP;
    if (!g_draw.addressW[stage]) g_draw.addressW[stage] = D3DTADDRESS_CLAMP;
    CacheSamplerState(stage, D3DSAMP_ADDRESSU, g_draw.addressU[stage]);
    CacheSamplerState(stage, D3DSAMP_ADDRESSV, g_draw.addressV[stage]);
    CacheSamplerState(stage, D3DSAMP_ADDRESSW, g_draw.addressW[stage]);
    CacheSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    CacheSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    CacheSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    CacheSamplerState(stage, D3DSAMP_MAXANISOTROPY, 1);
  }
  CacheRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  CacheRenderState(D3DRS_LIGHTING, TRUE);
  CacheRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  CacheRenderState(D3DRS_DITHERENABLE, FALSE);
  CacheRenderState(D3DRS_SPECULARENABLE, TRUE);
  CacheRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  CacheRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  CacheRenderState(D3DRS_FOGENABLE, FALSE);
  CacheRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  CacheRenderState(D3DRS_FOGCOLOR, 0);
  CacheRenderState(D3DRS_FOGSTART, FloatBits(0.0f));
  CacheRenderState(D3DRS_FOGEND, FloatBits(1.0f));
  // Read back from the device so that the cache starts from the material in force, not from zeros.
  g_deviceCalls.DeviceGetMaterial(Device(), &g_cache.material);
  DefaultStageProgramme();
  g_cache.changed = g_cache.blendChanged = 1;
  // These fields are written directly, without sending. The shading and lighting values agree with
  // the states sent above, and ResetBasicDeviceStates reads them.
  g_cache.zEnable = 1;
  g_cache.zFunc = D3DCMP_LESSEQUAL;
  g_cache.fillMode = D3DFILL_SOLID;
  g_cache.shadeMode = D3DSHADE_FLAT;
  g_cache.lighting = g_cache.specular = 1;
  // Matches no request for mode 0, so a first SetDeviceAlphaTest(0, 0) is not taken as already
  // done.
  g_cache.alphaTestMode = -1;
  g_cache.border = -1;
  g_cache.fogEnd = 1.0f;
  // Valid kinds are 0 to 2, so 3 makes the first SetDeviceTextureFilter call go through.
  g_cache.filterKind = 3;
  g_cache.maxAnisotropy = 1;
  g_cache.packedDrawColor = 0xFFFFFFFF;
  g_cache.viewport = {0, 0, (DWORD)g_screen.width, (DWORD)g_screen.height, 0.0f, 1.0f};
  g_cache.renderTargets[0] = backBuffer;
  // Runs after the fields above are filled, since it sends the viewport, shading and lighting from
  // them.
  ReapplyAllDeviceStates();
  BeginSceneOnce();
  PrepareDeviceForDraw(nullptr, 0);
  uint8_t* point = ReserveBatchVertices(1, D3DPT_POINTLIST);
  ((float*)point)[0] = ((float*)point)[1] = 0.0f;
  return 0;
}
