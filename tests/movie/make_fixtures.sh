#!/bin/sh
# Movie fixtures for the movie tests, made on the build host by Debian's encoders into the
# folder given: Theora clips of flat frames whose values name each frame (make_y4m.py), one
# with a Vorbis track, a 4:4:4 clip, damaged and truncated copies, a Vorbis-only Ogg file,
# MJPEG AVIs for the DirectShow path with and without PCM sound and rebuilt in damaged and
# unfinished forms, ffmpeg's cinepak AVIs (kept in fixtures/), an MP3 file and a file of neither
# kind. Sox's dither and oggenc's serial are fixed so every build tests the same sound bytes.
# Every step overwrites what it writes, so the rule runs again in a folder that holds its files.
set -eu
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
cd "$out"
python3 "$here/make_y4m.py" steps.y4m 64 48 30 10
theora_encoder_example -v 10 -k 8 -o steps.ogv steps.y4m 2>/dev/null
sox -R -n -r 22050 -c 1 -b 16 tone.wav synth 3 sine 440
# The same frames with a Vorbis track, muxed by GStreamer: the sound module's vorbisfile
# reads the Vorbis stream of its Ogg muxer's output.
python3 "$here/make_y4m.py" steps.yuv 64 48 30 10
gst-launch-1.0 -q filesrc location=steps.yuv ! rawvideoparse width=64 height=48 format=i420 framerate=10/1 \
  ! theoraenc quality=63 keyframe-force=8 ! oggmux name=mux ! filesink location=steps_audio.ogv \
  filesrc location=tone.wav ! wavparse ! audioconvert ! vorbisenc ! mux.
python3 "$here/make_y4m.py" s444.y4m 32 32 4 10 444
theora_encoder_example -v 10 -o s444.ogv s444.y4m 2>/dev/null
oggenc -Q -s 1 -o vorbis_only.ogg tone.wav
size=$(stat -c %s steps.ogv)
head -c $((size / 2)) steps.ogv > truncated.ogv
cp steps.ogv damaged.ogv
# Overwrite the second half's bytes every 97 bytes: pages lose their checksums, packets their data.
python3 -c "
import sys
b = bytearray(open('damaged.ogv', 'rb').read())
for i in range(len(b) // 2, len(b), 97): b[i] ^= 0x5A
open('damaged.ogv', 'wb').write(b)"
gst-launch-1.0 -q videotestsrc num-buffers=20 pattern=red ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc ! avimux ! filesink location=clip.avi
# The same pictures with a PCM track beside them, two seconds of each.
gst-launch-1.0 -q videotestsrc num-buffers=20 pattern=red ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc \
  ! avimux name=mux ! filesink location=clip_sound.avi \
  audiotestsrc num-buffers=20 samplesperbuffer=2205 ! audio/x-raw,format=S16LE,rate=22050,channels=1 ! mux.
# Another picture at another size, to tell which of two files of one name a graph played.
gst-launch-1.0 -q videotestsrc num-buffers=5 pattern=blue ! video/x-raw,width=32,height=24,framerate=10/1 ! jpegenc \
  ! avimux ! filesink location=clip_blue.avi
# Half a second of the same, for tests that loop through it several times.
gst-launch-1.0 -q videotestsrc num-buffers=5 pattern=red ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc \
  ! avimux name=mux ! filesink location=clip_sound_short.avi \
  audiotestsrc num-buffers=5 samplesperbuffer=2205 ! audio/x-raw,format=S16LE,rate=22050,channels=1 ! mux.
# Half a second with PCM of 1 to 8 channels, as avimux writes it: past two channels the
# extensible form, naming no speaker. Stereo goes without a mask, as plain PCM: mask 0 leaves its
# two channels without positions, which avimux's reordering fails on (five CRITICAL lines).
for channels in 1 2 3 4 5 6 7 8; do
  mask=",channel-mask=(bitmask)0"
  [ "$channels" -eq 2 ] && mask=
  gst-launch-1.0 -q videotestsrc num-buffers=5 pattern=red ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc \
    ! avimux name=mux ! filesink location=clip_sound_${channels}ch.avi audiotestsrc num-buffers=5 samplesperbuffer=2205 \
    ! "audio/x-raw,format=S16LE,rate=22050,channels=$channels$mask" ! mux.
done
# Four pictures, video only, and AVIs rebuilt from them: unfinished recordings, a subtitle
# stream without a format, a second video stream, and two whole chunk trees the platform's
# parser hangs on.
gst-launch-1.0 -q videotestsrc num-buffers=4 pattern=red ! video/x-raw,width=64,height=48,framerate=10/1 ! jpegenc \
  ! avimux ! filesink location=clip_short.avi
python3 "$here/make_avi_variants.py" clip_short.avi .
lame --quiet -b 32 tone.wav tone.mp3
cp -f "$here/fixtures/cinepak.avi" "$here/fixtures/cinepak_sound.avi" .
head -c 3000 /dev/zero | tr '\0' 'Q' > garbage.bin
rm -f steps.y4m steps.yuv s444.y4m tone.wav
