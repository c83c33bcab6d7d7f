// Model bases and instances built the way a loader would: handles from the handle manager,
// records filled in place, every array the records own made with the engine allocator, so the
// shutdown leak report shows anything a release forgot.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "model/model_local.h"

// One triangle list, in a mesh of its own, in frame 0.
struct ListSpec {
  int kind = kVertexRigid;
  int tangents = 0;
  int coordSets = 1;
  int vertexCount = 3;
  int indexCounts[2] = {3, 0};
  bool processor = false;        // transformed on the processor: instances get a dynamic buffer
};

struct TextureSpec {
  std::string color, alpha;      // file images; empty for none
  int bumpMap = 0;
  float bumpScale = 1;
};

struct BaseSpec {
  std::vector<ListSpec> lists;
  std::vector<TextureSpec> textures;
  int frameCount = 1;
  int rigidBodyCount = 0, jointCount = 0;
};

HandleId MakeModelBase(const BaseSpec& spec);
// An instance of the base with attach slots, frame buffers, block lists and its own textures
// (an empty spec leaves that texture to the base).
HandleId MakeModelInstance(HandleId base, int attachSlots = 2, const std::vector<TextureSpec>& textures = {});
ModelBaseRecord* Base(HandleId base);
ModelInstanceRecord* Instance(HandleId instance);

// What the fixture writes for vertex j of list m, to compare with the buffers.
uint32_t FixtureDiffuse(int list, int vertex);
float FixturePositionX(int list, int vertex);

// An uncompressed 24-bit TGA file; pixel(x, y) gives 0xRRGGBB.
std::string MakeTgaFile(int width, int height, uint32_t (*pixel)(int x, int y));
std::string MakeFlatTga(int width, int height, uint32_t color);
