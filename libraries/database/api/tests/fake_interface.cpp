/*
 * Holds the shared record of slot calls and builds the recording throw slot, which keeps the last
 * identity and message and counts the throws.
 */
#include "libraries/database/api/tests/fake_interface.h"

namespace fake {

std::vector<std::string> calls;
std::string thrownIdentity, thrownMessage;
int throws = 0;

void RecordThrows(VHxf_interfaceTable& table) {
    // Only the count starts over here; the two texts keep their values until the next throw.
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
