// Ogg Vorbis through vorbisfile, read straight from the source in 4096-byte blocks.
// One vorbisfile library serves both reader generations the load parameters can ask for:
// the older-generation flag is kept but both open the same way.
#include "sound/sound_local.h"
#include <vorbis/vorbisfile.h>
#include <cmath>
#include <cstring>
#include <iterator>

enum { kVorbisBlockBytes = 4096, kMaxVorbisHoles = 64, kMaxOpeningStreams = 8 };

// ---- Headers read before the library sees them ----
// Each stream's identification header meets DirectSound's rule (below). The setup header:
// The library accepts a codebook of dimension 0, then, on the first read or seek, loops
// without end making a map type 1 book's values, or divides by the dimension when a residue
// decodes with the book; a book whose codeword lengths over- or under-fill the code space
// fails only when decoding is set up, at the first read. Every Vorbis setup header in the
// source is walked here first, libogg doing the paging, and either kind of book refuses the
// file. A header that ends early or breaks a rule the library checks itself is left to the
// library, which refuses it.

namespace {

int32_t BitLength(uint32_t value)
{
  int32_t bits = 0;
  for (; value; value >>= 1) ++bits;
  return bits;
}

// The lookup values of a map type 1 codebook: the largest v with v^dim <= entries.
int64_t MapTypeOneValues(int64_t entries, int64_t dim)
{
  auto fits = [entries, dim](int64_t base) {
    int64_t power = 1;
    for (int64_t i = 0; i < dim; ++i) {
      if (power > entries / base) return false;
      power *= base;
    }
    return true;
  };
  if (entries < 1) return 0;
  int64_t v = (int64_t)std::floor(std::pow((double)entries, 1.0 / (double)dim));
  if (v < 1) v = 1;
  while (v > 1 && !fits(v)) --v;
  while (fits(v + 1)) ++v;
  return v;
}

}  // namespace

// The share of the code space the codewords take, in units of 2^-32: a codeword of length n
// takes 2^(32 - n). The lengths make a prefix code with no gap only when the shares add up to
// exactly 2^32; a book of one codeword is the one exception the format allows.
struct CodeSpace {
  uint64_t taken = 0;
  long codewords = 0;
  void Add(long length, long count)
  {
    taken += (uint64_t)count << (32 - length);
    codewords += count;
  }
  bool Exact() const { return codewords == 1 || taken == (uint64_t)1 << 32; }
};

namespace {

// Reads past the codeword lengths; false when the packet ends or the lengths are damaged.
bool SkipCodewordLengths(oggpack_buffer* bits, long entries, CodeSpace* space)
{
  long ordered = oggpack_read(bits, 1);
  if (ordered < 0) return false;
  if (ordered == 1) {
    long length = oggpack_read(bits, 5) + 1;
    for (long current = 0; current < entries; ++length) {
      long count = oggpack_read(bits, BitLength((uint32_t)(entries - current)));
      if (count < 0 || length > 32 || count > entries - current) return false;
      space->Add(length, count);
      current += count;
    }
    return true;
  }
  long sparse = oggpack_read(bits, 1);
  if (sparse < 0) return false;
  for (long e = 0; e < entries; ++e) {
    long used = sparse ? oggpack_read(bits, 1) : 1;
    long length = used ? oggpack_read(bits, 5) : 0;
    if (used < 0 || length < 0) return false;
    if (used) space->Add(length + 1, 1);
  }
  return true;
}

// Reads past the lookup values, noting where they lie; false when the packet ends or the map
// type is unknown.
bool SkipLookupValues(oggpack_buffer* bits, VorbisCodebook* book, long entries)
{
  book->mapType = oggpack_read(bits, 4);
  if (book->mapType == 1 || book->mapType == 2) {
    oggpack_read(bits, 32);  // minimum and delta
    oggpack_read(bits, 32);
    long valueBits = oggpack_read(bits, 4) + 1;
    if (oggpack_read(bits, 1) < 0) return false;
    book->valuesBit = oggpack_bits(bits);
    int64_t values = book->mapType == 1 ? MapTypeOneValues(entries, book->dimension) : (int64_t)entries * book->dimension;
    for (int64_t v = 0; v < values; ++v)
      if (oggpack_read(bits, (int)valueBits) < 0) return false;
  } else if (book->mapType != 0) {
    return false;
  }
  book->endBit = oggpack_bits(bits);
  if (book->mapType == 0) book->valuesBit = book->endBit;
  return true;
}

}  // namespace

int32_t WalkVorbisCodebooks(const uint8_t* packet, int32_t bytes, VorbisCodebook* books)
{
  if (bytes < 8 || packet[0] != 5 || memcmp(packet + 1, "vorbis", 6)) return 0;
  oggpack_buffer bits;
  oggpack_readinit(&bits, const_cast<uint8_t*>(packet), bytes);
  oggpack_adv(&bits, 7 * 8);
  int32_t count = (int32_t)oggpack_read(&bits, 8) + 1;
  for (int32_t b = 0; b < count; ++b) {
    VorbisCodebook* book = &books[b];
    if (oggpack_read(&bits, 24) != 0x564342) return b;
    book->dimensionBit = oggpack_bits(&bits);
    book->dimension = oggpack_read(&bits, 16);
    book->mapType = -1;
    long entries = oggpack_read(&bits, 24);
    book->lengthsBit = oggpack_bits(&bits);
    book->lengthsExact = 1;
    if (book->dimension == 0) return b + 1;
    CodeSpace space;
    if (book->dimension < 0 || entries < 0 || BitLength((uint32_t)book->dimension) + BitLength((uint32_t)entries) > 24 ||
        !SkipCodewordLengths(&bits, entries, &space))
      return b;
    book->lengthsExact = space.Exact();
    if (!book->lengthsExact) return b + 1;
    if (!SkipLookupValues(&bits, book, entries)) return b;
  }
  return count;
}

namespace {

// False for a setup packet with a codebook of dimension 0 or with lengths that are no whole
// prefix code (the library fails setting that book up, and a later call divides by zero).
bool CodebooksDecodable(const ogg_packet* packet)
{
  VorbisCodebook books[kMaxVorbisCodebooks];
  int32_t walked = WalkVorbisCodebooks(packet->packet, (int32_t)packet->bytes, books);
  return walked == 0 || (books[walked - 1].dimension != 0 && books[walked - 1].lengthsExact);
}

}  // namespace

// A logical stream whose first packets are still to come.
struct OpeningStream {
  ogg_stream_state stream;
  int32_t packets;
  bool used;
};

namespace {

// The identification header names the rate and channels the stream decodes to: they meet
// DirectSound's rule before the library decodes a sample (255 channels are 22 MB of PCM a
// second, a memory sound's load of many seconds). A header too short is left to the library.
int CheckIdentificationHeader(const ogg_packet* packet, int32_t bytesPerSample)
{
  if (packet->bytes < 16 || packet->packet[0] != 1) return 0;
  uint32_t rate;
  memcpy(&rate, packet->packet + 12, 4);
  WAVEFORMATEX format = PcmFormat(packet->packet[11], rate, 8 * bytesPerSample);
  return CheckDirectSoundFormat(&format, sizeof format);
}

// Takes the page's packets into its stream: 0, -1 when a setup header refuses the file, or
// kUnplayableFormat for an identification header's.
int TakeHeaderPackets(OpeningStream* s, int32_t bytesPerSample)
{
  ogg_packet packet;
  while (s->used && ogg_stream_packetout(&s->stream, &packet) == 1) {
    bool vorbis = packet.bytes >= 7 && !memcmp(packet.packet + 1, "vorbis", 6);
    if (s->packets == 0 && vorbis && CheckIdentificationHeader(&packet, bytesPerSample)) return kUnplayableFormat;
    if (s->packets == 2 && !CodebooksDecodable(&packet)) return -1;
    if (++s->packets == 3 || !vorbis) {
      ogg_stream_clear(&s->stream);
      s->used = false;
    }
  }
  return 0;
}

int TakeHeaderPage(OpeningStream* streams, ogg_page* page, int32_t bytesPerSample)
{
  int serial = ogg_page_serialno(page);
  OpeningStream* free = nullptr;
  for (int i = 0; i < kMaxOpeningStreams; ++i) {
    OpeningStream* s = &streams[i];
    if (s->used && s->stream.serialno == serial) {
      ogg_stream_pagein(&s->stream, page);
      return TakeHeaderPackets(s, bytesPerSample);
    }
    if (!s->used && !free) free = s;
  }
  if (!ogg_page_bos(page)) return 0;
  if (!free) return -1;  // more streams starting at once than any sound file has
  ogg_stream_init(&free->stream, serial);
  free->packets = 0;
  free->used = true;
  ogg_stream_pagein(&free->stream, page);
  return TakeHeaderPackets(free, bytesPerSample);
}

// Every logical stream of the source, chained or grouped, has its headers read first: 0, -1
// or kUnplayableFormat as TakeHeaderPackets. A source with no page in its first 128 KiB is no
// Ogg file the library opens: it is not read on.
int CheckStreamHeaders(const StreamSource* source, int32_t bytesPerSample)
{
  OpeningStream streams[kMaxOpeningStreams] = {};
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  SourceSeek(source, 0, SEEK_SET);
  int verdict = 0;
  bool paged = false;
  for (int64_t read = 0; verdict == 0 && (paged || read < (128 << 10));) {
    ogg_page page;
    int found = ogg_sync_pageout(&sync, &page);
    if (found > 0) {
      paged = true;
      verdict = TakeHeaderPage(streams, &page, bytesPerSample);
    } else if (found == 0) {
      char* buffer = ogg_sync_buffer(&sync, kVorbisBlockBytes);
      int32_t got = buffer ? SourceRead(source, buffer, kVorbisBlockBytes) : 0;
      if (got <= 0) break;
      ogg_sync_wrote(&sync, got);
      read += got;
    }
  }
  for (OpeningStream& s : streams)
    if (s.used) ogg_stream_clear(&s.stream);
  ogg_sync_clear(&sync);
  SourceSeek(source, 0, SEEK_SET);
  return verdict;
}

size_t VorbisReadCallback(void* buffer, size_t size, size_t count, void* source)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.read(buffer, size, count, s->stream);
}

int VorbisSeekCallback(void* source, ogg_int64_t offset, int origin)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.seek(s->stream, (int32_t)offset, origin);
}

int VorbisCloseCallback(void*) { return 0; }

long VorbisTellCallback(void* source)
{
  const StreamSource* s = static_cast<const StreamSource*>(source);
  return s->ops.tell(s->stream);
}

OggVorbis_File* VorbisFile(const SoundDecoder* decoder) { return static_cast<OggVorbis_File*>(decoder->vorbis.file); }

}  // namespace

int CloseOggVorbisDecoder(SoundDecoder* decoder)
{
  if (decoder->vorbis.opened) ov_clear(VorbisFile(decoder));
  MemFree(decoder->vorbis.file);
  decoder->vorbis.file = nullptr;
  decoder->vorbis.opened = 0;
  return 0;
}

namespace {

// After the library failed (other than at a hole) its state may be half set up, and a further
// read or seek can divide by zero inside it: the stream ends here, its data is over and the
// library is not called for it again.
int EndFailedVorbisStream(SoundDecoder* decoder)
{
  CloseOggVorbisDecoder(decoder);
  decoder->vorbis.failed = 1;
  return -1;
}

}  // namespace

int OpenOggVorbisDecoder(SoundDecoder* decoder)
{
  if (decoder->bytesPerSample != 1 && decoder->bytesPerSample != 2) return -1;
  if (int verdict = CheckStreamHeaders(&decoder->source, decoder->bytesPerSample)) return verdict;
  decoder->vorbis.file = MEM_ALLOC_ZEROED(sizeof(OggVorbis_File));
  if (!decoder->vorbis.file) return -1;
  static const ov_callbacks callbacks = {VorbisReadCallback, VorbisSeekCallback, VorbisCloseCallback, VorbisTellCallback};
  // The decoder record does not move while it is open, so its source can be the datasource.
  if (ov_open_callbacks(&decoder->source, VorbisFile(decoder), nullptr, 0, callbacks) < 0) {
    MemFree(decoder->vorbis.file);
    decoder->vorbis.file = nullptr;
    return -1;
  }
  decoder->vorbis.opened = 1;
  vorbis_info* info = ov_info(VorbisFile(decoder), -1);
  if (!info || info->channels <= 0 || info->rate <= 0) {
    CloseOggVorbisDecoder(decoder);
    return -1;
  }
  decoder->format = PcmFormat((uint32_t)info->channels, (uint32_t)info->rate, 8 * decoder->bytesPerSample);
  decoder->blockSize = kVorbisBlockBytes;
  decoder->method = kMethodVorbis;
  return 0;
}

namespace {

// Vorbis puts the centre between the front's left and right and the bass last (3: L C R; 5: FL C
// FR, the back; 5.1: FL C FR, the back, the bass; 6.1: FL C FR, the sides, the back centre, the
// bass; 7.1: FL C FR, the sides, the back, the bass), WAVE the usual speakers of the count in
// mask order (front left and right, centre, bass, back, back centre, sides): the Vorbis channel
// each WAVE channel takes. Mono, stereo and quad agree.
const int8_t kWaveFromVorbis3[3] = {0, 2, 1};
const int8_t kWaveFromVorbis5[5] = {0, 2, 1, 3, 4};
const int8_t kWaveFromVorbis6[6] = {0, 2, 1, 5, 3, 4};
const int8_t kWaveFromVorbis7[7] = {0, 2, 1, 6, 5, 3, 4};
const int8_t kWaveFromVorbis8[8] = {0, 2, 1, 7, 5, 6, 3, 4};
const int8_t* const kWaveFromVorbis[9] = {nullptr,          nullptr,          nullptr,          kWaveFromVorbis3, nullptr,
                                          kWaveFromVorbis5, kWaveFromVorbis6, kWaveFromVorbis7, kWaveFromVorbis8};

// The library delivers whole frames.
void PutInWaveOrder(uint8_t* block, int32_t bytes, int32_t channels, int32_t word)
{
  const int8_t* from = channels < (int32_t)std::size(kWaveFromVorbis) ? kWaveFromVorbis[channels] : nullptr;
  if (!from) return;
  int32_t frameBytes = channels * word;
  uint8_t frame[16];
  for (int32_t at = 0; at + frameBytes <= bytes; at += frameBytes) {
    memcpy(frame, block + at, frameBytes);
    for (int32_t c = 0; c < channels; ++c) memcpy(block + at + c * word, frame + from[c] * word, word);
  }
}

}  // namespace

// A hole (damaged or missing pages) is skipped, a bounded number of times in a row; any
// other negative result ends the data. Neither is ever taken as a byte count.
int ReadOggVorbisBlock(SoundDecoder* decoder)
{
  int word = decoder->bytesPerSample;
  for (int holes = 0; holes < kMaxVorbisHoles && !decoder->vorbis.failed; ++holes) {
    int section = 0;
    long got = ov_read(VorbisFile(decoder), reinterpret_cast<char*>(decoder->block), decoder->blockSize, 0, word, word != 1, &section);
    if (got == OV_HOLE) continue;
    if (got < 0) return EndFailedVorbisStream(decoder);
    if (got == 0) return -1;
    PutInWaveOrder(decoder->block, (int32_t)got, decoder->format.nChannels, word);
    decoder->blockLeft = (int32_t)got;
    decoder->blockReadPos = 0;
    return 0;
  }
  return -1;
}

int SeekOggVorbis(SoundDecoder* decoder, int32_t frame)
{
  // A position past the end is refused before anything is decoded: that stream is still whole.
  int result = decoder->vorbis.failed ? 0 : ov_pcm_seek(VorbisFile(decoder), frame < 0 ? 0 : frame);
  if (result < 0 && result != OV_HOLE && result != OV_EINVAL) EndFailedVorbisStream(decoder);
  decoder->position = frame * decoder->format.nBlockAlign;
  decoder->blockLeft = 0;
  return 0;
}

int32_t GetOggVorbisPcmSize(const SoundDecoder* decoder)
{
  if (decoder->vorbis.failed) return -1;
  ogg_int64_t frames = ov_pcm_total(VorbisFile(decoder), -1);
  if (frames < 0) return -1;
  int64_t bytes = frames * decoder->format.nBlockAlign;
  return bytes > INT32_MAX ? -1 : (int32_t)bytes;
}
