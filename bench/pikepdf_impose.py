#!/usr/bin/python3
# Press sheets made with pikepdf, the peer of `kjrunner impose`: the same sheet, grid and
# cut-and-stack order (place k of sheet s holds page k*S + s + 1), each distinct card page made
# into one Form XObject (pages sharing their content and resources share it), crop marks in a
# registration separation outside the bleed and a slug line; saved with object streams.
#   pikepdf_impose.py STACK.pdf OUT.pdf [SHEET_W_MM SHEET_H_MM]
import math
import sys
import pikepdf
from pikepdf import Array, Dictionary, Name, Pdf

MM = 72 / 25.4
stack_file, out_file = sys.argv[1], sys.argv[2]
sheet_w, sheet_h = (float(sys.argv[3]) * MM, float(sys.argv[4]) * MM) if len(sys.argv) > 4 else (320 * MM, 450 * MM)
MARGIN, BOTTOM, OFFSET, LENGTH = 10 * MM, 14 * MM, 2 * MM, 5 * MM

src = Pdf.open(stack_file)
pages = list(src.pages)
count = len(pages)


def box(page, key):
    value = page.obj.get(key) or page.obj.get("/CropBox") or page.mediabox
    v = [float(x) for x in value]
    return min(v[0], v[2]), min(v[1], v[3]), max(v[0], v[2]), max(v[1], v[3])


first = pages[0]
trim, bleed_box = box(first, "/TrimBox"), box(first, "/BleedBox")
bleed = max(0.0, min(trim[0] - bleed_box[0], trim[1] - bleed_box[1], bleed_box[2] - trim[2], bleed_box[3] - trim[3]))
tw, th = trim[2] - trim[0], trim[3] - trim[1]
room_w, room_h = sheet_w - 2 * MARGIN, sheet_h - MARGIN - BOTTOM


def fit(w, h):
    return int(room_w // (w + 2 * bleed)), int(room_h // (h + 2 * bleed))


cols, rows = fit(tw, th)
turned = False
if fit(th, tw)[0] * fit(th, tw)[1] > cols * rows:
    cols, rows = fit(th, tw)
    turned = True
cw, ch = (th, tw) if turned else (tw, th)
places = cols * rows
sheets = math.ceil(count / places)
cell_w, cell_h = cw + 2 * bleed, ch + 2 * bleed
left = MARGIN + (room_w - cols * cell_w) / 2
bottom = BOTTOM + (room_h - rows * cell_h) / 2
top = bottom + rows * cell_h

out = Pdf.new()
registration = out.make_indirect(Array([Name.Separation, Name.All, Name.DeviceCMYK,
                                        out.make_indirect(Dictionary(FunctionType=2, Domain=[0, 1], C0=[0, 0, 0, 0],
                                                                     C1=[1, 1, 1, 1], N=1))]))
font = out.make_indirect(Dictionary(Type=Name.Font, Subtype=Name.Type1, BaseFont=Name.Helvetica))
forms = {}  # (content, resources) of a card page -> its form in the output


def form_of(page):
    key = (page.obj.Contents.objgen, page.obj.Resources.objgen if page.obj.Resources.is_indirect else page.objgen)
    if key not in forms:
        form = out.copy_foreign(page.as_form_xobject())
        form.BBox = Array(list(box(page, "/BleedBox")))
        forms[key] = ("/Fm%d" % len(forms), form)
    return forms[key]


for s in range(sheets):
    ops, xobjects = [], {}
    for k in range(places):
        n = k * sheets + s
        if n >= count:
            continue
        page = pages[n]
        name, form = form_of(page)
        xobjects[name] = form
        col, row = k % cols, k // cols
        x, y = left + col * cell_w, top - (row + 1) * cell_h
        b, t = box(page, "/BleedBox"), box(page, "/TrimBox")
        dx, dy = t[0] - b[0], t[1] - b[1]
        ops.append("q %f %f %f %f re W n" % (x, y, cell_w, cell_h))
        if turned:
            ops.append("0 1 -1 0 %f %f cm" % (x + bleed + cw + dy, y + bleed - dx))
        else:
            ops.append("1 0 0 1 %f %f cm" % (x + bleed - dx, y + bleed - dy))
        ops.append("1 0 0 1 %f %f cm %s Do Q" % (-b[0], -b[1], name))
    ops.append("/Reg CS 1 SCN 0.5 w")
    for c in range(cols):
        for x in (left + c * cell_w + bleed, left + c * cell_w + bleed + cw):
            ops.append("%f %f m %f %f l S %f %f m %f %f l S" % (x, top + OFFSET, x, top + OFFSET + LENGTH,
                                                                x, bottom - OFFSET, x, bottom - OFFSET - LENGTH))
    for r in range(rows):
        for y in (top - r * cell_h - bleed, top - r * cell_h - bleed - ch):
            ops.append("%f %f m %f %f l S %f %f m %f %f l S" % (left - OFFSET, y, left - OFFSET - LENGTH, y,
                                                                left + cols * cell_w + OFFSET, y,
                                                                left + cols * cell_w + OFFSET + LENGTH, y))
    ops.append("/Reg cs 1 scn BT /F1 6 Tf %f %f Td (sheet %d of %d) Tj ET" % (left, bottom - 9 * MM, s + 1, sheets))
    content = out.make_stream("\n".join(ops).encode())
    sheet = Dictionary(Type=Name.Page, MediaBox=[0, 0, sheet_w, sheet_h], TrimBox=[0, 0, sheet_w, sheet_h],
                       Contents=content,
                       Resources=Dictionary(XObject=Dictionary(xobjects), Font=Dictionary(F1=font),
                                            ColorSpace=Dictionary(Reg=registration)))
    out.pages.append(pikepdf.Page(sheet))
out.save(out_file, object_stream_mode=pikepdf.ObjectStreamMode.generate, compress_streams=True)
