/*
 * Defines, as compile-time constants, which child token kinds each parent kind accepts. Most sets
 * are listed directly. The layer and graphics-state sets are derived from the page set with
 * without, so changes to the page set carry into them.
 */
#pragma once
// The child kinds each kind allows; the token table names one of these sets per kind.
#include "kj/pdflib_enums/token_type_set.hpp"

namespace kj::data::children {

using enum TokenType;

// The empty set, for kinds that take no children.
inline constexpr TokenTypeSet kNoChildren{};
inline constexpr TokenTypeSet kPdflibChildren{Document};
inline constexpr TokenTypeSet kDocumentChildren{Colors,   Fonts, Graphicsstates, Layers,   Masterpages,
                                                Mergepdf, Page,  Stylesheet,     Templates};
inline constexpr TokenTypeSet kColorsChildren{Makespotcolor};
inline constexpr TokenTypeSet kFontsChildren{Loadfont};
inline constexpr TokenTypeSet kGraphicsstatesChildren{Makegraphicsstate};
inline constexpr TokenTypeSet kLayersChildren{Makelayer};
inline constexpr TokenTypeSet kMasterpagesChildren{Loadmasterpage};
inline constexpr TokenTypeSet kTemplatesChildren{Loadtemplate};
// What may be drawn on a page (and merged onto one).
inline constexpr TokenTypeSet kPageChildren{
    Annotation,    Arc,          Blocks,       Circle,   Ellipse,           Graphicsstate, Image,
    Layer,         Line,         Pdf,          Polygon,  Polyline,          Rectangle,     Rotate,
    Save,          Scale,        Shape,        Skew,     Strokefillcontext, Svg,           Templateblock,
    Templateimage, Templatepage, Templatetext, Textflow, Textframe,         Translate,     Triangle};
// Page contents minus Annotation and Layer, so a layer cannot contain another layer.
inline constexpr TokenTypeSet kLayerChildren = kPageChildren.without({Annotation, Layer});
// Also drops Graphicsstate, so graphics states do not nest.
inline constexpr TokenTypeSet kGraphicsstateChildren = kLayerChildren.without({Graphicsstate});
// The page set without Annotation, Blocks, Graphicsstate, Layer and Triangle; Save may contain
// Save.
inline constexpr TokenTypeSet kSaveChildren{
    Arc,           Circle,        Ellipse,      Image,        Line,     Pdf,       Polygon,           Polyline,
    Rectangle,     Rotate,        Save,         Scale,        Shape,    Skew,      Strokefillcontext, Svg,
    Templateblock, Templateimage, Templatepage, Templatetext, Textflow, Textframe, Translate};
// Drawing shapes plus Fill, Stroke, Graphicsstate and Path; Path appears in no other set here.
inline constexpr TokenTypeSet kStrokefillcontextChildren{
    Arc, Circle, Ellipse, Fill, Graphicsstate, Line, Path, Polygon, Polyline, Rectangle, Shape, Stroke, Triangle};
inline constexpr TokenTypeSet kBlocksChildren{Imageblock, Infoblock, Pdfblock, Textblock};
inline constexpr TokenTypeSet kLineChildren{Stroke};
inline constexpr TokenTypeSet kShapeChildren{Fill, Stroke};
inline constexpr TokenTypeSet kBorderedChildren{Border};
inline constexpr TokenTypeSet kTextframeChildren{Border, CDATA};
inline constexpr TokenTypeSet kTextChildren{CDATA};

}  // namespace kj::data::children
