#!/usr/bin/env python3
"""Prints the frames of a picture as Pillow decodes it: an animated PNG or
WebP frame by frame, composited onto the canvas as a viewer shows it, or a
still PNG as one frame. For the tests, which compare the frames with the
tool's still pictures without trusting the tool's own encoder.

    cast_frames.py FILE

One line for the picture, "FORMAT WIDTH HEIGHT FRAMES", then one per frame:
"DURATION_MS SHA256" of the frame's RGBA pixels.
"""

import hashlib
import sys

from PIL import Image, ImageSequence


def main():
    with Image.open(sys.argv[1]) as image:
        frames = []
        for frame in ImageSequence.Iterator(image):
            rgba = frame.convert("RGBA")
            duration = frame.info.get("duration", 0)
            frames.append("%d %s" % (round(duration), hashlib.sha256(rgba.tobytes()).hexdigest()))
        print(image.format, image.size[0], image.size[1], len(frames))
        print("\n".join(frames))


if __name__ == "__main__":
    main()
