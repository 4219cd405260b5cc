// Placeholder until URL parsing lands (delete this file then).
#include "QrelURL.h"
#include <cstdlib>
extern "C" {
QrelURL* Qrel_Parse_URL(const char*) { return nullptr; }
void Qrel_Free_URL(QrelURL* u) { std::free(u); }
}
