#include "tests/support/sound_files.h"
#include <algorithm>
#include <cstring>

std::vector<uint8_t> WaveOf(const void* format, size_t formatSize, const std::vector<uint8_t>& data)
{
  std::vector<uint8_t> w(20 + formatSize + 8 + data.size());
  auto put32 = [&](size_t at, uint32_t v) { memcpy(&w[at], &v, 4); };
  memcpy(&w[0], "RIFF", 4), put32(4, (uint32_t)(w.size() - 8)), memcpy(&w[8], "WAVEfmt ", 8);
  put32(16, (uint32_t)formatSize);
  memcpy(&w[20], format, formatSize);
  memcpy(&w[20 + formatSize], "data", 4), put32(24 + formatSize, (uint32_t)data.size());
  if (!data.empty()) memcpy(&w[28 + formatSize], data.data(), data.size());
  return w;
}

// The Ogg page checksum: polynomial 0x04C11DB7, no reflection, starting at 0, over the page
// with its checksum field zeroed.
void RewriteOggPageChecksum(std::vector<uint8_t>& file, size_t page)
{
  size_t length = 27 + file[page + 26];
  for (size_t i = 0; i < file[page + 26]; ++i) length += file[page + 27 + i];
  memset(&file[page + 22], 0, 4);
  uint32_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc ^= (uint32_t)file[page + i] << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  memcpy(&file[page + 22], &crc, 4);
}

// The identification header is the first packet of its stream's first page, whole in it: its
// rate follows the packet type, "vorbis", the version and the channel count.
std::vector<uint8_t> WithVorbisRate(std::vector<uint8_t> file, uint32_t rate)
{
  static const uint8_t identification[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
  size_t at = std::search(file.begin(), file.end(), identification, identification + 7) - file.begin();
  if (at + 16 > file.size()) return file;
  size_t page = at;
  while (page > 0 && memcmp(&file[page], "OggS", 4)) --page;
  if (memcmp(&file[page], "OggS", 4)) return file;
  memcpy(&file[at + 12], &rate, 4);
  RewriteOggPageChecksum(file, page);
  return file;
}
