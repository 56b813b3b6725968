/* The C interface of our native PDF engine.
 *
 * Every function takes the engine object returned by PDF_new() first. Length arguments are 0 for
 * NUL-terminated UTF-8 text. Handles are >= 0 on success and -1 on failure.
 *
 * Errors never cross this boundary as C++ exceptions. A failing call records an error number, a
 * message and its own name, readable with PDF_get_errnum/PDF_get_errmsg/PDF_get_apiname until the
 * next call (other than those three). Under errorpolicy=return a function that returns a handle
 * returns -1 on failure; under errorpolicy=exception (the default of this engine) the call also
 * marks the error as raised (PDF_get_errnum() != 0), and the caller must check after each call.
 *
 * Returned strings are owned by the engine object and stay valid until the next call on it.
 */
#ifndef KJ_PDFENGINE_H
#define KJ_PDFENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PDFENGINE_API __attribute__((visibility("default")))
#else
#define PDFENGINE_API
#endif

typedef struct PDF_s PDF;

/* object and settings */
PDFENGINE_API PDF* PDF_new(void);
PDFENGINE_API void PDF_delete(PDF* p);
PDFENGINE_API void PDF_set_option(PDF* p, const char* optlist);
PDFENGINE_API double PDF_get_option(PDF* p, const char* keyword, const char* optlist);
PDFENGINE_API const char* PDF_get_string(PDF* p, int idx, const char* optlist);
PDFENGINE_API void PDF_set_info(PDF* p, const char* key, const char* value);
/* Where the engine reads the resource file `filename` from, in its own order: the name as given
   when a file (not a folder) is there, else below the search path entries, the entry set last
   first. With the option fontface=true, a font file name found nowhere (ending in .ttf, .otf,
   .ttc, .pfb, .pfa or .t1) may name a face installed on the system: one of the family the name
   gives without its extension, or one declared metric-compatible with it. Returns the path, or ""
   when there is none. A path that cannot be tested is an error naming it. */
PDFENGINE_API const char* PDF_locate_resource(PDF* p, const char* filename, int len, const char* optlist);
/* version-8 flavour only */
PDFENGINE_API void PDF_set_parameter(PDF* p, const char* key, const char* value);
PDFENGINE_API const char* PDF_get_parameter(PDF* p, const char* key, double modifier);
PDFENGINE_API int PDF_get_majorversion(void);
PDFENGINE_API int PDF_get_minorversion(void);

/* errors */
PDFENGINE_API int PDF_get_errnum(PDF* p);
PDFENGINE_API const char* PDF_get_errmsg(PDF* p);
PDFENGINE_API const char* PDF_get_apiname(PDF* p);

/* output */
PDFENGINE_API int PDF_begin_document(PDF* p, const char* filename, int len, const char* optlist);
PDFENGINE_API void PDF_end_document(PDF* p, const char* optlist);
PDFENGINE_API const char* PDF_get_buffer(PDF* p, long* size);
PDFENGINE_API void PDF_begin_page_ext(PDF* p, double width, double height, const char* optlist);
PDFENGINE_API void PDF_end_page_ext(PDF* p, const char* optlist);
PDFENGINE_API int PDF_define_layer(PDF* p, const char* name, int len, const char* optlist);
PDFENGINE_API void PDF_begin_layer(PDF* p, int layer);
PDFENGINE_API void PDF_end_layer(PDF* p);
PDFENGINE_API void PDF_create_annotation(PDF* p, double llx, double lly, double urx, double ury, const char* type,
                                         const char* optlist);
/* An action for the action option of Link annotations: type URI (option url) or GoTo (option
   destination={page=n type=fixed|fitwindow|fitwidth|fitheight|fitrect|fitvisible|... left top
   right bottom zoom}). Launch and the other types are refused. The handle is valid until the end
   of the document; a destination page may come later in the document. */
PDFENGINE_API int PDF_create_action(PDF* p, const char* type, const char* optlist);
/* version-10 flavour only */
PDFENGINE_API int PDF_poca_new(PDF* p, const char* optlist);
PDFENGINE_API void PDF_poca_insert(PDF* p, int container, const char* optlist);
PDFENGINE_API void PDF_poca_delete(PDF* p, int container, const char* optlist);
PDFENGINE_API void PDF_poca_remove(PDF* p, int container, const char* optlist);

/* import */
PDFENGINE_API int PDF_open_pdi_document(PDF* p, const char* filename, int len, const char* optlist);
PDFENGINE_API void PDF_close_pdi_document(PDF* p, int doc);
PDFENGINE_API int PDF_open_pdi_page(PDF* p, int doc, int pagenumber, const char* optlist);
PDFENGINE_API void PDF_close_pdi_page(PDF* p, int page);
PDFENGINE_API void PDF_fit_pdi_page(PDF* p, int page, double x, double y, const char* optlist);
PDFENGINE_API double PDF_info_pdi_page(PDF* p, int page, const char* keyword, const char* optlist);
PDFENGINE_API double PDF_pcos_get_number(PDF* p, int doc, const char* path, ...);
PDFENGINE_API const char* PDF_pcos_get_string(PDF* p, int doc, const char* path, ...);
PDFENGINE_API int PDF_fill_imageblock(PDF* p, int page, const char* blockname, int image, const char* optlist);
PDFENGINE_API int PDF_fill_pdfblock(PDF* p, int page, const char* blockname, int contents, const char* optlist);
PDFENGINE_API int PDF_fill_textblock(PDF* p, int page, const char* blockname, const char* text, int len,
                                     const char* optlist);

/* text */
PDFENGINE_API int PDF_load_font(PDF* p, const char* fontname, int len, const char* encoding, const char* optlist);
PDFENGINE_API double PDF_info_font(PDF* p, int font, const char* keyword, const char* optlist);
PDFENGINE_API void PDF_setfont(PDF* p, int font, double fontsize);
PDFENGINE_API void PDF_show_xy(PDF* p, const char* text, double x, double y);
PDFENGINE_API int PDF_create_textflow(PDF* p, const char* text, int len, const char* optlist);
PDFENGINE_API const char* PDF_fit_textflow(PDF* p, int textflow, double llx, double lly, double urx, double ury,
                                           const char* optlist);
PDFENGINE_API double PDF_info_textflow(PDF* p, int textflow, const char* keyword);
PDFENGINE_API void PDF_delete_textflow(PDF* p, int textflow);
PDFENGINE_API double PDF_info_matchbox(PDF* p, const char* boxname, int len, int num, const char* keyword);

/* images and graphics */
PDFENGINE_API int PDF_load_image(PDF* p, const char* imagetype, const char* filename, int len, const char* optlist);
PDFENGINE_API double PDF_info_image(PDF* p, int image, const char* keyword, const char* optlist);
PDFENGINE_API void PDF_fit_image(PDF* p, int image, double x, double y, const char* optlist);
PDFENGINE_API void PDF_close_image(PDF* p, int image);
/* version-10 flavour only */
PDFENGINE_API int PDF_load_graphics(PDF* p, const char* type, const char* filename, int len, const char* optlist);
PDFENGINE_API void PDF_fit_graphics(PDF* p, int graphics, double x, double y, const char* optlist);

/* colour and graphics state */
/* An ICC profile. usage=iccbased (the default): a gray, RGB or CMYK profile for the colour spaces
   iccbased, iccbasedgray, iccbasedrgb and iccbasedcmyk (the last three take the profiles set with
   the options iccprofilegray, iccprofilergb and iccprofilecmyk); the name "sRGB" is built in.
   usage=outputintent: a CMYK printer profile as the output intent of a PDF/X document, in
   document scope after PDF_begin_document with pdfx=PDF/X-4. Returns the profile handle, valid
   until the end of the document. */
PDFENGINE_API int PDF_load_iccprofile(PDF* p, const char* profilename, int len, const char* optlist);
/* A DeviceN colour space of up to 8 colorants, option names={...}: spot colours made before
   (PDF_makespotcolor), Cyan, Magenta, Yellow, Black or None. Their alternates must share one of
   gray, rgb or cmyk; the tint transform prints the colorants over each other. Returns the handle
   for setcolor "devicen" and {devicen h t1 ... tn}, valid until the end of the document. */
PDFENGINE_API int PDF_create_devicen(PDF* p, const char* optlist);
PDFENGINE_API int PDF_makespotcolor(PDF* p, const char* spotname, int reserved);
PDFENGINE_API void PDF_setcolor(PDF* p, const char* fstype, const char* colorspace, double c1, double c2, double c3,
                                double c4);
PDFENGINE_API int PDF_create_gstate(PDF* p, const char* optlist);
PDFENGINE_API void PDF_set_gstate(PDF* p, int gstate);
PDFENGINE_API void PDF_setlinewidth(PDF* p, double width);
/* version-8 flavour only */
PDFENGINE_API void PDF_setlinecap(PDF* p, int linecap);
PDFENGINE_API void PDF_setlinejoin(PDF* p, int linejoin);
PDFENGINE_API void PDF_setmiterlimit(PDF* p, double miter);
/* version-10 flavour only */
PDFENGINE_API void PDF_set_graphics_option(PDF* p, const char* optlist);

/* templates: a drawing made once between begin and end (in document or page scope; the page
   continues afterwards), stored once however often it is placed. The handle is an image handle:
   fit_image places it with every fit option, info_image answers for it, and create_gstate takes it
   as softmask={template=h type=alpha|luminosity backdropcolor=...}. A size of 0 at the beginning is
   given at the end instead. */
PDFENGINE_API int PDF_begin_template_ext(PDF* p, double width, double height, const char* optlist);
PDFENGINE_API void PDF_end_template_ext(PDF* p, double width, double height);

/* patterns and shadings; handles are valid until the end of the document */
/* A tiling pattern cell of width x height, drawn like a page until PDF_end_pattern (in document or
   page scope; the page continues afterwards). Options painttype=colored|uncolored, xstep, ystep.
   An uncoloured pattern takes the fill colour current when it is chosen with setcolor. */
PDFENGINE_API int PDF_begin_pattern_ext(PDF* p, double width, double height, const char* optlist);
PDFENGINE_API void PDF_end_pattern(PDF* p);
/* An axial or radial shading from the current fill colour at (x0, y0) to the colour c1..c4 of the
   same colour space at (x1, y1). Options r0 and r1 (radial, required), extend0, extend1, N,
   antialias. */
PDFENGINE_API int PDF_shading(PDF* p, const char* shtype, double x0, double y0, double x1, double y1, double c1,
                              double c2, double c3, double c4, const char* optlist);
/* A pattern painting the shading in the user coordinates current when it is made. */
PDFENGINE_API int PDF_shading_pattern(PDF* p, int shading, const char* optlist);
/* Paints the shading over the current clipping area. */
PDFENGINE_API void PDF_shfill(PDF* p, int shading);

/* coordinate system and paths */
PDFENGINE_API void PDF_save(PDF* p);
PDFENGINE_API void PDF_restore(PDF* p);
PDFENGINE_API void PDF_translate(PDF* p, double tx, double ty);
PDFENGINE_API void PDF_scale(PDF* p, double sx, double sy);
PDFENGINE_API void PDF_rotate(PDF* p, double phi);
PDFENGINE_API void PDF_skew(PDF* p, double alpha, double beta);
PDFENGINE_API void PDF_moveto(PDF* p, double x, double y);
PDFENGINE_API void PDF_lineto(PDF* p, double x, double y);
PDFENGINE_API void PDF_arc(PDF* p, double x, double y, double r, double alpha, double beta);
PDFENGINE_API void PDF_arcn(PDF* p, double x, double y, double r, double alpha, double beta);
PDFENGINE_API void PDF_circle(PDF* p, double x, double y, double r);
PDFENGINE_API void PDF_ellipse(PDF* p, double x, double y, double rx, double ry);
PDFENGINE_API void PDF_closepath(PDF* p);
PDFENGINE_API void PDF_stroke(PDF* p);
PDFENGINE_API void PDF_fill(PDF* p);
PDFENGINE_API void PDF_fill_stroke(PDF* p);
PDFENGINE_API void PDF_closepath_stroke(PDF* p);
PDFENGINE_API void PDF_clip(PDF* p);
PDFENGINE_API int PDF_add_path_point(PDF* p, int path, double x, double y, const char* type, const char* optlist);
PDFENGINE_API void PDF_draw_path(PDF* p, int path, double x, double y, const char* optlist);
PDFENGINE_API double PDF_info_path(PDF* p, int path, const char* keyword, const char* optlist);
PDFENGINE_API void PDF_delete_path(PDF* p, int path);

#ifdef __cplusplus
}
#endif

#endif /* KJ_PDFENGINE_H */
