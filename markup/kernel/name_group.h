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

// What a state of a name group does with a token it does not take.
enum class VHkrn_groupMiss {
    // Error VHkrn_msgTokenNotAllowed; the token is read again after the group, whose
    // declaration level is left.
    kLeave,
    // As kLeave, but the level is left before the error is raised.
    kLeaveThenReport,
    // Error VHkrn_msgTokenNotAllowed; a connector is dropped, the group's GRPC
    // leaves the group, any other token is read again after it.
    kLeaveDroppingConnector,
    // Error VHkrn_msgTokenNotAllowed; a member token is read again as the next
    // member, any other token after the group.
    kMemberOrLeave,
    // Error VHkrn_msgTokenNotAllowed; the token is read again in the group's
    // recovery state.
    kRecovery,
    // The declaration's recovery, without a message of its own.
    kDeclarationRecovery,
};

// The two states of a name group, the member state (a member is expected) and
// the next state (a connector or the GRPC is expected), are made from a
// description G that holds:
//   static int MemberCommon(VHkrn_parserContext*, uint32_t token);
//   static int NextCommon(VHkrn_parserContext*, uint32_t token);
//       tokens each state handles alike with its declaration, 1 when handled;
//   static bool IsMember(VHkrn_parserContext*, uint32_t token);
//   static bool Add(VHkrn_parserContext*, uint32_t token);
//       the member's work, false when the state is to stay as it is;
//   static VHkrn_stateFunction AfterMember();  the state after a member (the next
//       state for most groups);
//   static VHkrn_stateFunction After();  the state after the group;
//   static VHkrn_stateFunction Recovery();  for the misses of kind kRecovery;
//   static constexpr VHkrn_groupMiss memberMiss, nextMiss;
//   static constexpr bool orOnly;  only | goes on to a member, and connectors
//       are not compared.
template <class G>
void VHkrn_NameGroupMemberState(VHkrn_parserFrame* f);
template <class G>
void VHkrn_NameGroupNextState(VHkrn_parserFrame* f);

// The common case of a description, which a group's description derives from
// (struct ThisGroup : VHkrn_nameGroupRules<ThisGroup>) and changes in part: a
// group of names in a declaration whose own tokens are handled alike in both
// states; a miss leaves the group; after a member the next state.
template <class G>
struct VHkrn_nameGroupRules {
    static constexpr VHkrn_groupMiss memberMiss = VHkrn_groupMiss::kLeave;
    static constexpr VHkrn_groupMiss nextMiss = VHkrn_groupMiss::kLeave;
    static constexpr bool orOnly = false;
    static int MemberCommon(VHkrn_parserContext* c, uint32_t t) {
        return VHkrn_HandleCommonDeclarationToken(c, t);
    }
    static int NextCommon(VHkrn_parserContext* c, uint32_t t) {
        return VHkrn_HandleCommonDeclarationToken(c, t);
    }
    static bool IsMember(VHkrn_parserContext*, uint32_t t) { return VHkrn_IsName(t); }
    static VHkrn_stateFunction AfterMember() { return VHkrn_NameGroupNextState<G>; }
    static VHkrn_stateFunction Recovery() { return nullptr; }
};

template <class G>
void VHkrn_MissNameGroupToken(VHkrn_parserContext* c, uint32_t t, VHkrn_groupMiss miss) {
    switch (miss) {
    case VHkrn_groupMiss::kLeave:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        VHkrn_UnreadToken(c);
        c->state = G::After();
        VHkrn_PopDeclarationLevel(c);
        return;
    case VHkrn_groupMiss::kLeaveThenReport:
        c->state = G::After();
        VHkrn_PopDeclarationLevel(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        VHkrn_UnreadToken(c);
        return;
    case VHkrn_groupMiss::kLeaveDroppingConnector:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        if (t == T_AND || t == T_OR || t == T_SEQ) return;
        if (t != T_GRPC) VHkrn_UnreadToken(c);
        c->state = G::After();
        VHkrn_PopDeclarationLevel(c);
        return;
    case VHkrn_groupMiss::kMemberOrLeave:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        VHkrn_UnreadToken(c);
        if (G::IsMember(c, t)) {
            c->state = VHkrn_NameGroupMemberState<G>;
            return;
        }
        c->state = G::After();
        VHkrn_PopDeclarationLevel(c);
        return;
    case VHkrn_groupMiss::kRecovery:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        VHkrn_UnreadToken(c);
        c->state = G::Recovery();
        return;
    case VHkrn_groupMiss::kDeclarationRecovery: VHkrn_RecoverDeclaration(c); return;
    }
}

template <class G>
void VHkrn_NameGroupMemberState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (G::MemberCommon(c, t)) return;
    if (G::IsMember(c, t)) {
        if (G::Add(c, t)) {
            c->state = G::AfterMember();
            VHkrn_CountGroupName(c);
        }
        return;
    }
    VHkrn_MissNameGroupToken<G>(c, t, G::memberMiss);
}

template <class G>
void VHkrn_NameGroupNextState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_GROUP);
    if (G::NextCommon(c, t)) return;
    if constexpr (G::orOnly) {
        if (t == T_OR) {
            c->state = VHkrn_NameGroupMemberState<G>;
            return;
        }
        if (t == T_GRPC) {
            c->state = G::After();
            VHkrn_PopDeclarationLevel(c);
            return;
        }
    } else if (VHkrn_ContinueNameGroup(c, t, VHkrn_NameGroupMemberState<G>, G::After())) {
        return;
    }
    VHkrn_MissNameGroupToken<G>(c, t, G::nextMiss);
}

// The GRPO of a group described by G was read: the group gets a declaration
// level of its own, its count and connector begin anew, and its member state
// reads on. False when there was no memory for the level.
template <class G>
bool VHkrn_OpenNameGroup(VHkrn_parserContext* c) {
    if (!VHkrn_PushDeclarationLevel(c)) return false;
    VHkrn_StartNameGroup(c);
    c->state = VHkrn_NameGroupMemberState<G>;
    return true;
}
