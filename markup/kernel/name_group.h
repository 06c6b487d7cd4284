// Name-group bookkeeping shared by every declaration that reads a group of
// names, name tokens or literals (ELEMENT, ATTLIST, USEMAP, exceptions, data
// tag templates): the GRPCNT limit (error VHkrn_msgGroupOverGrpcnt) and the
// connector mixture (warning VHkrn_msgGroupConnectorsMixed). Content-model
// groups count their members in the model nodes instead and report mixed
// connectors as error VHkrn_msgModelConnectorsMixed.
#pragma once

#include "markup/kernel/kernel.h"

// A name group begins: no names counted, no connector remembered.
void VHkrn_StartNameGroup(VHkrn_parserContext* ctx);
// One more name of the group: the one that makes the count GRPCNT + 1 gets
// error VHkrn_msgGroupOverGrpcnt.
void VHkrn_CountGroupName(VHkrn_parserContext* ctx);
// A connector of the group: a connector other than the one remembered gives
// warning VHkrn_msgGroupConnectorsMixed once per group.
void VHkrn_NoteGroupConnector(VHkrn_parserContext* ctx, uint32_t token);
// After a name of a group: a connector (compared as above) leads to `next`,
// the group's GRPC leaves its declaration level and leads to `after`. 1 when
// the token was one of them.
int VHkrn_ContinueNameGroup(VHkrn_parserContext* ctx, uint32_t token, VHkrn_stateFunction next,
                            VHkrn_stateFunction after);
