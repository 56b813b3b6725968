/*
 * Drives the token classes and their JSON form from X-macros. data_tokens.hpp expands
 * KJ_TOKEN_KINDS so each row becomes an alias of Token<TokenType::Kind>, whose allowedChildren
 * comes from the row's third column. The matching KJ_ATTRS_ macro supplies the attributes of
 * Attributes<K>, whose readingDefaults, forEach and forEachPair are walked by readAttributes,
 * readAttributesThroughJsonForm and writeAttributes, so row order here is the key order of every
 * written map. Each kind has a KJ_ATTRS_ macro named after its first column (CDATA, not Cdata),
 * empty ones included. A reader starts from the reading defaults and overwrites only keys that are
 * present and not null.
 */
#pragma once
// The token table: one row per kind and one row per attribute, declared once. The data
// tokens, the playable tokens and the JSON reader and writer are all generated from it.
//
// KJ_TOKEN_KINDS(T) lists the kinds in TokenType order as
//   T(Kind, Class, allowed child kinds, WithComment | NoComment)
// KJ_ATTRS_<Kind>(A, D, R) lists the attributes of a kind in the order the JSON form writes
// them, with the JSON key, the value kind (a tag of attribute_kinds.hpp or an enumeration),
// the reading default (taken when the key is absent or null) and when the key is written:
//   A(field, "key", Kind, default, Written)                          construction default = reading default
//   D(field, "key", Kind, reading default, construction default, Written)
//   R(field, "key", Kind, reading default, Written)                  no construction default: the caller must give it
// A field is named after its key, except where the key is a C++ keyword ("template").

#include "kj/pdflib_tokens/allowed_children.hpp"

// clang-format off
#define KJ_TOKEN_KINDS(T) \
  T(Annotation,        Annotation,        kTextChildren,              WithComment) \
  T(Arc,               Arc,               kShapeChildren,             WithComment) \
  T(Blocks,            Blocks,            kBlocksChildren,            WithComment) \
  T(Border,            Border,            kNoChildren,                WithComment) \
  T(Circle,            Circle,            kShapeChildren,             WithComment) \
  T(Colors,            Colors,            kColorsChildren,            WithComment) \
  T(Document,          Document,          kDocumentChildren,          WithComment) \
  T(Ellipse,           Ellipse,           kShapeChildren,             WithComment) \
  T(Fill,              Fill,              kNoChildren,                WithComment) \
  T(Fonts,             Fonts,             kFontsChildren,             WithComment) \
  T(Graphicsstate,     Graphicsstate,     kGraphicsstateChildren,     WithComment) \
  T(Graphicsstates,    Graphicsstates,    kGraphicsstatesChildren,    WithComment) \
  T(Image,             Image,             kBorderedChildren,          WithComment) \
  T(Imageblock,        Imageblock,        kNoChildren,                WithComment) \
  T(Infoblock,         Infoblock,         kNoChildren,                WithComment) \
  T(Layer,             Layer,             kLayerChildren,             WithComment) \
  T(Layers,            Layers,            kLayersChildren,            WithComment) \
  T(Line,              Line,              kLineChildren,              WithComment) \
  T(Loadfont,          Loadfont,          kNoChildren,                WithComment) \
  T(Loadmasterpage,    Loadmasterpage,    kNoChildren,                WithComment) \
  T(Loadtemplate,      Loadtemplate,      kNoChildren,                WithComment) \
  T(Makegraphicsstate, Makegraphicsstate, kNoChildren,                WithComment) \
  T(Makelayer,         Makelayer,         kNoChildren,                WithComment) \
  T(Makespotcolor,     Makespotcolor,     kNoChildren,                WithComment) \
  T(Masterpages,       Masterpages,       kMasterpagesChildren,       WithComment) \
  T(Mergepdf,          Mergepdf,          kPageChildren,              WithComment) \
  T(Page,              Page,              kPageChildren,              WithComment) \
  T(Path,              Path,              kNoChildren,                WithComment) \
  T(Pdf,               Pdf,               kBorderedChildren,          WithComment) \
  T(Pdfblock,          Pdfblock,          kNoChildren,                WithComment) \
  T(Pdflib,            Pdflib,            kPdflibChildren,            WithComment) \
  T(Polygon,           Polygon,           kShapeChildren,             WithComment) \
  T(Polyline,          Polyline,          kShapeChildren,             WithComment) \
  T(Rectangle,         Rectangle,         kShapeChildren,             WithComment) \
  T(Rotate,            Rotate,            kNoChildren,                WithComment) \
  T(Save,              Save,              kSaveChildren,              WithComment) \
  T(Scale,             Scale,             kNoChildren,                WithComment) \
  T(Shape,             Shape,             kShapeChildren,             WithComment) \
  T(Skew,              Skew,              kNoChildren,                WithComment) \
  T(Stroke,            Stroke,            kNoChildren,                WithComment) \
  T(Strokefillcontext, Strokefillcontext, kStrokefillcontextChildren, WithComment) \
  T(Stylesheet,        Stylesheet,        kTextChildren,              WithComment) \
  T(Svg,               Svg,               kBorderedChildren,          WithComment) \
  T(Templateblock,     Templateblock,     kNoChildren,                WithComment) \
  T(Templateimage,     Templateimage,     kNoChildren,                WithComment) \
  T(Templatepage,      Templatepage,      kNoChildren,                WithComment) \
  T(Templates,         Templates,         kTemplatesChildren,         WithComment) \
  T(Templatetext,      Templatetext,      kTextChildren,              WithComment) \
  T(Textblock,         Textblock,         kNoChildren,                WithComment) \
  T(Textflow,          Textflow,          kTextChildren,              WithComment) \
  T(Textframe,         Textframe,         kTextframeChildren,         WithComment) \
  T(Translate,         Translate,         kNoChildren,                WithComment) \
  T(Triangle,          Triangle,          kShapeChildren,             WithComment) \
  T(CDATA,             Cdata,             kNoChildren,                NoComment)

// The four corners of a box, shared by several kinds.
#define KJ_BOX_ATTRS(A) \
  A(llx, "llx", Numeric, nullptr, WhenSet) \
  A(lly, "lly", Numeric, nullptr, WhenSet) \
  A(urx, "urx", Numeric, nullptr, WhenSet) \
  A(ury, "ury", Numeric, nullptr, WhenSet)

// The four corners are Numeric, so reading accepts a number, a text or a function for each; they
// start null and are left out of the map until set. A fresh Annotation still writes name
// "annot_0", title and annotationType, the last as its enumeration name.
#define KJ_ATTRS_Annotation(A, D, R) \
  KJ_BOX_ATTRS(A) \
  A(name,           "name",           Text,           "annot_0",            Always) \
  A(title,          "title",          Text,           "",                   Always) \
  A(options,        "options",        Option,         nullptr,              WhenSet) \
  A(annotationType, "annotationType", AnnotationType, AnnotationType::Text, Always)

// Every geometry field starts null, so an Arc read from a map holding only "closed" writes back
// "closed" as its only attribute.
#define KJ_ATTRS_Arc(A, D, R) \
  A(x,          "x",          Numeric, nullptr, WhenSet) \
  A(y,          "y",          Numeric, nullptr, WhenSet) \
  A(radius,     "radius",     Numeric, nullptr, WhenSet) \
  A(startAngle, "startAngle", Numeric, nullptr, WhenSet) \
  A(endAngle,   "endAngle",   Numeric, nullptr, WhenSet) \
  A(closed,     "closed",     Boolean, false,   Always)

// bleed and fontsize are Number: an integer in the map is widened to a double ("bleed": 3 reads as
// 3.0), and a text there is a wrong-kind error. options alone is left out while null.
#define KJ_ATTRS_Blocks(A, D, R) \
  A(bleed,         "bleed",         Number,  0,       Always) \
  A(showgrid,      "showgrid",      Boolean, false,   Always) \
  A(showlayout,    "showlayout",    Boolean, false,   Always) \
  A(showpageboxes, "showpageboxes", Boolean, false,   Always) \
  A(fontname,      "fontname",      Text,    "",      Always) \
  A(fontsize,      "fontsize",      Number,  10,      Always) \
  A(options,       "options",       Option,  nullptr, WhenSet)

// Each thickness and alpha, overall or per side, is Numeric and null until set, so only the ones
// given appear in the JSON. Every colour text defaults to empty and is always written.
#define KJ_ATTRS_Border(A, D, R) \
  A(fillColor,             "fillColor",             Text,    "",      Always) \
  A(fillAlpha,             "fillAlpha",             Numeric, nullptr, WhenSet) \
  A(borderThickness,       "borderThickness",       Numeric, nullptr, WhenSet) \
  A(borderThicknessTop,    "borderThicknessTop",    Numeric, nullptr, WhenSet) \
  A(borderThicknessBottom, "borderThicknessBottom", Numeric, nullptr, WhenSet) \
  A(borderThicknessLeft,   "borderThicknessLeft",   Numeric, nullptr, WhenSet) \
  A(borderThicknessRight,  "borderThicknessRight",  Numeric, nullptr, WhenSet) \
  A(borderAlpha,           "borderAlpha",           Numeric, nullptr, WhenSet) \
  A(borderAlphaTop,        "borderAlphaTop",        Numeric, nullptr, WhenSet) \
  A(borderAlphaBottom,     "borderAlphaBottom",     Numeric, nullptr, WhenSet) \
  A(borderAlphaLeft,       "borderAlphaLeft",       Numeric, nullptr, WhenSet) \
  A(borderAlphaRight,      "borderAlphaRight",      Numeric, nullptr, WhenSet) \
  A(borderColor,           "borderColor",           Text,    "",      Always) \
  A(borderColorTop,        "borderColorTop",        Text,    "",      Always) \
  A(borderColorBottom,     "borderColorBottom",     Text,    "",      Always) \
  A(borderColorLeft,       "borderColorLeft",       Text,    "",      Always) \
  A(borderColorRight,      "borderColorRight",      Text,    "",      Always)

// clip is a Boolean, so only JSON true or false is accepted; a 0 or a "false" text raises the
// wrong-kind error.
#define KJ_ATTRS_Circle(A, D, R) \
  A(x,      "x",      Numeric, nullptr, WhenSet) \
  A(y,      "y",      Numeric, nullptr, WhenSet) \
  A(radius, "radius", Numeric, nullptr, WhenSet) \
  A(clip,   "clip",   Boolean, false,   Always)

// No attributes: a Colors map carries only "type" and its children.
#define KJ_ATTRS_Colors(A, D, R)

// options and author use D, so a Document built in code differs from one read from a map without
// those keys; author is empty when read but carries a fixed text when built. options is
// NullableText: written when set, left out otherwise. Through readAttributesThroughJsonForm, a
// cleared options reads back as the shorter "optimize=true linearize=true objectstreams={other}".
#define KJ_ATTRS_Document(A, D, R) \
  A(filename,     "filename",     Text,         "", Always) \
  A(intermediate, "intermediate", Text,         "", Always) \
  A(tempdirname,  "tempdirname",  Text,         "", Always) \
  D(options,      "options",      NullableText, "optimize=true linearize=true objectstreams={other}", \
    "compatibility=1.7 optimize=true linearize=true objectstreams={other} openmode=layers", WhenSet) \
  D(author,       "author",       Text,         "", "Tarrow BV", Always) \
  A(title,        "title",        Text,         "", Always) \
  A(subject,      "subject",      Text,         "", Always) \
  A(imposition,   "imposition",   Text,         "", Always)

// radiusx and radiusy are separate Numeric fields, each null until set; clip follows the same
// Boolean rule as Circle.
#define KJ_ATTRS_Ellipse(A, D, R) \
  A(x,       "x",       Numeric, nullptr, WhenSet) \
  A(y,       "y",       Numeric, nullptr, WhenSet) \
  A(radiusx, "radiusx", Numeric, nullptr, WhenSet) \
  A(radiusy, "radiusy", Numeric, nullptr, WhenSet) \
  A(clip,    "clip",    Boolean, false,   Always)

// alpha and tint are plain Numbers defaulting to 1, so they hold doubles and cannot take the text
// or function a Numeric field may hold.
#define KJ_ATTRS_Fill(A, D, R) \
  A(alpha, "alpha", Number, 1,  Always) \
  A(tint,  "tint",  Number, 1,  Always) \
  A(color, "color", Text,   "", Always)

// No attributes; a Fonts token carries only children of the kinds kFontsChildren allows.
#define KJ_ATTRS_Fonts(A, D, R)

// A single name, empty by default and always written.
#define KJ_ATTRS_Graphicsstate(A, D, R) \
  A(name, "name", Text, "", Always)

// No attributes; only children.
#define KJ_ATTRS_Graphicsstates(A, D, R)

// scale is WhenSet, but its 1.0 default is not null, so a fresh Image writes "scale": 1.0; it is
// dropped only when set to null. imageFit must be one of ImageFit's names, else the error lists
// the known names.
#define KJ_ATTRS_Image(A, D, R) \
  A(name,     "name",     Text,     "",                Always) \
  A(filename, "filename", Text,     "",                Always) \
  A(x,        "x",        Numeric,  nullptr,           WhenSet) \
  A(y,        "y",        Numeric,  nullptr,           WhenSet) \
  A(width,    "width",    Numeric,  nullptr,           WhenSet) \
  A(height,   "height",   Numeric,  nullptr,           WhenSet) \
  A(rotate,   "rotate",   Numeric,  nullptr,           WhenSet) \
  A(alpha,    "alpha",    Numeric,  nullptr,           WhenSet) \
  A(scale,    "scale",    Numeric,  1.0,               WhenSet) \
  A(options,  "options",  Option,   nullptr,           WhenSet) \
  A(imageFit, "imageFit", ImageFit, ImageFit::contain, Always)

// Imageblock, Infoblock and Textblock share one shape.
#define KJ_BLOCK_ATTRS(A, D, R) \
  A(name, "name", Text, "", Always) \
  KJ_BOX_ATTRS(A) \
  A(orientate, "orientate", FitOrientation, FitOrientation::north, Always)

// Expands to name, the four box corners, then orientate, in that key order.
#define KJ_ATTRS_Imageblock(A, D, R) KJ_BLOCK_ATTRS(A, D, R)
// Same shape and the same kNoChildren row as Imageblock, so the two data tokens differ only in
// their type.
#define KJ_ATTRS_Infoblock(A, D, R) KJ_BLOCK_ATTRS(A, D, R)

// A single name, always written even when empty.
#define KJ_ATTRS_Layer(A, D, R) \
  A(name, "name", Text, "", Always)

// No attributes; children per kLayersChildren.
#define KJ_ATTRS_Layers(A, D, R)

// Only the four box corners, each written once set; only A is passed since KJ_BOX_ATTRS takes one
// parameter.
#define KJ_ATTRS_Line(A, D, R) KJ_BOX_ATTRS(A)

// options is NullableText, not Option: it must be a text (a function is refused), and a Loadfont
// with options cleared writes no key for it and reads back as "embedding=true".
#define KJ_ATTRS_Loadfont(A, D, R) \
  A(name,     "name",     Text,         "",               Always) \
  A(filename, "filename", Text,         "",               Always) \
  A(encoding, "encoding", Text,         "unicode",        Always) \
  A(options,  "options",  NullableText, "embedding=true", WhenSet)

// Loadmasterpage and Loadtemplate share one shape; so do Makegraphicsstate and Makelayer.
#define KJ_NAMED_FILE_ATTRS(A, D, R) \
  A(name,     "name",     Text,   "",      Always) \
  A(filename, "filename", Text,   "",      Always) \
  A(options,  "options",  Option, nullptr, WhenSet)
// The same as KJ_NAMED_FILE_ATTRS without filename; both end with an Option that is null until
// set.
#define KJ_NAMED_OPTIONS_ATTRS(A, D, R) \
  A(name,    "name",    Text,   "",      Always) \
  A(options, "options", Option, nullptr, WhenSet)

// Loadmasterpage and Loadtemplate read and write exactly the same keys in the same order.
#define KJ_ATTRS_Loadmasterpage(A, D, R) KJ_NAMED_FILE_ATTRS(A, D, R)
#define KJ_ATTRS_Loadtemplate(A, D, R) KJ_NAMED_FILE_ATTRS(A, D, R)
// Makegraphicsstate and Makelayer likewise share name and options only.
#define KJ_ATTRS_Makegraphicsstate(A, D, R) KJ_NAMED_OPTIONS_ATTRS(A, D, R)
#define KJ_ATTRS_Makelayer(A, D, R) KJ_NAMED_OPTIONS_ATTRS(A, D, R)

// c, m, y and k are Text, so a JSON number for any of them is a wrong-kind error; alpha is a
// Number, where an integer is widened to a double.
#define KJ_ATTRS_Makespotcolor(A, D, R) \
  A(name,  "name",  Text,   "", Always) \
  A(c,     "c",     Text,   "", Always) \
  A(m,     "m",     Text,   "", Always) \
  A(y,     "y",     Text,   "", Always) \
  A(k,     "k",     Text,   "", Always) \
  A(spot,  "spot",  Text,   "", Always) \
  A(alpha, "alpha", Number, 1,  Always)

// No attributes; only children.
#define KJ_ATTRS_Masterpages(A, D, R)

// page is an Integer starting at 0, unlike Pdf's 1. mergeoptions has a non-null default, so unlike
// options it is written even when never set. orientation is read by PageOrientation name and
// defaults to unknown.
#define KJ_ATTRS_Mergepdf(A, D, R) \
  A(filename,     "filename",     Text,            "",                                Always) \
  A(page,         "page",         Integer,         0,                                 Always) \
  A(pages,        "pages",        Text,            "",                                Always) \
  A(allpages,     "allpages",     Boolean,         false,                             Always) \
  A(orientation,  "orientation",  PageOrientation, PageOrientation::unknown,          Always) \
  A(options,      "options",      Option,          nullptr,                           WhenSet) \
  A(mergeoptions, "mergeoptions", Option,          "adjustpage=true cloneboxes=true", WhenSet)

// width, height and options use R, so reading a map without them gives 595.0, 842.0 and
// "topdown=true". A Page built with options nullptr, as in the data_tokens.hpp example, writes no
// "options" key and reads back with "topdown=true".
#define KJ_ATTRS_Page(A, D, R) \
  R(width,        "width",        Numeric, 595.0,          WhenSet) \
  R(height,       "height",       Numeric, 842.0,          WhenSet) \
  A(master,       "master",       Text,    "",             Always) \
  A(masterpage,   "masterpage",   Integer, 1,              Always) \
  A(masterpages,  "masterpages",  Text,    "",             Always) \
  A(template_,    "template",     Text,    "",             Always) \
  A(templatepage, "templatepage", Integer, 1,              Always) \
  R(options,      "options",      Option,  "topdown=true", WhenSet) \
  A(mediabox,     "mediabox",     Text,    "",             Always) \
  A(cropbox,      "cropbox",      Text,    "",             Always) \
  A(trimbox,      "trimbox",      Text,    "",             Always) \
  A(bleedbox,     "bleedbox",     Text,    "",             Always) \
  A(artbox,       "artbox",       Text,    "",             Always)

// path is one text, options an Option left out until set, clip a strict Boolean.
#define KJ_ATTRS_Path(A, D, R) \
  A(path,    "path",    Text,    "",      Always) \
  A(options, "options", Option,  nullptr, WhenSet) \
  A(clip,    "clip",    Boolean, false,   Always)

// rotate, alpha and scale are WhenSet with non-null defaults (0.0, 1.0, 1.0), so they are written
// unless set to null, while x, y, width and height start null and are left out. page is an
// Integer, so a value held as a double is refused.
#define KJ_ATTRS_Pdf(A, D, R) \
  A(filename,  "filename",  Text,    "",      Always) \
  A(page,      "page",      Integer, 1,       Always) \
  A(x,         "x",         Numeric, nullptr, WhenSet) \
  A(y,         "y",         Numeric, nullptr, WhenSet) \
  A(width,     "width",     Numeric, nullptr, WhenSet) \
  A(height,    "height",    Numeric, nullptr, WhenSet) \
  A(options,   "options",   Option,  nullptr, WhenSet) \
  A(pdiusebox, "pdiusebox", Text,    "",      Always) \
  A(rotate,    "rotate",    Numeric, 0.0,     WhenSet) \
  A(alpha,     "alpha",     Numeric, 1.0,     WhenSet) \
  A(scale,     "scale",     Numeric, 1.0,     WhenSet)

// row and column lead the key order, before name and the box. bleed is a Number defaulting to 3
// (held as 3.0), and orientate is read by FitOrientation name.
#define KJ_ATTRS_Pdfblock(A, D, R) \
  A(row,    "row",    Integer, 0,  Always) \
  A(column, "column", Integer, 0,  Always) \
  A(name,   "name",   Text,    "", Always) \
  KJ_BOX_ATTRS(A) \
  A(bleed,          "bleed",          Number,         3,                     Always) \
  A(orientate,      "orientate",      FitOrientation, FitOrientation::north, Always) \
  A(fitboxrotate,   "fitboxrotate",   Number,         0,                     Always) \
  A(defaultpdfpage, "defaultpdfpage", Integer,        1,                     Always)

// The root kind: only Token<TokenType::Pdflib> has doValidate, which checks the tree below it.
// gridsize is a Number, so its default 10 is held as 10.0.
#define KJ_ATTRS_Pdflib(A, D, R) \
  A(logging,    "logging",    Boolean, false, Always) \
  A(basepath,   "basepath",   Text,    "",    Always) \
  A(searchpath, "searchpath", Text,    "",    Always) \
  A(showgrid,   "showgrid",   Boolean, false, Always) \
  A(gridsize,   "gridsize",   Number,  10,    Always) \
  A(verbose,    "verbose",    Boolean, false, Always)

// points is a single text here, unlike Shape, whose points must be a JSON list.
#define KJ_ATTRS_Polygon(A, D, R) \
  A(points, "points", Text, "", Always)

// The same text points as Polygon, plus a strict Boolean clip.
#define KJ_ATTRS_Polyline(A, D, R) \
  A(points, "points", Text,    "",    Always) \
  A(clip,   "clip",   Boolean, false, Always)

// The box corners come first, then radius (null until set), then clip.
#define KJ_ATTRS_Rectangle(A, D, R) \
  KJ_BOX_ATTRS(A) \
  A(radius, "radius", Numeric, nullptr, WhenSet) \
  A(clip,   "clip",   Boolean, false,   Always)

// angle starts null, so an unset Rotate writes no attributes at all.
#define KJ_ATTRS_Rotate(A, D, R) \
  A(angle, "angle", Numeric, nullptr, WhenSet)

// No attributes; only children per kSaveChildren.
#define KJ_ATTRS_Save(A, D, R)

// sx and sy default to 1.0, which is not null, so both are written even when never set.
#define KJ_ATTRS_Scale(A, D, R) \
  A(sx, "sx", Numeric, 1.0, WhenSet) \
  A(sy, "sy", Numeric, 1.0, WhenSet)

// points must be a JSON list, and anything else is a wrong-kind error; when absent or null it
// stays null and is left out of the written map.
#define KJ_ATTRS_Shape(A, D, R) \
  A(points, "points", List, nullptr, WhenSet)

// Unlike Scale, sx and sy start null and are written only once set.
#define KJ_ATTRS_Skew(A, D, R) \
  A(sx, "sx", Numeric, nullptr, WhenSet) \
  A(sy, "sy", Numeric, nullptr, WhenSet)

// linecap and linejoin are read and written as LineCap and LineJoin names. weight is Numeric and
// may be a text or a function, while miterLimit, alpha and tint are plain Numbers.
#define KJ_ATTRS_Stroke(A, D, R) \
  A(weight,     "weight",     Numeric,  1.0,             WhenSet) \
  A(linecap,    "linecap",    LineCap,  LineCap::butt,   Always) \
  A(linejoin,   "linejoin",   LineJoin, LineJoin::miter, Always) \
  A(miterLimit, "miterLimit", Number,   4,               Always) \
  A(alpha,      "alpha",      Number,   1,               Always) \
  A(tint,       "tint",       Number,   1,               Always) \
  A(color,      "color",      Text,     "",              Always) \
  A(dashArray,  "dashArray",  Text,     "",              Always)

// No attributes; only children.
#define KJ_ATTRS_Strokefillcontext(A, D, R)

// No attributes; its children use kTextChildren, as Annotation's do.
#define KJ_ATTRS_Stylesheet(A, D, R)

// The keys of Image without scale and imageFit; rotate and alpha have non-null defaults, so they
// are written unless set to null.
#define KJ_ATTRS_Svg(A, D, R) \
  A(name,     "name",     Text,    "",      Always) \
  A(filename, "filename", Text,    "",      Always) \
  A(x,        "x",        Numeric, nullptr, WhenSet) \
  A(y,        "y",        Numeric, nullptr, WhenSet) \
  A(width,    "width",    Numeric, nullptr, WhenSet) \
  A(height,   "height",   Numeric, nullptr, WhenSet) \
  A(rotate,   "rotate",   Numeric, 0.0,     WhenSet) \
  A(alpha,    "alpha",    Numeric, 1.0,     WhenSet) \
  A(options,  "options",  Option,  nullptr, WhenSet)

// page is an Integer starting at 1; options is left out until set.
#define KJ_ATTRS_Templateblock(A, D, R) \
  A(name,     "name",     Text,    "",      Always) \
  A(filename, "filename", Text,    "",      Always) \
  A(page,     "page",     Integer, 1,       Always) \
  A(options,  "options",  Option,  nullptr, WhenSet)

// fitoptions and alpha are null until set, so unlike Pdf's alpha this one has no 1.0 fallback.
#define KJ_ATTRS_Templateimage(A, D, R) \
  A(name,       "name",       Text,    "",      Always) \
  A(filename,   "filename",   Text,    "",      Always) \
  A(fitoptions, "fitoptions", Option,  nullptr, WhenSet) \
  A(alpha,      "alpha",      Numeric, nullptr, WhenSet)

// No attributes.
#define KJ_ATTRS_Templatepage(A, D, R)

// No attributes; only children per kTemplatesChildren.
#define KJ_ATTRS_Templates(A, D, R)

// templateName comes before name in key order; textoptions and options are separate Options, each
// left out until set.
#define KJ_ATTRS_Templatetext(A, D, R) \
  A(templateName, "templateName", Text,   "",      Always) \
  A(name,         "name",         Text,   "",      Always) \
  A(textoptions,  "textoptions",  Option, nullptr, WhenSet) \
  A(options,      "options",      Option, nullptr, WhenSet)

// The shared block shape, the same as Imageblock and Infoblock.
#define KJ_ATTRS_Textblock(A, D, R) KJ_BLOCK_ATTRS(A, D, R)

// name leads, then the box corners, then rotate, whose 0.0 default is written unless set to null.
#define KJ_ATTRS_Textflow(A, D, R) \
  A(name, "name", Text, "", Always) \
  KJ_BOX_ATTRS(A) \
  A(rotate,      "rotate",      Numeric, 0.0,     WhenSet) \
  A(flowtype,    "flowtype",    Text,    "",      Always) \
  A(textoptions, "textoptions", Option,  nullptr, WhenSet) \
  A(options,     "options",     Option,  nullptr, WhenSet)

// Position and size are Numeric and null until set. fillAlpha and the five indents are plain
// Numbers defaulting to 0 and always written, so fillAlpha here starts at 0 where Fill's alpha
// starts at 1.
#define KJ_ATTRS_Textframe(A, D, R) \
  A(name,         "name",         Text,    "",      Always) \
  A(x,            "x",            Numeric, nullptr, WhenSet) \
  A(y,            "y",            Numeric, nullptr, WhenSet) \
  A(width,        "width",        Numeric, nullptr, WhenSet) \
  A(height,       "height",       Numeric, nullptr, WhenSet) \
  A(rotate,       "rotate",       Numeric, 0.0,     WhenSet) \
  A(frametype,    "frametype",    Text,    "",      Always) \
  A(fillColor,    "fillColor",    Text,    "",      Always) \
  A(fillAlpha,    "fillAlpha",    Number,  0,       Always) \
  A(indent,       "indent",       Number,  0,       Always) \
  A(indentLeft,   "indentLeft",   Number,  0,       Always) \
  A(indentTop,    "indentTop",    Number,  0,       Always) \
  A(indentRight,  "indentRight",  Number,  0,       Always) \
  A(indentBottom, "indentBottom", Number,  0,       Always) \
  A(textoptions,  "textoptions",  Option,  nullptr, WhenSet) \
  A(options,      "options",      Option,  nullptr, WhenSet)

// tx and ty start null, so an unset Translate writes no attributes.
#define KJ_ATTRS_Translate(A, D, R) \
  A(tx, "tx", Numeric, nullptr, WhenSet) \
  A(ty, "ty", Numeric, nullptr, WhenSet)

// The three corners are x/y, x2/y2 and x3/y3, each null until set and left out until then.
#define KJ_ATTRS_Triangle(A, D, R) \
  A(x,  "x",  Numeric, nullptr, WhenSet) \
  A(y,  "y",  Numeric, nullptr, WhenSet) \
  A(x2, "x2", Numeric, nullptr, WhenSet) \
  A(y2, "y2", Numeric, nullptr, WhenSet) \
  A(x3, "x3", Numeric, nullptr, WhenSet) \
  A(y3, "y3", Numeric, nullptr, WhenSet)

// "text" is required both when building in code and when reading.
#define KJ_ATTRS_CDATA(A, D, R) \
  R(text, "text", RequiredText, "", Always)
// clang-format on
