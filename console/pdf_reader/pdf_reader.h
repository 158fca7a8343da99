#pragma once

// The PDF reader module's one entry. Poppler and the dozens of libraries it needs are loaded
// only by the module, so that a program start that reads no PDF does not pay for loading them.
// The boundary is plain C: the document's bytes in, the text handed out in pieces through a
// callback, an answer code out. No exception crosses it either way: the module reports a failed allocation
// as CTI_PDF_NO_MEMORY, and a sink that cannot take the bytes returns nonzero.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CTI_PDF_OK = 0,
  CTI_PDF_UNREADABLE = 1,      // not a document poppler can read (or of 2 GiB and more)
  CTI_PDF_ENCRYPTED = 2,       // locked by a password
  CTI_PDF_PAGE_UNREADABLE = 3, // *failed_page holds the page's number, from 1
  CTI_PDF_NO_MEMORY = 4,       // an allocation failed, in poppler or in the sink
};

// Takes the next `size` bytes of the text; returns 0, or nonzero when it could not take them.
typedef int (*cti_pdf_sink)(void* sink_data, const char* bytes, size_t size);

// Reads the PDF document of the `size` bytes at `bytes`, where poppler reads them (no copy is
// written anywhere), and hands its text to `sink`: the pages in order, as UTF-8, with a blank
// line between two pages. Returns one of the codes above. Poppler writes nothing to standard
// error.
int cti_pdf_extract_text_of_bytes(const char* bytes, size_t size, cti_pdf_sink sink, void* sink_data,
                                  int* failed_page);

typedef int (*cti_pdf_extract_text_fn)(const char* bytes, size_t size, cti_pdf_sink sink, void* sink_data,
                                       int* failed_page);

#ifdef __cplusplus
}
#endif

// Named after what it takes, so that a reader built for another entry is refused when loaded.
#define CTI_PDF_READER_ENTRY "cti_pdf_extract_text_of_bytes"
