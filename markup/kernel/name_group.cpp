// Name-group bookkeeping: names counted against GRPCNT, connectors compared.
// Name groups never nest, so one count and one connector in the context do.
#include "markup/kernel/name_group.h"

namespace {
// The connector word after warning VHkrn_msgGroupConnectorsMixed: nothing is compared any more.
constexpr uint32_t kMixtureReported = 1;
}  // namespace

void VHkrn_StartNameGroup(VHkrn_parserContext* c) {
    c->mapGroupNames = 0;
    c->mapGroupConnector = 0;
}

void VHkrn_CountGroupName(VHkrn_parserContext* c) {
    uint64_t limit = c->currentSyntax->quantities[VHkrn_qGRPCNT];  // may be 2^32 - 1
    if (++c->mapGroupNames == limit + 1 && c->event == 0)
        VHkrn_RaiseError(c, VHkrn_msgGroupOverGrpcnt);
}

void VHkrn_NoteGroupConnector(VHkrn_parserContext* c, uint32_t t) {
    if (c->mapGroupConnector == 0) {
        c->mapGroupConnector = t;
    } else if (c->mapGroupConnector != t && c->mapGroupConnector != kMixtureReported) {
        c->mapGroupConnector = kMixtureReported;
        if (c->event == 0) VHkrn_RaiseWarning(c, VHkrn_msgGroupConnectorsMixed);
    }
}

int VHkrn_ContinueNameGroup(VHkrn_parserContext* c, uint32_t t, VHkrn_stateFunction next,
                            VHkrn_stateFunction after) {
    if (t == T_AND || t == T_OR || t == T_SEQ) {
        c->state = next;
        VHkrn_NoteGroupConnector(c, t);
        return 1;
    }
    if (t == T_GRPC) {
        c->state = after;
        VHkrn_PopDeclarationLevel(c);
        return 1;
    }
    return 0;
}
