// The vertex batch: pre-transformed 2D vertices of like draws collected in static buffers and
// sent with one DrawPrimitiveUP when a state, the format or the primitive type changes, when
// the buffer would fill, or when the frame is presented. Nothing here allocates.
#include "graphics/device/device_local.h"

const DWORD kBatchFvf[kBatchFormatCount] = {D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1,
                                            D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2};
const int32_t kBatchStride[kBatchFormatCount] = {20, 28, 40};
const int32_t kBatchMaxCount[kBatchFormatCount] = {3225, 2340, 1638};


namespace {

// Each buffer holds the format's maximum count; 64,512, 65,520 and 65,520 bytes are used.
alignas(16) uint8_t g_untextured[3225 * 20];
alignas(16) uint8_t g_textured[65536];
alignas(16) uint8_t g_blendTextured[65536];
uint8_t* const kBuffers[kBatchFormatCount] = {g_untextured, g_textured, g_blendTextured};

void Restart(D3DPRIMITIVETYPE type)
{
  g_device.batch.count = 0;
  g_device.batch.write = kBuffers[g_device.batch.format];
  g_device.batch.is3D = 0;
  g_device.batch.type = type;
}

int RunFlushOnMainThread(MainThreadRequest*) { return FlushVertexBatch(0); }

}  // namespace

int32_t PrimitiveCount(D3DPRIMITIVETYPE type, int32_t n)
{
  switch (type) {
    case D3DPT_POINTLIST: return n;
    case D3DPT_LINELIST: return n / 2;
    case D3DPT_LINESTRIP: return n - 1;
    case D3DPT_TRIANGLELIST: return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN: return n - 2;
    default: return 0;
  }
}

uint8_t* BatchBufferStart(int32_t format) { return kBuffers[format]; }

// Every slot gets z 0 and rhw 1 (and format 2 a white specular colour) once, so draws write
// only positions, colours and texture coordinates.
void PrepareVertexBatch()
{
  for (int32_t format = 0; format < kBatchFormatCount; ++format) {
    for (int32_t i = 0; i < kBatchMaxCount[format]; ++i) {
      uint8_t* vertex = kBuffers[format] + i * kBatchStride[format];
      const float depth[2] = {0.0f, 1.0f};
      CopyBytes(vertex + 8, depth, sizeof depth);
      if (format == 2) FillInts(vertex + 20, (int32_t)0xFFFFFFFF, 1);
    }
  }
  g_device.batch.format = 1;
  Restart(D3DPT_POINTLIST);
}

int FlushVertexBatch(int32_t fromWorker)
{
  if (fromWorker) {
    MainThreadRequest request = {};
    request.function = RunFlushOnMainThread;
    return CallOnMainThread(&request);
  }
  if (!g_device.d3d.device) return -1;
  if (g_device.batch.count > 0 && !IsEndRequested()) {
    int32_t count = g_device.batch.count;
    g_device.batch.count = 0;  // the state changes below must not flush these vertices again
    BeginSceneOnce();
    if (!g_device.cache.drawSkip) {
      CacheFvf(kBatchFvf[g_device.batch.format]);
      g_deviceCalls.DeviceDrawPrimitiveUP(g_device.d3d.device, g_device.batch.type, PrimitiveCount(g_device.batch.type, count),
                                          kBuffers[g_device.batch.format], kBatchStride[g_device.batch.format]);
    }
  }
  g_device.batch.count = 0;
  g_device.batch.write = kBuffers[g_device.batch.format];
  return 0;
}

uint8_t* ReserveBatchVertices(int32_t count, D3DPRIMITIVETYPE type)
{
  if (g_device.batch.is3D || g_device.batch.type != type || g_device.batch.count + count >= kBatchMaxCount[g_device.batch.format]) {
    if (g_device.batch.count > 0) FlushVertexBatch();
    Restart(type);
  }
  uint8_t* at = g_device.batch.write;
  g_device.batch.count += count;
  g_device.batch.write += count * kBatchStride[g_device.batch.format];
  return at;
}

void SelectBatchFormat(int32_t format)
{
  if (format == g_device.batch.format) return;
  if (g_device.batch.count > 0) FlushVertexBatch();
  g_device.batch.format = format;
  g_device.batch.count = 0;
  g_device.batch.write = kBuffers[format];
}

void DropVertexBatch()
{
  g_device.batch.count = 0;
  g_device.batch.write = kBuffers[g_device.batch.format];
}
