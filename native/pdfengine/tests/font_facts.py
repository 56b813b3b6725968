#!/usr/bin/python3
"""Facts about a font file read with fontTools, to check the engine's font queries against, and
fixture fonts built from an installed one.

  font_facts.py facts FONT            prints "key value" lines
  font_facts.py variants FONT OUTDIR  writes uvs.ttf (variation sequences) and sing.ttf (a glyphlet)
"""
import sys

from fontTools import subset
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from fontTools.ttLib.tables._c_m_a_p import CmapSubtable

CODEPAGE_BITS = {0: "cp1252", 1: "cp1250", 2: "cp1251", 3: "cp1253", 4: "cp1254", 5: "cp1255", 6: "cp1256",
                 7: "cp1257", 8: "cp1258", 16: "cp874", 17: "cp932", 18: "cp936", 19: "cp949", 20: "cp950",
                 21: "cp1361"}


def moves(value):
    return value is not None and any(getattr(value, a, 0) for a in ("XPlacement", "YPlacement", "XAdvance", "YAdvance"))


def kerning_pairs(font):
    pairs = set()
    if "GPOS" in font:
        table = font["GPOS"].table
        lookups = set()
        for record in table.FeatureList.FeatureRecord if table.FeatureList else []:
            if record.FeatureTag == "kern":
                lookups.update(record.Feature.LookupListIndex)
        for index in sorted(lookups):
            lookup = table.LookupList.Lookup[index]
            for sub in lookup.SubTable:
                if lookup.LookupType == 9:
                    sub = sub.ExtSubTable
                if lookup.LookupType not in (2, 9) or not hasattr(sub, "Coverage"):
                    continue
                if sub.Format == 1:
                    for first, pair_set in zip(sub.Coverage.glyphs, sub.PairSet):
                        for record in pair_set.PairValueRecord:
                            if moves(record.Value1) or moves(getattr(record, "Value2", None)):
                                pairs.add((first, record.SecondGlyph))
                else:
                    classes2 = sub.ClassDef2.classDefs
                    for first in sub.Coverage.glyphs:
                        row = sub.Class1Record[sub.ClassDef1.classDefs.get(first, 0)]
                        for c2, record in enumerate(row.Class2Record):
                            if c2 == 0 or not (moves(record.Value1) or moves(getattr(record, "Value2", None))):
                                continue
                            pairs.update((first, g) for g, c in classes2.items() if c == c2)
        if pairs:
            return len(pairs)
    if "kern" in font:
        for sub in font["kern"].kernTables:
            if getattr(sub, "format", None) == 0 and sub.coverage & 1:
                pairs.update(k for k, v in sub.kernTable.items() if v)
    return len(pairs)


def facts(path):
    font = TTFont(path)
    order = font.getGlyphOrder()
    cmap = font.getBestCmap() or {}
    gid = {name: i for i, name in enumerate(order)}
    mapped = {gid[name] for name in cmap.values()} - {0}
    out = {
        "numglyphs": len(order),
        "kerningpairs": kerning_pairs(font),
        "unmappedglyphs": len(order) - 1 - len(mapped),
        "numusableglyphs": len(mapped),
        "maxcode": max(cmap) if cmap else -1,
    }
    tags = set()
    for name in ("GSUB", "GPOS"):
        if name in font and font[name].table.FeatureList:
            tags.update(r.FeatureTag for r in font[name].table.FeatureList.FeatureRecord)
    out["featurelist"] = " ".join(sorted(t.strip() for t in tags))
    upem = font["head"].unitsPerEm
    widths = {font["hmtx"][name][0] for name in cmap.values() if font["hmtx"][name][0]}
    out["monospace"] = round(widths.pop() * 1000 / upem) if len(widths) == 1 else -1
    bits = getattr(font["OS/2"], "ulCodePageRange1", 0)
    out["codepages"] = " ".join(name for bit, name in sorted(CODEPAGE_BITS.items()) if bits & (1 << bit))
    out["singfont"] = 1 if "SING" in font else 0
    out["maingid"] = gid[cmap[min(cmap)]] if "SING" in font and cmap else -1
    uvs = {}
    for table in font["cmap"].tables:
        if table.format == 14:
            uvs = table.uvsDict
    out["selectorlist"] = " ".join("U+%04X" % s for s in sorted(uvs))
    bases = [c for seqs in uvs.values() for c, _ in seqs]
    out["minuvsunicode"] = min(bases) if bases else -1
    out["maxuvsunicode"] = max(bases) if bases else -1
    for name in ("A", "B", "D", "a"):
        out["gid_" + name] = gid.get(name, -1)
    for key, value in out.items():
        print(key, value)


def variants(path, outdir):
    font = TTFont(path)
    uvs = CmapSubtable.newSubtable(14)
    uvs.platformID, uvs.platEncID, uvs.language, uvs.cmap = 0, 5, 0xFF, {}
    # A with FE00 shows B's glyph; 0 with FE00 is the default glyph; C with E0100 shows D's.
    uvs.uvsDict = {0xFE00: [(0x41, "B"), (0x30, None)], 0xE0100: [(0x43, "D")]}
    font["cmap"].tables.append(uvs)
    font.save(outdir + "/uvs.ttf")
    options = subset.Options()
    options.notdef_outline = True
    glyphlet = TTFont(path)
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=[0x41])
    subsetter.subset(glyphlet)
    sing = DefaultTable("SING")
    sing.data = bytes(64)
    glyphlet["SING"] = sing
    glyphlet.save(outdir + "/sing.ttf")


if __name__ == "__main__":
    if sys.argv[1] == "facts":
        facts(sys.argv[2])
    else:
        variants(sys.argv[2], sys.argv[3])
