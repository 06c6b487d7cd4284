// Event data of the two parsers, read through one set of routines.
#include "runtime/markup/parser_events.h"

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/xml_context.h"
#include "markup/kernel/xml_parser.h"
#include "runtime/markup/parse_requests.h"

namespace {

bool instanceParser(const VHmkp_parseRequest* r) {
    return r->parserKind == VHmkp_parserXmlInstance;
}

}  // namespace

const VHkrn_elementType* VHmkp_StartedElementType(const VHmkp_parseRequest* r) {
    if (instanceParser(r)) return VHkrn_XmlCurrentElementType(r->context);
    return VHkrn_StartedElementType(r->context);
}

const void* VHmkp_TopParserElement(const VHmkp_parseRequest* r) {
    if (instanceParser(r)) {
        const VHkrn_xmlContext* x = VHkrn_XmlCtx(r->context);
        return x->depth != 0 ? x->top : nullptr;
    }
    VHkrn_instanceData* in = VHkrn_Instance(reinterpret_cast<VHkrn_parserContext*>(r->context));
    return in != nullptr ? in->top : nullptr;
}

const void* VHmkp_StartedParserElement(const VHmkp_parseRequest* r) {
    return r->parserKind == VHmkp_parserSgml ? VHmkp_TopParserElement(r) : nullptr;
}

int32_t VHmkp_TopElementIsInclusion(const VHmkp_parseRequest* r) {
    if (instanceParser(r)) return 0;
    VHkrn_instanceData* in = VHkrn_Instance(reinterpret_cast<VHkrn_parserContext*>(r->context));
    return in != nullptr && in->top != nullptr && (in->top->status & OE_INCLUDED) ? 1 : 0;
}

const VHkrn_elementType* VHmkp_TopElementType(const VHmkp_parseRequest* r) {
    if (instanceParser(r)) {
        const VHkrn_xmlContext* x = VHkrn_XmlCtx(r->context);
        return x->depth != 0 ? x->top->type : nullptr;
    }
    return VHkrn_TopElementType(r->context);
}

const VHkrn_dtd* VHmkp_ParserDtd(const VHmkp_parseRequest* r) {
    if (instanceParser(r) || r->context == nullptr) return nullptr;
    return VHkrn_CurrentDtd(r->context);
}

VHkrn_entity* VHmkp_ParserEntity(const VHmkp_parseRequest* r) {
    if (instanceParser(r)) return nullptr;
    return VHkrn_CurrentEntity(r->context);
}

int32_t VHmkp_SyntaxFoldsGeneralNames(const VHmkp_parseRequest* r) {
    const VHkrn_syntax* s = r->context != nullptr ? r->context->documentSyntax : nullptr;
    return s != nullptr && (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
}

int32_t VHmkp_SyntaxFoldsEntityNames(const VHmkp_parseRequest* r) {
    const VHkrn_syntax* s = r->context != nullptr ? r->context->documentSyntax : nullptr;
    return s != nullptr && (s->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
}
