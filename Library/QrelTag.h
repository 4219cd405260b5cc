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

/* The value of attribute `name` in a tag's attribute text, malloc'ed;
 * "" for an attribute without a value, NULL when absent. */
char* Qrel_Tag_Attr(char* attr, const char* name);

#ifdef __cplusplus
}
#endif

#endif
