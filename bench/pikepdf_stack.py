#!/usr/bin/python3
# The press stack built with pikepdf: each card's first page becomes one Form XObject, drawn
# scaled "meet" into a 140 x 88 mm page with trim and bleed boxes.
#   pikepdf_stack.py COUNT OUT plain|linear shared|perpage CARD...
# "shared" is how a skilled user writes it: one content stream and one resource dictionary per
# card, shared by every copy of that card, and the three boxes as shared arrays. "perpage" makes a
# content stream and a resource dictionary for every page (the naive script).
import sys
import pikepdf
from pikepdf import Array, Dictionary, Name, Pdf

count, out, mode, variant, cards = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
if mode not in ("plain", "linear") or variant not in ("shared", "perpage"):
    sys.exit("usage: pikepdf_stack.py COUNT OUT plain|linear shared|perpage CARD...")
W, H = 396.85039370078744, 249.4488188976378
MEDIA = [0, 0, W, H]
TRIM = [14.173228346456694, 14.173228346456694, 382.6771653543307, 235.27559055118112]
BLEED = [5.669291338582678, 5.669291338582678, 391.18110236220474, 243.77952755905514]

pdf = Pdf.new()
sources = []  # kept open until the save: the copied forms read their data from them
placed = []   # per card: (content bytes, form)
for card in cards:
    src = Pdf.open(card)
    sources.append(src)
    page = pikepdf.Page(src.pages[0])
    box = [float(v) for v in page.cropbox]
    form = pdf.copy_foreign(page.as_form_xobject())
    form.BBox = Array(box)
    s = min(W / (box[2] - box[0]), H / (box[3] - box[1]))
    placed.append((f"q {s} 0 0 {s} {-box[0] * s} {-box[1] * s} cm /Fm0 Do Q".encode(), form))

if variant == "shared":
    boxes = [pdf.make_indirect(Array(b)) for b in (MEDIA, TRIM, BLEED)]
    shared = [(pdf.make_indirect(Dictionary(XObject=Dictionary(Fm0=form))), pdf.make_stream(content))
              for content, form in placed]
    for i in range(count):
        resources, contents = shared[i % len(shared)]
        pdf.pages.append(pikepdf.Page(Dictionary(Type=Name.Page, MediaBox=boxes[0], TrimBox=boxes[1],
                                                 BleedBox=boxes[2], Resources=resources, Contents=contents)))
else:
    for i in range(count):
        content, form = placed[i % len(placed)]
        pdf.pages.append(pikepdf.Page(Dictionary(Type=Name.Page, MediaBox=Array(MEDIA), TrimBox=Array(TRIM),
                                                 BleedBox=Array(BLEED), Resources=Dictionary(XObject=Dictionary(Fm0=form)),
                                                 Contents=pdf.make_stream(content))))
pdf.save(out, linearize=(mode == "linear"), object_stream_mode=pikepdf.ObjectStreamMode.generate)
