// What the movie module's files share: the Theora decoder's records, the movie renderer
// filter and the module's one state record.
#pragma once
#include "movie/movie.h"
#include "dshow/dshow.h"
#include <ogg/ogg.h>
#include <theora/theora.h>
#include <atomic>

// ---- Module state ------------------------------------------------------------------------
struct MovieModuleState {
  int32_t setUp;
  int32_t alphaSetting;           // what GetMovieAlphaSetting reports; nothing changes it
  MovieSurfaceCalls surfaceCalls; // all null without a hardware device
  int32_t scalarConversion;       // 1 keeps Theora frames on the scalar reference loop (tests compare the forms)
};
extern MovieModuleState g_movie;

// ---- Theora decoder ------------------------------------------------------------------------
enum TheoraThreadState {
  kTheoraIdle = 0,      // the stock is full
  kTheoraDecoding = 1,
  kTheoraSeeking = 2,
  kTheoraEnded = 3,     // the thread has finished
  kTheoraParked = 4,
};

enum {
  kTheoraFeedBytes = 4096,
  kTheoraIndexStep = 1000,
  kMovieStockFrames = 10,
  kTheoraMaxSide = 16384,  // the largest texture side a device offers
};

struct TheoraPageIndexEntry {
  int32_t offset;      // of the page in the file
  int32_t firstFrame;  // first frame delivered after the page was read
  int32_t hasKeyFrame;
  int32_t frameCount;  // frames delivered
};

struct TheoraPlane {
  uint8_t* data;  // stride x height bytes, top row first
  int32_t width, height, stride;
};

struct TheoraFrameStockEntry {
  std::atomic<int32_t> used;  // set only once the planes are complete
  int32_t frame;
  TheoraPlane y, cb, cr;
};

// The request words and the state word are the only words both threads write; each is
// written by one side and read by the other with release and acquire order.
struct TheoraDecoder {
  std::atomic<int32_t> state;
  std::atomic<int32_t> pauseRequest;
  std::atomic<int32_t> exitRequest;
  std::atomic<int32_t> seekRequest;
  int32_t seekTarget;                 // published by the seek request
  std::atomic<int32_t> endOfData;
  HANDLE thread;
  DWORD threadId;
  StreamFunctionTable streams;
  StreamHandle stream;
  ogg_sync_state sync;
  ogg_page page;
  ogg_stream_state oggStream;
  int32_t oggStreamInUse;             // the stream state was initialised
  ogg_packet packet;
  theora_info info;
  theora_comment comment;
  theora_state theora;
  int32_t theoraInUse;                // theora_decode_init ran
  TheoraPageIndexEntry* pages;
  int32_t pageCount, pageCapacity;
  uint8_t* keyFrames;                 // one byte per frame
  int32_t keyFrameCapacity;
  int64_t frameCount;
  std::atomic<int32_t> currentFrame;  // the frame to show; written by the main thread
  std::atomic<int32_t> decodePosition;
  int32_t headerCount;
  TheoraFrameStockEntry* stock;
  int32_t stockSize;
  PixelImage image;
  int32_t surfaceLost;
  IDirect3DSurface9* surface;
  uint32_t surfaceFormat;
  int32_t imageCurrent;
  int32_t surfaceCurrent;
  std::atomic<int32_t> stockedCount;  // pictures the thread has stocked, wrapping
  int32_t gaveUp;                     // the last wait for the current frame gave up
  int32_t stockedAtGiveUp;            // the thread's count then
};

TheoraDecoder* OpenTheoraDecoder(const StreamFunctionTable* streams, StreamHandle stream, int32_t stockSize,
                                 int32_t worker);
int CloseTheoraDecoder(TheoraDecoder* decoder);
int SeekTheoraFrame(TheoraDecoder* decoder, int32_t frame);
int AdvanceTheoraFrames(TheoraDecoder* decoder, int32_t count);
int FlagTheoraSurfaceLost(TheoraDecoder* decoder);
int CreateTheoraSurface(TheoraDecoder* decoder, int32_t worker);
int ReleaseTheoraSurface(TheoraDecoder* decoder, int32_t worker);

// Shared by the decoder's files.
int FeedTheoraSyncBuffer(TheoraDecoder* decoder, int32_t bytes);
void ResetTheoraReading(TheoraDecoder* decoder, int32_t offset);
DWORD WINAPI TheoraDecodeThread(void* decoder);
void FreeTheoraStock(TheoraDecoder* decoder);
// The planes into the XRGB32 image, as far as both reach.
void ConvertTheoraPlanes(const TheoraPlane& y, const TheoraPlane& cb, const TheoraPlane& cr, PixelImage* image);
void SetMovieScalarConversion(int32_t on);  // 1 turns the conversion's vector form off

// ---- DirectShow playback -------------------------------------------------------------------
enum MovieSubtype {
  kSubtypeRgb24 = 0, kSubtypeRgb32, kSubtypeYv12, kSubtypeNv12, kSubtypeYuy2, kSubtypeUyvy, kSubtypeYvyu, kSubtypeNv11,
};

// A frame the streaming thread rendered, as the main thread reads it. The renderer keeps
// every buffer it ever handed out until it is destroyed, so a media-type change never frees
// a frame the main thread may still be reading.
struct MovieFrameBuffer {
  uint8_t* pixels;
  int32_t width, height, pitch;
  int32_t subtype;
  MovieFrameBuffer* older;
};

class MovieRenderer : public DsFilter {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME start) override;
  int PinCount() override { return 1; }
  DsPin* PinAt(int index) override;

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type);
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
  HRESULT DoRenderSample(IMediaSample* sample);
  HRESULT Receive(IMediaSample* sample);  // waits for the sample's time, then renders it
  HRESULT EndOfStream();
  // The newest frame for the main thread: null until one arrived; clears the new-frame flag.
  const MovieFrameBuffer* TakeNewFrame();
  const MovieFrameBuffer* Frame() const { return frame_.load(std::memory_order_acquire); }
  int32_t SubtypeIndex() const { return subtype_; }
  REFERENCE_TIME FrameDuration() const { return frameDuration_; }  // 0 when the stream gave none
  IMediaSeeking* UpstreamSeeking();  // counted reference, null when none

 private:
  friend MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result);
  MovieRenderer();
  ~MovieRenderer() override;
  class InputPin;
  class Seeking;
  HRESULT WaitForSampleTime(IMediaSample* sample);
  InputPin* pin_;
  Seeking* seeking_;
  PixelImage* conversion_;   // XRGB32 image for YUV subtypes
  int32_t subtype_;
  int32_t bottomUp_;
  int32_t width_, height_, pitch_;
  REFERENCE_TIME frameDuration_;
  std::atomic<MovieFrameBuffer*> frame_;
  std::atomic<int32_t> newFrame_;
  REFERENCE_TIME runStart_;
  HANDLE stateChanged_;      // wakes a sample waiting for its time
};

MovieRenderer* CreateMovieRenderer(IUnknown* outer, HRESULT* result);
int OpenMovieWithDirectShow(MovieHandleRecord* movie, const char* path, int32_t* width, int32_t* height,
                            int32_t unused1, int32_t unused2);
int UpdateDirectShowFrame(MovieHandleRecord* movie);
int SeekDirectShowFrame(MovieHandleRecord* movie, int32_t frame);
// Stops and releases the movie's graph on a graph thread with the graph time limit: a stop that
// does not end in time is left to its thread, which releases the graph should it ever return.
void ReleaseMovieGraphBounded(MovieHandleRecord* movie);
void DropTemporaryCopy(MovieHandleRecord* movie);          // deleted, and out of the journal if it could be

// Temporary copies of movies are noted in a journal, so a start-up after a crash removes them.
int NoteMovieCopy(const wchar_t* path);
int ForgetMovieCopy(const wchar_t* path);
int RemoveOrphanedMovieCopies();
