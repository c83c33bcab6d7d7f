// The shader path: each pass of a type draws one quad with its pixel shader into a render
// target, the destination itself or a cached power-of-two work graphic, and the last pass's
// output is copied into the destination when it did not land there. No pass renders into the
// graphic it samples: the device leaves that undefined.
#include "filter/filter_local.h"
#include "graphics/graphics_services.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

bool IsNone(int32_t handle) { return handle <= 0; }

int32_t SideIndex(int32_t side)
{
  int32_t k = 0;
  while ((1 << k) < side && k < 15) k++;
  return k;
}

// A work graphic of side x side in the slot, made on first need.
int32_t WorkGraphic(int32_t side, int32_t slot)
{
  int32_t& entry = g_filter.work.entries[SideIndex(side)][slot];
  if (!IsNone(entry)) return entry;
  entry = MakeDrawableGraphic(side, side, 1);
  if (entry == -1) {
    WriteLogLine("作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", side, side);
    return -1;
  }
  AttachHandleDeletedFlag(entry, &entry);
  return entry;
}

int32_t* FileShaderEntry(const char* file)
{
  for (auto& e : g_filter.shaders.files) {
    if (strcmp(e.file, file) == 0) return &e.handle;
    if (e.file[0] == 0) {
      snprintf(e.file, sizeof e.file, "%s", file);
      return &e.handle;
    }
  }
  return nullptr;
}

// The pass's shader, loaded on first use; -1 with its log line when it cannot be made.
int32_t PassShader(const ShaderPassDesc& desc)
{
  int32_t* entry = desc.tableIndex >= 0 ? &g_filter.shaders.table[desc.tableIndex] : FileShaderEntry(desc.file);
  if (entry && !IsNone(*entry)) return *entry;
  int32_t handle = -1;
  if (desc.tableIndex >= 0) {
    const void* code = nullptr;
    int32_t size = 0;
    if (GetRgbaMixShaderCode(desc.tableIndex, &code, &size) == 0) handle = CreatePixelShaderFromCode(code, size);
    if (handle == -1) return WriteLog("RGBAMixS フィルター用シェーダーの作成に失敗しました\n");
  } else {
    handle = LoadFilterShader(desc.file, 0);
    if (handle == -1) {
      bool generated = strncmp(desc.file, "RGBAMix_S", 9) == 0;
      return WriteLogLine(generated ? "RGBAMixS フィルター用シェーダーの作成に失敗しました %s"
                                    : "フィルター用シェーダーの作成に失敗しました %s",
                          desc.file);
    }
  }
  if (entry) {
    *entry = handle;
    AttachHandleDeletedFlag(handle, entry);
  }
  return handle;
}

int32_t CopyShader()
{
  ShaderPassDesc copy = {};
  copy.tableIndex = -1;
  snprintf(copy.file, sizeof copy.file, "Copy.pso");
  return PassShader(copy);
}

struct PassState {
  int32_t current;                     // the graphic the pass samples
  int32_t target;
};

// The work graphic a pass writes when it may not write the destination: never the one it samples.
int32_t OtherWorkGraphic(int32_t side, int32_t slot, int32_t current)
{
  int32_t work = WorkGraphic(side, slot);
  return work == current ? WorkGraphic(side, 1 - slot) : work;
}

int SelectFilterPassTarget(const FilterJob* job, const FilterPassPlan& plan, int32_t pass, PassState* state)
{
  int32_t source = job->passSource.graphic, dest = job->passTarget.graphic;
  FilterGraphicInfo from, to, current;
  if (QueryFilterGraphicInfo(source, &from) < 0 || QueryFilterGraphicInfo(dest, &to) < 0 ||
      QueryFilterGraphicInfo(state->current, &current) < 0)
    return -1;
  PassTargetQuery q = {pass, plan.passes, plan.workFlag, source == dest, to.drawable, from.wholeTexture,
                       from.width, from.height, current.textureWidth, current.textureHeight};
  PassTarget t = ChoosePassTarget(q);
  if (t.copyIn) {
    int32_t copy = WorkGraphic(t.copySide, t.copySlot);
    if (copy == -1 || DrawGraphicPiecesInto(source, copy, CopyShader()) < 0) return -1;
    state->current = copy;
  }
  // A work graphic holds the output at the destination position, so it reaches that far too.
  int32_t reach = PowerOfTwoSide(job->destX + job->x2 - job->x1, job->destY + job->y2 - job->y1);
  int32_t side = t.side > reach ? t.side : reach;
  state->target = t.useWork ? OtherWorkGraphic(side, t.slot, state->current) : dest;
  if (state->target == state->current) state->target = OtherWorkGraphic(side, 1, state->current);
  return state->target == -1 ? -1 : 0;
}

void SetRect(float* r, float left, float top, float right, float bottom)
{
  r[0] = left, r[1] = top, r[2] = right, r[3] = bottom;
}

// The gamma curve as a 256 x 1 graphic, made on first use and refilled when the gamma moves.
int32_t LevelLookupGraphic(float gamma)
{
  PixelImage curve;
  bool fresh = IsNone(g_filter.shaders.levelLookup);
  if (!fresh && fabsf(g_filter.shaders.lookupGamma - gamma) <= 0.0001f) return g_filter.shaders.levelLookup;
  if (CreateXrgb32Image(256, 1, &curve) < 0) return fresh ? -1 : g_filter.shaders.levelLookup;
  UpdateLevelTable(gamma);
  for (int32_t i = 0; i < 256; i++) memset(curve.pixels + 4 * i, g_filter.level.values[i], 4);
  if (fresh) {
    g_filter.shaders.levelLookup = CreateGraphicFromImages(&curve, nullptr);
    if (g_filter.shaders.levelLookup != -1) AttachHandleDeletedFlag(g_filter.shaders.levelLookup, &g_filter.shaders.levelLookup);
  } else {
    TransferImageKeepCopy(&curve, nullptr, 0, 0, g_filter.shaders.levelLookup);
  }
  g_filter.shaders.lookupGamma = gamma;
  ReleaseImage(&curve);
  return IsNone(g_filter.shaders.levelLookup) ? -1 : g_filter.shaders.levelLookup;
}

// What stage 1 holds: the blend graphic, the level curve or the gradient; -1 none, -2 failed.
int32_t SecondTexture(const FilterJob* job)
{
  if (job->blendFlag) return job->blendGraphic.graphic;
  if (job->type == FilterGradientMap) return job->args.gradient.graphic;
  if (job->type != FilterLevel) return -1;
  int32_t lookup = LevelLookupGraphic(ComputeLevelTerms(job->args).gamma);
  return lookup == -1 ? -2 : lookup;
}

// Pass 0 reads the source rectangle; a later pass reads the previous output, which lies at
// the destination position.
int BuildQuad(const FilterJob* job, const ShaderPassDesc& desc, int32_t shader, FilterQuad* quad)
{
  int32_t w = job->x2 - job->x1, h = job->y2 - job->y1;
  float sx = (float)(job->passIndex ? job->destX : job->x1), sy = (float)(job->passIndex ? job->destY : job->y1);
  *quad = FilterQuad();
  quad->source = job->passSource.graphic;
  quad->target = job->passTarget.graphic;
  quad->shader = shader;
  quad->blend = SecondTexture(job);
  if (quad->blend == -2) return -1;
  // A reduction maps whole blocks only: the columns and rows past the last block take no part.
  int32_t used = w / desc.divisor * desc.divisor, usedH = h / desc.divisor * desc.divisor;
  SetRect(quad->sourceArea, sx, sy, sx + used, sy + usedH);
  SetRect(quad->destArea, (float)job->destX, (float)job->destY, (float)(job->destX + w / desc.divisor),
          (float)(job->destY + h / desc.divisor));
  int32_t bw = 0, bh = 0;
  if (quad->blend >= 0 && QueryGraphicSize(quad->blend, &bw, &bh) < 0) return -1;
  if (job->blendFlag && job->blendPositionFlag)
    SetRect(quad->blendArea, (float)job->blendX, (float)job->blendY, (float)(job->blendX + w), (float)(job->blendY + h));
  else
    SetRect(quad->blendArea, 0.0f, 0.0f, (float)bw, (float)bh);
  if (desc.exchange) {
    float area[4];
    memcpy(area, quad->sourceArea, sizeof area);
    memcpy(quad->sourceArea, quad->blendArea, sizeof area);
    memcpy(quad->blendArea, area, sizeof area);
    int32_t graphic = quad->source;
    quad->source = quad->blend;
    quad->blend = graphic;
  }
  return 0;
}

// The gradient's row as the shader addresses it: (width / 256, 1 / texture width, the first
// row's centre, 0).
int AddGradientConstants(int32_t gradient, ShaderPassDesc* desc)
{
  FilterGraphicInfo info;
  if (QueryFilterGraphicInfo(gradient, &info) < 0) return -1;
  float* v = desc->constants[desc->constantCount++];
  v[0] = info.width / 256.0f, v[1] = 1.0f / info.textureWidth, v[2] = 0.5f / info.textureHeight, v[3] = 0.0f;
  return 0;
}

// BrightClip without fill leaves clipped pixels unwritten: a pass into a work graphic first
// gets the destination's pixels there, so the copy back keeps them as the integer path does.
int PrepareKeptPixels(const FilterJob* job, int32_t dest)
{
  if (job->blendFlag || job->type != FilterBrightClip || job->args.fillFlag || job->passTarget.graphic == dest)
    return 0;
  FilterQuad quad = {};
  quad.source = dest, quad.blend = -1, quad.target = job->passTarget.graphic, quad.shader = CopyShader();
  int32_t w = job->x2 - job->x1, h = job->y2 - job->y1;
  SetRect(quad.sourceArea, (float)job->destX, (float)job->destY, (float)(job->destX + w), (float)(job->destY + h));
  memcpy(quad.destArea, quad.sourceArea, sizeof quad.destArea);
  return quad.shader == -1 ? -1 : DrawFilterPass(&quad);
}

// How far a blur samples beyond the rectangle (6, 14 or 30 pixels), 0 for every other pass.
// There the integer path repeats the edge pixels, and so must the passes.
int32_t GaussReach(const FilterJob* job)
{
  if (job->blendFlag || job->type != FilterGauss || job->args.gaussP < 1e-7f) return 0;
  return GaussWidthClass(job->args.gaussClass) - 2;
}

// A copy of the rectangle with its edge columns repeated out to the reach, so the horizontal
// pass reads the edge where it samples beyond it; it becomes the pass's source.
int PadSourceColumns(const FilterJob* job, int32_t reach, PassState* state)
{
  FilterGraphicInfo info;
  if (QueryFilterGraphicInfo(state->current, &info) < 0) return -1;
  int32_t pad = -1;
  for (int32_t side = PowerOfTwoSide(info.textureWidth, info.textureHeight); pad == -1 && side <= (1 << 15); side <<= 1)
    for (int32_t slot = 0; slot < 2 && pad == -1; slot++) {
      int32_t work = WorkGraphic(side, slot);
      if (work == -1) return -1;
      if (work != state->current && work != state->target) pad = work;
    }
  FilterQuad quad = {};
  quad.source = state->current, quad.blend = -1, quad.target = pad, quad.shader = CopyShader();
  if (pad == -1 || quad.shader == -1) return -1;
  float x1 = (float)job->x1, y1 = (float)job->y1, x2 = (float)job->x2, y2 = (float)job->y2;
  const float strips[3][4] = {{x1, x1, x2, x2}, {x1 - reach, x1 + 0.5f, x1, x1 + 0.5f}, {x2, x2 - 0.5f, x2 + reach, x2 - 0.5f}};
  for (const float* strip : strips) {
    // Destination columns strip[0]-strip[2] read source columns strip[1]-strip[3].
    SetRect(quad.destArea, strip[0], y1, strip[2], y2);
    SetRect(quad.sourceArea, strip[1], y1, strip[3], y2);
    if (DrawFilterPass(&quad) < 0) return -1;
  }
  state->current = pad;
  return 0;
}

// After the horizontal pass, its first and last output rows repeated out to the reach above and
// below, drawn by the same pass from the edge rows, so the vertical pass reads the edge there.
int DrawEdgeRows(int32_t reach, const FilterQuad& pass)
{
  FilterQuad quad = pass;
  float top = pass.sourceArea[1] + 0.5f, bottom = pass.sourceArea[3] - 0.5f;
  SetRect(quad.destArea, pass.destArea[0], pass.destArea[1] - reach, pass.destArea[2], pass.destArea[1]);
  SetRect(quad.sourceArea, pass.sourceArea[0], top, pass.sourceArea[2], top);
  if (DrawFilterPass(&quad) < 0) return -1;
  SetRect(quad.destArea, pass.destArea[0], pass.destArea[3], pass.destArea[2], pass.destArea[3] + reach);
  SetRect(quad.sourceArea, pass.sourceArea[0], bottom, pass.sourceArea[2], bottom);
  return DrawFilterPass(&quad);
}

// One pass of the job's type: its shader, sampling and constants, then the quad.
int RunDevicePass(const FilterJob* job)
{
  FilterGraphicInfo info;
  ShaderPassDesc desc;
  if (QueryFilterGraphicInfo(job->passSource.graphic, &info) < 0 ||
      DescribeShaderPass(job, info.textureWidth, info.textureHeight, &desc) < 0)
    return -1;
  int32_t shader = desc.file[0] || desc.tableIndex >= 0 ? PassShader(desc) : CopyShader();
  FilterQuad quad;
  if (shader == -1 || BuildQuad(job, desc, shader, &quad) < 0) return -1;
  if (!job->blendFlag && job->type == FilterGradientMap && AddGradientConstants(quad.blend, &desc) < 0) return -1;
  SetSamplingMode(desc.sampling);
  SelectShaderConstantBanks(3);
  if (desc.constantCount) WriteShaderConstants(3, 1, 0, desc.constants, desc.constantCount, 1);
  int result = DrawFilterPass(&quad);
  int32_t reach = GaussReach(job);
  if (result == 0 && reach && job->passIndex == 0) result = DrawEdgeRows(reach, quad);
  if (desc.constantCount) ClearShaderConstants(3, 1, 0, desc.constantCount);
  return result;
}

// The output of the last pass into the destination, when it was drawn elsewhere: on the
// device into a draw-able destination, else through the pixels.
int CopyFilterResult(const FilterJob* job, int32_t divisor, int32_t lastTarget)
{
  int32_t dest = job->passTarget.graphic;
  if (lastTarget == dest) return 0;
  int32_t x = job->destX, y = job->destY;
  int32_t w = (job->x2 - job->x1) / divisor, h = (job->y2 - job->y1) / divisor;
  FilterGraphicInfo to;
  if (QueryFilterGraphicInfo(dest, &to) < 0) return -1;
  if (!to.drawable) {
    PixelImage pixels;
    RECT area = {x, y, x + w, y + h}, whole = {0, 0, w, h};
    if (ReadGraphicToImage(lastTarget, &pixels, &area) < 0) return -1;
    int result = TransferImageRectToGraphic(&pixels, &whole, x, y, dest);
    ReleaseImage(&pixels);
    return result;
  }
  FilterQuad quad = {};
  quad.source = lastTarget, quad.blend = -1, quad.target = dest, quad.shader = CopyShader();
  SetRect(quad.sourceArea, (float)x, (float)y, (float)(x + w), (float)(y + h));
  memcpy(quad.destArea, quad.sourceArea, sizeof quad.destArea);
  if (quad.shader == -1) return -1;
  SetSamplingMode(0);
  return DrawFilterPass(&quad);
}

}  // namespace

int RunDevicePasses(FilterJob* job, const FilterPassPlan& plan)
{
  FilterDrawStateSave save;
  SaveFilterDrawState(&save);
  PassState state = {job->passSource.graphic, job->passTarget.graphic};
  FilterJob pass = *job;
  int result = 0, divisor = !job->blendFlag && job->type == FilterDownScale ? job->args.factor : 1;
  for (int32_t i = 0; i < plan.passes && result == 0; i++) {
    pass.passIndex = i;
    if (SelectFilterPassTarget(job, plan, i, &state) < 0) {
      result = -1;
      break;
    }
    int32_t reach = GaussReach(job);
    if (i == 0 && reach && PadSourceColumns(job, reach, &state) < 0) {
      result = -1;
      break;
    }
    pass.passSource.graphic = state.current;
    pass.passTarget.graphic = state.target;
    result = PrepareKeptPixels(&pass, job->passTarget.graphic);
    if (result == 0) result = RunDevicePass(&pass);
    state.current = state.target;
  }
  // A result that cannot be put in place is a failure of the call.
  if (result == 0 && CopyFilterResult(job, divisor, state.current) < 0) result = -1;
  RestoreFilterDrawState(&save);
  return result;
}
