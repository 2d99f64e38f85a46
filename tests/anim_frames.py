"""Decodes an animated PNG or WebP with Pillow, a decoder no one of cellshot
wrote, for tests/test_anim.cpp: writes OUT/frames.txt ("FORMAT WIDTH HEIGHT
FRAMES", then "INDEX DURATION_MS" per frame) and each frame, composed as a
viewer shows it, as OUT/frame-INDEX.rgba (RGBA8, top row first)."""
import sys

from PIL import Image, ImageSequence


def main(path, out):
    image = Image.open(path)
    with open(f"{out}/frames.txt", "w") as listing:
        listing.write(f"{image.format} {image.size[0]} {image.size[1]} {getattr(image, 'n_frames', 1)}\n")
        for index, frame in enumerate(ImageSequence.Iterator(image)):
            with open(f"{out}/frame-{index}.rgba", "wb") as pixels:
                pixels.write(frame.convert("RGBA").tobytes())
            listing.write(f"{index} {int(round(frame.info.get('duration', 0)))}\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
