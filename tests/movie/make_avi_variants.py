#!/usr/bin/env python3
"""AVIs rebuilt from a one-stream MJPEG clip, for the movie tests.

usage: make_avi_variants.py CLIP.avi OUTDIR

Unfinished recordings, which players play: the RIFF size 0, 0xFFFFFFFF or past the file's
end, the file cut inside its movie list, and the movie list left open by a recorder killed
mid-way. Its movie data in 10,000 record lists, one in another, which no writer nests. A subtitle stream with no format beside the
video. A second video stream with the same pictures. Two whole chunk trees that hang the
platform's parser: an index that points where the movie data was before an INFO list moved
it, and a movie list with no data chunk whose index names frames. And a whole file whose
pictures keep their JPEG heads but hold random bytes after them, which the engine hands to a
graph and the platform's parser then waits on for ever.
"""
import random
import struct
import sys


def chunk(tag, data):
    return tag + struct.pack('<I', len(data)) + data + (b'\0' if len(data) & 1 else b'')


def list_of(kind, children):
    return chunk(b'LIST', kind + b''.join(children))


def chunks(data):
    at = 0
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack('<I', data[at + 4:at + 8])[0]
        yield tag, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)


def read_clip(path):
    """The main header, the stream list's chunks and the frames of a one-stream clip."""
    riff = open(path, 'rb').read()
    main = stream = None
    frames = []
    for tag, data in chunks(riff[12:]):
        if tag != b'LIST':
            continue
        if data[:4] == b'hdrl':
            for t, d in chunks(data[4:]):
                if t == b'avih':
                    main = bytearray(d)
                elif t == b'LIST' and d[:4] == b'strl':
                    stream = d[4:]
        elif data[:4] == b'movi':
            frames = [d for t, d in chunks(data[4:]) if t[2:] in (b'db', b'dc')]
    return main, stream, frames


def build_avi(main, streams, frames, streams_with_frames, info=b'', index_shift=0):
    """An AVI whose frames are interleaved over the first streams_with_frames streams, with
    an index whose offsets count from the file's start, as the platform's own muxer writes
    them (index_shift moves them)."""
    main = bytearray(main)
    main[24:28] = struct.pack('<I', len(streams))
    header = list_of(b'hdrl', [chunk(b'avih', bytes(main))] + [list_of(b'strl', [s]) for s in streams])
    top = [header] + ([list_of(b'INFO', [chunk(b'INAM', info)])] if info else [])
    offset = 12 + sum(len(t) for t in top) + 12
    movie, index = [], []
    for frame in frames:
        for n in range(streams_with_frames):
            tag = b'%02ddc' % n
            movie.append(chunk(tag, frame))
            index.append(struct.pack('<4sIII', tag, 0x10, offset + index_shift, len(frame)))
            offset += len(movie[-1])
    top += [list_of(b'movi', movie), chunk(b'idx1', b''.join(index))]
    return chunk(b'RIFF', b'AVI ' + b''.join(top))


def with_riff_size(avi, size):
    return avi[:4] + struct.pack('<I', size) + avi[8:]


def main():
    clip, out = sys.argv[1], sys.argv[2]
    avi_main, video, frames = read_clip(clip)
    whole = build_avi(avi_main, [video], frames, 1)
    subtitles = chunk(b'strh', b'txts' + bytes(4) + struct.pack('<IHHIIIIIIIIQ', 0, 0, 0, 0, 1, 10, 0, 0, 0, 0xFFFFFFFF, 0, 0))
    info = b'a clip'
    files = {
        'riff_size_0.avi': with_riff_size(whole, 0),
        'riff_size_ffffffff.avi': with_riff_size(whole, 0xFFFFFFFF),
        'riff_past_end.avi': with_riff_size(whole, len(whole) + 4096),
        # the second frame's data cut in half, and no index
        'cut_inside_movie.avi': whole[:whole.index(b'00dc', whole.index(b'00dc') + 8) + 8 + len(frames[1]) // 2],
        'subtitles_without_format.avi': build_avi(avi_main, [video, subtitles], frames, 1),
        'two_video_streams.avi': build_avi(avi_main, [video, video], frames, 2),
        # the index's offsets as they were before the INFO list moved the movie data
        'index_points_elsewhere.avi': build_avi(avi_main, [video], frames, 1, info, -len(list_of(b'INFO', [chunk(b'INAM', info)]))),
        'empty_movie_list.avi': empty_movie_list(avi_main, video, frames),
        'unreadable_pictures.avi': build_avi(avi_main, [video], unreadable_pictures(frames), 1),
        'movie_left_open.avi': left_open(whole),
        'lists_nested_10000_deep.avi': in_record_lists(whole, 10000),
    }
    for name, data in files.items():
        open(f'{out}/{name}', 'wb').write(data)


def without_index(avi):
    """The clip without its index (the chunk behind the movie list), its RIFF size set to match."""
    return with_riff_size(avi[:avi.index(b'idx1')], avi.index(b'idx1') - 8)


def left_open(avi):
    """The clip as a recorder killed mid-way leaves it: the RIFF chunk and the movie list at the
    sizes written first, the movie list holding its type alone and ending the RIFF chunk, every
    data chunk behind them, no index."""
    avi = without_index(avi)
    movie = avi.index(b'movi')
    avi = avi[:movie - 4] + struct.pack('<I', 4) + avi[movie:]
    return with_riff_size(avi, movie + 4 - 8)


def in_record_lists(avi, levels):
    """The clip without its index, its movie list's data wrapped in `levels` record lists, one
    in another."""
    avi = without_index(avi)
    movie = avi.index(b'movi')
    data = avi[movie + 4:]
    heads = b''.join(b'LIST' + struct.pack('<I', 4 + 12 * (levels - 1 - n) + len(data)) + b'rec ' for n in range(levels))
    avi = avi[:movie - 4] + struct.pack('<I', 4 + len(heads) + len(data)) + b'movi' + heads + data
    return with_riff_size(avi, len(avi) - 8)


def unreadable_pictures(frames):
    """The frames' first 64 bytes (the JPEG's start and tables), then random bytes, the same each build."""
    noise = random.Random(67)
    return [f[:64] + bytes(noise.getrandbits(8) for _ in f[64:]) for f in frames]


def empty_movie_list(avi_main, video, frames):
    """A whole clip with its movie data taken out of the movie list, the index kept."""
    whole = build_avi(avi_main, [video], frames, 1)
    at = whole.index(b'movi') - 8
    size = struct.unpack('<I', whole[at + 4:at + 8])[0]
    avi = whole[:at] + list_of(b'movi', []) + whole[at + 8 + size:]
    return with_riff_size(avi, len(avi) - 8)


if __name__ == '__main__':
    main()
