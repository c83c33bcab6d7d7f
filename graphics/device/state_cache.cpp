// The device state cache: every device state the engine sets passes one setter here, which
// compares with the copy of what the device was last sent, flushes the pending vertices
// before any change (so queued vertices are drawn under the states they were queued with),
// and only then calls the device. After a device is made, or remade, everything is sent again.
#include "graphics/device/device_local.h"


namespace {

// Read afresh on each call, so a remade device is picked up at once; null means there is none,
// which the setters test before they touch the cache.
IDirect3DDevice9* Device() { return g_device.d3d.device; }

// The one test by which a setter may skip its work. While reapply or resendPending is set it
// answers false even for equal values, and that is how the resend functions get copies past
// setters that would otherwise find nothing to do.
bool Unchanged(bool equal) { return equal && !g_device.cache.reapply && !g_device.cache.resendPending; }

// Render states travel as DWORD, and Direct3D reads the float ones as raw bits, so 1.0f must go
// out as 0x3F800000; a plain cast would send 1.
DWORD FloatBits(float value)
{
  DWORD bits;
  CopyBytes(&bits, &value, sizeof bits);
  return bits;
}

const int kAmbientShifts[4] = {16, 8, 0, 24};  // red, green, blue, alpha of 0xAARRGGBB

// Covers at least four stages: 2 in use still gives 4, while 6 in use gives 6.
int32_t FilterStageCount() { return g_device.cache.stagesInUse > 4 ? g_device.cache.stagesInUse : 4; }

// Sends a render state when it differs from the device's copy; 1 when sent, 0 when equal.
int SendRenderState(D3DRENDERSTATETYPE state, DWORD value, bool flush)
{
  // Nothing is recorded without a device, and the -1 keeps RaiseChangedWhenSent from raising the
  // flag.
  if (!Device()) return -1;
  // The sent flag matters because the table starts zeroed: without it a first request for value 0
  // would look equal and be skipped, leaving the device at its own default.
  if (Unchanged(g_device.cache.renderStateSent[state] && g_device.cache.renderState[state] == value)) return 0;
  // Only SetDeviceLighting passes false; the other callers have the queued vertices drawn before
  // the state changes.
  if (flush) FlushVertexBatch();
  g_deviceCalls.DeviceSetRenderState(Device(), state, value);
  g_device.cache.renderState[state] = value;
  g_device.cache.renderStateSent[state] = 1;
  return 1;
}

// Takes the result of a cache setter: 0 (equal) and -1 (no device) leave the flag as it was, so it
// is raised but not lowered here.
void RaiseChangedWhenSent(int result)
{
  if (result > 0) g_device.cache.changed = 1;
}

// Hands each copy back to the setter that made it, which works only while Unchanged is held off by
// reapply or resendPending. States that were not sent before are passed over and stay at the
// device's defaults.
void ResendRenderStates()
{
  for (int state = 0; state < kRenderStateSlots; ++state)
    if (g_device.cache.renderStateSent[state]) SendRenderState((D3DRENDERSTATETYPE)state, g_device.cache.renderState[state], true);
}

// Works like ResendRenderStates, for the sampler states, stage states and texture of each of the
// eight stages.
void ResendStageStates()
{
  for (int stage = 0; stage < 8; ++stage) {
    for (int type = 0; type < kSamplerStateSlots; ++type)
      if (g_device.cache.samplerStateSent[stage][type])
        CacheSamplerState(stage, (D3DSAMPLERSTATETYPE)type, g_device.cache.samplerState[stage][type]);
    for (int type = 0; type < kStageStateSlots; ++type)
      if (g_device.cache.stageStateSent[stage][type])
        CacheStageState(stage, (D3DTEXTURESTAGESTATETYPE)type, g_device.cache.stageState[stage][type]);
    // PrepareCacheForNewDevice clears these flags, so after a device change no texture of the old
    // device is bound here; on the same device the bound textures are sent again.
    if (g_device.cache.stageTextureSent[stage]) CacheStageTexture(stage, g_device.cache.stageTexture[stage]);
  }
}

}  // namespace

void ResendDeviceLights()
{
  for (int i = 0; i < 256; ++i) {
    // Direct3D's light types start at 1, so 0 marks a slot of the zeroed table in which no light
    // was recorded.
    if (g_device.cache.lights[i].Type == 0) continue;
    SetDeviceLight(&g_device.cache.lights[i], i);
    // Follows the light's own data, so that the index is already defined on the device when it is
    // switched on or off.
    EnableDeviceLight(i, g_device.cache.lightEnabled[i]);
  }
}

namespace {

// The ambient colour as 0xAARRGGBB from the four channels it is kept as (0-1 each), truncated.
uint32_t CachedAmbientColor()
{
  uint32_t color = 0;
  // Red 1.0, green 0.5, blue 0 and alpha 1.0 become 255, 127 (from 127.5), 0 and 255, which the
  // shifts join to 0xFFFF7F00. SetDeviceAmbient does the reverse split.
  for (int i = 0; i < 4; ++i) color |= ((uint32_t)(g_device.cache.ambient[i] * 255.0f) & 0xFF) << kAmbientShifts[i];
  return color;
}

}  // namespace

// Passes the copies through their public setters, so the listener also hears of the material,
// ambient colour and lighting. During a resend they all reach the device; at other times equal
// values are skipped, except the ambient colour, which is sent without comparing.
void ResendLightingStates()
{
  D3DMATERIAL9 material = g_device.cache.material;
  SetDeviceMaterial(&material);
  SetDeviceSpecular(g_device.cache.specular);
  SetDeviceDiffuseSource(g_device.cache.diffuseSource);
  SetDeviceSpecularSource(g_device.cache.specularSource);
  SetDeviceAmbient(CachedAmbientColor());
  SetDeviceLighting(g_device.cache.lighting);
}

// The new device holds none of the old one's objects (shaders, declarations, textures,
// surfaces): the copies of those are forgotten, so no released object reaches it. Every other
// state keeps its copy and goes to the new device at its next setting, or when all are sent again.
void PrepareCacheForNewDevice()
{
  DeviceStateCache& c = g_device.cache;
  c.vertexShader = nullptr;
  c.pixelShader = nullptr;
  c.pixelShaderByBlend = 0;
  c.vertexDeclaration = nullptr;
  c.fvf = 0;
  FillBytes(c.renderTargets, 0, sizeof c.renderTargets);
  FillBytes(c.stageTexture, 0, sizeof c.stageTexture);
  // With the flags cleared as well, the next texture set on a stage is sent even if it is null and
  // so equals the cleared copy.
  FillBytes(c.stageTextureSent, 0, sizeof c.stageTextureSent);
  c.drawTexture = c.blendTexture = c.previousTexture = nullptr;
  // Stays set until ReapplyAllDeviceStates ends. A setter called in between reaches the new device
  // although its copy, which describes the old one, already matches.
  c.resendPending = 1;
  DropVertexBatch();  // queued for the old device
}

namespace {

// Which of the sampler filters a filter kind uses: magnification, minification, mip.
bool FiltersOfKind(int32_t kind, DWORD filters[3])
{
  static const DWORD kFilters[3][3] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                                       {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                                       {D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR}};
  // On a kind outside 0-2 the array is left unfilled, so callers must test the result before they
  // read it.
  if (kind < 0 || kind > 2) return false;
  CopyBytes(filters, kFilters[kind], sizeof kFilters[kind]);
  return true;
}

// Changes an engine value for which no device call is made here. The flush comes before the field
// is written, because vertices queued under the old value would otherwise be drawn after it had
// changed. Changed, and blendChanged if asked for, record that there is something to apply.
template <typename T>
int SetEngineValue(T& field, T value, int32_t raiseBlend)
{
  if (!Device()) return -1;
  if (Unchanged(field == value)) return 0;
  FlushVertexBatch();
  field = value;
  g_device.cache.changed = 1;
  if (raiseBlend) g_device.cache.blendChanged = 1;
  return 0;
}

// Gives each stage the texture as first argument and the diffuse colour as second, with both
// operations off. Direct3D stops at the first stage whose colour operation is D3DTOP_DISABLE, so
// the arguments have no effect until an operation is set.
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

// The way to a render state with the flush included. The state number indexes the copies directly,
// so it must lie below kRenderStateSlots.
int CacheRenderState(D3DRENDERSTATETYPE state, DWORD value) { return SendRenderState(state, value, true); }

// Sends one sampler or stage state when it differs from the device's copy; 1 when sent.
template <typename Send>
int SendCachedState(DWORD& copy, uint8_t& sent, DWORD value, Send send)
{
  // The device call arrives as a function object, so sampler and stage states share one order:
  // compare, flush, send, record. Both references point into the cache, so the last two
  // assignments update it.
  if (!Device()) return -1;
  if (Unchanged(sent && copy == value)) return 0;
  FlushVertexBatch();
  send();
  copy = value;
  sent = 1;
  return 1;
}

// The stage and type index the copy tables directly; stage must be 0-7, the range the loops of
// this cache walk.
int CacheSamplerState(int32_t stage, D3DSAMPLERSTATETYPE type, DWORD value)
{
  return SendCachedState(g_device.cache.samplerState[stage][type], g_device.cache.samplerStateSent[stage][type], value,
                         [&] { g_deviceCalls.DeviceSetSamplerState(Device(), stage, type, value); });
}

int CacheStageState(int32_t stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  return SendCachedState(g_device.cache.stageState[stage][type], g_device.cache.stageStateSent[stage][type], value,
                         [&] { g_deviceCalls.DeviceSetTextureStageState(Device(), stage, type, value); });
}

// The copy is the bare pointer, compared by address, and no reference is added for it here. That
// is why PrepareCacheForNewDevice has to forget it when the device's objects go.
int CacheStageTexture(int32_t stage, IDirect3DBaseTexture9* texture)
{
  if (!Device()) return -1;
  if (Unchanged(g_device.cache.stageTextureSent[stage] && g_device.cache.stageTexture[stage] == texture)) return 0;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetTexture(Device(), stage, texture);
  g_device.cache.stageTexture[stage] = texture;
  g_device.cache.stageTextureSent[stage] = 1;
  return 1;
}

int SetDeviceTextureFilter(int32_t kind)
{
  DWORD filters[3];
  if (!Device() || !FiltersOfKind(kind, filters)) return -1;
  // SetUpDeviceStates stores 3, which no accepted kind equals, so the first choice after start-up
  // is not skipped.
  if (Unchanged(g_device.cache.filterKind == kind)) return 0;
  // Each state is still compared on its own: going from kind 0 to kind 1 sends the magnification
  // and minification filters but not the mip filter, which is D3DTEXF_NONE in both.
  for (int32_t stage = 0; stage < FilterStageCount(); ++stage) {
    CacheSamplerState(stage, D3DSAMP_MAGFILTER, filters[0]);
    CacheSamplerState(stage, D3DSAMP_MINFILTER, filters[1]);
    CacheSamplerState(stage, D3DSAMP_MIPFILTER, filters[2]);
  }
  g_device.cache.filterKind = kind;
  g_device.cache.changed = 1;
  return 0;
}

// Values below 1 are raised to 1. There is no early return for an equal value: the sampler cache
// skips the stages that match, but changed is raised on each call.
int SetDeviceMaxAnisotropy(int32_t n)
{
  if (!Device()) return -1;
  if (n < 1) n = 1;
  for (int32_t stage = 0; stage < FilterStageCount(); ++stage) CacheSamplerState(stage, D3DSAMP_MAXANISOTROPY, n);
  g_device.cache.maxAnisotropy = n;
  g_device.cache.changed = 1;
  return 0;
}

// Only records the mode and raises the flags; no blend state is sent from here. The three values
// are compared as a set, so a new alphaTest alone is enough to flush and mark the blending as
// changed.
int SetDeviceBlendMode(int32_t mode, int32_t alphaChannel, int32_t alphaTest)
{
  if (!Device()) return -1;
  if (Unchanged(g_device.cache.blendMode == mode && g_device.cache.alphaChannel == alphaChannel && g_device.cache.alphaTest == alphaTest))
    return 0;
  FlushVertexBatch();
  g_device.cache.blendMode = mode;
  g_device.cache.alphaChannel = alphaChannel;
  g_device.cache.alphaTest = alphaTest;
  g_device.cache.changed = g_device.cache.blendChanged = 1;
  return 0;
}

// Works like SetDeviceBlendMode, for the test mode and its reference. Setup stores mode -1, so a
// first call with mode 0 counts as a change even with reference 0.
int SetDeviceAlphaTest(int32_t mode, int32_t reference)
{
  if (!Device()) return -1;
  if (Unchanged(g_device.cache.alphaTestMode == mode && g_device.cache.alphaTestRef == reference)) return 0;
  FlushVertexBatch();
  g_device.cache.alphaTestMode = mode;
  g_device.cache.alphaTestRef = reference;
  g_device.cache.changed = g_device.cache.blendChanged = 1;
  return 0;
}

// These three flags go through SetEngineValue with raiseBlend set, so a new value raises both
// changed and blendChanged; without a device they return -1 and record nothing.
int SetDeviceUseAlpha(int32_t flag) { return SetEngineValue(g_device.cache.useAlpha, flag, 1); }
int SetDeviceUseDiffuse(int32_t flag) { return SetEngineValue(g_device.cache.useDiffuse, flag, 1); }
int SetDeviceBlendToggle(int32_t flag) { return SetEngineValue(g_device.cache.blendToggle, flag, 1); }

int SetDeviceDrawTexture(IDirect3DBaseTexture9* texture)
{
  if (!Device()) return -1;
  if (Unchanged(g_device.cache.drawTexture == texture)) return 0;
  FlushVertexBatch();
  // Blending is marked only when a texture appears or goes away: null to A and A to null raise
  // blendChanged, while A to B raises just changed and textureChanged.
  if ((g_device.cache.drawTexture == nullptr) != (texture == nullptr)) g_device.cache.blendChanged = 1;
  g_device.cache.drawTexture = texture;
  g_device.cache.changed = g_device.cache.textureChanged = 1;
  return 0;
}

int SetDeviceBlendTexture(IDirect3DBaseTexture9* texture, int32_t width, int32_t height)
{
  if (!Device()) return -1;
  // Only the pointer is compared, so the sizes are taken when the texture changes, not when the
  // same texture comes with other sizes.
  if (Unchanged(g_device.cache.blendTexture == texture)) return 0;
  FlushVertexBatch();
  if ((g_device.cache.blendTexture == nullptr) != (texture == nullptr)) g_device.cache.blendChanged = 1;
  g_device.cache.blendTexture = texture;
  // Width and height must not be zero here, as their inverses are taken: 256 by 128 stores
  // 0.00390625 and 0.0078125. A null texture leaves the last sizes in place, so its sizes do not
  // matter.
  if (texture) {
    g_device.cache.blendWidth = (float)width;
    g_device.cache.blendHeight = (float)height;
    g_device.cache.blendInvWidth = 1.0f / (float)width;
    g_device.cache.blendInvHeight = 1.0f / (float)height;
  }
  g_device.cache.changed = g_device.cache.textureChanged = 1;
  return 0;
}

// Does not compare, so each call flushes and marks the blending as changed. Kind 0 reads one
// number from params and kind 1 reads two; other kinds read none and may pass null.
int SetDeviceBlendParams(const int32_t* params, int32_t kind)
{
  if (!Device()) return -1;
  FlushVertexBatch();
  g_device.cache.blendKind = kind;
  if (kind == 0) g_device.cache.mixParam = params[0];
  if (kind == 1) g_device.cache.border = params[0], g_device.cache.range = params[1];
  g_device.cache.changed = g_device.cache.blendChanged = 1;
  return 0;
}

// Keeps the value as given, even without a device, but turns depth testing on only for exactly 1:
// a value of 2 is recorded as 2 and sent as FALSE.
int SetDeviceZEnable(int32_t value)
{
  g_device.cache.zEnable = value;
  RaiseChangedWhenSent(CacheRenderState(D3DRS_ZENABLE, value == 1));
  return Device() ? 0 : -1;
}

namespace {

// Keeps the engine's number in field and sends the device's number for it, which may differ.
// Returns 0 whether the state was sent or already equal, so a negative result means only that
// there is no device.
int SetStateValue(int32_t& field, int32_t value, D3DRENDERSTATETYPE state, DWORD deviceValue)
{
  if (!Device()) return -1;
  field = value;
  RaiseChangedWhenSent(CacheRenderState(state, deviceValue));
  return 0;
}

}  // namespace

// Each use makes one setter. The expression is pasted into its body, so it can refer to the
// parameter value, as the cull mode does to turn 1 into D3DCULL_CCW.
#define QOVRA_STATE_SETTER(name, field, state, expression) \
  int name(int32_t value) { return SetStateValue(g_device.cache.field, value, state, expression); }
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
  // Leaves only when there is no device. An equal value passes this test, so the listener is told
  // even if nothing had to be sent.
  if (SetStateValue(g_device.cache.fogEnable, flag, D3DRS_FOGENABLE, (DWORD)flag) < 0) return 0;
  TellStateChange(kStateLightFogKey);
  return 0;
}

int SetDeviceFogMode(int32_t mode)
{
  if (SetStateValue(g_device.cache.fogMode, mode, D3DRS_FOGVERTEXMODE, (DWORD)mode) < 0) return 0;
  TellStateChange(kStateFogMode);
  TellStateChange(kStateLightFogKey);
  return 0;
}

int SetDeviceLighting(int32_t flag)
{
  if (!Device()) return 0;
  g_device.cache.lighting = flag;
  RaiseChangedWhenSent(SendRenderState(D3DRS_LIGHTING, (DWORD)flag, false));  // no flush: see the lit-draw path
  TellStateChange(kStateLightFogKey);
  return 0;
}

int SetDeviceFogColor(uint32_t color)
{
  if (!Device()) return 0;
  g_device.cache.fogColor = color;
  CacheRenderState(D3DRS_FOGCOLOR, color);
  TellStateChange(kStateFogColor);
  return 0;
}

int SetDeviceFogRange(float start, float end)
{
  // Flushed here because both fields are overwritten next; the flush inside CacheRenderState would
  // come after that.
  if (!Device()) return 0;
  FlushVertexBatch();
  g_device.cache.fogStart = start;
  g_device.cache.fogEnd = end;
  CacheRenderState(D3DRS_FOGSTART, FloatBits(start));
  CacheRenderState(D3DRS_FOGEND, FloatBits(end));
  TellStateChange(kStateFogRange);
  return 0;
}

// Sends the colour without comparing, yet records it in the render-state table, so
// ResendRenderStates includes it.
int SetDeviceAmbient(uint32_t color)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetRenderState(Device(), D3DRS_AMBIENT, color);
  g_device.cache.renderState[D3DRS_AMBIENT] = color;
  g_device.cache.renderStateSent[D3DRS_AMBIENT] = 1;
  // For 0x80402010 the shifts pick red 0x40, green 0x20, blue 0x10 and alpha 0x80, stored as about
  // 0.251, 0.125, 0.063 and 0.502.
  for (int i = 0; i < 4; ++i) g_device.cache.ambient[i] = (float)((color >> kAmbientShifts[i]) & 0xFF) / 255.0f;
  TellStateChange(kStateLighting);
  return 0;
}

int SetDeviceMaterial(const D3DMATERIAL9* material)
{
  if (!Device()) return 0;
  if (Unchanged(BytesDiffer(&g_device.cache.material, material, sizeof *material) == 0)) return 0;
  FlushVertexBatch();
  // A refused material leaves the copy at the last accepted one, so the same request is tried
  // again next time.
  if (FAILED(g_deviceCalls.DeviceSetMaterial(Device(), material))) return -1;
  g_device.cache.material = *material;
  TellStateChange(kStateMaterial);
  TellStateChange(kStateLighting);
  return 0;
}

int SetDeviceLight(const D3DLIGHT9* light, int32_t index)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  if (FAILED(g_deviceCalls.DeviceSetLight(Device(), index, light))) return -1;
  // An index outside the table has been given to the device but is neither recorded nor announced,
  // so ResendDeviceLights will not bring it back.
  if (index < 0 || index >= 256) return 0;
  g_device.cache.lights[index] = *light;
  TellStateChange(kStateLight, index);
  TellStateChange(kStateLighting);
  TellStateChange(kStateLightFogKey);
  return 0;
}

int EnableDeviceLight(int32_t index, int32_t on)
{
  if (!Device()) return 0;
  FlushVertexBatch();
  if (FAILED(g_deviceCalls.DeviceLightEnable(Device(), index, on))) return -1;
  if (index < 0 || index >= 256) return 0;
  g_device.cache.lightEnabled[index] = on ? 1 : 0;
  // Searched anew each time, because switching off the highest light must find the next one below:
  // with 0, 2 and 5 on, turning off 5 gives 2. With none on it stays -1.
  g_device.cache.highestLight = -1;
  for (int i = 0; i < 256; ++i)
    if (g_device.cache.lightEnabled[i]) g_device.cache.highestLight = i;
  TellStateChange(kStateLightEnable, index, on);
  TellStateChange(kStateLighting);
  TellStateChange(kStateLightFogKey);
  return 0;
}

namespace {

enum { kAddressU = 1, kAddressV = 2, kAddressW = 4 };

// The addressing of one stage, or of all eight for stage -1; only U and V matter to 2D draws,
// so only they raise the changed flag.
int SetDeviceAddress(int32_t mode, int32_t stage, int32_t which)
{
  if (!Device()) return 0;
  if (stage > 7) return -1;
  int32_t first = stage < 0 ? 0 : stage, last = stage < 0 ? 7 : stage;
  for (int32_t s = first; s <= last; ++s) {
    // Comparing with 0 counts only real sends, so a change on U alone or V alone is enough to
    // raise the flag for this stage.
    int sent = 0;
    if (which & kAddressU) sent |= CacheSamplerState(s, D3DSAMP_ADDRESSU, mode) > 0;
    if (which & kAddressV) sent |= CacheSamplerState(s, D3DSAMP_ADDRESSV, mode) > 0;
    if (which & kAddressW) CacheSamplerState(s, D3DSAMP_ADDRESSW, mode);
    RaiseChangedWhenSent(sent);
  }
  return 0;
}

}  // namespace

// The mode goes to the device unconverted, so callers pass Direct3D's own numbers, such as
// D3DTADDRESS_CLAMP.
int SetDeviceAddressUVW(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressU | kAddressV | kAddressW); }
int SetDeviceAddressU(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressU); }
int SetDeviceAddressV(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressV); }
int SetDeviceAddressW(int32_t mode, int32_t stage) { return SetDeviceAddress(mode, stage, kAddressW); }

// Announced as kStateFogRange, the same kind SetDeviceFogRange uses, so a listener has to read
// both range and density on it.
int SetDeviceFogDensity(float density)
{
  if (!Device()) return 0;
  g_device.cache.fogDensity = density;
  CacheRenderState(D3DRS_FOGDENSITY, FloatBits(density));
  TellStateChange(kStateFogRange);
  return 0;
}

// A texture-coordinate transform of three components for a stage, or stages 0-3 for -1.
int SetDeviceTextureTransform(int32_t stage, int32_t on, const Mat4* matrix)
{
  if (!Device()) return 0;
  int32_t first = stage < 0 ? 0 : stage, last = stage < 0 ? 3 : stage;
  // The bound of 8 makes a single stage above 7 do nothing and still return 0.
  for (int32_t s = first; s <= last && s < 8; ++s) {
    CacheStageState(s, D3DTSS_TEXTURETRANSFORMFLAGS, on ? D3DTTFF_COUNT3 : D3DTTFF_DISABLE);
    // The matrix is sent on each call without comparing. Turned on with a null matrix, the stage
    // keeps the transform the device already has.
    if (on && matrix) {
      FlushVertexBatch();
      g_deviceCalls.DeviceSetTransform(Device(), (D3DTRANSFORMSTATETYPE)(D3DTS_TEXTURE0 + s), (const D3DMATRIX*)matrix);
    }
  }
  return 0;
}

// The vertex format and a vertex declaration replace each other on the device, so setting
// one forgets the copy of the other.
int CacheFvf(DWORD fvf)
{
  if (!Device()) return -1;
  // Compared without Unchanged, so a resend does not force it. PrepareCacheForNewDevice and
  // ResetBasicDeviceStates zero the copy instead, which makes the next non-zero format go out.
  if (g_device.cache.fvf == fvf) return 0;
  g_deviceCalls.DeviceSetFVF(Device(), fvf);
  g_device.cache.fvf = fvf;
  g_device.cache.vertexDeclaration = nullptr;
  return 0;
}

int CacheVertexDeclaration(IDirect3DVertexDeclaration9* declaration)
{
  if (!Device()) return -1;
  if (g_device.cache.vertexDeclaration == declaration) return 0;
  g_deviceCalls.DeviceSetVertexDeclaration(Device(), declaration);
  g_device.cache.vertexDeclaration = declaration;
  g_device.cache.fvf = 0;
  return 0;
}

// Lets stage n read coordinate set n, in place of the 0, 1, 1, 0 that ResetBasicDeviceStates gives
// the first four stages.
int ResetTexCoordIndices()
{
  for (int32_t stage = 0; stage < 8; ++stage) CacheStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
  return 0;
}

int SetDeviceDialogBoxMode(int32_t flag)
{
  if (!Device()) return 0;
  // The scene is ended before the mode is switched and is not begun again here.
  EndSceneIfOpen();
  g_deviceCalls.DeviceSetDialogBoxMode(Device(), flag);
  return 0;
}

int SetDeviceViewport(int32_t x, int32_t y, int32_t width, int32_t height, float minZ, float maxZ)
{
  if (!Device()) return -1;
  D3DVIEWPORT9 viewport = {(DWORD)x, (DWORD)y, (DWORD)width, (DWORD)height, minZ, maxZ};
  // Comparing bytes works because D3DVIEWPORT9 is six 4-byte members with no padding between them.
  if (Unchanged(BytesDiffer(&viewport, &g_device.cache.viewport, sizeof viewport) == 0)) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  HRESULT result = g_deviceCalls.DeviceSetViewport(Device(), &viewport);
  // On failure the copy keeps the last accepted viewport, so asking for the same one again is not
  // taken as unchanged.
  if (FAILED(result)) {
    WriteLogLine("ビューポートのセットに失敗しました ErrorCode %x", (unsigned)result);
    return -1;
  }
  g_device.cache.viewport = viewport;
  return 0;
}

// The second corner is exclusive: (10, 20) to (110, 70) gives a width of 100 and a height of 50,
// with the full depth range.
int SetDeviceViewportRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  return SetDeviceViewport(x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f);
}

// The rectangle must not be null, as it is copied into the cache once sent.
int SetDeviceScissorRect(const RECT* rect)
{
  if (!Device()) return -1;
  if (Unchanged(EqualRect(rect, &g_device.cache.scissor) != 0)) return 0;
  FlushVertexBatch();
  EndSceneIfOpen();
  g_deviceCalls.DeviceSetScissorRect(Device(), rect);
  g_device.cache.scissor = *rect;
  return 0;
}

int SetDeviceRenderTarget(IDirect3DSurface9* surface, int32_t slot)
{
  if (!Device() || slot < 0 || slot > 15) return -1;
  if (Unchanged(g_device.cache.renderTargets[slot] == surface)) return 0;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetRenderTarget(Device(), slot, surface);
  g_device.cache.renderTargets[slot] = surface;
  // Direct3D itself resets the viewport to the whole of a new target 0. Going through
  // SetDeviceViewportRect brings the cached viewport in line with that; slots 1-15 leave it alone.
  if (slot == 0 && surface) {
    D3DSURFACE_DESC desc = {};
    g_deviceCalls.SurfaceGetDesc(surface, &desc);
    SetDeviceViewportRect(0, 0, (int32_t)desc.Width, (int32_t)desc.Height);
  }
  return 0;
}

namespace {

// Matrices are neither compared nor kept in the cache here, so each call flushes and sends. False
// means there is no device, and then the callers do not tell the listener.
bool SendTransform(D3DTRANSFORMSTATETYPE state, const Mat4* matrix)
{
  if (!Device()) return false;
  FlushVertexBatch();
  g_deviceCalls.DeviceSetTransform(Device(), state, (const D3DMATRIX*)matrix);
  return true;
}

}  // namespace

// The listener gets the caller's own pointer, so it must copy the matrix if it needs it after the
// call.
int SetDeviceWorldMatrix(const Mat4* matrix)
{
  if (SendTransform(D3DTS_WORLD, matrix)) TellStateChange(kStateWorld, 0, 0, matrix);
  return 0;
}

int SetDeviceViewMatrix(const Mat4* matrix)
{
  if (SendTransform(D3DTS_VIEW, matrix)) TellStateChange(kStateView, 0, 0, matrix);
  return 0;
}

int SetDeviceProjectionMatrix(const Mat4* matrix)
{
  if (SendTransform(D3DTS_PROJECTION, matrix)) TellStateChange(kStateProjection, 0, 0, matrix);
  return 0;
}

int ResetBasicDeviceStates()
{
  if (!Device()) return -1;
  // Stages 0 and 3 read coordinate set 0, stages 1 and 2 read set 1.
  static const int32_t kTexCoords[4] = {0, 1, 1, 0};
  for (int stage = 0; stage < 4; ++stage) {
    CacheSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    CacheSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    CacheStageState(stage, D3DTSS_TEXCOORDINDEX, kTexCoords[stage]);
    if (g_device.cache.tempRegister) CacheStageState(stage, D3DTSS_RESULTARG, D3DTA_CURRENT);
  }
  // Shade mode and lighting return to the engine's copies, while culling and dithering go to fixed
  // values.
  CacheRenderState(D3DRS_SHADEMODE, g_device.cache.shadeMode);
  CacheRenderState(D3DRS_LIGHTING, g_device.cache.lighting);
  CacheRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  CacheRenderState(D3DRS_DITHERENABLE, FALSE);
  if (g_device.cache.vertexShader) g_deviceCalls.DeviceSetVertexShader(Device(), nullptr);
  if (g_device.cache.pixelShader) {
    g_deviceCalls.DeviceSetPixelShader(Device(), nullptr);
    g_device.cache.changed = 1;
  }
  g_device.cache.vertexShader = nullptr;
  g_device.cache.pixelShader = nullptr;
  g_device.cache.pixelShaderByBlend = 0;
  // Forgotten so that the next CacheFvf sends its format again even if it is the one used before.
  g_device.cache.fvf = 0;
  TellStateChange(kStateBasic);
  return 0;
}

void ReapplyAllDeviceStates()
{
  if (!Device()) return;
  // Must come first: the calls below hand the cache its own values, and without this flag the
  // setters would find them equal and send nothing.
  g_device.cache.reapply = 1;
  g_device.cache.changed = 1;
  const D3DVIEWPORT9& v = g_device.cache.viewport;
  SetDeviceViewport((int32_t)v.X, (int32_t)v.Y, (int32_t)v.Width, (int32_t)v.Height, v.MinZ, v.MaxZ);
  SetDeviceScissorRect(&g_device.cache.scissor);
  ResendRenderStates();
  ResendStageStates();
  // Comes after the copies are resent, so its fixed values, such as no culling, are the ones left
  // on the device.
  ResetBasicDeviceStates();
  TellStateChange(kStateResendAll);
  TellStateChange(kStateReapplyBlend);
  D3DMATERIAL9 material = g_device.cache.material;
  SetDeviceMaterial(&material);
  // Cleared only when everything has gone out. If either flag stayed set, the setters that ask
  // Unchanged would flush and send on each call.
  g_device.cache.reapply = 0;
  g_device.cache.resendPending = 0;
}

int SetUpDeviceStates()
{
  IDirect3DSurface9* backBuffer = g_device.d3d.backBuffer;
  // Saved across the wipe below, which clears the whole cache; nothing in this function would set
  // these two again.
  int32_t reverseSubtract = g_device.cache.reverseSubtract, tempRegister = g_device.cache.tempRegister;
  FillBytes(&g_device.cache, 0, sizeof g_device.cache);  // a new device: nothing has been sent to it
  g_device.cache.reverseSubtract = reverseSubtract;
  g_device.cache.tempRegister = tempRegister;
  // Needed before the first state, since the setters below flush the batch.
  PrepareVertexBatch();
  for (int stage = 0; stage < 8; ++stage) {
    CacheSamplerState(stage, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    CacheSamplerState(stage, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    CacheSamplerState(stage, D3DSAMP_ADDRESSW, D3DTADDRESS_CLAMP);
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
  // Reads the device's own material into the copy, so the first SetDeviceMaterial is compared with
  // what the device really holds.
  g_deviceCalls.DeviceGetMaterial(Device(), &g_device.cache.material);
  DefaultStageProgramme();
  g_device.cache.changed = g_device.cache.blendChanged = 1;
  // Written directly, without setters, and before ReapplyAllDeviceStates, which sends shade mode,
  // lighting and viewport from these copies: a lighting copy left at 0 would switch off the
  // lighting turned on above. Fields not named here keep the 0 of the wipe.
  g_device.cache.zEnable = 1;
  g_device.cache.zFunc = D3DCMP_LESSEQUAL;
  g_device.cache.fillMode = D3DFILL_SOLID;
  g_device.cache.shadeMode = D3DSHADE_FLAT;
  g_device.cache.lighting = g_device.cache.specular = 1;
  g_device.cache.alphaTestMode = -1;
  g_device.cache.border = -1;
  g_device.cache.fogEnd = 1.0f;
  g_device.cache.filterKind = 3;
  g_device.cache.maxAnisotropy = 1;
  g_device.cache.packedDrawColor = 0xFFFFFFFF;
  g_device.cache.viewport = {0, 0, (DWORD)g_device.screen.width, (DWORD)g_device.screen.height, 0.0f, 1.0f};
  // Recorded without a call, as a Direct3D 9 device starts with its back buffer as target 0.
  g_device.cache.renderTargets[0] = backBuffer;
  ReapplyAllDeviceStates();
  // Stays last, because the viewport and scissor setters in the reapply end an open scene.
  BeginSceneOnce();
  return 0;
}

void ReleaseWhiteTexture()
{
  if (!g_device.cache.whiteTexture) return;
  g_deviceCalls.ReleaseComObject(g_device.cache.whiteTexture);
  // Set to null so that a second call returns early and does not release it twice.
  g_device.cache.whiteTexture = nullptr;
}

// Holds one listener: a new one replaces the last, and null turns the announcements off.
int SetDeviceStateListener(void (*listener)(const DeviceStateChange& change))
{
  g_device.stateListener = listener;
  return 0;
}

// Runs the listener at once, inside the setter. The change it receives is a temporary that ends
// with the call, so anything to be kept must be copied.
void TellStateChange(DeviceStateKind kind, int32_t index, int32_t on, const Mat4* matrix)
{
  if (g_device.stateListener) g_device.stateListener({kind, index, on, matrix});
}
