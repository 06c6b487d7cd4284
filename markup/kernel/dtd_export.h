// DTD export image: a finished DTD copied into one caller block, as a valid
// VHkrn_dtd whose arena is that block, to be kept and attached to later
// parses with VHkrn_AttachKeptDtd (each parse takes a fresh copy, which it may
// change). Every pointer of the image points into the image, except the
// syntax object (one reference more) and the syntax's default map.
#pragma once

#include "markup/kernel/kernel.h"
