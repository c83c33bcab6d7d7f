#!/bin/sh
# Makes the PNG and JPEG fixtures of the loader tests with Debian's ImageMagick, from pixel
# lists whose values the tests know. Usage: make_fixtures.sh <output folder>
set -eu
out=$1
C=/usr/bin/convert
mkdir -p "$out"
cd "$out"
cat > colour.txt <<'PIXELS'
# ImageMagick pixel enumeration: 4,2,255,srgba
0,0: (255,0,0,255)
1,0: (0,255,0,255)
2,0: (0,0,255,255)
3,0: (255,255,255,128)
0,1: (0,0,0,255)
1,1: (10,20,30,0)
2,1: (200,100,50,255)
3,1: (128,128,128,255)
PIXELS
cat > grey.txt <<'PIXELS'
# ImageMagick pixel enumeration: 4,2,255,srgba
0,0: (0,0,0,255)
1,0: (50,50,50,128)
2,0: (100,100,100,0)
3,0: (255,255,255,255)
0,1: (1,1,1,255)
1,1: (2,2,2,255)
2,1: (3,3,3,255)
3,1: (200,200,200,7)
PIXELS
$C txt:colour.txt -define png:color-type=6 rgba.png
$C txt:colour.txt -define png:bit-depth=16 -define png:color-type=6 rgba16.png
$C txt:colour.txt -alpha off -define png:color-type=2 rgb.png
$C txt:colour.txt -alpha off -crop 3x1+0+0 +repage -define png:color-type=2 rgb3.png
$C txt:colour.txt -alpha off -define png:color-type=3 -define png:bit-depth=4 palette4.png
$C txt:colour.txt PNG8:palette_trns.png
$C txt:colour.txt -interlace PNG -define png:color-type=6 interlaced.png
$C txt:grey.txt -alpha off -define png:color-type=0 -define png:bit-depth=8 grey.png
$C txt:grey.txt -define png:color-type=4 -define png:bit-depth=8 grey_alpha.png
$C -size 64x64 -seed 3 plasma:fractal -depth 8 -define png:color-type=2 plasma.png
$C -size 64x64 -seed 3 plasma:fractal -quality 90 plasma.jpg
$C -size 16x8 xc:'rgb(90,90,90)' -colorspace Gray grey.jpg
# Cut-short copies: the PNG must be refused, the JPEG decodes to its end.
head -c $(( $(stat -c %s plasma.png) * 6 / 10 )) plasma.png > plasma_cut.png
head -c $(( $(stat -c %s plasma.jpg) * 6 / 10 )) plasma.jpg > plasma_cut.jpg
# A PNG under a BMP name: loaders go by content.
cp rgb.png rgb_named.bmp
rm -f colour.txt grey.txt
