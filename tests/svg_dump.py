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

A document that is not well-formed XML exits with status 1 and the parser's
message."""
import sys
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
    elif tag == "filter":
        out.append("filter %s" % a.get("id"))
    elif tag == "clipPath":
        out.append("clip %s" % a.get("id"))
    for child in node:
        walk(child, in_defs or tag == "defs", out)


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
