// A readable listing of a DTD, as markup-events --dump-dtd prints it: the
// parameter and general entities, the element types with their minimization,
// content models, exceptions, maps and attribute definitions, the notations
// with theirs, and the short-reference maps. Each table in name order.
#pragma once

#include <string>

#include "markup/kernel/kernel.h"

std::string VHkrn_DumpDtd(const VHkrn_dtd* dtd);
// The content model under root, in declaration syntax: "(A,(B|C)*,#PCDATA)".
std::string VHkrn_DumpModel(const VHkrn_modelNode* root);
