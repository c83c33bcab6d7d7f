// The shader part of graphics: its one record (shader handles, the built-in shaders made from
// the blocks compiled into the program, and the constant banks every shader constant reaches
// the device through).
#pragma once
#include "graphics/graphics_local.h"

// ---- Constant banks ------------------------------------------------------------------------
enum { kShaderConstantKinds = 6, kShaderConstantBanks = 4, kShaderConstantRegisters = 256, kNoBank = 255 };
enum { kVertexFloat, kVertexInt, kVertexBool, kPixelFloat, kPixelInt, kPixelBool };

struct ShaderConstantBank {
  uint8_t values[kShaderConstantRegisters * 16];
  uint16_t ranges[kShaderConstantRegisters][2];  // sorted {first, end} of the registers in use
  int32_t rangeCount;
  uint8_t set[kShaderConstantRegisters];
};

struct ShaderConstantKind {
  int32_t registers, width;
  ShaderConstantBank banks[kShaderConstantBanks];
  uint8_t owner[kShaderConstantRegisters];  // whose value the device holds, kNoBank for none
  uint8_t device[kShaderConstantRegisters * 16];
};

struct ShaderConstantBanks {
  ShaderConstantKind kinds[kShaderConstantKinds];
  int32_t active[kShaderConstantBanks];
  int32_t mask;
};

void SendAllShaderConstants();  // the whole device copy, after a reset
void WriteBasicShaderConstants();

// ---- The engine's registers in bank 0 ---------------------------------------------------------
enum {
  kVsAmbient = 1, kVsProjection = 2, kVsView = 6, kVsFog = 10, kVsMaterial = 11, kVsLights = 14, kVsWorld = 94,
  kLightRegisters = 7,
  kVbFogMode = 0, kVbLights = 4,  // light i: enabled at 4 + 3i, point or spot and spot after it
  kPsAmbient = 1, kPsMaterial = 2, kPsFogColor = 8, kPsLightColors = 9, kPsLights = 32,
};
// Each writes what the state cache holds now; the device hears it only with programmable shaders.
void WriteMatrixConstants(int32_t first, const Mat4* matrix);  // transposed
void WriteViewConstants(const Mat4* view);                     // and the light positions
void WriteMaterialConstants();
void WriteLightConstants(int32_t index);                       // lights 0-3
void WriteLightEnableConstant(int32_t index, int32_t on);
int UpdateLightingConstants();                                 // the ambient terms
void WriteFogConstants();
void WriteFogColorConstant();
void WriteFogModeConstants();
void UpdateLightFogShaderKey();
int InstallDeviceStateMirror();          // the state cache's changes reach the constants

// ---- The blocks made at build time (graphics/shader/shaders, by shaderpack) ----------------------------
extern const uint8_t kBasicShaderBlock[], kFilterShaderBlock[], kModelShaderBlock[], kRgbaMixShaderBlock[];
extern const uint32_t kBasicShaderBlockSize, kFilterShaderBlockSize, kModelShaderBlockSize, kRgbaMixShaderBlockSize;

// ---- Shader handles and the built-in shaders ------------------------------------------------
enum { kVertexDeclarationCount = 56, kTexturedShaderCount = 64 };

struct ShaderState {
  int32_t available;                            // programmable shaders in use
  ArchiveContext* basic;                        // the expanded blocks
  ArchiveContext* filter;
  ArchiveContext* model;
  uint8_t* images[4];
  const uint8_t* rgbaMixCode[256];
  uint16_t rgbaMixSize[256];
  IDirect3DPixelShader9* untextured[4];
  IDirect3DPixelShader9* textured[kTexturedShaderCount];  // 16 v + 4 K + 2 ignore colour + ignore alpha
  IDirect3DPixelShader9* mask;
  IDirect3DVertexShader9* modelVertex;          // the two model codes the start-up test makes
  IDirect3DPixelShader9* modelPixel;
  IDirect3DVertexDeclaration9* declarations[kVertexDeclarationCount];
  IDirect3DVolumeTexture9* maxBrightness;
  HandleId stageTextures[16];                   // the user shader selection
  HandleId userVertex, userPixel;
  ShaderConstantBanks constants;
};
extern ShaderState g_shaders;

int RegisterShaderHandleType();
int ReleaseShaderHandleObjects();    // before the device goes
int RecreateShaderHandleObjects();   // on the new device
int SetUpDeviceShaders();            // the built-in shaders, declarations and volume texture
int ReleaseDeviceShaders();
int ShadersInUse();                  // available and not suppressed
int BuildShaderArchives();           // 1 built (once per process), 0 failed
int ReleaseShaderArchives();
int CreateBasicShaders();            // decides whether programmable shaders are used
int ReleaseBasicShaders();
int CreateVertexDeclarations();
int ReleaseVertexDeclarations();
int CreateMaxBrightnessVolumeTexture();  // 0 or -1
void UnbindDeviceShaders();
