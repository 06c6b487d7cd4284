// Register banks: switching sides saves the registers that handlers replace
// and loads the bank of the new side; stacks are never copied.
#include "vm/domains.h"

#include "external_functions.h"

#include "run_time.h"
#include "vm/call_stack.h"
#include "vm/item_references.h"
#include "vm/machine.h"
#include "vm/stacks.h"
#include "vm/rule_groups.h"
#include "vm/variables.h"

int32_t VHvm_executionDomain = 1;

namespace {

int32_t runActive = 0;

void requireDomain(int32_t domain) {
    if (domain != 3 && domain != 4 && domain != 5) VHvm_InternalError(VHvm_moduleDomains, __LINE__);
}

}  // namespace

void VHvm_SaveDomainRegisters(int32_t domain, int32_t withOutputSet) {
    requireDomain(domain);
    VHio_SaveScanRegisters(VHvm_BankOfDomain(domain));
    if (withOutputSet) VHio_SaveOutputSetOfDomain(domain);
}

void VHvm_LoadDomainRegisters(int32_t domain, int32_t withOutputSet) {
    requireDomain(domain);
    int bank = VHvm_BankOfDomain(domain);
    VHvm_counters = VHvm_CounterStackOfBank(bank);
    VHvm_strings = VHvm_StringStackOfBank(bank);
    VHvm_depths = VHvm_DepthRecordOfBank(bank);
    VHvm_SelectItemReferenceBank(bank);
    VHxf_SelectOpaqueStackBank(bank);
    // Domain 3 shares the scope-record and rule-context stacks of domain 5.
    int sharedBank = domain == 4 ? 0 : 1;
    VHio_scopes = VHio_ScopeStackOfBank(sharedBank);
    VHio_ruleContexts = VHio_RuleContextStackOfBank(sharedBank);
    VHvm_SelectCallStackBank(domain == 4 ? 0 : 1);
    VHvm_SelectVariableBank(domain == 4 ? 0 : 1);
    VHio_LoadScanRegisters(bank);
    VHvm_SelectGroupBank(domain == 4 ? 0 : 1);
    if (withOutputSet) VHio_LoadOutputSetOfDomain(domain);
}

int32_t VHvm_IsRunActive() { return runActive; }
void VHvm_MarkRunActive() { runActive = 1; }
void VHvm_MarkRunInactive() { runActive = 0; }
