// Placeholder until the tokeniser lands (delete this file then).
#include "QrelTag.h"
extern "C" {
void Qrel_Tag_Parse(char*, size_t, Qrel_Tag_Callback, Qrel_Text_Callback) {}
char* Qrel_Tag_Attr(char*, const char*) { return nullptr; }
}
