// Execution domains and register banks: the input side (domain 4), the
// markup side (domain 5, and 6 for streams usable by both) and the
// markup-error side (domain 3) each have a bank of the VM registers.
#pragma once

#include <cstdint>

extern int32_t VHvm_executionDomain;

// Bank index of a domain's value stacks: 0 for domain 4, 1 for domains 5 and
// 6, 2 for domain 3.
inline int VHvm_BankOfDomain(int32_t domain) { return domain == 4 ? 0 : domain == 3 ? 2 : 1; }

void VHvm_SaveDomainRegisters(int32_t domain, int32_t withOutputSet);
void VHvm_LoadDomainRegisters(int32_t domain, int32_t withOutputSet);

// Run-active flag of the run entry.
int32_t VHvm_IsRunActive();
void VHvm_MarkRunActive();
void VHvm_MarkRunInactive();
