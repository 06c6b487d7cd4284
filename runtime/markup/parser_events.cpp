// Event data of the two parsers, read through one set of routines.
#include "runtime/markup/parser_events.h"

int32_t VHmkp_SyntaxFoldsGeneralNames(const VHmkp_parseRequest* r) {
    const VHkrn_syntax* s = r->context != nullptr ? r->context->documentSyntax : nullptr;
    return s != nullptr && (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
}

int32_t VHmkp_SyntaxFoldsEntityNames(const VHmkp_parseRequest* r) {
    const VHkrn_syntax* s = r->context != nullptr ? r->context->documentSyntax : nullptr;
    return s != nullptr && (s->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
}
