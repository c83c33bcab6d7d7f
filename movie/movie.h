// Movies: movie handles played by our own Ogg Theora decoder or by a DirectShow graph that
// ends in our own movie renderer. A movie hands each new frame to a per-movie callback;
// graphics registers one that copies the frame into the movie's graphic.
#pragma once
#include "image/image.h"
#include <d3d9.h>
#include <cstdint>

typedef int32_t HandleId;
struct TheoraDecoder;
class MovieRenderer;
struct IGraphBuilder;
struct IMediaControl;
struct IMediaSeeking;
struct IBasicAudio;

enum { kMaxMovieHandles = 100 };

struct MovieHandleRecord;
typedef int (*MovieFrameCallback)(MovieHandleRecord* movie, int32_t userData);

struct MovieHandleRecord {
  HandleHeader header;
  int32_t playType;         // of the last start; bit 2 loops
  int32_t theora;           // 1 through the Theora decoder, 0 through DirectShow
  TheoraDecoder* decoder;
  uint64_t playStartUs;     // when frame 0 would have been shown
  StreamHandle fileStream;  // what the decoder reads
  HandleId audio;           // stream sound of the movie's Vorbis track, -1 when none
  IGraphBuilder* graph;
  IMediaControl* control;
  IMediaSeeking* seeking;
  IBasicAudio* basicAudio;
  MovieRenderer* renderer;  // held by the graph only
  int32_t tempFile;         // 1 while the path names our temporary copy
  wchar_t path[260];
  int64_t stopPosition;     // 100-ns units
  int32_t width, height;
  int32_t alphaSetting;     // each frame carries its alpha image in its right half
  int32_t playRequested;
  int32_t paused;
  PixelImage frameImage;    // DirectShow: describes the renderer's frame buffer
  int32_t pixelsBorrowed;
  PixelImage* currentImage; // the newest frame
  MovieFrameCallback frameCallback;
  int32_t userData;
};

// What GetTheoraInfo reports: frames per second, frame count and the coded frame size.
struct TheoraStreamInfo {
  double fps;
  int32_t frameCount;
  int32_t width, height;
};

// The Direct3D calls a Theora movie's YUV surface needs. Graphics installs them while it has
// a hardware device; without them (software drawing) no surface is made. A non-zero worker
// flag asks for the call to run on the main thread.
struct MovieSurfaceCalls {
  HRESULT (*create)(int32_t width, int32_t height, uint32_t fourcc, IDirect3DSurface9** surface);
  int (*lock)(IDirect3DSurface9* surface, D3DLOCKED_RECT* locked, int32_t worker);    // 0 on success
  int (*unlock)(IDirect3DSurface9* surface, int32_t worker);
  int (*release)(IDirect3DSurface9* surface, int32_t worker);
};

void BuildYuvTables();                        // engine start-up, before any movie
int SetupMovieHandles();                      // registers the handle type; -1 when already up
int ShutdownMovieHandles();                   // deletes every movie; -1 when not up
int PauseAllMovies();                         // deactivation: keeps each movie's play request
int ResumeAllMovies();                        // activation: restarts the movies that were playing
int IsMovieSystemReady();                     // 0 when set up, else -1
int GetMovieAlphaSetting(int32_t* setting);
// Opens a movie paused on its first frame; nothing plays until StartMovie. Handle or -1.
HandleId OpenMovieFile(const int32_t* alphaSetting, const char* path, int32_t* width, int32_t* height,
                       int32_t unused, int32_t worker);
int StartMovie(HandleId movie, int32_t playType, int32_t resumeOnly);  // play type -1 keeps the last
int PauseMovie(HandleId movie, int32_t keepRequest);
// To a frame; a playing movie goes on from there. -1 for a frame outside the movie, and for a
// Theora movie with sound (it follows its sound) or a stream without a frame duration.
int SeekMovieFrame(HandleId movie, int32_t frame);
int UpdateMovieFrame(HandleId movie, int32_t unused);   // to the current frame, then the callback
int SetMovieFrameCallback(HandleId movie, MovieFrameCallback callback, int32_t userData);
MovieHandleRecord* GetMovieRecord(HandleId movie);      // null for a bad handle
int InvalidateMovieSurface(HandleId movie);             // device loss
// The next frame update hands the current frame over again (to a new graphic, new textures).
int RedeliverMovieFrame(HandleId movie);
int SetMovieSurfaceCalls(const MovieSurfaceCalls* calls);  // null: no device

// What a frame callback reads of a Theora movie.
int GetTheoraInfo(TheoraDecoder* decoder, TheoraStreamInfo* info);
PixelImage* GetTheoraImage(TheoraDecoder* decoder);
IDirect3DSurface9* GetTheoraSurface(TheoraDecoder* decoder);
int32_t GetTheoraCurrentFrame(TheoraDecoder* decoder);
// Brings the current frame into the image and/or the surface: 1 done, 0 nothing to do or not to be had.
int ConvertTheoraFrame(TheoraDecoder* decoder, int32_t wantImage, int32_t wantSurface, int32_t worker);
