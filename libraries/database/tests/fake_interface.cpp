/*
 * Builds an interface table whose slots refuse by default, for tests to replace those they need,
 * and can record throws in variables shared by the whole test program.
 */
#include "libraries/database/tests/fake_interface.h"

#include <type_traits>

namespace fake {

std::vector<std::string> calls;
std::string thrownIdentity, thrownMessage;
int throws = 0;

namespace {

template <class Slot>
struct Refuse;
// Takes a slot's signature apart, so that one template gives a function of the exact type for each
// slot.
template <class R, class... A>
struct Refuse<R(VHxf_apiHandle*, A...)> {
    static R call(VHxf_apiHandle* h, A...) {
        if (h != nullptr) h->failureIndicator = ZQXF_fi_InvalidFunctionArgument;
        if constexpr (std::is_pointer_v<R>)
            return nullptr;
        else
            return R{};
    }
};

}  // namespace

// FailureIndicator is replaced after the macro has run, since a refusing version would overwrite
// the very value it is asked for.
VHxf_interfaceTable RefusingTable() {
    VHxf_interfaceTable t{};
#define FAKE_REFUSE(n, name, result, parameters, interfaces) \
    t.name = &Refuse<ZQXF_##name##_slot>::call;
    ZQXF_SLOTS(FAKE_REFUSE)
#undef FAKE_REFUSE
    t.FailureIndicator = [](VHxf_apiHandle* h) -> int32_t { return h->failureIndicator; };
    return t;
}

void RecordThrows(VHxf_interfaceTable& table) {
    throws = 0;
    table.ThrowExternalException = [](VHxf_apiHandle* h, const char* identity, int32_t il,
                                      const char* message, int32_t ml) -> int32_t {
        thrownIdentity.assign(identity, size_t(il));
        thrownMessage.assign(message, size_t(ml));
        ++throws;
        h->failureIndicator = 0;
        return 1;
    };
}

}  // namespace fake
