// Sound files made or changed by code for the tests: a WAVE file of any format chunk, an Ogg
// file with one field of a header set and its page's checksum made anew, and the table of sound
// formats every way into DirectSound is held to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A RIFF WAVE file of the given format chunk and data.
std::vector<uint8_t> WaveOf(const void* format, size_t formatSize, const std::vector<uint8_t>& data);
// One chunk of a RIFF file: its tag, its body, and the size its header gives (the body's when left out).
struct RiffChunk {
  const char* tag;
  std::vector<uint8_t> body;
  int64_t size = -1;
};
// A WAVE file of these chunks in this order under a "RIFF" or "RF64" head, each body of odd size
// padded to even.
std::vector<uint8_t> WaveOfChunks(const char* head, const std::vector<RiffChunk>& chunks);
// Writes the checksum of the Ogg page at `page` anew, over the page as it now stands.
void RewriteOggPageChecksum(std::vector<uint8_t>& file, size_t page);
// The file with the rate of its first Vorbis identification header set to `rate`.
std::vector<uint8_t> WithVorbisRate(std::vector<uint8_t> file, uint32_t rate);
// The file with the channel count of its first Vorbis identification header set to `channels`.
std::vector<uint8_t> WithVorbisChannels(std::vector<uint8_t> file, uint8_t channels);

// The file with every page's stream serial number set to `serial`: a chain's links differ in theirs.
std::vector<uint8_t> WithOggSerial(std::vector<uint8_t> file, uint32_t serial);

// A sound format as a file or a stream header gives it, and the fault the sound format rule finds
// in it for each use (0 for a format to play). The WAVE loader and the Ogg Vorbis decoder (the
// engine's buffers) and the AVI gate (a graph) are each held to every case.
struct SoundFormatCase {
  const char* what;
  std::vector<uint8_t> format;  // a WAVEFORMATEX, or its extensible form
  int engineFault;              // a SoundFormatFault, for the engine's own buffers
  int graphFault;               // for a graph, which is handed the format as it stands
  const char* platform;         // what the platform did with it
  uint32_t speakers;            // the mask of the engine's buffer in the extensible form, 0 where it is plain
};
std::vector<SoundFormatCase> SoundFormatCases();
