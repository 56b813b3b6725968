#!/usr/bin/python3
# The press stack built with pikepdf: each card's first page becomes one Form XObject, drawn
# scaled into a 140 x 88 mm page with trim and bleed boxes, one content stream per page.
#   pikepdf_stack.py COUNT OUT plain|linear CARD...
import sys
import pikepdf
from pikepdf import Array, Dictionary, Name, Pdf

count, out, mode, cards = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4:]
W, H = 396.85039370078744, 249.4488188976378
pdf = Pdf.new()
forms = []
for card in cards:
    src = Pdf.open(card)
    page = pikepdf.Page(src.pages[0])
    box = [float(v) for v in page.cropbox]
    form = pdf.copy_foreign(page.as_form_xobject())
    form.BBox = Array(box)
    forms.append((form, box, src))
for i in range(count):
    form, box, _ = forms[i % len(forms)]
    w, h = box[2] - box[0], box[3] - box[1]
    s = min(W / w, H / h)
    content = f"q {s} 0 0 {s} {-box[0] * s} {-box[1] * s} cm /Fm0 Do Q".encode()
    page = Dictionary(Type=Name.Page, MediaBox=Array([0, 0, W, H]),
                      TrimBox=Array([14.173228346456694, 14.173228346456694, 382.6771653543307, 235.27559055118112]),
                      BleedBox=Array([5.669291338582678, 5.669291338582678, 391.18110236220474, 243.77952755905514]),
                      Resources=Dictionary(XObject=Dictionary(Fm0=form)),
                      Contents=pdf.make_stream(content))
    pdf.pages.append(pikepdf.Page(page))
pdf.save(out, linearize=(mode == "linear"), object_stream_mode=pikepdf.ObjectStreamMode.generate)
