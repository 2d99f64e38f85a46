#!/usr/bin/env python3
"""Prints the frames of a picture as Pillow decodes it: an animated PNG or
WebP frame by frame, composited onto the canvas as a viewer shows it, or a
still PNG as one frame. For the tests, which compare the frames with the
tool's still pictures without trusting the tool's own encoder.

    cast_frames.py FILE [WIDTH HEIGHT]

One line for the picture, "FORMAT WIDTH HEIGHT FRAMES", then one per frame:
"DURATION_MS SHA256" of the frame's RGBA pixels. With a WIDTH and HEIGHT,
each frame's line goes on with the SHA256 of its top-left WIDTH x HEIGHT
pixels and the colour of every pixel outside them ("RRGGBB", or "mixed";
"none" when there are none): a smaller picture drawn at the corner.
"""

import hashlib
import sys

from PIL import Image, ImageSequence


def digest(image):
    return hashlib.sha256(image.tobytes()).hexdigest()


def corner(rgba, width, height):
    """The corner's digest and the one colour around it."""
    outside = set()
    pixels = rgba.load()
    for y in range(rgba.size[1]):
        for x in range(width if y < height else 0, rgba.size[0]):
            outside.add(pixels[x, y][:3])
    colour = "none" if not outside else "%02x%02x%02x" % outside.pop() if len(outside) == 1 else "mixed"
    return " %s %s" % (digest(rgba.crop((0, 0, width, height))), colour)


def main():
    crop = [int(n) for n in sys.argv[2:4]]
    with Image.open(sys.argv[1]) as image:
        frames = []
        for frame in ImageSequence.Iterator(image):
            rgba = frame.convert("RGBA")
            duration = frame.info.get("duration", 0)
            line = "%d %s" % (round(duration), digest(rgba))
            frames.append(line + (corner(rgba, *crop) if crop else ""))
        print(image.format, image.size[0], image.size[1], len(frames))
        print("\n".join(frames))


if __name__ == "__main__":
    main()
