/* The C interface of our PLOP library: read-only pCOS access to PDF documents, answered by the
 * PDF engine's pCOS evaluator. Same conventions as pdfengine.h: handles >= 0 or -1, errors readable
 * with PLOP_get_errnum/PLOP_get_errmsg/PLOP_get_apiname, returned strings valid until the next call.
 */
#ifndef KJ_PLOP_H
#define KJ_PLOP_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define PLOP_API __attribute__((visibility("default")))
#else
#define PLOP_API
#endif

typedef struct PLOP_s PLOP;

PLOP_API PLOP* PLOP_new(void);
PLOP_API void PLOP_delete(PLOP* plop);
PLOP_API int PLOP_open_document(PLOP* plop, const char* filename, int len, const char* optlist);
PLOP_API void PLOP_close_document(PLOP* plop, int doc, const char* optlist);
PLOP_API double PLOP_pcos_get_number(PLOP* plop, int doc, const char* path, ...);
PLOP_API const char* PLOP_pcos_get_string(PLOP* plop, int doc, const char* path, ...);
PLOP_API const char* PLOP_get_version(PLOP* plop);
PLOP_API int PLOP_get_errnum(PLOP* plop);
PLOP_API const char* PLOP_get_errmsg(PLOP* plop);
PLOP_API const char* PLOP_get_apiname(PLOP* plop);

#ifdef __cplusplus
}
#endif

#endif /* KJ_PLOP_H */
