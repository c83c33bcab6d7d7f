// Lights and fog: a small handle table of its own for up to 4096 directional lights, the
// lighting switch and material, the assignment of enabled lights to consecutive device light
// indices before a lit draw, and the fog settings.
#include "graphics/draw/draw_local.h"

// Each light lives in a heap record reached through a slot array, and its handle is checked
// against that record before use. Creating or deleting a light only raises change flags;
// RefreshDeviceLights later walks the slots, packs the enabled lights into device indices from 0
// and sends those that moved or changed. It therefore has to run before a lit draw, and
// LightDeviceIndex reports the index it last assigned. The fog setters instead go straight to the
// device while it is drawing, and skip values already in force.
struct LightHandleRecord {
  int32_t handle;
  D3DLIGHT9 light;
  int32_t deviceIndex;  // -1 none
  int32_t enabled;
  int32_t changed;
};

namespace {

enum { kMaxLights = 4096, kLightTypeBits = kHandleTypeLight << 26, kCheckLimit = 1023 };

LightingState& Lighting() { return g_draw.lighting; }

LightHandleRecord* FindLight(int32_t handle)
{
  if (handle < 0 || (handle & kHandleTypeBits) != kLightTypeBits) return nullptr;
  int32_t slot = handle & kHandleSlotBits;
  if (slot >= kMaxLights) return nullptr;
  LightHandleRecord* record = Lighting().lights[slot];
  // The whole handle must match, so a stale handle fails once its slot is reused: 0x2C030005 finds
  // nothing when slot 5 now holds 0x2C070005.
  return record && record->handle == handle ? record : nullptr;
}

int32_t FreeSlot()
{
  LightingState& l = Lighting();
  // Fresh slots are taken first; gaps left by deleted lights are searched only after the mark has
  // reached 4096.
  if (l.highWater < kMaxLights) return l.highWater;
  for (int32_t slot = 0; slot < kMaxLights; ++slot)
    if (!l.lights[slot]) return slot;
  return -1;
}

void MarkLightsChanged()
{
  Lighting().lightsChanged = 1;
  g_device.cache.changed = 1;
}

bool IsDeviceDrawing() { return g_device.screen.deviceInUse != 0; }

}  // namespace

int NewLightRecord()
{
  LightingState& l = Lighting();
  int32_t slot = FreeSlot();
  if (slot < 0) return -1;
  auto* record = (LightHandleRecord*)MEM_ALLOC_ZEROED(sizeof(LightHandleRecord));
  if (!record) FatalExit("ライト用のメモリの確保に失敗しました");
  D3DLIGHT9& light = record->light;
  light.Diffuse = {1, 1, 1, 1};
  light.Specular = {1, 1, 1, 1};
  light.Ambient = {0.33f, 0.33f, 0.33f, 0.33f};
  // Direct3D ignores range, falloff, attenuation and cone angles for directional lights, the one
  // type set here.
  light.Range = 2000.0f;
  light.Falloff = 1.0f;
  light.Attenuation0 = 0.1f;
  light.Theta = light.Phi = 2.0f;
  record->deviceIndex = -1;
  // The slot sits in the low 16 bits, the check value starts at bit 16 and the type bits lie
  // above: slot 5 with check 3 gives 0x2C030005. Wrapping at 1023 keeps the check below bit 26,
  // out of the type bits.
  record->handle = slot | (l.nextCheck | 0x2C00) << 16;
  if (++l.nextCheck == kCheckLimit) l.nextCheck = 0;
  l.lights[slot] = record;
  ++l.liveCount;
  if (slot == l.highWater) ++l.highWater;
  record->enabled = record->changed = 1;
  MarkLightsChanged();
  return record->handle;
}

int CreateDirectionalLight(Vec3 direction)
{
  int32_t handle = NewLightRecord();
  if (handle < 0) return -1;
  LightHandleRecord* record = FindLight(handle);
  record->light.Type = D3DLIGHT_DIRECTIONAL;
  Vec3 unit;
  NormalizeVector(&unit, &direction);
  record->light.Direction = {unit.x, unit.y, unit.z};
  return handle;
}

int DeleteLight(int32_t handle)
{
  LightHandleRecord* record = FindLight(handle);
  if (!record) return -1;
  LightingState& l = Lighting();
  // Once the last light goes no slot is in use, so the mark can restart at 0, which also shortens
  // the refresh walk.
  if (--l.liveCount == 0) l.highWater = 0;
  l.lights[handle & kHandleSlotBits] = nullptr;
  MemFree(record);
  MarkLightsChanged();
  return 0;
}

int DeleteAllLights()
{
  LightingState& l = Lighting();
  for (int32_t slot = 0; slot < kMaxLights; ++slot)
    if (l.lights[slot] && l.lights[slot]->handle != l.defaultLight) DeleteLight(l.lights[slot]->handle);
  return 0;
}

void DeleteDefaultLight()
{
  DeleteLight(Lighting().defaultLight);
  Lighting().defaultLight = -1;
}

int EnableLighting(int32_t flag)
{
  Lighting().lightingOff = flag ? 0 : 1;
  SetDeviceLighting(flag);
  MarkLightsChanged();
  return 0;
}

int ApplyLightToDevice(int32_t index, int32_t enable, const D3DLIGHT9* light)
{
  if (!g_device.d3d.device) return 0;
  if (enable == 1) SetDeviceLight(light, index);
  EnableDeviceLight(index, enable);
  return 0;
}

int RefreshDeviceLights()
{
  LightingState& l = Lighting();
  SetDeviceLighting(l.lightingOff == 0);
  if (!l.lightsChanged && !l.resendAll) return 0;
  int32_t previousHighest = l.highestDeviceIndex;
  l.nextDeviceIndex = 0;
  l.highestDeviceIndex = -1;
  for (int32_t slot = 0; slot < l.highWater; ++slot) {
    LightHandleRecord* record = l.lights[slot];
    if (!record || !record->enabled) continue;
    int32_t index = l.nextDeviceIndex++;
    if (index != record->deviceIndex || record->changed || l.resendAll) {
      record->deviceIndex = index;
      record->changed = 0;
      ApplyLightToDevice(index, 1, &record->light);
    }
    l.highestDeviceIndex = index;
  }
  // Indices used last time but not now must be switched off: going from three lights to two leaves
  // a highest index of 1, so index 2 is disabled.
  for (int32_t index = l.highestDeviceIndex + 1; index <= previousHighest; ++index)
    ApplyLightToDevice(index, 0, nullptr);
  l.lightsChanged = l.resendAll = 0;
  g_device.cache.changed = 1;
  return 0;
}

int32_t LightDeviceIndex(int32_t handle)
{
  LightHandleRecord* record = FindLight(handle);
  return record ? record->deviceIndex : -1;
}

int SetFogKind(int32_t kind)
{
  // The stored kind alone does not decide while the device is drawing: its cached mode may differ,
  // and then the kind must be sent again.
  if (kind == g_draw.fogKind && (!IsDeviceDrawing() || kind == g_device.cache.fogMode)) return 0;
  FlushVertexBatch();
  g_draw.fogKind = kind;
  if (IsDeviceDrawing()) SetDeviceFogMode(kind);
  return 0;
}

int SetFogTint(int32_t red, int32_t green, int32_t blue)
{
  // Only the low byte of each component counts, so 256 becomes 0; (255, 128, 0) gives 0xFFFF8000.
  uint32_t color = 0xFF000000u | (uint32_t)(red & 0xFF) << 16 | (uint32_t)(green & 0xFF) << 8 | (uint32_t)(blue & 0xFF);
  if (color == g_draw.fogColor && (!IsDeviceDrawing() || color == g_device.cache.fogColor)) return 0;
  FlushVertexBatch();
  g_draw.fogColor = color;
  if (IsDeviceDrawing()) SetDeviceFogColor(color);
  return 0;
}

int SetFogDistances(float start, float end)
{
  bool same = start == g_draw.fogStart && end == g_draw.fogEnd;
  if (same && (!IsDeviceDrawing() || (start == g_device.cache.fogStart && end == g_device.cache.fogEnd))) return 0;
  FlushVertexBatch();
  g_draw.fogStart = start;
  g_draw.fogEnd = end;
  if (IsDeviceDrawing()) SetDeviceFogRange(start, end);
  return 0;
}
