// Our filter layer on its own: the memory reader's bounds, pins, types and references.
#include "dshow/dshow.h"
#include <gtest/gtest.h>
#include <vector>

// Checks the memory reader and the sample grabber without building a graph, calling their pins
// directly as a neighbouring filter would. Each test runs between a COM start and stop on its own
// thread and gives back every pin, enumerator and interface before the filter, so that the
// filter's last Release can be checked to return 0.
class DsFilterTest : public testing::Test {
 protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(DsFilterTest, MemoryReaderStaysInsideItsBytes)
{
  std::vector<uint8_t> bytes(1000);
  // Values repeat every 256 bytes, so a byte tells its offset modulo 256: offset 999 holds 999 - 3
  // * 256 = 231.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = (uint8_t)i;
  Q_CMemStream stream(bytes.data(), (int64_t)bytes.size());
  Q_CMemReader* reader = Q_CMemReader::Create(&stream, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Audio);
  ASSERT_NE(reader, nullptr);
  IPin* pin = FindPinByDirection(reader, PINDIR_OUTPUT);
  ASSERT_NE(pin, nullptr);
  IAsyncReader* async = nullptr;
  ASSERT_EQ(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&async)), S_OK);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(async->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 1000);
  uint8_t buffer[32] = {};
  EXPECT_EQ(async->SyncRead(10, 4, buffer), S_OK);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(async->SyncRead(990, 20, buffer), S_FALSE);  // only ten bytes are left
  EXPECT_EQ(buffer[9], (uint8_t)999);
  EXPECT_EQ(async->SyncRead(5000, 20, buffer), S_FALSE);
  // A position outside the data, on either side, counts as a short read; only a negative length is
  // an argument error.
  EXPECT_EQ(async->SyncRead(-5, 20, buffer), S_FALSE);
  EXPECT_EQ(async->SyncRead(0, -1, buffer), E_INVALIDARG);

  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* type = nullptr;
  ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
  EXPECT_TRUE(IsEqualGUID(type->majortype, MEDIATYPE_Stream));
  EXPECT_TRUE(IsEqualGUID(type->subtype, MEDIASUBTYPE_MPEG1Audio));
  EXPECT_EQ(pin->QueryAccept(type), S_OK);
  DeleteMediaType(type);
  // The pin offers a single type. Nothing is fetched here, so there is no second type to delete.
  EXPECT_EQ(types->Next(1, &type, nullptr), S_FALSE);
  types->Release();
  async->Release();
  pin->Release();
  EXPECT_EQ(reader->Release(), 0u);
}

TEST_F(DsFilterTest, GrabberAcceptsItsTypeAndPassesItOn)
{
  Q_CSampleGrabber* grabber = Q_CSampleGrabber::Create();
  ASSERT_NE(grabber, nullptr);
  ASSERT_EQ(grabber->SetAcceptedType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
  IPin* in = FindPinByDirection(grabber, PINDIR_INPUT);
  IPin* out = FindPinByDirection(grabber, PINDIR_OUTPUT);
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  AM_MEDIA_TYPE pcm = {}, video = {};
  pcm.majortype = MEDIATYPE_Audio;
  pcm.subtype = MEDIASUBTYPE_PCM;
  video.majortype = MEDIATYPE_Video;
  EXPECT_EQ(in->QueryAccept(&pcm), S_OK);
  // S_FALSE is a success code, so callers must compare with S_OK; SUCCEEDED would take this
  // refusal for a yes.
  EXPECT_EQ(in->QueryAccept(&video), S_FALSE);
  EXPECT_EQ(out->QueryAccept(&pcm), S_FALSE);  // nothing comes in yet
  AM_MEDIA_TYPE connected = {};
  EXPECT_EQ(grabber->GetConnectedType(&connected), VFW_E_NOT_CONNECTED);
  IEnumPins* pins = nullptr;
  ASSERT_EQ(grabber->EnumPins(&pins), S_OK);
  IPin* all[3] = {};
  ULONG fetched = 0;
  // Asking for three of two pins gives S_FALSE with both delivered, each holding a reference to
  // release.
  EXPECT_EQ(pins->Next(3, all, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i) all[i]->Release();
  pins->Release();
  in->Release();
  out->Release();
  EXPECT_EQ(grabber->Release(), 0u);
}
