#!/usr/bin/env bash
# Builds the demo mirror's content into OUT_DIR for a mirror at MIRROR_URL:
#   pub-json-data/__mirelo-global-docs/global-app-config-doc   the configuration document
#   sdks/brevina-demo-course.zip                                the demo SDK (demo/sdk + demo-config.js),
#                                                               packed and signed with brevina-bundle
#   media/lesson.webm       a 12 s VP8 test video (GStreamer), seekable
#   media/worksheet.pdf     a one-page PDF
#   media/course-pack.bin   24 MiB for the streamed download with progress
#   media/lesson___3.ts     an AES-128-CTR encrypted segment (segment 3) and its key/iv
#   media/lesson-encrypted.webm   the lesson video encrypted with AES-128-CTR (base iv), for
#                                 offline playback through a stream URL
# Media files are made once and kept; the document and the SDK follow MIRROR_URL.
#
#   demo/build-demo.sh OUT_DIR MIRROR_URL      (MIRROR_URL ends with "/")
set -euo pipefail
out=${1:?usage: build-demo.sh OUT_DIR MIRROR_URL}
mirror=${2:?usage: build-demo.sh OUT_DIR MIRROR_URL}
here="$(cd "$(dirname "$0")" && pwd)"
# The build's tools; a relative BUILD_DIR is taken from the project's top directory.
build_dir=${BUILD_DIR:-build/default}
case "$build_dir" in /*) ;; *) build_dir="$here/../$build_dir" ;; esac
bundle_tool="$build_dir/tools/bundle/brevina-bundle"
[ -x "$bundle_tool" ] || { echo "build-demo.sh: $bundle_tool is missing; build first (make demo builds it)" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"
sdk_id=brevina-demo-course

mkdir -p "$out/media" "$out/sdks" "$out/pub-json-data/__mirelo-global-docs"

# ---- media ------------------------------------------------------------------
if [ ! -s "$out/media/lesson.webm" ]; then
  gst-launch-1.0 -q videotestsrc num-buffers=360 pattern=smpte horizontal-speed=3 \
    ! video/x-raw,width=640,height=360,framerate=30/1 \
    ! vp8enc deadline=1 keyframe-max-dist=30 ! webmmux ! filesink location="$out/media/lesson.webm.part"
  mv "$out/media/lesson.webm.part" "$out/media/lesson.webm"
fi

if [ ! -s "$out/media/worksheet.pdf" ]; then
  "$here/make-pdf.sh" "$out/media/worksheet.pdf" "Photosynthesis worksheet" \
    "1. Name the two raw materials of photosynthesis." \
    "2. Where in the cell does the Calvin cycle take place?" \
    "3. Where does the released oxygen come from?"
fi

if [ ! -s "$out/media/course-pack.bin" ]; then
  head -c 25165824 /dev/urandom > "$out/media/course-pack.bin.part"
  mv "$out/media/course-pack.bin.part" "$out/media/course-pack.bin"
fi

# Segment 3 of a stream: the segment's IV is the first 8 bytes of the base IV
# followed by the segment number as a 64-bit big-endian integer.
key_hex=000102030405060708090a0b0c0d0e0f
iv_hex=f0e1d2c3b4a5968778695a4b3c2d1e0f
segment_iv=${iv_hex:0:16}0000000000000003
plain_text="Segment 3: chlorophyll absorbs red and blue light and reflects green."
printf '%s' "$plain_text" > "$out/media/lesson-segment.txt"
openssl enc -aes-128-ctr -K "$key_hex" -iv "$segment_iv" -in "$out/media/lesson-segment.txt" \
  -out "$out/media/lesson___3.ts"
# The whole lesson video encrypted with the base IV: downloaded as it is and
# played, with seeking, through its stream URL; no clear copy is stored.
openssl enc -aes-128-ctr -K "$key_hex" -iv "$iv_hex" -in "$out/media/lesson.webm" \
  -out "$out/media/lesson-encrypted.webm"

# ---- the SDK ----------------------------------------------------------------
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
cp -r "$here/sdk/." "$stage/"
cat > "$stage/demo-config.js" <<JS
window.DEMO = {
  mirror: "$mirror",
  segment: { keyHex: "$key_hex", ivHex: "$iv_hex", path: "media/lesson___3.ts", plainText: "$plain_text" },
  encryptedLesson: { keyHex: "$key_hex", ivHex: "$iv_hex", path: "media/lesson-encrypted.webm" }
};
JS
# A deterministic archive (the same content keeps the mirror's ETag), signed
# with the demo key (the default build trusts its public key) as release 1 of
# the SDK: a real release gets a higher --version than the one before.
"$bundle_tool" pack "$stage" -o "$out/sdks/$sdk_id.zip" > /dev/null
seal="$("$bundle_tool" sign "$out/sdks/$sdk_id.zip" --key "$here/keys/demo-sdk.key" --id "$sdk_id" --version 1 |
  sed 's/^/      /')"

# ---- the configuration document ----------------------------------------------
cat > "$out/pub-json-data/__mirelo-global-docs/global-app-config-doc" <<JSON
{
  "id": "brevina-demo",
  "all_flutter_sdks": [
    {
      "id": "$sdk_id",
      "main_file": "index.html",
      "local_path": "static-sdk-assets/$sdk_id",
      "remote_path": "sdks/$sdk_id.zip",
      "remote_cdn_url": "$mirror",
$seal
    }
  ]
}
JSON
