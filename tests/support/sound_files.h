// Sound files made or changed by code for the tests: a WAVE file of any format chunk, and an
// Ogg file with one field of a header set and its page's checksum made anew.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A RIFF WAVE file of the given format chunk and data.
std::vector<uint8_t> WaveOf(const void* format, size_t formatSize, const std::vector<uint8_t>& data);
// Writes the checksum of the Ogg page at `page` anew, over the page as it now stands.
void RewriteOggPageChecksum(std::vector<uint8_t>& file, size_t page);
// The file with the rate of its first Vorbis identification header set to `rate`.
std::vector<uint8_t> WithVorbisRate(std::vector<uint8_t> file, uint32_t rate);
