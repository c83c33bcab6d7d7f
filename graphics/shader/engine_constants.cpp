// The engine's own shader constants (bank 0): what the state setters send to the device's fixed
// pipeline, mirrored into the registers the built-in model shaders read, so a shader draw sees
// the same transforms, material, lights and fog as a fixed-function one.
#include "graphics/draw/draw_local.h"
#include "graphics/shader/shader_local.h"
#include <cmath>

namespace {

// Light i occupies seven registers from kVsLights + 7i (and, for pixel shaders, from
// kPsLights + 7i): position and direction in view space, diffuse, specular, ambient times the
// material's ambient, (range, falloff, cos(theta / 2), cos(phi / 2)), (attenuation 0, 1, 2, 0).
// Its three pixel colour registers from kPsLightColors + 3i: diffuse, specular, ambient product.
enum { kLightPosition, kLightDirection, kLightDiffuse, kLightSpecular, kLightAmbient, kLightCone, kLightFalloff };
enum { kShaderLights = 4 };

int WriteFloats(int32_t kind, int32_t first, const float* values, int32_t count)
{
  return WriteShaderConstants(kind, 0, first, values, count, 1);
}

void ColorTimes(const D3DCOLORVALUE& a, const D3DCOLORVALUE& b, float out[4])
{
  out[0] = a.r * b.r, out[1] = a.g * b.g, out[2] = a.b * b.b, out[3] = a.a * b.a;
}

void CopyColor(const D3DCOLORVALUE& c, float out[4]) { out[0] = c.r, out[1] = c.g, out[2] = c.b, out[3] = c.a; }

void Vector4(Vec3 v, float w, float out[4]) { out[0] = v.x, out[1] = v.y, out[2] = v.z, out[3] = w; }

Vec3 LightVector(const D3DVECTOR& v) { return {v.x, v.y, v.z}; }

// Position (w 1) through the camera's view, direction (w 0) through the given view matrix.
void LightPlacement(const D3DLIGHT9& light, const Mat4& directionView, float out[2][4])
{
  Vector4(TransformPoint(LightVector(light.Position), g_draw.camera.view), 1.0f, out[kLightPosition]);
  Vector4(TransformDirection(LightVector(light.Direction), directionView), 0.0f, out[kLightDirection]);
}

void WriteLightPlacement(int32_t index, const Mat4& directionView)
{
  float placement[2][4];
  LightPlacement(g_device.cache.lights[index], directionView, placement);
  WriteFloats(kVertexFloat, kVsLights + kLightRegisters * index, placement[0], 2);
  WriteFloats(kPixelFloat, kPsLights + kLightRegisters * index, placement[0], 2);
}

}  // namespace

// A matrix goes to four registers as its columns, the layout the shaders' dp4 rows read.
void WriteMatrixConstants(int32_t first, const Mat4* matrix)
{
  Mat4 transposed;
  TransposeMatrix(&transposed, matrix);
  WriteFloats(kVertexFloat, first, &transposed.m[0][0], 4);
}

void WriteViewConstants(const Mat4* view)
{
  WriteMatrixConstants(kVsView, view);
  for (int32_t index = 0; index < kShaderLights; ++index) WriteLightPlacement(index, *view);
}

void WriteMaterialConstants()
{
  const D3DMATERIAL9& m = g_device.cache.material;
  float values[3][4] = {{}, {}, {m.Power, 0, 0, 0}};
  CopyColor(m.Diffuse, values[0]);
  CopyColor(m.Specular, values[1]);
  WriteFloats(kVertexFloat, kVsMaterial, values[0], 3);
  WriteFloats(kPixelFloat, kPsMaterial, values[0], 3);
}

void WriteLightConstants(int32_t index)
{
  if (index < 0 || index >= kShaderLights) return;
  const D3DLIGHT9& light = g_device.cache.lights[index];
  float block[kLightRegisters][4] = {};
  LightPlacement(light, g_draw.camera.view, block);
  CopyColor(light.Diffuse, block[kLightDiffuse]);
  CopyColor(light.Specular, block[kLightSpecular]);
  ColorTimes(light.Ambient, g_device.cache.material.Ambient, block[kLightAmbient]);
  const float cone[4] = {light.Range, light.Falloff, cosf(light.Theta * 0.5f), cosf(light.Phi * 0.5f)};
  const float falloff[4] = {light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.0f};
  CopyBytes(block[kLightCone], cone, sizeof cone);
  CopyBytes(block[kLightFalloff], falloff, sizeof falloff);
  WriteFloats(kVertexFloat, kVsLights + kLightRegisters * index, block[0], kLightRegisters);
  WriteFloats(kPixelFloat, kPsLights + kLightRegisters * index, block[0], kLightRegisters);
  WriteFloats(kPixelFloat, kPsLightColors + 3 * index, block[kLightDiffuse], 3);
  const BOOL kinds[2] = {light.Type == D3DLIGHT_POINT || light.Type == D3DLIGHT_SPOT, light.Type == D3DLIGHT_SPOT};
  WriteShaderConstants(kVertexBool, 0, kVbLights + 3 * index + 1, kinds, 2, 1);
}

void WriteLightEnableConstant(int32_t index, int32_t on)
{
  if (!g_shaders.available || index < 0 || index >= kShaderLights) return;
  const BOOL value = on ? TRUE : FALSE;
  WriteShaderConstants(kVertexBool, 0, kVbLights + 3 * index, &value, 1, 1);
}

int UpdateLightingConstants()
{
  int result = 0;
  const D3DMATERIAL9& m = g_device.cache.material;
  for (int32_t index = 0; index <= g_device.cache.highestLight && index < kShaderLights; ++index) {
    if (!g_device.cache.lightEnabled[index]) continue;
    float product[4];
    ColorTimes(g_device.cache.lights[index].Ambient, m.Ambient, product);
    WriteFloats(kVertexFloat, kVsLights + kLightRegisters * index + kLightAmbient, product, 1);
    WriteFloats(kPixelFloat, kPsLightColors + 3 * index + 2, product, 1);
    result = WriteFloats(kPixelFloat, kPsLights + kLightRegisters * index + kLightAmbient, product, 1);
  }
  const float* a = g_device.cache.ambient;
  const float scene[4] = {a[0] * m.Ambient.r + m.Emissive.r, a[1] * m.Ambient.g + m.Emissive.g,
                          a[2] * m.Ambient.b + m.Emissive.b, a[3] * m.Ambient.a + m.Emissive.a};
  WriteFloats(kVertexFloat, kVsAmbient, scene, 1);
  result = WriteFloats(kPixelFloat, kPsAmbient, scene, 1);
  return result;
}

void WriteFogConstants()
{
  float span = g_device.cache.fogEnd - g_device.cache.fogStart;
  const float fog[4] = {g_device.cache.fogEnd / span, -1.0f / span, g_device.cache.fogDensity, 2.7182817f};
  WriteFloats(kVertexFloat, kVsFog, fog, 1);
}

void WriteFogColorConstant()
{
  const uint32_t c = g_device.cache.fogColor;
  const float color[4] = {(float)(c >> 16 & 0xFF) / 255.0f, (float)(c >> 8 & 0xFF) / 255.0f,
                          (float)(c & 0xFF) / 255.0f, 1.0f};
  WriteFloats(kPixelFloat, kPsFogColor, color, 1);
}

void WriteFogModeConstants()
{
  if (!g_shaders.available) return;
  const int32_t mode = g_device.cache.fogMode;
  const BOOL flags[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
  WriteShaderConstants(kVertexBool, 0, kVbFogMode, flags, 4, 1);
}

// The model shaders would be chosen by these keys: the vertex key holds the lighting switch, the
// types of lights 0-2 (two bits each) and the fog mode; the pixel key the same without the fog.
void UpdateLightFogShaderKey()
{
  if (!g_shaders.available) return;
  uint32_t lights = g_device.cache.lighting ? 1u : 0u;
  for (int32_t index = 0; index < 3; ++index) lights = lights << 2 | ((uint32_t)g_device.cache.lights[index].Type & 3u);
  g_device.cache.lightFogShaderKeys[0] = lights << 2 | ((uint32_t)g_device.cache.fogMode & 3u);
  g_device.cache.lightFogShaderKeys[1] = lights;
}

namespace {

// The state cache's changes, mirrored into the engine's shader constants and blend programme.
void MirrorDeviceState(const DeviceStateChange& change)
{
  switch (change.kind) {
    case kStateLightFogKey: UpdateLightFogShaderKey(); break;
    case kStateFogMode: WriteFogModeConstants(); break;
    case kStateFogColor: WriteFogColorConstant(); break;
    case kStateFogRange: WriteFogConstants(); break;
    case kStateLighting: UpdateLightingConstants(); break;
    case kStateMaterial: WriteMaterialConstants(); break;
    case kStateLight: WriteLightConstants(change.index); break;
    case kStateLightEnable: WriteLightEnableConstant(change.index, change.on); break;
    case kStateWorld: WriteMatrixConstants(kVsWorld, change.matrix); break;
    case kStateView: WriteViewConstants(change.matrix); break;
    case kStateProjection: WriteMatrixConstants(kVsProjection, change.matrix); break;
    case kStateBasic: WriteBasicShaderConstants(); break;
    case kStateResendAll: SendAllShaderConstants(); break;
    case kStateReapplyBlend: ApplyBlendStateToDevice(1, nullptr, 0); break;
  }
}

}  // namespace

int InstallDeviceStateMirror() { return SetDeviceStateListener(MirrorDeviceState); }
