#!/usr/bin/env python3
"""Reads an SVG the library wrote with Python's own XML parser (a second,
independent reader of the document) and prints what the tests check, one
element a line in document order:

    svg W H
    text X Y TEXTLENGTH CLASSES|TEXT     (in a group of defs: "deftext")
    rect X Y W H CLASSES
    use REF Y
    group ID
    filter ID
    clip ID
    font FAMILY WEIGHT STYLE BYTES CHARSET   (an @font-face; its code points as fc-query prints them)
    family SELECTOR|LIST                     (a font-family rule)
    image ID W H MIME
    a HREF
    frame X Y USES                           (a group placed by translate: an animation's frame)
    keyframes N TOTAL                        (the animation: its keyframes and length)

A document that is not well-formed XML exits with status 1 and the parser's
message."""
import base64
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"


def walk(node, in_defs, out):
    tag = node.tag[len(SVG):] if node.tag.startswith(SVG) else node.tag
    a = node.attrib
    if tag == "text":
        out.append("%s %s %s %s %s|%s" % ("deftext" if in_defs else "text", a.get("x"), a.get("y"),
                                          a.get("textLength", "-"), a.get("class", ""), node.text or ""))
    elif tag == "rect":
        out.append("rect %s %s %s %s %s" % (a.get("x", "0"), a.get("y", "0"), a.get("width"), a.get("height"),
                                            a.get("class", "")))
    elif tag == "use":
        out.append("use %s %s" % (a.get(XLINK), a.get("y")))
    elif tag == "g" and "id" in a:
        out.append("group %s" % a["id"])
    elif tag == "g" and a.get("transform", "").startswith("translate(") \
            and all(child.tag in (SVG + "use", SVG + "rect", SVG + "text") for child in node) \
            and any(child.tag == SVG + "use" for child in node):
        x, y = a["transform"][len("translate("):-1].split()
        out.append("frame %s %s %d" % (x, y, sum(1 for child in node if child.tag == SVG + "use")))
    elif tag == "filter":
        out.append("filter %s" % a.get("id"))
    elif tag == "clipPath":
        out.append("clip %s" % a.get("id"))
    elif tag == "image":
        href = a.get(XLINK, "")
        out.append("image %s %s %s %s" % (a.get("id"), a.get("width"), a.get("height"), href[5:href.find(";")]))
    elif tag == "a":
        out.append("a %s" % a.get(XLINK))
    elif tag == "style":
        style(node.text or "", out)
    for child in node:
        walk(child, in_defs or tag == "defs", out)


def charset(font):
    """The code points of a font file as fc-query prints them ("20-21 68-69")."""
    with tempfile.NamedTemporaryFile(suffix=".ttf") as f:
        f.write(font)
        f.flush()
        done = subprocess.run(["fc-query", "--format", "%{charset}", f.name], capture_output=True, text=True)
        return done.stdout.strip() if done.returncode == 0 else "unreadable"


def style(text, out):
    for m in re.finditer(r"@font-face\{([^}]*)\}", text):
        rule = m.group(1)
        family = re.search(r"font-family:'([^']*)'", rule).group(1)
        weight = "bold" if "font-weight:bold" in rule else "normal"
        slant = "italic" if "font-style:italic" in rule else "normal"
        data = base64.b64decode(re.search(r"base64,([A-Za-z0-9+/=]*)\)", rule).group(1))
        out.append("font %s %s %s %d %s" % (family, weight, slant, len(data), charset(data)))
    for m in re.finditer(r"(^|\n)([^@{}\n]+)\{font-family:([^;}]*)[;}]", text):
        out.append("family %s|%s" % (m.group(2), m.group(3)))
    m = re.search(r"@keyframes play\{(.*)\}\n\.frames\{animation:play (\d+)ms steps\(1,end\) infinite\}", text)
    if m:
        out.append("keyframes %d %s" % (m.group(1).count("%"), m.group(2)))


def main():
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except ET.ParseError as error:
        print("not well-formed: %s" % error)
        return 1
    out = ["svg %s %s" % (root.attrib.get("width"), root.attrib.get("height"))]
    walk(root, False, out)
    sys.stdout.write("".join(line + "\n" for line in out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
