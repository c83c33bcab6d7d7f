#!/bin/sh
# The benchmark's 640 x 480 Theora clip, made by Debian's GStreamer encoders.
set -eu
mkdir -p "$(dirname "$1")"
gst-launch-1.0 -q videotestsrc num-buffers=150 pattern=zone-plate kx2=20 ky2=20 kt=1 ! video/x-raw,format=I420,width=640,height=480,framerate=30/1 ! theoraenc ! oggmux ! filesink location="$1"
