/* LibQrel: HTML tokeniser. */
#ifndef QREL_TAG_H
#define QREL_TAG_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*Qrel_Tag_Callback)(char* name, char* attr);
typedef void (*Qrel_Text_Callback)(char* piece);

/* Reads exactly n bytes of buf and leaves them unchanged; calls tag() per
 * tag (end tags as "/name") and text() per piece of text, in document order.
 * The strings passed belong to the tokeniser and last for the call. */
void Qrel_Tag_Parse(char* buf, size_t n, Qrel_Tag_Callback tag, Qrel_Text_Callback text);

typedef void (*Qrel_Tag_Context_Callback)(void* context, char* name, char* attr);
typedef void (*Qrel_Text_Context_Callback)(void* context, char* piece);

/* Qrel_Tag_Parse with a context pointer handed to every callback, so that a
 * caller keeps its state where it likes (the same events, in the same order,
 * at the same speed). */
void Qrel_Tag_Parse_Context(char* buf, size_t n, Qrel_Tag_Context_Callback tag,
                            Qrel_Text_Context_Callback text, void* context);

/* The first n bytes of a page whose later bytes are still to come: the
 * callbacks Qrel_Tag_Parse_Context gives for the whole page, as far as the end
 * of the last tag whose events no later byte can change (a text piece is
 * handed out only with the tag that ends it, raw text only once its end tag is
 * in). Returns the bytes those events cover, 0 to n; the next call begins
 * after them, with more bytes, and the page's last part goes to
 * Qrel_Tag_Parse_Context. Each call reads all n bytes: a caller whose calls
 * cover little should call again only once the bytes left have grown. */
size_t Qrel_Tag_Parse_Prefix(char* buf, size_t n, Qrel_Tag_Context_Callback tag,
                             Qrel_Text_Context_Callback text, void* context);

/* The value of attribute `name` in a tag's attribute text, malloc'ed;
 * "" for an attribute without a value, NULL when absent. */
char* Qrel_Tag_Attr(char* attr, const char* name);

#ifdef __cplusplus
}
#endif

#endif
