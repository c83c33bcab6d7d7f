// The 4:2:0 conversion's SSE2 form against the scalar loop it stands for: every luma and
// chroma byte triple, and frames whose widths, heights and strides leave the vector form a
// tail, an odd column or row to skip, or an image smaller or larger than the planes.
#include "tests/movie/movie_fixture.h"
#include <random>

namespace {

struct Planes {
  std::vector<uint8_t> y, cb, cr;
  TheoraPlane yPlane, cbPlane, crPlane;
  Planes(int32_t width, int32_t height, int32_t strideExtra)
      : y((size_t)(width + strideExtra) * height), cb((size_t)(width / 2 + strideExtra) * (height / 2)), cr(cb.size())
  {
    yPlane = TheoraPlane{y.data(), width, height, width + strideExtra};
    cbPlane = TheoraPlane{cb.data(), width / 2, height / 2, width / 2 + strideExtra};
    crPlane = TheoraPlane{cr.data(), width / 2, height / 2, width / 2 + strideExtra};
  }
};

// An image of the given size filled with a pattern, so pixels left unwritten are compared too.
struct Image {
  PixelImage image = {};
  Image(int32_t width, int32_t height)
  {
    CreateXrgb32Image(width, height, &image);
    memset(image.pixels, 0xA5, (size_t)image.pitch * height);
  }
  ~Image() { ReleaseImage(&image); }
  bool operator==(const Image& other) const { return memcmp(image.pixels, other.image.pixels, (size_t)image.pitch * image.height) == 0; }
};

// The planes through the scalar loop into one image and through the vector form into another.
void ConvertBothWays(const Planes& p, Image* scalar, Image* vector)
{
  SetMovieScalarConversion(1);
  ConvertTheoraPlanes(p.yPlane, p.cbPlane, p.crPlane, &scalar->image);
  SetMovieScalarConversion(0);
  ConvertTheoraPlanes(p.yPlane, p.cbPlane, p.crPlane, &vector->image);
}

}  // namespace

// For each Cb a frame of 256 row pairs, Cr the row pair's number, whose 64 blocks a row pair
// hold the 256 luma values, each block's four pixels different ones.
TEST(TheoraConversion, VectorFormGivesTheScalarBytesForEveryTriple)
{
  BuildYuvTables();
  Planes p(128, 512, 0);
  for (int32_t row = 0; row < 512; row++)
    for (int32_t x = 0; x < 128; x++) p.y[(size_t)row * 128 + x] = (uint8_t)(4 * (x / 2) + 2 * (row & 1) + (x & 1));
  for (int32_t row = 0; row < 256; row++) memset(&p.cr[(size_t)row * 64], row, 64);
  for (int u = 0; u < 256; u++) {
    memset(p.cb.data(), u, p.cb.size());
    Image scalar(128, 512), vector(128, 512);
    ConvertBothWays(p, &scalar, &vector);
    for (int32_t row = 0; row < 512; row++) {
      const uint8_t* s = scalar.image.pixels + (intptr_t)row * scalar.image.pitch;
      const uint8_t* v = vector.image.pixels + (intptr_t)row * vector.image.pitch;
      for (int32_t x = 0; x < 128; x++)
        ASSERT_EQ(memcmp(s + 4 * x, v + 4 * x, 4), 0)
            << "Y " << (int)p.y[(size_t)row * 128 + x] << " Cb " << u << " Cr " << row / 2;
    }
  }
}

TEST(TheoraConversion, VectorFormGivesTheScalarBytesForEveryFrameShape)
{
  struct Case {
    int32_t width, height, strideExtra, imageWidth, imageHeight;
  };
  const Case cases[] = {
      {640, 480, 32, 640, 480},  // a coded frame, plane borders in the stride
      {2, 2, 0, 2, 2},           // one block, no whole group of eight
      {6, 2, 3, 6, 2},           // less than a group, odd stride
      {8, 2, 0, 8, 2},           // exactly one group
      {26, 6, 5, 26, 6},         // three groups and a tail of one block
      {30, 10, 1, 29, 9},        // image one column and one row short: an odd width and height
      {32, 8, 0, 17, 8},         // image cuts a group
      {24, 6, 7, 40, 11},        // image larger than the planes
  };
  BuildYuvTables();
  std::mt19937 random(42);
  for (const Case& c : cases) {
    Planes p(c.width, c.height, c.strideExtra);
    for (auto* plane : {&p.y, &p.cb, &p.cr})
      for (uint8_t& b : *plane) b = (uint8_t)random();
    Image scalar(c.imageWidth, c.imageHeight), vector(c.imageWidth, c.imageHeight);
    ConvertBothWays(p, &scalar, &vector);
    EXPECT_TRUE(scalar == vector) << c.width << " x " << c.height << " stride + " << c.strideExtra << " into "
                                  << c.imageWidth << " x " << c.imageHeight;
  }
}
